#include "utils/session_controller.h"

#include "platform/timer/timer.h"
#include "utils/detach.h"
#include "utils/log.h"
#include "utils/shell.h"

namespace quma {

namespace {
SessionController::Launcher& launcherOverride()
{
    static SessionController::Launcher launcher;
    return launcher;
}
} // namespace

SessionController* SessionController::instance()
{
    // Kept for the whole run, like the launches it starts.
    static auto* controller = new SessionController();
    return controller;
}

SessionController::SessionController(QObject* parent) : QObject(parent) {}

void SessionController::setLauncherForTesting(Launcher launcher)
{
    launcherOverride() = std::move(launcher);
}

void SessionController::dropPending()
{
    if (!pending_) return;
    if (pending_->timer) {
        pending_->timer->stop();
        pending_->timer->deleteLater();
    }
    pending_.reset();
}

quint64 SessionController::schedule(Json reply, int delayMs, bool waitsForStop, QString startLog)
{
    if (pending_) {
        Log::info(QStringLiteral("companion launch replaced by a newer one"), {.isReport = false});
        dropPending();
        emit cancelled(QStringLiteral("replaced"));
    }
    const quint64 id = ++nextId_;
    Pending p;
    p.id = id;
    p.reply = std::move(reply);
    p.startLog = std::move(startLog);
    p.stopEnded = !waitsForStop;
    p.timer = Timer::singleShot(qMax(0, delayMs), this, [this, id] {
        if (!pending_ || pending_->id != id) return;
        pending_->timer = nullptr;
        pending_->delayEnded = true;
        startIfDue();
    });
    pending_ = std::move(p);
    return id;
}

void SessionController::launch(Json startFlowReply, int delayMs, QString startLog)
{
    // At most one companion runs: a start while one of ours still runs (a session
    // state that keeps flipping to ready) stops it first, as a relaunch does.
    if (running_ > 0) {
        relaunch(std::move(startFlowReply), delayMs, QString::fromLatin1(kReplacedStopReason), std::move(startLog));
        return;
    }
    schedule(std::move(startFlowReply), delayMs, false, std::move(startLog));
}

void SessionController::relaunch(Json startFlowReply, int delayMs, QString stopReason, QString startLog)
{
    const quint64 id = schedule(std::move(startFlowReply), delayMs, true, std::move(startLog));
    // killFlow tells this controller of the stop before its first wait; that
    // notice is the relaunch's own and must not cancel the launch it serves.
    ownStopStarting_ = true;
    detach([](QPointer<SessionController> self, quint64 id, QString reason) -> QCoro::Task<> {
        co_await shell::killFlow(std::move(reason));
        if (self) self->stopEnded(id);
    }(this, id, std::move(stopReason)));
    ownStopStarting_ = false;
}

void SessionController::stopEnded(quint64 id)
{
    if (!pending_ || pending_->id != id) return;
    pending_->stopEnded = true;
    startIfDue();
}

void SessionController::startIfDue()
{
    if (!pending_ || !pending_->delayEnded || !pending_->stopEnded) return;
    Json reply = std::move(pending_->reply);
    const QString startLog = std::move(pending_->startLog);
    pending_.reset();
    if (!startLog.isEmpty()) Log::info(startLog);
    emit launched(reply);
    if (const Launcher& launcher = launcherOverride()) {
        launcher(reply);
        return;
    }
    detach(run(std::move(reply)));
}

QCoro::Task<> SessionController::run(Json reply)
{
    // The controller lives for the whole run, like the launches it starts.
    ++running_;
    co_await shell::launchFlow(std::move(reply));
    --running_;
}

void SessionController::cancelPending(const QString& why)
{
    if (ownStopStarting_ || !pending_) return;
    Log::info(QStringLiteral("companion launch cancelled: ") + why, {.isReport = false});
    dropPending();
    emit cancelled(why);
}

} // namespace quma
