/*
 * Runs a program to its end as a coroutine and tells an end this client asked for from a crash.
 * runToEnd enters the run in a table under a fresh mark, starts the process and suspends until a
 * waiter reports the end; the finished handler reads the table to word the result.
 * noteStopRequested and withdrawStopRequest set and clear the flag in that same table, so a stop
 * has to be noted before the process is seen to end.
 */
#include "platform/process/process_run.h"

#include "platform/process/child_inheritance.h"

#include <QHash>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace quma::process {

namespace {

// The processes runToEnd waits for, by mark; all on the UI thread.
struct Running {
    QString imageName;
    bool stopRequested = false;
};
QHash<quint64, Running>& running()
{
    static QHash<quint64, Running> table;
    return table;
}
quint64 g_nextMark = 0;

} // namespace

QString baseName(const QString& path)
{
    // lastIndexOf gives -1 for an absent separator, so the larger index is the last separator of
    // either kind: C:\a/b.exe has 2 and 4 and yields b.exe.
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

QList<quint64> noteStopRequested(const QString& imageName)
{
    QList<quint64> marks;
    for (auto it = running().begin(); it != running().end(); ++it) {
        // Entries already flagged stay out of the returned marks, so a second stop that fails
        // cannot withdraw the flag an earlier one set.
        if (it->imageName != imageName || it->stopRequested) continue;
        it->stopRequested = true;
        marks << it.key();
    }
    return marks;
}

void withdrawStopRequest(const QList<quint64>& marks)
{
    for (quint64 mark : marks) {
        auto it = running().find(mark);
        // A run that has ended has left the table, and its mark is not given to a later one.
        if (it != running().end()) it->stopRequested = false;
    }
}

QCoro::Task<RunResult> runToEnd(QString program, QStringList arguments)
{
    auto result = std::make_shared<RunResult>();
    const quint64 mark = ++g_nextMark;
    running().insert(mark, Running{baseName(program)});
    // Deleted later, not here: the coroutine resumes inside the process's own signal.
    auto* p = new QProcess();
    // A child of p, so deleting p frees it too.
    auto* waiter = new ProcessWaiter(p);

    inheritOnlyStandardChannels(*p);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setInputChannelMode(QProcess::ManagedInputChannel);
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p] { p->readAllStandardOutput(); });
    QObject::connect(p, &QProcess::finished, waiter, [result, waiter, p, mark](int code, QProcess::ExitStatus status) {
        result->started = true;
        result->exitCode = code;
        result->crashed = status == QProcess::CrashExit;
        result->stopRequested = running().value(mark).stopRequested;
        if (result->crashed)
            result->error = QStringLiteral("ended by a signal or a crash (%1)").arg(p->errorString());
        else if (code != 0)
            result->error = QStringLiteral("exit code %1").arg(code);
        // A forced stop ends the process by a signal (on Windows with an exit
        // code of its own): the report says that this client ended it.
        if (result->stopRequested && !result->error.isEmpty())
            result->error = QStringLiteral("stopped by this client (%1)")
                                .arg(result->crashed ? QStringLiteral("ended by a signal") : result->error);
        waiter->finish();
    });
    QObject::connect(p, &QProcess::errorOccurred, waiter, [result, waiter, p](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;  // the other errors are followed by finished()
        result->started = false;
        result->error = QStringLiteral("cannot start: ") + p->errorString();
        waiter->finish();
    });

    p->start(program, arguments, QIODevice::ReadOnly);
    // A failed start can be reported inside start(), before anything awaits ended(); waiting then
    // would never resume.
    if (!waiter->isEnded()) co_await qCoro(waiter, &ProcessWaiter::ended);
    running().remove(mark);
    p->readAllStandardOutput();
    p->deleteLater();
    co_return *result;
}

} // namespace quma::process
