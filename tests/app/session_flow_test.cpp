// The shared server steps of a session against a scripted server: the start of
// the flow hands only a granted address to the controller; the release tells a
// confirmed release from every other answer.
#include "request_test_env.h"

#include "platform/timer/timer.h"
#include "utils/session_controller.h"
#include "utils/session_flow.h"
#include "utils/shell.h"
#include "utils/storeage.h"

#include <gtest/gtest.h>

using quma::Json;
using quma::SessionController;
using quma::test::RequestWorld;
using quma::test::ScriptedResponse;
using quma::test::runTask;

namespace {

const QString kStart = QStringLiteral("/v1/quma/client/queryresource");
const QString kRelease = QStringLiteral("/v1/quma/client/releaseresource");

int g_stops = 0;

class SessionFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RequestWorld::get().reset();
        // reset() removes net_type, so this has to come after it. The test that calls reset()
        // again in its loop stores the value again for the same reason.
        quma::SettingsStore::instance().setText(QStringLiteral("net_type"), QStringLiteral("1"));  // the main window stores it
        g_stops = 0;
        quma::shell::setStopForTesting([](QString) -> QCoro::Task<QString> {
            ++g_stops;
            co_return QString();
        });
        // Keeps the whole reply body instead of starting anything. The lambda holds the fixture,
        // so TearDown removes it.
        SessionController::setLauncherForTesting([this](const Json& reply) { launched.push_back(reply); });
    }
    void TearDown() override
    {
        // Cancelled before the launcher is taken out, because the shared controller would carry a
        // pending start into the next test.
        SessionController::instance()->cancelPending(QStringLiteral("test end"));
        SessionController::setLauncherForTesting({});
        quma::shell::setStopForTesting([](QString) -> QCoro::Task<QString> { co_return QString(); });
    }
    static Json bodyOf(const quma::test::RecordedRequest& r) { return quma::parseJson(r.body.toStdString()); }

    std::vector<Json> launched;
};

TEST_F(SessionFlowTest, OnlyAGrantedAddressIsLaunched)
{
    // launches stands for three things that must agree: the result of startFlow, a pending launch
    // in the controller, and one recorded start after the clock turns.
    struct Case {
        const char* reply;
        bool launches;
        const char* toast;
    };
    // The address counts only as a non-empty string: empty, missing and numeric ones are all
    // refused with the same toast. The last case has a good address but a non-zero code, and the
    // code wins.
    const std::vector<Case> cases = {
        {R"({"ret":{"code":0},"body":{"resource_ipv4_address":"10.1.2.3","flow_id":"F1"}})", true,
         "正在为您连接云电脑,请稍候"},
        {R"({"ret":{"code":0},"body":{"resource_ipv4_address":"","flow_id":"F1"}})", false, "云电脑IP申请异常,请重新连接"},
        {R"({"ret":{"code":0},"body":{"flow_id":"F1"}})", false, "云电脑IP申请异常,请重新连接"},
        {R"({"ret":{"code":0},"body":{"resource_ipv4_address":7}})", false, "云电脑IP申请异常,请重新连接"},
        {R"({"ret":{"code":5001,"msg":"资源不足"},"body":{"resource_ipv4_address":"10.1.2.3"}})", false,
         "云电脑IP申请异常,请重新连接"},
    };
    for (const Case& c : cases) {
        // Clears the toasts and recorded requests of the previous case, so the checks below see
        // this case alone.
        RequestWorld::get().reset();
        quma::SettingsStore::instance().setText(QStringLiteral("net_type"), QStringLiteral("1"));
        launched.clear();
        RequestWorld::get().script(kStart, ScriptedResponse::json(200, c.reply));
        // Must exist before startFlow runs, so that the scheduled start waits for advance(0) and
        // can first be seen as pending.
        quma::VirtualTime clock;
        quma::session::StartRequest request;
        request.zoneId = 12;
        request.reportText = QStringLiteral("start flow===>coin:5 duration:0  zone_id=12");
        request.flowCode = QStringLiteral("STARTFLOW");
        const bool ok = runTask(quma::session::startFlow(request));
        EXPECT_EQ(ok, c.launches) << c.reply;
        EXPECT_TRUE(RequestWorld::get().allToasts().contains(QString::fromUtf8(c.toast))) << c.reply;
        EXPECT_EQ(SessionController::instance()->hasPending(), c.launches) << c.reply;
        clock.advance(0);
        EXPECT_EQ(launched.size(), c.launches ? 1u : 0u) << c.reply;
        EXPECT_EQ(g_stops, 0) << "a first start stops nothing";
        const auto sent = RequestWorld::get().server().requestsTo(kStart);
        // A refused grant is not asked for again by itself: one call sends one request, whatever
        // the answer.
        ASSERT_EQ(sent.size(), 1u);
        // Compared as JSON, so the zone has to be sent as the number 12. A text "12" would fail,
        // and a missing field reads as null.
        EXPECT_EQ(bodyOf(sent[0]).value("zone_id", Json()), Json(12));
    }
}

TEST_F(SessionFlowTest, RelaunchStopsAndStartsAfterTheDelay)
{
    // The reply has no flow_id; the address alone is enough for a launch.
    RequestWorld::get().script(
        kStart, ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"resource_ipv4_address":"10.1.2.3"}})"));
    quma::VirtualTime clock;
    quma::session::StartRequest request;
    request.zoneId = 3;
    request.flowCode = QStringLiteral("STARTFLOWAGAIN");
    // Together with the stop reason this makes the start a relaunch; the first-start test sets
    // neither field.
    request.delayMs = 1500;
    request.stopReason = QStringLiteral("kill Zandor.exe: queue-launchAgain");
    ASSERT_TRUE(runTask(quma::session::startFlow(request)));
    // The stop has already been asked for when startFlow finishes, while the new start still has
    // its 1500 ms to wait.
    EXPECT_EQ(g_stops, 1);
    clock.advance(1499);
    EXPECT_TRUE(launched.empty());
    clock.advance(1);
    EXPECT_EQ(launched.size(), 1u);
}

// The stop may only follow a granted address. If it came before the answer, a refused relaunch
// would end the running session and put nothing in its place.
TEST_F(SessionFlowTest, NoAddressLeavesTheRunningCompanionAlone)
{
    RequestWorld::get().script(kStart, ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{}})"));
    quma::session::StartRequest request;
    request.zoneId = 3;
    request.delayMs = 1500;
    request.stopReason = QStringLiteral("kill Zandor.exe: queue-launchAgain");
    EXPECT_FALSE(runTask(quma::session::startFlow(request)));
    EXPECT_EQ(g_stops, 0);
    EXPECT_FALSE(SessionController::instance()->hasPending());
}

TEST_F(SessionFlowTest, ReleaseIsConfirmedOnlyByCodeZero)
{
    // state is empty when the answer gives no usable res_state, which is different from a state of
    // 0.
    struct Case {
        ScriptedResponse response;
        bool ok;
        std::optional<qint64> state;
    };
    // Success needs both a good HTTP status and code 0: the 500 answer fails although its body
    // says 0. With code 0 a missing or textual res_state still confirms the release but leaves the
    // state empty. With a failing code a res_state of 0 is not passed on, so a caller cannot
    // mistake it for a released resource.
    const std::vector<Case> cases = {
        {ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"res_state":0}})"), true, 0},
        {ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"res_state":"0"}})"), true, std::nullopt},
        {ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{}})"), true, std::nullopt},
        {ScriptedResponse::json(200, R"({"ret":{"code":0}})"), true, std::nullopt},
        {ScriptedResponse::json(200, R"({"ret":{"code":3584901,"msg":"未登录"}})"), false, std::nullopt},
        {ScriptedResponse::json(200, R"({"ret":{"code":5001,"msg":"释放失败"},"body":{"res_state":0}})"), false,
         std::nullopt},
        {ScriptedResponse::json(500, R"({"ret":{"code":0},"body":{"res_state":0}})"), false, std::nullopt},
        {ScriptedResponse::json(200, R"(not json)"), false, std::nullopt},
        {ScriptedResponse::resetting(), false, std::nullopt},
    };
    for (const Case& c : cases) {
        RequestWorld::get().reset();
        RequestWorld::get().script(kRelease, c.response);
        const auto result = runTask(quma::session::releaseFlow(21));
        EXPECT_EQ(result.ok, c.ok) << c.response.body.toStdString();
        EXPECT_EQ(result.resState, c.state) << c.response.body.toStdString();
        const auto sent = RequestWorld::get().server().requestsTo(kRelease);
        // At least one and not exactly one, because a connection that is reset may see the request
        // sent more than once.
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(bodyOf(sent[0]).value("zone_id", Json()), Json(21));
    }
}

TEST_F(SessionFlowTest, EndReportCarriesTheStoredFlowId)
{
    // The id is put only into the store and is not part of the report text below, so finding it in
    // a report proves that it was read from there.
    quma::SettingsStore::instance().setText(QStringLiteral("flow_id"), QStringLiteral("FLOW-77"));
    quma::session::reportEnd(QStringLiteral("endflowFn coin=>1, duration=2, zone_id=3 res_state=2 at queuepage"));
    // Returns once any request has arrived, which need not be the flow report.
    ASSERT_TRUE(RequestWorld::get().server().waitForRequests(1));
    // The report is sent in the background, so its arrival has to be polled for. All requests to
    // the flow address are searched, and the order in which reports arrive does not matter.
    ASSERT_TRUE(quma::test::waitFor([] {
        for (const auto& r : RequestWorld::get().server().requestsTo(QStringLiteral("/reportflow")))
            if (r.body.contains("FLOW-77")) return true;
        return false;
    }));
}

} // namespace
