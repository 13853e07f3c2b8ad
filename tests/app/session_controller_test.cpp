// The pending companion launch: delays and stops in virtual time, replacement,
// and cancellation by every stop except a relaunch's own.
#include "platform/timer/timer.h"
#include "utils/session_controller.h"
#include "utils/shell.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <vector>

using quma::Json;
using quma::SessionController;
using quma::VirtualTime;

namespace {

// The stop: how long it takes (virtual ms) and what it was asked.
int g_stopMs = 0;
// Starts and ends are counted apart, so a test can tell a stop that is still running from one that
// has finished.
int g_stopsStarted = 0;
int g_stopsEnded = 0;

class SessionControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These globals outlive the fixture object, so each test has to start them from zero.
        g_stopMs = 0;
        g_stopsStarted = 0;
        g_stopsEnded = 0;
        quma::shell::setStopForTesting([](QString) -> QCoro::Task<QString> {
            ++g_stopsStarted;
            co_await quma::timing::delay(g_stopMs);
            ++g_stopsEnded;
            co_return QString();
        });
        // Nothing is really started: the launcher records the virtual time and the flow id. It
        // captures the fixture, which is why TearDown has to take it out again.
        SessionController::setLauncherForTesting([this](const Json& reply) {
            launches.push_back({clock.now(), reply.value("flow_id", std::string())});
        });
    }
    void TearDown() override
    {
        // The controller is shared by the whole program. A launch left pending here could
        // otherwise fire in a later test.
        SessionController::instance()->cancelPending(QStringLiteral("test end"));
        SessionController::setLauncherForTesting({});
        // Leaves a stop that does nothing in place, so that no later call can end a real process.
        quma::shell::setStopForTesting([](QString) -> QCoro::Task<QString> { co_return QString(); });
    }

    static Json reply(const char* flowId) { return Json{{"resource_ipv4_address", "10.0.0.1"}, {"flow_id", flowId}}; }

    struct Launch {
        qint64 at;
        std::string flowId;
    };
    VirtualTime clock;
    std::vector<Launch> launches;
};

TEST_F(SessionControllerTest, FirstStartRunsOnTheNextTurnAndStopsNothing)
{
    SessionController::instance()->launch(reply("a"), 0);
    EXPECT_TRUE(launches.empty()) << "never inside the call that scheduled it";
    EXPECT_TRUE(SessionController::instance()->hasPending());
    // Advancing by zero moves no time but runs what is already due.
    clock.advance(0);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].flowId, "a");
    EXPECT_EQ(g_stopsStarted, 0);
    EXPECT_FALSE(SessionController::instance()->hasPending());
}

TEST_F(SessionControllerTest, RelaunchWaitsForItsDelayAndForItsOwnStop)
{
    // startsAt is the larger of the 1500 ms delay and stopMs: a stop of 200 still gives 1500, a
    // stop of 2600 gives 2600. The two waits overlap and are not added.
    struct Case {
        int stopMs;
        qint64 startsAt;
    };
    // The stop is quick: the delay decides. The stop is slow: its end decides.
    const std::vector<Case> cases = {{0, 1500}, {200, 1500}, {1500, 1500}, {2600, 2600}};
    for (const Case& c : cases) {
        launches.clear();
        g_stopsStarted = g_stopsEnded = 0;
        g_stopMs = c.stopMs;
        const qint64 t0 = clock.now();
        SessionController::instance()->relaunch(reply("b"), 1500, QStringLiteral("kill Zandor.exe: queue-launchAgain"));
        EXPECT_EQ(g_stopsStarted, 1) << "the stop starts at once";
        // Stopping one millisecond short and then stepping over the edge pins the start to an
        // exact time. For the slow stop nothing may happen at 2599 and the launch must come at
        // 2600.
        clock.advance(c.startsAt - 1);
        EXPECT_TRUE(launches.empty()) << "stop " << c.stopMs;
        clock.advance(1);
        ASSERT_EQ(launches.size(), 1u) << "stop " << c.stopMs;
        EXPECT_EQ(launches[0].at - t0, c.startsAt);
        EXPECT_EQ(g_stopsEnded, 1) << "the new companion never starts before its stop ended";
        // Both the delay and the end of the stop are well past by now, so a second trigger would
        // show up as a second launch.
        clock.advance(5000);
        EXPECT_EQ(launches.size(), 1u);
    }
}

TEST_F(SessionControllerTest, ANewLaunchReplacesThePendingOne)
{
    SessionController::instance()->relaunch(reply("old"), 1500, QStringLiteral("kill Zandor.exe - homepage"));
    clock.advance(500);
    SessionController::instance()->relaunch(reply("new"), 1500, QStringLiteral("kill Zandor.exe: queue-launchAgain"));
    // The second relaunch came at 500 and is due at 2000. This step reaches 1999, long after the
    // 1500 at which the first would have started.
    clock.advance(1499);
    EXPECT_TRUE(launches.empty()) << "the first one's time has passed, but it is gone";
    clock.advance(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].flowId, "new");
    clock.advance(10000);
    EXPECT_EQ(launches.size(), 1u);

    launches.clear();
    SessionController::instance()->relaunch(reply("r"), 1500, QStringLiteral("kill"));
    // An immediate launch also replaces a waiting relaunch. The 3000 ms that follow pass the
    // replaced one's time, and still only one start is recorded.
    SessionController::instance()->launch(reply("first"), 0);
    clock.advance(3000);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].flowId, "first");
}

TEST_F(SessionControllerTest, EveryOtherStopCancelsThePendingLaunch)
{
    // Logout, kick, SHUTDOWN, a watchdog, an end of the session, closing the window:
    // all of them stop the companion through killFlow.
    const std::vector<QString> reasons = {
        QStringLiteral("Main handleLogout: kill Zandor.exe: logout!"),
        QStringLiteral("kill Zandor.exe: kick notice!"),
        QStringLiteral("kill Zandor.exe: shutdown"),
        QStringLiteral("detection resource has been released disconnectCount=7 res_state=0 kill ZD"),
        QStringLiteral("kill Zandor.exe: queue"),
        QStringLiteral("kill Zandor.exe: endFlow homepage"),
    };
    for (const QString& reason : reasons) {
        launches.clear();
        g_stopMs = 300;
        SessionController::instance()->relaunch(reply("x"), 1500, QStringLiteral("kill Zandor.exe: queue-launchAgain"));
        clock.advance(100);  // the relaunch's own stop is still running
        // The stop takes 300 ms and only 100 have passed. That the launch is still pending shows
        // that the relaunch's own stop did not cancel it.
        EXPECT_TRUE(SessionController::instance()->pendingWaitsForStop());
        quma::shell::killFlow(reason);
        EXPECT_FALSE(SessionController::instance()->hasPending()) << reason.toStdString();
        // Passes the end of the first stop at 300 and the delay at 1500; neither may bring the
        // cancelled launch back.
        clock.advance(5000);
        EXPECT_TRUE(launches.empty()) << reason.toStdString();
    }
    // A first start is cancelled the same way.
    SessionController::instance()->launch(reply("y"), 0);
    // The clock has not been advanced since launch(), so the start is still pending when the stop
    // arrives.
    quma::shell::killFlow(QStringLiteral("Main handleLogout: kill Zandor.exe: logout!"));
    clock.advance(100);
    EXPECT_TRUE(launches.empty());
}

TEST_F(SessionControllerTest, AStopAfterTheStartLeavesNothingToCancel)
{
    int cancels = 0;
    auto connection = QObject::connect(SessionController::instance(), &SessionController::cancelled,
                                       [&cancels](const QString&) { ++cancels; });
    SessionController::instance()->launch(reply("z"), 0);
    clock.advance(0);
    ASSERT_EQ(launches.size(), 1u);
    quma::shell::killFlow(QStringLiteral("kill Zandor.exe: queue"));
    clock.advance(1000);
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(launches.size(), 1u);
    // The slot refers to a local counter while the controller lives on, so the connection must not
    // outlast this test.
    QObject::disconnect(connection);
}

} // namespace
