/*
 * Builds a folder path from the top down, one mkdir per level, so that each folder made here gets
 * the owner-only mode instead of the process default.
 */
#include "utils/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace quma::privatefiles {

bool makeFolder(const QString& path)
{
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(target).isDir()) return true;
    // Walk down from the deepest folder that exists, making each missing one.
    QStringList missing;
    QString at = target;
    while (!QFileInfo(at).exists()) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        // The root is its own parent, so the climb ends here even if nothing exists.
        if (parent == at) break;
        at = parent;
    }
    for (const QString& folder : missing) {
        // A failed mkdir still counts as success when the folder has meanwhile appeared.
        if (!QDir().mkdir(folder, kFolderMode) && !QFileInfo(folder).isDir()) return false;
    }
    return QFileInfo(target).isDir();
}

} // namespace quma::privatefiles
