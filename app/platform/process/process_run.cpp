#include "platform/process/process_run.h"

#include <qcoro/qcorosignal.h>

#include <memory>

namespace quma::process {

QCoro::Task<RunResult> runToEnd(QString program, QStringList arguments)
{
    auto result = std::make_shared<RunResult>();
    // Deleted later, not here: the coroutine resumes inside the process's own signal.
    auto* p = new QProcess();
    auto* waiter = new ProcessWaiter(p);

    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setInputChannelMode(QProcess::ManagedInputChannel);
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p] { p->readAllStandardOutput(); });
    QObject::connect(p, &QProcess::finished, waiter, [result, waiter, p](int code, QProcess::ExitStatus status) {
        result->started = true;
        result->exitCode = code;
        result->crashed = status == QProcess::CrashExit;
        if (result->crashed)
            result->error = QStringLiteral("ended by a signal or a crash (%1)").arg(p->errorString());
        else if (code != 0)
            result->error = QStringLiteral("exit code %1").arg(code);
        waiter->finish();
    });
    QObject::connect(p, &QProcess::errorOccurred, waiter, [result, waiter, p](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;  // the other errors are followed by finished()
        result->started = false;
        result->error = QStringLiteral("cannot start: ") + p->errorString();
        waiter->finish();
    });

    p->start(program, arguments, QIODevice::ReadOnly);
    if (!waiter->isEnded()) co_await qCoro(waiter, &ProcessWaiter::ended);
    p->readAllStandardOutput();
    p->deleteLater();
    co_return *result;
}

} // namespace quma::process
