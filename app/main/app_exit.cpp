/*
 * Ends the application once, either immediately or after a bounded wait for work still in flight.
 * now goes straight to finish, while afterLogout polls with a timer until the work is done or the
 * deadline has passed and then calls finish too. begun_ rises as soon as either is asked for,
 * ended_ only in finish.
 */
#include "main/app_exit.h"

#include "http/crash_report.h"
#include "http/report.h"
#include "main/home_page_state.h"
#include "platform/timer/timer.h"
#include "utils/dll_message.h"
#include "utils/log.h"

#include <QCoreApplication>

namespace quma {

namespace {
QPointer<AppExit> g_instance;
constexpr int kWaitStepMs = 50;
} // namespace

AppExit::AppExit(MyHomePageState* state, QObject* parent)
    : QObject(parent), state_(state)
{
    quitLoop = [](int code) { QCoreApplication::exit(code); };
    g_instance = this;
}

AppExit::~AppExit() = default;

AppExit* AppExit::instance() { return g_instance; }

void AppExit::request(int code)
{
    if (AppExit* exit = instance()) exit->now(code);
    else QCoreApplication::exit(code);
}

bool AppExit::begun()
{
    AppExit* exit = instance();
    return exit && exit->begun_;
}

bool AppExit::waiting() const { return wait_ && wait_->isActive(); }

void AppExit::now(int code)
{
    finish(code);
}

void AppExit::afterLogout(int code)
{
    if (ended_ || wait_) return;  // asked again: the first request stands
    begun_ = true;
    const qint64 deadline = timing::now() + kLogoutGraceMs;
    wait_ = new Timer(this);
    wait_->setPeriodic(true);
    connect(wait_, &Timer::timeout, this, [this, code, deadline] {
        const bool logout = state_ && state_->logoutRunning();
        const int reports = reporting::inFlight();
        const int crashReports = crash::inFlight();
        if (!logout && reports == 0 && crashReports == 0) {
            finish(code);
        } else if (timing::now() >= deadline) {
            // Not reported: the report would be dropped with the rest.
            Log::info(QStringLiteral("【Main】 exit: the %1 ms grace is over, still on their way: logout %2, reports %3, crash reports %4")
                          .arg(kLogoutGraceMs).arg(logout ? "pending" : "done").arg(reports).arg(crashReports),
                      {.isReport = false});
            finish(code);
        }
    });
    // With a 50 ms step the 2000 ms grace allows about 40 checks. The first comes after one step,
    // even when nothing is pending.
    wait_->start(kWaitStepMs);
}

void AppExit::finish(int code)
{
    // A call of now during the wait still gets through, because the wait raises only begun_; its
    // exit code then replaces the waiting one.
    if (ended_) return;
    begun_ = ended_ = true;
    if (wait_) {
        wait_->stop();
        // Deleted later because finish may be running inside this timer's own timeout.
        wait_->deleteLater();
    }
    Log::info(QStringLiteral("【Main】 exit ---> %1").arg(code), {.isReport = false});
    if (state_) state_->dispose();
    // The close routine may have destroyed it already.
    if (DllMessage::serverHandle() != 0) DllMessage::zdDestroyServer();
    // The log needs no flush: each line reaches its file unbuffered as it is written.
    if (quitLoop) quitLoop(code);
}

} // namespace quma
