#pragma once
// Stopping the companion by image name, forcibly. On Windows the system's
// forced stop by image name; elsewhere only the current user's processes
// whose executable name matches are sent SIGKILL, found through /proc,
// without a shell.
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace quma::process {

// Completes with "" when processes were stopped, else the error text (also
// when none was running, as the Windows command reports it). The processes of
// that name that runToEnd waits for then report a stop, not a crash.
QCoro::Task<QString> stopByImageName(QString imageName);

#if !defined(_WIN32)
// Process ids of the current user's processes (this one excluded) whose
// command name, executable file name or first argument's file name is imageName.
QList<qint64> findUserProcesses(const QString& imageName, const QString& procRoot = QStringLiteral("/proc"));
#endif

} // namespace quma::process
