/*
 * Gives the version text and the program's folder, with one process-wide flag that switches the
 * folder for tests.
 */
#include "utils/app_info.h"

#include <QCoreApplication>
#include <QDir>

#ifndef QUMA_VERSION
#error "QUMA_VERSION must be defined by the build"
#endif

namespace quma {

namespace {
bool g_followsWorkingDirectory = false;
} // namespace

QString appVersion()
{
    return QStringLiteral(QUMA_VERSION);
}

QString programDirectory()
{
    if (g_followsWorkingDirectory) return QDir::currentPath();
    // Qt gives an empty path while no application object exists; the working directory then stands
    // in.
    const QString dir = QCoreApplication::applicationDirPath();
    return dir.isEmpty() ? QDir::currentPath() : dir;
}

void setProgramDirectoryFollowsWorkingDirectoryForTest(bool follows)
{
    g_followsWorkingDirectory = follows;
}

} // namespace quma
