#pragma once
// The one owner of a pending companion launch, shared by the queue card and the
// scene cards. At most one launch waits at a time: a new one replaces it, and
// every stop of the companion (end of a session, logout, kick, SHUTDOWN, the
// watchdogs, closing the window) cancels it, except the stop that a relaunch
// makes for itself. A relaunch starts the new companion only after its own stop
// has ended and its delay has passed, so the stop can never hit the new process.
// At most one companion runs: a launch while one it started still runs stops
// that one first, as a relaunch does.
#include "utils/json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quma {

class Timer;

class SessionController : public QObject {
    Q_OBJECT
public:
    static SessionController* instance();

    // Launches the companion for a start-flow reply delayMs from now (0: on the
    // next turn of the event loop); replaces a pending launch. With no companion
    // of ours running it stops nothing; otherwise it is a relaunch that stops it
    // with kReplacedStopReason. startLog, when given, is logged as the companion starts.
    void launch(Json startFlowReply, int delayMs, QString startLog = {});
    static constexpr const char* kReplacedStopReason = "kill Zandor.exe: a new start replaces the running companion";
    // Stops the running companion (stopReason is logged) and launches the new
    // one once that stop has ended and at least delayMs have passed. Replaces a
    // pending launch.
    void relaunch(Json startFlowReply, int delayMs, QString stopReason, QString startLog = {});
    // Drops the pending launch, if any; why is logged. shell::killFlow calls it
    // for every stop but a relaunch's own.
    void cancelPending(const QString& why);

    bool hasPending() const { return pending_.has_value(); }
    // Companions started here that have not exited yet.
    int runningCompanions() const { return running_; }
    // The pending launch is waiting for its own stop to end.
    bool pendingWaitsForStop() const { return pending_ && !pending_->stopEnded; }

    // Tests: what runs in place of shell::launchFlow (empty: the real launcher).
    using Launcher = std::function<void(const Json& startFlowReply)>;
    static void setLauncherForTesting(Launcher launcher);

signals:
    // The companion is being started for this reply.
    void launched(const quma::Json& startFlowReply);
    // A pending launch was dropped.
    void cancelled(const QString& why);

private:
    explicit SessionController(QObject* parent = nullptr);
    struct Pending {
        quint64 id = 0;
        Json reply;
        QString startLog;
        bool delayEnded = false;
        bool stopEnded = true;
        QPointer<Timer> timer;
    };
    quint64 schedule(Json reply, int delayMs, bool waitsForStop, QString startLog);
    void stopEnded(quint64 id);
    void startIfDue();
    void dropPending();
    QCoro::Task<> run(Json reply);

    std::optional<Pending> pending_;
    quint64 nextId_ = 0;
    bool ownStopStarting_ = false;
    int running_ = 0;
};

} // namespace quma
