/*
 * Resolves the relative names of sign-in images to existing files and loads them.
 */
#include "layout/login/login_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quma::loginassets {

QString filePath(const QString& relative)
{
    const QString inAssets = QStringLiteral("assets/") + relative;
    // The first hit wins, so a file under the working folder hides one of the same name beside the
    // executable.
    for (const QString& root : {QDir::currentPath(), QCoreApplication::applicationDirPath()}) {
        const QString candidate = QDir(root).filePath(inAssets);
        if (QFileInfo::exists(candidate)) return candidate;
    }
    return {};
}

QPixmap pixmap(const QString& relative)
{
    const QString path = filePath(relative);
    return path.isEmpty() ? QPixmap() : QPixmap(path);
}

} // namespace quma::loginassets
