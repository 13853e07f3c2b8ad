// The app-wide state object: initial values, one notification per setter,
// console lines of three setters, and the theme following the mode.
#include "http/config.h"
#include "utils/constants.h"
#include "utils/global_notify.h"
#include "utils/themes.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace quma;

namespace {

// Exercises the app-wide state object by calling its setters and checking the stored values, the
// signals counted by QSignalSpy and, in one test, the console output. Tests of values and signals
// build a fresh GlobalNotify, so nothing carries over between them; the last test uses the
// process-wide instance and has to put its change back. Console lines gather in this file-level
// list because a Qt message handler is a plain function pointer and cannot capture a test object,
// which is why SetUp empties the list before a test starts.
QStringList g_console;

// Keeps the text alone, whatever the severity, so a test can compare whole lines in the order they
// were logged.
void captureConsole(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_console << message;
}

class GlobalNotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::setConfigFilePath(dir.filePath("config.json"));
        g_console.clear();
    }
    QTemporaryDir dir;
};

TEST_F(GlobalNotifyTest, InitialValues)
{
    GlobalNotify state;
    EXPECT_EQ(state.wxQrcode(), QString(""));
    EXPECT_TRUE(state.qrcodeValid());
    EXPECT_EQ(state.loginState(), QString("NOT_LOGIN"));
    EXPECT_FALSE(state.autoLogin());
    EXPECT_EQ(state.loginType(), QString("QRCODE"));
    EXPECT_EQ(state.token(), QString(""));
    EXPECT_EQ(state.bitRate(), QString(""));
    EXPECT_FALSE(state.exchangeCodeDialogShow());
    EXPECT_FALSE(state.queueDialogShow());
    EXPECT_FALSE(state.flowDialogShow());
    EXPECT_EQ(state.themeMode(), QString("DARK"));
    EXPECT_EQ(state.theme(), THEMES()["DARK"]);
    // Without this check the comparison above would also pass if both themes were empty.
    EXPECT_FALSE(state.theme().empty());
}

TEST_F(GlobalNotifyTest, ConstantTablesHoldTheirNamesAsValues)
{
    EXPECT_EQ(LOGIN_STATE::ALL, QStringList({"NOT_LOGIN", "LOGIN_NOT_BIND", "LOGIN_AUTH"}));
    EXPECT_EQ(LOGIN_TYPE::ALL, QStringList({"QRCODE", "PHONE"}));
    EXPECT_EQ(THEME_MODE::ALL, QStringList({"DARK", "LIGHT"}));
    // A mode without a theme entry would leave setThemeMode nothing to switch to, so a new mode
    // needs its entry in THEMES as well.
    for (const QString& mode : THEME_MODE::ALL) EXPECT_TRUE(THEMES().contains(toStd(mode))) << mode.toStdString();
}

// One row of the setter table: set makes the change, holds reads it back through the getter, and
// signal is the setter's own notification. Each row must pick a value other than the initial one,
// for instance false for qrcodeValid, or holds would be true before the setter ran.
struct SetterCase {
    const char* name;
    std::function<void(GlobalNotify&)> set;
    std::function<bool(const GlobalNotify&)> holds;
    void (GlobalNotify::*signal)();
};

TEST_F(GlobalNotifyTest, EverySetterStoresThenNotifiesOnce)
{
    const SetterCase cases[] = {
        {"wxQrcode", [](GlobalNotify& s) { s.setWxQrcode("iVBORw0KGgo="); },
         [](const GlobalNotify& s) { return s.wxQrcode() == "iVBORw0KGgo="; }, &GlobalNotify::wxQrcodeChanged},
        {"qrcodeValid", [](GlobalNotify& s) { s.setQrcodeValid(false); },
         [](const GlobalNotify& s) { return !s.qrcodeValid(); }, &GlobalNotify::qrcodeValidChanged},
        {"loginState", [](GlobalNotify& s) { s.setLoginState(LOGIN_STATE::LOGIN_AUTH); },
         [](const GlobalNotify& s) { return s.loginState() == "LOGIN_AUTH"; }, &GlobalNotify::loginStateChanged},
        {"autoLogin", [](GlobalNotify& s) { s.setAutoLogin(true); },
         [](const GlobalNotify& s) { return s.autoLogin(); }, &GlobalNotify::autoLoginChanged},
        {"loginType", [](GlobalNotify& s) { s.setLoginType(LOGIN_TYPE::PHONE); },
         [](const GlobalNotify& s) { return s.loginType() == "PHONE"; }, &GlobalNotify::loginTypeChanged},
        {"token", [](GlobalNotify& s) { s.setToken("tok"); },
         [](const GlobalNotify& s) { return s.token() == "tok"; }, &GlobalNotify::tokenChanged},
        {"bitRate", [](GlobalNotify& s) { s.setBitRate("4500000-2"); },
         [](const GlobalNotify& s) { return s.bitRate() == "4500000-2"; }, &GlobalNotify::bitRateChanged},
        {"exchangeCodeDialogShow", [](GlobalNotify& s) { s.setExchangeCodeDialogShow(true); },
         [](const GlobalNotify& s) { return s.exchangeCodeDialogShow(); }, &GlobalNotify::exchangeCodeDialogShowChanged},
        {"queueDialogShow", [](GlobalNotify& s) { s.setQueueDialogShow(true); },
         [](const GlobalNotify& s) { return s.queueDialogShow(); }, &GlobalNotify::queueDialogShowChanged},
        {"flowDialogShow", [](GlobalNotify& s) { s.setFlowDialogShow(true); },
         [](const GlobalNotify& s) { return s.flowDialogShow(); }, &GlobalNotify::flowDialogShowChanged},
        {"themeMode", [](GlobalNotify& s) { s.setThemeMode(THEME_MODE::LIGHT); },
         [](const GlobalNotify& s) { return s.themeMode() == "LIGHT"; }, &GlobalNotify::themeModeChanged},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row starts both signal counts at zero and keeps the values of
        // earlier rows out.
        GlobalNotify state;
        QSignalSpy changed(&state, &GlobalNotify::changed);
        QSignalSpy own(&state, c.signal);
        bool heldWhenNotified = false;
        // This listener runs inside the setter call, so it records what a reader of the state sees
        // at the moment of the notification. A setter that emitted first and stored afterwards
        // would leave the flag false, although the value is right once the call returns.
        QObject::connect(&state, &GlobalNotify::changed, [&] { heldWhenNotified = c.holds(state); });
        c.set(state);
        EXPECT_TRUE(c.holds(state));
        EXPECT_TRUE(heldWhenNotified) << "listeners see the new value";
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(own.count(), 1);
        c.set(state);  // the same value again still notifies
        EXPECT_EQ(changed.count(), 2);
    }
}

TEST_F(GlobalNotifyTest, SetterConsoleLinesNeverShowTheToken)
{
    GlobalNotify state;
    // The handler is process-wide, so it is swapped in just for the setter calls and put back
    // before the expectation runs.
    const QtMessageHandler previous = qInstallMessageHandler(captureConsole);
    state.setLoginType("PHONE");
    state.setBitRate("8000000-3");
    state.setToken("very-secret-token");
    state.setToken("");
    state.setWxQrcode("img");
    qInstallMessageHandler(previous);
    // Five calls give four lines, since setWxQrcode writes none. A token is masked as ***, while
    // clearing it leaves the bare "setToken " with its trailing space.
    EXPECT_EQ(g_console, QStringList({"登录类型 PHONE", "设置码率 8000000-3", "setToken ***", "setToken "}));
}

TEST_F(GlobalNotifyTest, LightModeSwitchesTheTheme)
{
    GlobalNotify state;
    QSignalSpy changed(&state, &GlobalNotify::changed);
    Json themeSeen;
    // Reads the theme during the notification: mode and theme must both have moved before the
    // single changed signal goes out.
    QObject::connect(&state, &GlobalNotify::changed, [&] { themeSeen = state.theme(); });
    EXPECT_TRUE(state.setThemeMode("LIGHT"));
    EXPECT_EQ(state.themeMode(), QString("LIGHT"));
    EXPECT_EQ(state.theme(), THEMES()["LIGHT"]);
    EXPECT_NE(state.theme(), THEMES()["DARK"]);
    EXPECT_EQ(themeSeen, THEMES()["LIGHT"]);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(state.setThemeMode("DARK"));
    EXPECT_EQ(state.theme(), THEMES()["DARK"]);
}

TEST_F(GlobalNotifyTest, UnknownModeChangesNothingAndFails)
{
    GlobalNotify state;
    // Starting from LIGHT makes a silent fallback to the initial DARK visible in the checks below.
    ASSERT_TRUE(state.setThemeMode("LIGHT"));
    QSignalSpy changed(&state, &GlobalNotify::changed);
    QSignalSpy mode(&state, &GlobalNotify::themeModeChanged);
    // The match is exact: neither other letter case nor a trailing space is accepted.
    for (const char* bad : {"BLUE", "", "light", "DARK "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(state.setThemeMode(bad));
        EXPECT_EQ(state.themeMode(), QString("LIGHT"));
        EXPECT_EQ(state.theme(), THEMES()["LIGHT"]);
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(mode.count(), 0);
}

TEST_F(GlobalNotifyTest, OneInstanceForTheProcess)
{
    GlobalNotify* one = GlobalNotify::instance();
    EXPECT_EQ(GlobalNotify::instance(), one);
    one->setQueueDialogShow(true);
    EXPECT_TRUE(GlobalNotify::instance()->queueDialogShow());
    // The instance outlives this test, so the flag goes back to its initial value for whatever
    // runs next in the process.
    one->setQueueDialogShow(false);
}

} // namespace
