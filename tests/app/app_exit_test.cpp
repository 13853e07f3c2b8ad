// The app's one way out, in virtual time: it runs once however often and in
// whatever order it is asked, a closed window waits for its logout and the
// reports in flight at most the grace, a logout that ends in that wait signs
// nobody in again, and a push channel that is reconnecting ends with nothing reopened.
#include "main/app_exit.h"

#include "crash_envelopes.h"
#include "http/crash_report.h"
#include "http/report.h"
#include "http/request_transfer.h"
#include "main/home_page_state.h"
#include "platform/timer/timer.h"
#include "root_page_world.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/wait.h"
#include "support/work_folder.h"
#include "support/ws_server.h"
#include "utils/constants.h"
#include "utils/global_notify.h"
#include "utils/log.h"
#include "utils/pub.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "utils/websocket.h"

#include <gtest/gtest.h>

using namespace quma;
using test::HttpServer;
using test::ScriptedResponse;

namespace {

using namespace test::root_page;

class AppExitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(push.isListening());
        ASSERT_TRUE(dir.writeConfig(rootPageConfig(server, push.url(QString()))));
        startSignedOut(server);
        GlobalToast::setPresenter([](const ToastSpec&) {});
        server.setResponse(kUser, ok({{"uid", 7}, {"phone", "13800000000"}, {"res_state", 0}, {"wx_openid", "w"}}));
        state = std::make_unique<MyHomePageState>();
        exit = std::make_unique<AppExit>(state.get());
        exit->quitLoop = [this](int code) { quits.push_back(code); };
    }

    void TearDown() override
    {
        exit.reset();
        state.reset();
        releaseHeld();
        SettingsStore::instance().remove(QStringLiteral("uid"));
        WebSocket::close();
        WebSocket::clear();
        WebSocket::cancelReconnect();
        GlobalToast::setPresenter({});
        pub::clearForTesting();
    }

    // Moves virtual time: what falls due fires on the way, with the events it posted.
    // What it sends over the network is waited for by condition (see settled()).
    void step(int ms) { clock.advance(ms); }

    // Nothing is armed any more: no timer, and no service request out (each holds its
    // time-outs on the clock). What the service received from then on is final.
    bool settled()
    {
        return test::waitFor([&] { return clock.pendingTimers() == 0; });
    }

    // A report that a service takes and never answers, until releaseHeld().
    // kind "event": an event report; "crash": a crash envelope.
    void holdReport(const std::string& kind)
    {
        held = std::make_unique<HttpServer>();
        held->setDefaultResponse(ScriptedResponse::hanging());
        if (kind == "crash") {
            crash::init(test::crashDsn(*held), QStringLiteral("1.0.0"), 1.0);
            crash::captureException(QStringLiteral("held"), Json("held"));
            ASSERT_TRUE(test::waitFor([] { return crash::inFlight() == 1; }));
        } else {
            Json config = rootPageConfig(server, push.url(QString()));
            config["report_url"] = toStd(held->url(QStringLiteral("/report")));
            ASSERT_TRUE(dir.writeConfig(config));
            reporting::resetCachedConfig();
            Log::info("held");
            ASSERT_TRUE(test::waitFor([] { return reporting::inFlight() == 1; }));
        }
    }

    // The held report fails, and reports go where they went before.
    void releaseHeld()
    {
        if (!held) return;
        held.reset();
        EXPECT_TRUE(test::waitFor([] { return reporting::inFlight() == 0 && crash::inFlight() == 0; }));
        crash::init({}, {}, 1.0);
        EXPECT_TRUE(dir.writeConfig(rootPageConfig(server, push.url(QString()))));
        reporting::resetCachedConfig();
    }

    void signIn()
    {
        test::runTask(state->tryLogin({{"uid", 7}, {"token", "tk"}, {"phone", "13800000000"}}));
        ASSERT_TRUE(test::waitFor([] { return loginState() == LOGIN_STATE::LOGIN_AUTH; }));
        ASSERT_TRUE(state->userPollActive());
    }

    // The ending ran: polls stopped, the push channel closed for good.
    void expectEnded()
    {
        EXPECT_EQ(quits, std::vector<int>{0});
        EXPECT_TRUE(state->disposed());
        EXPECT_FALSE(state->loginPollActive());
        EXPECT_FALSE(state->userPollActive());
        EXPECT_FALSE(state->qrCountdownActive());
        EXPECT_FALSE(WebSocket::isReconnecting());
    }

    test::WorkFolder dir;
    VirtualTime clock;
    HttpServer server;
    test::WsServer push;
    std::unique_ptr<MyHomePageState> state;
    std::unique_ptr<AppExit> exit;
    std::vector<int> quits;
    std::unique_ptr<HttpServer> held;
};

} // namespace

// 'n': at once (the update hand-off); 'w': after the logout (the window closed).
TEST_F(AppExitTest, RunsOnceWhicheverWayAndHowOftenItIsAsked)
{
    for (const std::string order : {"nn", "wn", "nw", "ww", "wnw"}) {
        quits.clear();
        state = std::make_unique<MyHomePageState>();
        exit = std::make_unique<AppExit>(state.get());
        exit->quitLoop = [this](int code) { quits.push_back(code); };
        state->pollLoginInfo();
        state->refreshQrcode(60);
        for (char ask : order) {
            if (ask == 'n') exit->now(0);
            else exit->afterLogout(0);
            step(60);
        }
        step(AppExit::kLogoutGraceMs * 2);
        SCOPED_TRACE(order);
        expectEnded();
        EXPECT_FALSE(exit->waiting());
    }
}

TEST_F(AppExitTest, AClosedWindowWaitsForItsLogoutAtMostTheGrace)
{
    struct Case { const char* name; int logoutDelayMs; };
    for (const Case c : {Case{"answer at once", 0}, Case{"answer after the grace", 1500}}) {
        SCOPED_TRACE(c.name);
        quits.clear();
        server.clearRequests();
        state = std::make_unique<MyHomePageState>();
        exit = std::make_unique<AppExit>(state.get());
        exit->quitLoop = [this](int code) { quits.push_back(code); };
        server.setResponse(kLogout, ok(Json::object(), c.logoutDelayMs));
        signIn();
        if (HasFatalFailure()) return;
        state->handleLogout(2);  // started by the close routine, not awaited
        exit->afterLogout(0);
        if (c.logoutDelayMs == 0) {
            // Ends as soon as the logout and the reports it started are done, well before the grace.
            ASSERT_TRUE(test::waitFor([&] { return !state->logoutRunning() && reporting::inFlight() == 0; }));
            step(50);
            expectEnded();
        } else {
            step(AppExit::kLogoutGraceMs - 50);
            EXPECT_TRUE(quits.empty()) << "the logout is still on its way";
            step(50);
            expectEnded();
            // The late answer changes nothing: no new sign-in code, no poll.
            const int qrBefore = server.requestCount(kQr);
            ASSERT_TRUE(test::waitFor([&] { return !state->logoutRunning(); }));
            step(1000);
            EXPECT_FALSE(state->loginPollActive());
            ASSERT_TRUE(settled()) << "something is still armed: " << clock.pendingTimers();
            EXPECT_EQ(server.requestCount(kQr), qrBefore);
        }
        EXPECT_EQ(server.requestCount(kLogout), 1);
        EXPECT_EQ(SettingsStore::instance().getInt(QStringLiteral("uid")).value_or(0), 7) << "a close keeps the uid";
    }
}

// A report still on its way holds a closed window's exit, as a logout does, at
// most the grace; then the log says what was left.
TEST_F(AppExitTest, AClosedWindowWaitsForTheReportsInFlightAtMostTheGrace)
{
    struct Case { const char* kind; const char* left; };
    for (const Case c : {Case{"event", "reports 1, crash reports 0"}, Case{"crash", "reports 0, crash reports 1"}}) {
        SCOPED_TRACE(c.kind);
        quits.clear();
        state = std::make_unique<MyHomePageState>();
        exit = std::make_unique<AppExit>(state.get());
        exit->quitLoop = [this](int code) { quits.push_back(code); };
        holdReport(c.kind);
        if (HasFatalFailure()) return;
        test::LogLines lines;

        exit->afterLogout(0);
        step(AppExit::kLogoutGraceMs - 50);
        EXPECT_TRUE(quits.empty()) << "the report is still on its way";
        step(50);
        expectEnded();
        const QStringList over = lines.containing(QStringLiteral("grace is over"));
        ASSERT_EQ(over.size(), 1) << lines.containing(QStringLiteral("【Main】")).join(u'\n').toStdString();
        EXPECT_TRUE(over[0].contains(QStringLiteral("logout done, ") + c.left)) << over[0].toStdString();
        releaseHeld();
    }
}

// The window closed while the logout was on its way; its answer came within the
// grace while a crash report still held the exit. The logout ends, but its
// re-arm neither fetches a new sign-in code nor polls for a login.
TEST_F(AppExitTest, ALogoutThatEndsInTheWaitSignsNobodyInAgain)
{
    signIn();
    if (HasFatalFailure()) return;
    holdReport("crash");
    if (HasFatalFailure()) return;
    const int qrBefore = server.requestCount(kQr);
    test::LogLines lines;

    state->handleLogout(2);
    exit->afterLogout(0);
    ASSERT_TRUE(test::waitFor([&] { return !state->logoutRunning(); }));
    EXPECT_EQ(loginState(), LOGIN_STATE::NOT_LOGIN);
    step(600);  // the re-arm's 500 ms pass inside the wait
    EXPECT_TRUE(exit->waiting());
    EXPECT_FALSE(state->loginPollActive());
    EXPECT_TRUE(lines.containing(QStringLiteral("重新获取二维码")).isEmpty());
    EXPECT_EQ(lines.containing(QStringLiteral("no new QR code")).size(), 1) << "the re-arm ran and did nothing";

    step(AppExit::kLogoutGraceMs);
    expectEnded();
    step(request::kStatusAnswerTotalMs);  // the held report ends at its deadline
    EXPECT_TRUE(test::waitFor([] { return crash::inFlight() == 0; }));
    ASSERT_TRUE(settled()) << "something is still armed: " << clock.pendingTimers();
    EXPECT_EQ(server.requestCount(kQr), qrBefore);
}

// The channel ended while the uid is stored: either the 10-second reconnect is
// armed, or its tick has just started opening a new channel.
TEST_F(AppExitTest, APushChannelInTheMiddleOfReconnectingEndsWithNothingReopened)
{
    for (const bool opening : {false, true}) {
        SCOPED_TRACE(opening ? "a new channel opening" : "the reconnect armed");
        quits.clear();
        state = std::make_unique<MyHomePageState>();
        exit = std::make_unique<AppExit>(state.get());
        exit->quitLoop = [this](int code) { quits.push_back(code); };
        SettingsStore::instance().setInt(QStringLiteral("uid"), 41);
        SettingsStore::instance().setText(QStringLiteral("token"), QStringLiteral("tk"));
        const int before = push.connectionCount();
        WebSocket::init(41);
        ASSERT_TRUE(push.waitForConnections(before + 1));
        ASSERT_TRUE(test::waitFor([] { return WebSocket::isConnectOk(); }));
        push.close(before);
        ASSERT_TRUE(test::waitFor([] { return WebSocket::isReconnecting(); }));
        if (opening) clock.advance(WebSocket::kReconnectIntervalMs);  // the tick opens; nothing delivered yet

        test::LogLines lines;
        exit->now(0);
        expectEnded();
        // However the opening went, nothing stays open and nothing opens again.
        ASSERT_TRUE(test::waitFor([&] { return push.openCount() == 0; }));
        const int seen = push.connectionCount();
        EXPECT_LE(seen, before + (opening ? 2 : 1));
        for (int i = 0; i < 3; ++i) step(WebSocket::kReconnectIntervalMs);
        // An opening is logged as it starts, before anything reaches the server.
        const QStringList opened = lines.containing(QStringLiteral("【WebSocket】 INIT"));
        EXPECT_TRUE(opened.isEmpty()) << opened.join(u'\n').toStdString();
        ASSERT_TRUE(settled()) << "something is still armed: " << clock.pendingTimers();
        EXPECT_EQ(push.connectionCount(), seen);
        EXPECT_EQ(push.openCount(), 0);
        EXPECT_FALSE(WebSocket::isConnectOk());
        EXPECT_FALSE(WebSocket::isReconnecting());
    }
}
