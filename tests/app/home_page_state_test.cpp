// The root page's login machine against a scripted server, in virtual time.
#include "main/home_page_state.h"

#include "http/config.h"
#include "http/report.h"
#include "main/app_exit.h"
#include "platform/timer/timer.h"
#include "root_page_world.h"
#include "support/full_disk.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/wait.h"
#include "support/work_folder.h"
#include "utils/constants.h"
#include "utils/global_notify.h"
#include "utils/pub.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "utils/websocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace quma;
using test::HttpServer;
using test::ScriptedResponse;

namespace {

using namespace test::root_page;

// Drives MyHomePageState through sign-in, kick prompt, user polling, logout, settings restore and
// update hand-off. A test scripts the server's reply for a path, starts a task or moves the
// virtual clock, waits in real time for the reply, then checks the state object, GlobalNotify, the
// settings store, request counts or log lines. The two clocks are separate: timers fire only when
// the virtual clock is advanced, while network replies need real waiting. GlobalNotify, the store,
// the toast presenter and WebSocket are shared by the process, so the fixture and some tests reset
// them.
const QString kCheckLogin = QStringLiteral("/v1/quma/client/checklogin");
const QString kKick = QStringLiteral("/v1/quma/client/kickuser");

// Builds a refusal at the application level: the HTTP status is 200 and only ret.code tells of the
// failure. There is no data part. A broken connection is scripted with ScriptedResponse::resetting
// instead.
ScriptedResponse code(int c)
{
    Json reply = {{"ret", {{"code", c}, {"msg", "not signed in"}, {"request_id", "r2"}}}};
    return ScriptedResponse::json(200, QByteArray::fromStdString(reply.dump()));
}

class HomePageStateTest : public ::testing::Test {
protected:
    // The order matters. The configuration names this test's server, so it is written before the
    // cached report settings are dropped, and the signed-out start and the toast presenter are in
    // place before the state object is created.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(dir.writeConfig(rootPageConfig(server)));
        reporting::resetCachedConfig();  // reports go to this test's server, not an earlier one's
        startSignedOut(server);
        GlobalToast::setPresenter([this](const ToastSpec& t) { toasts << t.text; });
        state = std::make_unique<MyHomePageState>();
        // Replaces the real exit, which would end the test process. exitCode stays -1 as long as
        // no exit was asked for.
        state->exitApplication = [this](int c) { exitCode = c; };
    }

    // The state object goes first, while the server, the clock and the presenter still exist. The
    // presenter is then removed because it captures this fixture, which is about to be destroyed.
    void TearDown() override
    {
        state.reset();
        GlobalToast::setPresenter({});
        pub::clearForTesting();
    }

    // Moves virtual time and lets the replies that this starts arrive.
    void step(int ms)
    {
        clock.advance(ms);
        // The condition never holds, so this always spends the full 50 ms of real time. Use settle
        // where a definite result can be waited for.
        test::waitFor([] { return false; }, 50);
    }
    // Returns as soon as cond holds and gives up after 5000 ms of real time. It does not move the
    // virtual clock, so a timer that is due later has to be reached with step or clock.advance
    // first.
    bool settle(const std::function<bool()>& cond) { return test::waitFor(cond, 5000); }

    // A stand-in updater at the path the hand-off starts: it writes its argument count to `ran`.
    void plantUpdater(const QString& ran)
    {
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("updater"))));
        QFile script(dir.filePath(QStringLiteral("updater/updater.exe")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // $# is the number of arguments the script was started with, so a start without arguments
        // records 0.
        script.write("#!/bin/sh\necho $# > \"" + ran.toUtf8() + "\"\n");
        // Closing puts the contents into the file and ends the write access; Linux refuses to
        // execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    test::WorkFolder dir;
    // Declared before state, so virtual time is in force before the state object can start a
    // timer. Members are destroyed in reverse order, which also lets the server outlive the state
    // object.
    VirtualTime clock;
    HttpServer server;
    QStringList toasts;
    std::unique_ptr<MyHomePageState> state;
    int exitCode = -1;
};

} // namespace

TEST_F(HomePageStateTest, QrCountdownTurnsTheCodeInvalidOnItsLastTick)
{
    test::runTask(state->getWxQrcodeFn());
    EXPECT_EQ(GlobalNotify::instance()->wxQrcode(), QStringLiteral("QUJD"));
    EXPECT_TRUE(GlobalNotify::instance()->qrcodeValid());
    // The code lasts 60 virtual seconds: after 59000 ms it is still valid, and the next 1000 ms
    // bring the last tick, which also ends the countdown.
    clock.advance(59000);
    EXPECT_TRUE(GlobalNotify::instance()->qrcodeValid());
    clock.advance(1000);
    EXPECT_FALSE(GlobalNotify::instance()->qrcodeValid());
    EXPECT_FALSE(state->qrCountdownActive());
}

// One poll reply with the outcome it must lead to. kickPrompt marks the reply that asks whether to
// sign the other device out. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and spaces.
struct LoginReplyCase {
    const char* name;
    Json reply;
    QString expectedState;
    bool kickPrompt;
};

class LoginReplyTable : public HomePageStateTest, public ::testing::WithParamInterface<LoginReplyCase> {};

TEST_P(LoginReplyTable, QrPollReplyMovesTheLoginState)
{
    const auto& c = GetParam();
    server.setResponse(kCheck, ok(c.reply));
    // Needed for the row that signs in, since a sign-in fetches the user record at once.
    server.setResponse(kUser, ok({{"uid", 7}, {"phone", "13800000000"}, {"res_state", 0}, {"wx_openid", "w"}}));
    state->pollLoginInfo();
    // The poll interval is 2000 virtual ms, so this brings exactly one poll, which the request
    // count below confirms.
    step(2000);
    // Handled: the reply became the record (a sign-in goes on to the user record at once).
    ASSERT_TRUE(settle([&] { return *state->userInfo == c.reply || loginState() == LOGIN_STATE::LOGIN_AUTH; }))
        << c.name << ": the reply was never handled";
    EXPECT_EQ(server.requestCount(kCheck), 1) << c.name;
    EXPECT_EQ(loginState(), c.expectedState) << c.name;
    EXPECT_EQ(state->showLoginKick, c.kickPrompt) << c.name;
    // A sign-in swaps the pollers, the login poll stopping and the user poll starting, and stores
    // token and uid for a later automatic sign-in. In the other rows the login poll has to go on,
    // or a later scan would go unnoticed.
    if (c.expectedState == LOGIN_STATE::LOGIN_AUTH) {
        EXPECT_TRUE(toasts.contains(QStringLiteral("登录成功")));
        EXPECT_FALSE(state->loginPollActive());
        EXPECT_TRUE(state->userPollActive());
        EXPECT_EQ(SettingsStore::instance().getText(QStringLiteral("token")).value_or(""), QStringLiteral("tk"));
        EXPECT_EQ(SettingsStore::instance().getInt(QStringLiteral("uid")).value_or(0), 7);
    } else {
        EXPECT_TRUE(state->loginPollActive());
    }
}

// An empty phone and a missing phone are different cases: "" leads to LOGIN_NOT_BIND, while no key
// at all leaves NOT_LOGIN. A token of the wrong type and uid 0 are not sign-ins either. With
// is_login 1 the state stays NOT_LOGIN until the kick prompt is answered.
INSTANTIATE_TEST_SUITE_P(
    Replies, LoginReplyTable,
    ::testing::Values(
        LoginReplyCase{"no phone bound", {{"uid", 7}, {"token", "tk"}, {"phone", ""}}, LOGIN_STATE::LOGIN_NOT_BIND, false},
        LoginReplyCase{"phone bound", {{"uid", 7}, {"token", "tk"}, {"phone", "13800000000"}}, LOGIN_STATE::LOGIN_AUTH, false},
        LoginReplyCase{"signed in elsewhere", {{"uid", 7}, {"token", "tk"}, {"phone", "138"}, {"is_login", 1}},
                       LOGIN_STATE::NOT_LOGIN, true},
        LoginReplyCase{"no phone key", {{"uid", 7}, {"token", "tk"}}, LOGIN_STATE::NOT_LOGIN, false},
        LoginReplyCase{"token not text", {{"uid", 7}, {"token", 5}, {"phone", "138"}}, LOGIN_STATE::NOT_LOGIN, false},
        LoginReplyCase{"nobody scanned", {{"uid", 0}}, LOGIN_STATE::NOT_LOGIN, false}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest allows no spaces in parameter names, so "no phone bound" runs as
        // no_phone_bound.
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST_F(HomePageStateTest, AutoSignInOnlyWithAStoredUid)
{
    auto& store = SettingsStore::instance();
    store.setBool(QStringLiteral("isAutoLogin"), true);
    // A stored uid of 0 counts as none: no checklogin request is sent, the key is removed, and the
    // QR code with its login poll takes over even though isAutoLogin is set.
    store.setInt(QStringLiteral("uid"), 0);
    test::runTask(state->checkLoginStatus());
    settle([&] { return server.requestCount(kQr) == 1; });
    EXPECT_EQ(server.requestCount(kCheckLogin), 0);
    EXPECT_FALSE(store.contains(QStringLiteral("uid")));
    EXPECT_TRUE(state->loginPollActive());

    // With a real uid the same call asks checklogin and signs in from its reply. The count of 1 at
    // the end covers both halves of the test.
    store.setInt(QStringLiteral("uid"), 9);
    server.setResponse(kCheckLogin, ok({{"uid", 9}, {"token", "t9"}, {"phone", "13900000000"}}));
    test::runTask(state->checkLoginStatus());
    EXPECT_TRUE(settle([] { return loginState() == LOGIN_STATE::LOGIN_AUTH; }));
    EXPECT_EQ(server.requestCount(kCheckLogin), 1);
}

TEST_F(HomePageStateTest, KickPromptCancelKeepsTheUserSignedOutWithAFreshCode)
{
    test::runTask(state->tryLogin({{"uid", 7}, {"token", "tk"}, {"phone", "138"}, {"is_login", 1}}));
    ASSERT_TRUE(state->showLoginKick);
    const int qrBefore = server.requestCount(kQr);
    // Answer 0 is cancel. A new QR code is fetched and the token in GlobalNotify is empty, but the
    // one that tryLogin stored stays in the settings store. The other device is left alone, so no
    // kick request goes out.
    test::runTask(state->handleLoginKick(0));
    settle([&] { return server.requestCount(kQr) > qrBefore; });
    EXPECT_FALSE(state->showLoginKick);
    EXPECT_EQ(loginState(), LOGIN_STATE::NOT_LOGIN);
    EXPECT_TRUE(GlobalNotify::instance()->token().isEmpty());
    EXPECT_EQ(SettingsStore::instance().getText(QStringLiteral("token")).value_or(""), QStringLiteral("tk"));
    EXPECT_EQ(server.requestCount(kKick), 0);
}

TEST_F(HomePageStateTest, KickPromptLoginSignsTheOtherDeviceOutAndSignsIn)
{
    server.setResponse(kUser, ok({{"uid", 7}, {"phone", "13800000000"}, {"res_state", 0}, {"wx_openid", "w"}}));
    test::runTask(state->tryLogin({{"uid", 7}, {"token", "tk"}, {"phone", "138"}, {"is_login", 1}}));
    // Answer 1 goes on with the sign-in that the prompt interrupted. The kick request has to carry
    // the token from that reply, which is why the body is checked and not just the count.
    test::runTask(state->handleLoginKick(1));
    EXPECT_TRUE(settle([] { return loginState() == LOGIN_STATE::LOGIN_AUTH; }));
    ASSERT_EQ(server.requestCount(kKick), 1);
    EXPECT_EQ(parseJson(server.requestsTo(kKick)[0].body.toStdString())["token"], "tk");
    EXPECT_FALSE(state->showLoginKick);
}

TEST_F(HomePageStateTest, OfflineUserPollsKeepTheRecordUntilTheServerAnswersAgain)
{
    server.setResponse(kUser, ok({{"uid", 7}, {"phone", "13800000000"}, {"res_state", 0}, {"coin", 5}, {"wx_openid", "w"}}));
    test::runTask(state->tryLogin({{"uid", 7}, {"token", "tk"}, {"phone", "13800000000"}}));
    ASSERT_TRUE(settle([] { return loginState() == LOGIN_STATE::LOGIN_AUTH; }));
    step(2000);
    ASSERT_TRUE(settle([&] { return state->userInfo->value("coin", 0) == 5; }));
    // From here the connection is reset, so a poll fails without any reply. That must clear
    // isOnline but leave the last record, with coin 5, untouched.
    server.setResponse(kUser, ScriptedResponse::resetting());
    for (int i = 0; i < 3; ++i) {
        // Taken anew in each round, so the wait below needs a further request. isOnline is already
        // false from the second round on and would prove nothing by itself.
        const int before = server.requestCount(kUser);
        step(2000);
        settle([&] { return server.requestCount(kUser) > before && !state->isOnline; });
        EXPECT_FALSE(state->isOnline);
        EXPECT_EQ(state->userInfo->value("coin", 0), 5);
    }
    server.setResponse(kUser, ok({{"uid", 7}, {"phone", "13800000000"}, {"res_state", 0}, {"coin", 6}}));
    // One answered poll is enough to go online again, and its record replaces the old one: coin
    // goes from 5 to 6.
    step(2000);
    EXPECT_TRUE(settle([&] { return state->isOnline && state->userInfo->value("coin", 0) == 6; }));
}

TEST_F(HomePageStateTest, SevenHeartbeatsWhileFreeKillTheCompanionAndRestartTheCount)
{
    *state->userInfo = {{"uid", 7}, {"res_state", 0}};
    // Six heartbeats with res_state 0 are merely counted, giving 6. The seventh reaches the limit
    // and sets the count back to 0, so the one after it counts as 1.
    for (int i = 0; i < 6; ++i) state->onZdMsg(QStringLiteral("ZDMsg"), 10000);
    EXPECT_EQ(state->disconnectCount, 6);
    state->onZdMsg(QStringLiteral("ZDMsg"), 10000);
    EXPECT_EQ(state->disconnectCount, 0);
    state->onZdMsg(QStringLiteral("ZDMsg"), 10000);
    EXPECT_EQ(state->disconnectCount, 1);
    (*state->userInfo)["res_state"] = 2;
    // With res_state 2 a heartbeat clears the count of 1 instead of raising it. Heartbeats
    // therefore have to arrive in the free state without such a break to reach seven.
    state->onZdMsg(QStringLiteral("ZDMsg"), 10000);
    EXPECT_EQ(state->disconnectCount, 0);
    // With res_state still 2, a different message name and a different value both leave the count
    // at 0.
    state->onZdMsg(QStringLiteral("tap"), "0");
    state->onZdMsg(QStringLiteral("ZDMsg"), 10002);
    EXPECT_EQ(state->disconnectCount, 0);
}

// What a logout reason decides: whether the server is told, and whether uid, token and isAutoLogin
// survive in the store. Keeping them leaves the next automatic sign-in possible.
struct LogoutCase {
    int reason;
    bool sendsLogout;
    bool keepsCredentials;
};

class LogoutTable : public HomePageStateTest, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(LogoutTable, ReasonDecidesTheRequestAndWhatTheStoreKeeps)
{
    const auto c = GetParam();
    server.setResponse(kUser, ok({{"uid", 7}, {"phone", "13800000000"}, {"res_state", 0}, {"wx_openid", "w"}}));
    test::runTask(state->tryLogin({{"uid", 7}, {"token", "tk"}, {"phone", "13800000000"}}));
    ASSERT_TRUE(settle([] { return loginState() == LOGIN_STATE::LOGIN_AUTH; }));
    auto& store = SettingsStore::instance();
    store.setBool(QStringLiteral("isAutoLogin"), true);
    store.setText(QStringLiteral("userphone"), QStringLiteral("138"));
    test::runTask(state->handleLogout(c.reason));
    EXPECT_EQ(loginState(), LOGIN_STATE::NOT_LOGIN);
    EXPECT_EQ(server.requestCount(kLogout), c.sendsLogout ? 1 : 0);
    EXPECT_EQ(store.contains(QStringLiteral("uid")), c.keepsCredentials);
    EXPECT_EQ(store.contains(QStringLiteral("token")), c.keepsCredentials);
    EXPECT_EQ(store.contains(QStringLiteral("isAutoLogin")), c.keepsCredentials);
    // The phone number is removed for each reason in the table, even where the credentials are
    // kept.
    EXPECT_FALSE(store.contains(QStringLiteral("userphone")));
    // The whole record is replaced, not just its res_state. Comparing the dumped text would show
    // any field left over from the signed-in user.
    EXPECT_EQ(state->userInfo->dump(), Json({{"res_state", -1}}).dump());
    EXPECT_FALSE(state->userPollActive());
    // The baseline is read before the clock moves, because the new QR code is requested by a timer
    // within 500 virtual ms after the logout. Exactly one request may follow.
    const int qrBefore = server.requestCount(kQr);
    step(500);
    EXPECT_TRUE(settle([&] { return server.requestCount(kQr) == qrBefore + 1; }));
    EXPECT_TRUE(state->loginPollActive());
}

// Reason 1 tells the server and forgets the credentials, 2 tells it and keeps them, and 999 sends
// nothing and forgets them.
INSTANTIATE_TEST_SUITE_P(Reasons, LogoutTable,
                         ::testing::Values(LogoutCase{1, true, false}, LogoutCase{2, true, true},
                                           LogoutCase{999, false, false}));

TEST_F(HomePageStateTest, LogoutWhileSignedOutOnlyLogs)
{
    test::runTask(state->handleLogout(1));
    EXPECT_EQ(server.requestCount(kLogout), 0);
    // Twice the 500 ms in which a real logout fetches its new QR code, so a restart set off by
    // mistake would show up.
    step(1000);
    EXPECT_EQ(server.requestCount(kQr), 0);
}

TEST_F(HomePageStateTest, UpdateCheckRunsOnceARun)
{
    server.setResponse(kUser, ok({{"uid", 7}, {"phone", "13800000000"}, {"res_state", 0}, {"wx_openid", "w"}}));
    // The second round signs in again within the same run. The logout between the rounds must not
    // make the update check start over.
    for (int round = 0; round < 2; ++round) {
        test::runTask(state->tryLogin({{"uid", 7}, {"token", "tk"}, {"phone", "13800000000"}}));
        ASSERT_TRUE(settle([] { return loginState() == LOGIN_STATE::LOGIN_AUTH; }));
        settle([&] { return server.requestCount(kUpdate) >= 1; });
        test::runTask(state->handleLogout(1));
    }
    // Gives a second update request real time to arrive before the count is taken; without this
    // wait it could be missed.
    test::waitFor([] { return false; }, 200);
    EXPECT_EQ(server.requestCount(kUpdate), 1);
}

TEST_F(HomePageStateTest, LateLoginPollReplyAfterSignInIsDropped)
{
    // The poll's reply is held back until the phone sign-in completed.
    server.setResponse(kCheck, [] {
        // The function is called on the spot; it exists just to set the delay on a copy of the
        // normal reply.
        auto r = ok({{"uid", 7}, {"token", "old"}, {"phone", "13800000000"}});
        r.delayMs = 300;
        return r;
    }());
    server.setResponse(kUser, ok({{"uid", 7}, {"phone", "13800000000"}, {"res_state", 0}, {"wx_openid", "w"}}));
    state->pollLoginInfo();
    // The clock is advanced directly instead of through step, so the poll's reply is not waited
    // for and the phone sign-in can overtake it.
    clock.advance(2000);  // the poll request is under way
    test::runTask(state->tryLogin({{"uid", 7}, {"token", "new"}, {"phone", "13800000000"}}));
    ASSERT_TRUE(settle([] { return loginState() == LOGIN_STATE::LOGIN_AUTH; }));
    // Twice the reply's delay of 300 ms, so the late reply has certainly come in. If it were
    // handled, there would be a second success toast and the token would turn from new to old.
    test::waitFor([] { return false; }, 600);
    EXPECT_EQ(toasts.count(QStringLiteral("登录成功")), 1);
    EXPECT_EQ(GlobalNotify::instance()->token(), QStringLiteral("new"));
}

TEST_F(HomePageStateTest, UpdateOfferFollowsTheVersionTable)
{
    struct Case { Json data; bool offered; };
    // An offer needs a version in the reply. The running version is offered only when
    // force_upgrade is set, and an empty version is not offered even then. A different version is
    // offered without force, 0.0.1 here, and a reply without data offers nothing.
    const std::vector<Case> cases = {
        {{{"version", QUMA_VERSION}, {"force_upgrade", false}}, false},
        {{{"version", QUMA_VERSION}, {"force_upgrade", true}}, true},
        {{{"version", ""}, {"force_upgrade", true}}, false},
        {{{"version", "0.0.1"}, {"force_upgrade", false}}, true},
        {Json::object(), false},
    };
    for (const auto& c : cases) {
        // Cleared for each row, since an offer left from the row before would hide a missing one.
        state->showUpdate = false;
        Json reply = {{"ret", {{"code", 0}}}, {"data", c.data}};
        server.setResponse(kUpdate, ScriptedResponse::json(200, QByteArray::fromStdString(reply.dump())));
        test::runTask(state->checkUpdate(QStringLiteral("138")));
        EXPECT_EQ(state->showUpdate, c.offered) << c.data.dump();
    }
}


TEST_F(HomePageStateTest, StartUpRestoresQualityAndSkin)
{
    auto* n = GlobalNotify::instance();
    auto& store = SettingsStore::instance();
    // No stored quality: the configuration's second bit rate; the stored skin.
    store.setText(QStringLiteral("themeMode"), QStringLiteral("LIGHT"));
    // The bit rate taken from the configuration is only applied, not stored: qualitys stays
    // absent, so a later start follows the configuration again.
    test::runTask(state->settingInit());
    EXPECT_EQ(n->bitRate(), QStringLiteral("4500000-2"));
    EXPECT_EQ(n->themeMode(), QStringLiteral("LIGHT"));
    EXPECT_FALSE(store.contains(QStringLiteral("qualitys")));
    // A stored quality wins.
    store.setText(QStringLiteral("qualitys"), QStringLiteral("8000000-3"));
    test::runTask(state->settingInit());
    EXPECT_EQ(n->bitRate(), QStringLiteral("8000000-3"));
    // An unknown skin falls back to the defaults.
    store.setText(QStringLiteral("themeMode"), QStringLiteral("PURPLE"));
    // The stored quality 8000000-3 is still there and valid, yet it is given up together with the
    // unknown skin. The two settings are restored together or not at all.
    test::runTask(state->settingInit());
    EXPECT_EQ(n->themeMode(), QStringLiteral("DARK"));
    EXPECT_EQ(n->bitRate(), QStringLiteral("4500000-2"));
    // A configuration with one bit rate and no stored quality: the defaults, whatever the stored skin.
    store.remove(QStringLiteral("qualitys"));
    store.setText(QStringLiteral("themeMode"), QStringLiteral("LIGHT"));
    ASSERT_TRUE(dir.writeConfig(Json{{"server_url", toStd(server.baseUrl())}, {"access_key", "ak"}, {"updater_version", "1"},
                                     {"bit_rate", Json::array({{{"name", "a"}, {"value", "2500000-1"}}})}},
                                QStringLiteral("one-rate.json")));
    // The one rate listed, 2500000-1, is not used and the valid skin LIGHT is ignored: too short a
    // list sends both settings to the defaults.
    test::runTask(state->settingInit());
    EXPECT_EQ(n->themeMode(), QStringLiteral("DARK"));
    EXPECT_EQ(n->bitRate(), QStringLiteral("4500000-2"));
}

TEST_F(HomePageStateTest, DamagedStoreFileIsReplacedByAnEmptyStore)
{
    const QString path = dir.filePath(QStringLiteral("damaged.json"));
    {
        // The inner block closes the file, so the truncated text is on disk before the store reads
        // it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"uid\": 5, \"token\"");  // cut short
    }
    SettingsStore::useFile(path);
    test::LogLines lines;
    test::runTask(state->checkSharedPreferences());
    // The expected text stops before the byte position, so the test does not depend on where
    // exactly the parser gives up.
    EXPECT_EQ(lines.containing(QStringLiteral("【checkSharedPreferences】 error: ") + path + QStringLiteral(": not JSON (error at byte ")).size(), 1)
        << lines.containing(QStringLiteral("checkSharedPreferences")).join('\n').toStdString();
    auto& store = SettingsStore::instance();
    EXPECT_FALSE(store.contains(QStringLiteral("uid")));
    store.setText(QStringLiteral("probe"), QStringLiteral("kept"));
    // Opening reads the file again, so this shows that the new store is written to disk and the
    // probe did not just live in memory.
    ASSERT_TRUE(store.open());  // the file is a sound store again
    EXPECT_EQ(store.getText(QStringLiteral("probe")).value_or(""), QStringLiteral("kept"));
}

TEST_F(HomePageStateTest, AStoredQualityOrSkinThatIsNotTextFailsTheRestore)
{
    struct Case { const char* name; std::function<void(SettingsStore&)> store; const char* logged; };
    // Each row stores both keys, so nothing is left over from the row before. One of the two is
    // always valid, which shows that a single value of the wrong type is enough to reset both.
    const std::vector<Case> cases = {
        {"quality a number", [](SettingsStore& s) { s.setInt(QStringLiteral("qualitys"), 8000000); s.setText(QStringLiteral("themeMode"), QStringLiteral("LIGHT")); },
         "settingInit err qualitys is not a text: 8000000"},
        {"skin a flag", [](SettingsStore& s) { s.setText(QStringLiteral("qualitys"), QStringLiteral("8000000-3")); s.setBool(QStringLiteral("themeMode"), true); },
         "settingInit err themeMode is not a text: true"},
    };
    auto* n = GlobalNotify::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogLines lines;
        // Values other than the defaults are set first, so the expectations below prove that the
        // failed restore applied the defaults and did not simply leave things alone.
        n->setThemeMode(QStringLiteral("LIGHT"));
        n->setBitRate(QStringLiteral("1-1"));
        c.store(SettingsStore::instance());
        test::runTask(state->settingInit());
        EXPECT_EQ(n->themeMode(), QStringLiteral("DARK"));
        EXPECT_EQ(n->bitRate(), QStringLiteral("4500000-2"));
        EXPECT_EQ(lines.containing(QString::fromUtf8(c.logged)).size(), 1);
    }
}

TEST_F(HomePageStateTest, AStoreThatCannotBeOpenedOrDeletedIsLoggedWithItsError)
{
    // A folder where the file should be: it can be neither read nor deleted as a file.
    const QString path = dir.filePath(QStringLiteral("blocked.json"));
    // The inner folder keeps the blocking folder from being empty, so it cannot be removed as an
    // empty folder either.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    SettingsStore::useFile(path);
    test::LogLines lines;
    test::runTask(state->checkSharedPreferences());
    const QStringList opened = lines.containing(QStringLiteral("【checkSharedPreferences】 error: cannot read ") + path + QStringLiteral(": "));
    ASSERT_EQ(opened.size(), 1) << lines.containing(QStringLiteral("checkSharedPreferences")).join('\n').toStdString();
    // The line was found by a prefix ending in ": ", so a line that stops there would name the
    // path without the reason.
    EXPECT_FALSE(opened[0].endsWith(QStringLiteral(": "))) << "the error itself is told";
    const QStringList deleted = lines.containing(QStringLiteral("删除文件时出错: ") + path + QStringLiteral(": "));
    ASSERT_EQ(deleted.size(), 1) << lines.containing(QStringLiteral("删除")).join('\n').toStdString();
    // Without an error text the report marker would follow the colon directly, which is the
    // pattern ruled out here.
    EXPECT_FALSE(deleted[0].contains(QStringLiteral(": (isReport"))) << "the error itself is told";
    // The start goes on with a store in memory.
    SettingsStore::instance().setText(QStringLiteral("probe"), QStringLiteral("kept"));
    EXPECT_EQ(SettingsStore::instance().getText(QStringLiteral("probe")).value_or(""), QStringLiteral("kept"));
}

TEST_F(HomePageStateTest, PushChannelStartsTwoSecondsAfterEachLoginOnly)
{
    server.setResponse(kUser, ok({{"uid", 7}, {"phone", "13800000000"}, {"res_state", 0}, {"wx_openid", "w"}}));
    // The uids 41 and 42 differ from the 7 in the user record, so the address of the push channel
    // shows which login started it.
    test::runTask(state->tryLogin({{"uid", 41}, {"token", "tk"}, {"phone", "13800000000"}}));
    ASSERT_TRUE(settle([] { return loginState() == LOGIN_STATE::LOGIN_AUTH; }));
    settle([&] { return state->wsStarted; });
    ASSERT_TRUE(state->wsStarted);
    WebSocket::clear();
    // The start is due at 2000 virtual ms: at 1999 the address lacks the uid, and one more
    // millisecond brings it.
    clock.advance(1999);
    EXPECT_FALSE(WebSocket::uri().contains(QStringLiteral("uid=41")));
    clock.advance(1);
    EXPECT_TRUE(WebSocket::uri().contains(QStringLiteral("uid=41"))) << WebSocket::uri().toStdString();

    // A logout inside the 2 seconds cancels the start that belonged to its login.
    test::runTask(state->handleLogout(1));
    // Removes the address of the first login, so the second half starts from an empty one.
    WebSocket::close();
    WebSocket::clear();
    test::runTask(state->tryLogin({{"uid", 42}, {"token", "tk"}, {"phone", "13800000000"}}));
    ASSERT_TRUE(settle([] { return loginState() == LOGIN_STATE::LOGIN_AUTH; }));
    settle([&] { return state->wsStarted; });
    test::runTask(state->handleLogout(1));
    // Well past the 2000 ms after which the cancelled start for uid 42 would have run.
    clock.advance(5000);
    EXPECT_FALSE(WebSocket::uri().contains(QStringLiteral("uid=42"))) << WebSocket::uri().toStdString();
    // The channel is static and would outlive the fixture, so it is closed, its address cleared
    // and a pending reconnect cancelled before the next test.
    WebSocket::close();
    WebSocket::clear();
    WebSocket::cancelReconnect();
}

TEST_F(HomePageStateTest, RecordsInsideLogTextsAreWrittenInTheirMapForm)
{
    test::LogLines lines;
    server.setResponse(kKick, ok({{"kicked", Json::array({"pc-1", "pc-2"})}}));
    server.setResponse(kUser, ok({{"uid", 7}, {"phone", "13800000000"}, {"res_state", 0}, {"wx_openid", "w"}}));
    const Json update = {{"ret", {{"code", 0}}},
                         {"data", {{"version", "9.9.9"}, {"force_upgrade", false}, {"download_url", "http://127.0.0.1:1/u.zip"}}}};
    server.setResponse(kUpdate, ScriptedResponse::json(200, QByteArray::fromStdString(update.dump())));
    test::runTask(state->tryLogin(
        {{"uid", 7}, {"token", "tk"}, {"phone", "138"}, {"is_login", 1}, {"prize_list", Json::array({{{"type", "coupon"}, {"value", 5}}})}}));
    test::runTask(state->handleLoginKick(1));
    ASSERT_TRUE(settle([] { return loginState() == LOGIN_STATE::LOGIN_AUTH; }));
    ASSERT_TRUE(settle([&] { return !lines.containing(QStringLiteral("HALVORN 检查更新结果")).isEmpty(); }));
    // From the next poll on, the server answers that the user is not signed in, which produces the
    // last of the four log lines to be checked.
    server.setResponse(kUser, code(3584901));
    step(2000);
    ASSERT_TRUE(settle([&] { return !lines.containing(QStringLiteral("【getUserInfoFn】: 用户未登录 ")).isEmpty(); }));

    // Failure output only: lists the lines that contain the given start, so a wrong format can be
    // read off directly.
    auto shown = [&](const QString& start) { return lines.containing(start).join('\n').toStdString(); };
    // The map form has no quotes, writes lists in brackets and masks the token. An empty text
    // leaves nothing after its colon, as in "msg: , request_id" below.
    const QString login = QStringLiteral("tryLogin ------> : {uid: 7, token: ***, phone: 138, is_login: 1, prize_list: [{type: coupon, value: 5}]}");
    EXPECT_EQ(lines.containing(login).size(), 1) << shown(QStringLiteral("tryLogin"));
    EXPECT_EQ(lines.containing(QStringLiteral("【handleLoginKick】 resp ----> {ret: {code: 0, msg: , request_id: r1}, body: {kicked: [pc-1, pc-2]}}")).size(), 1)
        << shown(QStringLiteral("handleLoginKick"));
    EXPECT_EQ(lines.containing(QStringLiteral("【getUserInfoFn】: 用户未登录 {code: 3584901, msg: not signed in, request_id: r2}")).size(), 1)
        << shown(QStringLiteral("getUserInfoFn"));
    EXPECT_EQ(lines.containing(QStringLiteral("HALVORN 检查更新结果 >>>：{version: 9.9.9, force_upgrade: false, download_url: http://127.0.0.1:1/u.zip}")).size(), 1)
        << shown(QStringLiteral("HALVORN"));
    // The event report carries the same text.
    ASSERT_TRUE(settle([&] {
        // Other reports may go to the same path, so the bodies are searched until one has exactly
        // this text in customParams.
        for (const auto& r : server.requestsTo(QStringLiteral("/report")))
            if (jsonText(parseJson(r.body.trimmed().toStdString()), "customParams") == login) return true;
        return false;
    })) << "no event report of the sign-in reply";
}

TEST_F(HomePageStateTest, HandOffExitsWithZeroOnlyOnceTheUpdaterStarted)
{
    // A stand-in updater records that it ran. Without one the start fails and the app keeps running.
    for (const bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "updater present" : "updater missing");
        exitCode = -1;
        const QString ran = dir.filePath(QStringLiteral("updater-ran"));
        if (planted) plantUpdater(ran);
        // An ASSERT inside plantUpdater returns from that helper alone, so the test has to stop
        // itself.
        if (HasFatalFailure()) return;
        state->showUpdate = true;
        test::runTask(state->openUpdater());
        if (!planted) {
            EXPECT_EQ(exitCode, -1);
            EXPECT_TRUE(state->showUpdate) << "the dialog stays";
            continue;
        }
        EXPECT_EQ(exitCode, 0);
        // The shell creates the file before echo writes into it, so existence alone could lead to
        // reading an empty record.
        ASSERT_TRUE(settle([&] { return QFile::exists(ran) && QFileInfo(ran).size() > 0; }));
        QFile record(ran);
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        EXPECT_EQ(record.readAll().trimmed(), QByteArray("0")) << "started without arguments";
    }
}

// The disk fills up while the archive comes (a file-size limit in a child process):
// the download fails, says why, and no updater is started.
TEST_F(HomePageStateTest, AnArchiveTheDiskCannotHoldStartsNoUpdater)
{
#ifdef _WIN32
    GTEST_SKIP() << "no file-size limit to fill a disk with on this system";
#else
    const QString ran = dir.filePath(QStringLiteral("updater-ran"));
    plantUpdater(ran);
    if (HasFatalFailure()) return;
    // The archive has 300 * 1024 = 307200 bytes and the limit set in the child is 256 * 1024 =
    // 262144, so writing fails partway through.
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::text(200, QByteArray(300 * 1024, 'z'), "application/zip"));
    state->downloadUrl = server.url(QStringLiteral("/halvorn.zip"));
    // In this style the child starts the test program anew and runs the test from its beginning,
    // instead of going on in a fork that lacks the parent's other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so the file-size limit never reaches the other tests. Its
    // findings come back through the exit code and the stderr line, which must match the last
    // argument. The exit code is 0 only if the write error was logged once and there is no sign of
    // a hand-off: no exit, no completion line, no start line and no record file. _Exit skips the
    // normal clean-up, which might still try to write under the limit.
    EXPECT_EXIT(
        {
            test::fillDiskAt(256 * 1024);
            test::LogLines lines;
            test::runTask(state->handleUpdate(true));
            const bool said = lines.containing(QStringLiteral("download err cannot write ")).size() == 1;
            const bool handedOff = exitCode != -1 || !lines.containing(QStringLiteral("下载完成")).isEmpty()
                                   || !lines.containing(QStringLiteral("拉起updater")).isEmpty() || QFile::exists(ran);
            std::fprintf(stderr, "said %d, handed off %d (%s)\n", int(said), int(handedOff),
                         qPrintable(lines.containing(QStringLiteral("download")).join(QLatin1Char(';'))));
            std::_Exit(said && !handedOff ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "said 1, handed off 0");
#endif
}

// The window was closed while the archive was still coming: the download ends
// inside the close's wait and hands nothing off.
TEST_F(HomePageStateTest, ADownloadThatEndsAfterTheWindowClosedStartsNoUpdater)
{
    plantUpdater(dir.filePath(QStringLiteral("updater-ran")));
    if (HasFatalFailure()) return;
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::text(200, QByteArray(2000, 'z'), "application/zip"));
    state->downloadUrl = server.url(QStringLiteral("/halvorn.zip"));
    AppExit exit(state.get());
    std::vector<int> quits;
    // Collects quit requests instead of ending an event loop, so an empty list later means the
    // close has not finished.
    exit.quitLoop = [&](int c) { quits.push_back(c); };
    test::LogLines lines;

    exit.afterLogout(0);  // the clock stands still: the wait goes on while the download ends
    test::runTask(state->handleUpdate(true));
    // The download itself succeeds here. This line makes the checks below meaningful: the hand-off
    // is left out because of the close, not because the archive never arrived.
    EXPECT_EQ(lines.containing(QStringLiteral("下载完成")).size(), 1) << "the download ended inside the wait";
    EXPECT_EQ(exitCode, -1) << "the updater was started";
    EXPECT_TRUE(lines.containing(QStringLiteral("拉起updater，同时自己应该退出")).isEmpty());
    // Virtual time has not moved, so the close is still in its wait and has neither been cut short
    // nor completed by the download.
    EXPECT_TRUE(exit.waiting());
    EXPECT_TRUE(quits.empty());
}
