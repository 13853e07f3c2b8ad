#include "platform/process/process_stop.h"

#include "platform/process/process_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quma::process {

namespace {

#if defined(_WIN32)

// taskkill from the system folder, never one found first in the working folder.
QString taskkillPath()
{
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    const QString system = n > 0 && n < MAX_PATH ? QString::fromWCharArray(dir, int(n)) : QString::fromLatin1("C:\\Windows\\System32");
    return QDir(system).filePath(QString::fromLatin1("taskkill.exe"));
}

// Built outside the coroutine: g++ 12 rejects a braced list of literals in one.
QStringList taskkillArguments(const QString& imageName)
{
    QStringList arguments;
    arguments << QString::fromLatin1("/F") << QString::fromLatin1("/IM") << imageName;
    return arguments;
}

QCoro::Task<QString> stopAll(QString imageName)
{
    const RunResult r = co_await runToEnd(taskkillPath(), taskkillArguments(imageName));
    co_return r.error;
}

} // namespace

#else

QByteArray readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(64 * 1024);
}

// The real uid from the "Uid:" line of /proc/<pid>/status; -1 when unreadable.
qint64 realUid(const QString& dir)
{
    const QByteArray status = readSmallFile(dir + QStringLiteral("/status"));
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const qint64 uid = fields.value(0).toLongLong(&ok);
        return ok ? uid : -1;
    }
    return -1;
}

bool matchesImage(const QString& dir, const QString& imageName)
{
    // The kernel's command name (at most 15 characters), the executable's file
    // name, and the first argument's file name (an emulator runs the image under its own binary).
    const QString comm = QString::fromLocal8Bit(readSmallFile(dir + QStringLiteral("/comm"))).trimmed();
    if (!comm.isEmpty() && comm == imageName) return true;
    const QString exe = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
    if (!exe.isEmpty() && baseName(exe) == imageName) return true;
    const QByteArray cmdline = readSmallFile(dir + QStringLiteral("/cmdline"));
    const QString argv0 = QString::fromLocal8Bit(cmdline.left(cmdline.indexOf('\0')));
    return !argv0.isEmpty() && baseName(argv0) == imageName;
}

} // namespace

QList<qint64> findUserProcesses(const QString& imageName, const QString& procRoot)
{
    QList<qint64> found;
    if (imageName.isEmpty()) return found;
    const qint64 self = QCoreApplication::applicationPid();
    const qint64 uid = static_cast<qint64>(getuid());
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric || pid <= 0 || pid == self) continue;
        const QString dir = procRoot + QLatin1Char('/') + name;
        if (realUid(dir) != uid) continue;
        if (matchesImage(dir, imageName)) found << pid;
    }
    return found;
}

namespace {

QCoro::Task<QString> stopAll(QString imageName)
{
    const QList<qint64> pids = findUserProcesses(imageName);
    if (pids.isEmpty()) co_return QStringLiteral("no process named \"%1\" is running").arg(imageName);
    QStringList failures;
    int stopped = 0;
    for (qint64 pid : pids) {
        // Forced, as taskkill /F is: a companion that ignores or hangs in SIGTERM still ends.
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0 || errno == ESRCH)
            ++stopped;
        else
            failures << QStringLiteral("%1: %2").arg(pid).arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!failures.isEmpty()) co_return QStringLiteral("cannot stop ") + failures.join(QStringLiteral(", "));
    co_return QString();
}

} // namespace

#endif

QCoro::Task<QString> stopByImageName(QString imageName)
{
    // Marked before the stop: a stopped process may be seen to end before the stop returns.
    const QList<quint64> marks = noteStopRequested(imageName);
    const QString error = co_await stopAll(imageName);
    if (!error.isEmpty()) withdrawStopRequest(marks);
    co_return error;
}

} // namespace quma::process
