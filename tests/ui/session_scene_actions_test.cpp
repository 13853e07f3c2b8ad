// A scene card's buttons against a scripted server: the order of the checks,
// the apply, the relaunch through the shared session controller, and the home
// page's end-flow dialog with the state it hands back only from a confirmed release.
#include "app/request_test_env.h"

#include "layout/home/components/home/queue_logout_dialog.h"
#include "layout/home/components/home/scene_actions.h"
#include "platform/timer/timer.h"
#include "utils/global_notify.h"
#include "utils/session_controller.h"
#include "utils/shell.h"
#include "widget/overlay.h"

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace quma;
using Decision = quma::SceneActions::Decision;
using quma::test::RequestWorld;
using quma::test::ScriptedResponse;
using quma::test::runTask;
using quma::test::waitFor;

namespace {

const QString kUserInfo = QStringLiteral("/v1/quma/client/getuserinfo");
const QString kApply = QStringLiteral("/v1/quma/client/applyresource");
const QString kStart = QStringLiteral("/v1/quma/client/queryresource");
const QString kRelease = QStringLiteral("/v1/quma/client/releaseresource");

// Counts runs of the stop stub that SetUp installs. The end-flow tests also wait for it to rise
// above 0 as their sign that the flow has got through.
int g_stops = 0;

// Delivering one event may post another, such as a close that leads to a deleteLater(), hence
// several rounds. Deferred deletions are sent by name because processEvents() alone may leave them
// queued when no event loop is running.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Cases that meet two conditions at once fix the order of the checks. An unverified user without a
// zone gets OpenIdentity, so identity comes before the zone. A scene in use with 0 coins gets
// Relaunch, so the scene's state comes before the balance.
TEST(SceneDecision, ChecksInOrder)
{
    const Json verified = {{"is_real_name", 1}, {"coin", 50}, {"duration", 30}, {"res_state", 0}};
    // The base is taken by value, so each case changes its own copy, and verified and scene stay
    // as they are for the next one.
    auto with = [](Json base, const Json& changes) {
        for (auto it = changes.begin(); it != changes.end(); ++it) base[it.key()] = it.value();
        return base;
    };
    const Json scene = {{"zone_id", 8}, {"res_state", 0}, {"use_type", "0"}, {"scene_type", 2}};
    struct Case { const char* name; Json user; Json scene; Decision decision; };
    const std::vector<Case> cases = {
        {"not verified, no zone", with(verified, {{"is_real_name", 0}}), with(scene, {{"zone_id", 0}}), Decision::OpenIdentity},
        {"no zone", verified, with(scene, {{"zone_id", 0}}), Decision::NoZone},
        {"zone missing", verified, Json{{"use_type", "0"}}, Decision::NoZone},
        {"in use with no coins relaunches", with(verified, {{"coin", 0}, {"res_state", 2}}), with(scene, {{"res_state", 2}}), Decision::Relaunch},
        {"ready relaunches", verified, with(scene, {{"res_state", 6}}), Decision::Relaunch},
        {"queued does nothing", verified, with(scene, {{"res_state", 4}}), Decision::Nothing},
        {"applying does nothing", verified, with(scene, {{"res_state", 1}}), Decision::Nothing},
        {"no coins", with(verified, {{"coin", 0}}), scene, Decision::NoCoin},
        {"time card without minutes, coins would do", with(verified, {{"duration", 0}, {"coin", 500}}),
         with(scene, {{"use_type", "1"}}), Decision::NoDuration},
        {"error state counts as free", with(verified, {{"res_state", 3}}), with(scene, {{"res_state", 3}}), Decision::Apply},
        {"free", verified, scene, Decision::Apply},
        {"held on another zone", with(verified, {{"res_state", 2}}), scene, Decision::NoApply},
        {"user state missing counts as free", Json{{"is_real_name", 1}, {"coin", 5}}, scene, Decision::Apply},
    };
    for (const Case& c : cases) EXPECT_EQ(SceneActions::decide(c.user, c.scene), c.decision) << c.name;

    // Shop "0" sends the user to an administrator, while "1" simply asks for a recharge. The same
    // split holds for coins and for minutes.
    struct Text { Decision d; const char* shop; const char* text; };
    const std::vector<Text> texts = {
        {Decision::NoCoin, "0", "金币不足,请联系管理员充值后再试!"}, {Decision::NoCoin, "1", "金币不足,请充值后再试!"},
        {Decision::NoCoin, "", "金币不足,请充值后再试!"}, {Decision::NoDuration, "0", "时长不足,请联系管理员充值后再试!"},
        {Decision::NoDuration, "1", "时长不足,请充值后再试!"},
    };
    for (const Text& t : texts)
        EXPECT_EQ(SceneActions::shortageText(t.d, QString::fromLatin1(t.shop)), QString::fromUtf8(t.text));
}

// Runs SceneActions in a real window against the scripted server. The page's callbacks only record
// what they are given, so a test reads the outcome from commands, noCoin, noApply and released.
class SceneActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RequestWorld::get().reset();
        quma::SettingsStore::instance().setText(QStringLiteral("net_type"), QStringLiteral("1"));  // the main window stores it
        g_stops = 0;
        // Finishes at once and stops no real process; only the count shows that a stop was asked
        // for.
        shell::setStopForTesting([](QString) -> QCoro::Task<QString> {
            ++g_stops;
            co_return QString();
        });
        // Records the virtual time of each launch instead of starting a program. It captures the
        // fixture, so TearDown has to replace it before the fixture is destroyed.
        SessionController::setLauncherForTesting([this](const Json&) { launchTimes.push_back(clock.now()); });
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        layer = new DialogLayer(window.get());
        window->show();
        user = std::make_shared<Json>(Json{{"uid", 1}, {"is_real_name", 1}, {"coin", 40}, {"duration", 9},
                                           {"res_state", 0}, {"zone_id", 3}, {"wx_openid", "wx-1"}});
        // The reply is written out here from the user as it is now. Changes a test later makes to
        // *user do not reach this scripted body.
        RequestWorld::get().script(kUserInfo, ScriptedResponse::json(200, QByteArray::fromStdString(
            Json{{"ret", {{"code", 0}}}, {"body", *user}}.dump())));
        SceneActionsPage page;
        page.context.toMethod = [this](const QString& name, const Json&) { commands << name; };
        page.user = [this] { return user; };
        page.showShop = [] { return QStringLiteral("1"); };
        page.showNoCoin = [this](const QString& text) { noCoin << text; };
        page.showNoApply = [this] { ++noApply; };
        page.onReleased = [this](qint64 state) { released.push_back(state); };
        actions = new SceneActions(page, window.get());
    }
    void TearDown() override
    {
        // Longer than the 1500 ms launch delay, so a launch still waiting fires into the recording
        // stub and not into whatever replaces it below.
        clock.advance(5000);
        SessionController::instance()->cancelPending(QStringLiteral("test end"));
        SessionController::setLauncherForTesting({});
        shell::setStopForTesting([](QString) -> QCoro::Task<QString> { co_return QString(); });
        LogoutDialog::close();
        // The window goes before settle(), so deletions it leaves queued are delivered while the
        // fixture's members, which the callbacks write to, still exist.
        window.reset();
        settle();
    }
    // The request must already have arrived, so callers wait for it or check the count first.
    static Json sent(const QString& path, int i = 0)
    {
        return parseJson(RequestWorld::get().server().requestsTo(path).at(i).body.toStdString());
    }
    // Looks the child up by object name at any depth. A widget of that name must exist under root,
    // as the result goes straight to the click.
    static void click(QWidget* root, const char* name)
    {
        QTest::mouseClick(root->findChild<QWidget*>(QString::fromLatin1(name)), Qt::LeftButton);
    }

    // Tests move time with advance() instead of sleeping, which lets them check a delay to the
    // millisecond.
    VirtualTime clock;
    std::unique_ptr<QWidget> window;
    DialogLayer* layer = nullptr;
    // The page callback hands out this same pointer, so a test changes the user the actions see by
    // editing it in place.
    UserPtr user;
    // Turns null by itself when the object is deleted, whether by a test or along with the window.
    QPointer<SceneActions> actions;
    QStringList commands;
    QStringList noCoin;
    int noApply = 0;
    std::vector<qint64> released;
    std::vector<qint64> launchTimes;
};

TEST_F(SceneActionsTest, TapRefreshesThenApplies)
{
    actions->tap({{"zone_id", 8}, {"res_state", 0}, {"use_type", "1"}, {"scene_type", 2}});
    actions->tap({{"zone_id", 8}, {"res_state", 0}, {"use_type", "1"}, {"scene_type", 2}});  // while the first runs
    // The refresh command comes after the apply, so once it is recorded the whole tap is over: one
    // user query, one apply, and busy() is false again. The second tap has added nothing.
    ASSERT_TRUE(waitFor([&] { return commands.contains(QStringLiteral("getUserInfo")); }));
    EXPECT_EQ(RequestWorld::get().server().requestCount(kUserInfo), 1);
    ASSERT_EQ(RequestWorld::get().server().requestCount(kApply), 1);
    const Json body = sent(kApply);
    EXPECT_EQ(body.value("zone_id", Json()), Json(8));
    // The scene holds use_type as the text "1", but the request carries the number 1.
    EXPECT_EQ(body.value("type", Json()), Json(1));
    EXPECT_EQ(body.value("scene_type", Json()), Json(2));
    // The log line names zone 3 from the user's record, while the request asks for the tapped
    // scene's zone 8.
    EXPECT_TRUE(RequestWorld::get().logFileText().contains(
        QStringLiteral("apply resources===>coin:40 duration:9 zone_id:3 at homepage")));
    EXPECT_FALSE(actions->busy());
}

TEST_F(SceneActionsTest, EachDialogOfTheChecks)
{
    (*user)["coin"] = 0;
    runTask(actions->startFlowFn({{"zone_id", 8}, {"res_state", 0}, {"use_type", "0"}}));
    EXPECT_EQ(noCoin, QStringList{QStringLiteral("金币不足,请充值后再试!")});
    (*user)["coin"] = 5;
    (*user)["res_state"] = 4;
    // The scene is free but the user's own state is 4, so the user already holds a place elsewhere
    // and is refused.
    runTask(actions->startFlowFn({{"zone_id", 8}, {"res_state", 0}, {"use_type", "0"}}));
    EXPECT_EQ(noApply, 1);
    runTask(actions->startFlowFn({{"zone_id", 0}}));
    auto* noZone = layer->findChild<QWidget*>(QStringLiteral("NoZoneDialog"));
    ASSERT_NE(noZone, nullptr);
    EXPECT_NE(noZone->findChild<QLabel*>()->text(), QString());
    click(noZone, "close");
    // The closed dialog is deleted later, not inside the click, so the queue has to be drained
    // before checking that it is gone.
    settle();
    EXPECT_EQ(layer->findChild<QWidget*>(QStringLiteral("NoZoneDialog")), nullptr);
    (*user)["is_real_name"] = 0;
    // The same scene without a zone as before, but now the missing identity is found first and no
    // zone dialog is reached.
    runTask(actions->startFlowFn({{"zone_id", 0}}));
    // The exact list also shows that none of the four runs asked for a user refresh.
    EXPECT_EQ(commands, QStringList{QStringLiteral("openIdentity")});
    EXPECT_EQ(RequestWorld::get().server().requestCount(kApply), 0);
}

TEST_F(SceneActionsTest, RelaunchUsesTheSharedController)
{
    RequestWorld::get().script(
        kStart, ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"resource_ipv4_address":"10.0.0.9"}})"));
    (*user)["res_state"] = 2;
    // Called twice in a row, yet only one start request and one stop may follow.
    actions->launchFn();
    actions->launchFn();
    ASSERT_TRUE(waitFor([] { return SessionController::instance()->hasPending(); }));
    const qint64 replyAt = clock.now();
    EXPECT_EQ(RequestWorld::get().server().requestCount(kStart), 1);
    // launchFn takes no scene, so the zone comes from the user's record, which holds 3.
    EXPECT_EQ(sent(kStart).value("zone_id", Json()), Json(3));
    EXPECT_EQ(g_stops, 1);
    EXPECT_TRUE(RequestWorld::get().logFileText().contains(QStringLiteral("start flow===>coin:40 duration:9  zone_id=3 at homepage")));
    EXPECT_TRUE(RequestWorld::get().logFileText().contains(QStringLiteral("kill Zandor.exe - homepage")));
    // The launch is due 1500 ms after the reply: nothing may start at 1499, and the next
    // millisecond must bring exactly one launch.
    clock.advance(1499);
    EXPECT_TRUE(launchTimes.empty());
    clock.advance(1);
    ASSERT_EQ(launchTimes.size(), 1u);
    EXPECT_EQ(launchTimes[0] - replyAt, 1500);
    EXPECT_TRUE(RequestWorld::get().logFileText().contains(QStringLiteral("launchFlow-homepage")));
}

TEST_F(SceneActionsTest, EndDialogHandsBackOnlyAConfirmedState)
{
    struct Case {
        const char* name;
        const char* reply;
        std::vector<qint64> released;
        bool done;
    };
    // The state is handed back only when the reply succeeds and holds it as a number. The text "0"
    // still counts as done and shows the toast, but passes no state on. With code 5003 the 0 in
    // the body is ignored.
    const std::vector<Case> cases = {
        {"released", R"({"ret":{"code":0},"body":{"res_state":0}})", {0}, true},
        {"state as text", R"({"ret":{"code":0},"body":{"res_state":"0"}})", {}, true},
        {"no body", R"({"ret":{"code":3584901}})", {}, false},
        {"refused", R"({"ret":{"code":5003,"msg":"x"},"body":{"res_state":0}})", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(3000);
        RequestWorld::get().reset();
        RequestWorld::get().script(kRelease, ScriptedResponse::json(200, c.reply));
        released.clear();
        commands.clear();
        g_stops = 0;
        (*user)["res_state"] = 2;
        actions->endFlowFn();
        QPointer<LogoutDialog> dialog = LogoutDialog::current();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(GlobalNotify::instance()->flowDialogShow());
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("确定结束本次服务"));
        click(dialog, "confirm");
        // A second press while the first release is under way must not send another request.
        click(dialog, "confirm");
        // By the time the stop is counted the reply has been handled, so the checks below need no
        // wait of their own. The stop and the refresh follow in all four cases, even when the
        // release was refused.
        ASSERT_TRUE(waitFor([] { return g_stops > 0; }));
        EXPECT_EQ(RequestWorld::get().server().requestCount(kRelease), 1);
        EXPECT_EQ(released, c.released);
        EXPECT_EQ(commands, QStringList{QStringLiteral("getUserInfo")});
        EXPECT_EQ(RequestWorld::get().allToasts().count(QStringLiteral("操作成功")), c.done ? 1 : 0);
        // The dialog may be deleted or merely closed by now; the guarded pointer allows for both.
        EXPECT_FALSE(dialog && dialog->isOpen());
        EXPECT_FALSE(GlobalNotify::instance()->flowDialogShow());
        EXPECT_TRUE(RequestWorld::get().logFileText().contains(QStringLiteral("kill Zandor.exe: endFlow homepage")));
        settle();
    }
}

TEST_F(SceneActionsTest, EndWithoutAZoneSendsNothing)
{
    // Without a zone there is nothing to release, so no request and no success toast may follow,
    // but the local stop and the refresh still run.
    user->erase("zone_id");
    (*user)["res_state"] = 4;
    actions->endFlowFn();
    QPointer<LogoutDialog> dialog = LogoutDialog::current();
    ASSERT_TRUE(dialog);
    // State 4 means queued, so the question is about leaving the queue and not about ending a
    // session.
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("text"))->text(), QStringLiteral("确定取消区服排队?"));
    click(dialog, "confirm");
    ASSERT_TRUE(waitFor([] { return g_stops > 0; }));
    EXPECT_EQ(RequestWorld::get().server().requestCount(kRelease), 0);
    EXPECT_EQ(RequestWorld::get().allToasts().count(QStringLiteral("操作成功")), 0);
    EXPECT_EQ(commands, QStringList{QStringLiteral("getUserInfo")});
}

} // namespace

TEST_F(SceneActionsTest, RefreshesOutliveTheHomePage)
{
    // An apply answered after the page went away.
    ScriptedResponse slowApply = ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{}})");
    // The delay keeps the reply open long enough for the page to be deleted while the request is
    // in flight.
    slowApply.delayMs = 100;
    RequestWorld::get().script(kApply, slowApply);
    actions->tap({{"zone_id", 8}, {"res_state", 0}, {"use_type", "1"}, {"scene_type", 2}});
    // Deleting before the server has the request would test a cancelled tap, not a late answer.
    ASSERT_TRUE(RequestWorld::get().server().waitForRequests(kApply, 1));
    delete actions.data();
    // The refresh must still be sent with the SceneActions object gone, so it cannot depend on
    // that object being alive.
    ASSERT_TRUE(waitFor([&] { return commands == QStringList{QStringLiteral("getUserInfo")}; }));

    // A release confirmed after the page went away.
    commands.clear();
    ScriptedResponse slowRelease = ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"res_state":0}})");
    slowRelease.delayMs = 100;
    RequestWorld::get().script(kRelease, slowRelease);
    // A fresh page with only the callbacks the end flow is expected to use, since the first
    // SceneActions was deleted above.
    SceneActionsPage page;
    page.context.toMethod = [this](const QString& name, const Json&) { commands << name; };
    page.user = [this] { return user; };
    page.onReleased = [this](qint64 state) { released.push_back(state); };
    actions = new SceneActions(page, window.get());
    (*user)["res_state"] = 2;
    actions->endFlowFn();
    QPointer<LogoutDialog> dialog = LogoutDialog::current();
    ASSERT_TRUE(dialog);
    click(dialog, "confirm");
    ASSERT_TRUE(RequestWorld::get().server().waitForRequests(kRelease, 1));
    delete actions.data();
    ASSERT_TRUE(waitFor([&] { return commands == QStringList{QStringLiteral("getUserInfo")}; }));
    // The reply does confirm state 0, so only the page's absence keeps onReleased from being
    // called.
    EXPECT_TRUE(released.empty()) << "nothing is drawn into the page that went away";
}
