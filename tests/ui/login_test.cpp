// The sign-in screen as a user meets it: the picture panel and the tab row, tab
// switches that keep both panels' typed text and countdowns, the QR panel's
// states, the skin switch in place, and the agreement row with its links.
#include "login_test_env.h"

#include "layout/login/agreement_row.h"
#include "layout/login/code_countdown.h"
#include "layout/login/login_widgets.h"
#include "layout/login/phone_code_form.h"
#include "layout/login/phone_login.h"
#include "layout/login/qrcode_login.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace quma;
using namespace quma::test;

namespace {

class LoginScreen : public LoginScreenTest {
protected:
    PhoneLogin* phone() const { return right()->phoneLogin(); }
    QrcodeLogin* qr() const { return right()->qrcodeLogin(); }
    QLineEdit* phoneInput() const { return phone()->form()->phoneField()->lineEdit(); }
};

} // namespace

TEST_F(LoginScreen, PictureTakesTheLeftShareAndTheTabsStartOnTheQrCode)
{
    // 39.8 % of 1200 is 477.6, which rounds to 478; the right side gets the remaining 1200 - 478 =
    // 722, so the two panels meet without a gap or an overlap.
    EXPECT_EQ(login->picture()->geometry(), QRect(0, 0, 478, 700));  // 39.8 % of 1200
    EXPECT_EQ(right()->geometry(), QRect(478, 0, 722, 700));
    EXPECT_EQ(right()->selectedTab(), 0);
    EXPECT_TRUE(right()->qrcodeTab()->isSelected());
    EXPECT_FALSE(right()->phoneTab()->isSelected());
    EXPECT_TRUE(qr()->isVisible());
    EXPECT_FALSE(phone()->isVisible());
    // 36 px between the tabs, 46 px from the tab row to the panel.
    const QRect qrTab = right()->qrcodeTab()->geometry();
    const QRect phoneTab = right()->phoneTab()->geometry();
    // QRect::right() is left + width - 1, hence the extra - 1. A tab at x 0 that is 100 wide has
    // right() 99; with the next one starting at 136, 136 - 99 - 1 gives the 36 px gap.
    EXPECT_EQ(phoneTab.left() - qrTab.right() - 1, 36);
    // Both ends of the distance are mapped into right() before they are subtracted, because
    // geometry() is relative to each widget's own parent and could not be compared directly. The
    // tab's own height, taken as a local point, is its bottom edge.
    const QPoint panelTop = qr()->mapTo(right(), QPoint(0, 0));
    EXPECT_EQ(panelTop.y() - right()->qrcodeTab()->mapTo(right(), QPoint(0, qrTab.height())).y(), 46);
    EXPECT_EQ(qr()->qrcodeFrame()->size(), QSize(184, 184));
    // The phone panel is still hidden here, so its sizes have to be right before it is first
    // shown.
    EXPECT_EQ(phone()->form()->phoneField()->size(), QSize(343, 48));
    EXPECT_EQ(phone()->loginButton()->size(), QSize(343, 48));
    EXPECT_EQ(right()->qrcodeTab()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(LoginScreen, PhoneTabLogsAndSetsTheTypeOnEveryTap)
{
    QSignalSpy typeChanges(GlobalNotify::instance(), &GlobalNotify::loginTypeChanged);
    tap(right()->phoneTab());
    // The second tap hits a tab that is already selected. The counts of 2 below mean that the
    // notification is sent again even though the type stays PHONE, so a "nothing changed" shortcut
    // in the setter or the tab would fail this test.
    tap(right()->phoneTab());
    EXPECT_EQ(world().consoleCount(QStringLiteral("短信登录")), 2);
    EXPECT_EQ(typeChanges.count(), 2);
    EXPECT_EQ(GlobalNotify::instance()->loginType(), QStringLiteral("PHONE"));
    EXPECT_EQ(right()->selectedTab(), 1);
    EXPECT_TRUE(phone()->isVisible());
    EXPECT_FALSE(qr()->isVisible());
}

TEST_F(LoginScreen, TappingTheSelectedQrTabDoesNothing)
{
    // The binding state gives a tap something to log out. From NOT_LOGIN the check on logouts
    // would hold even if the tap were handled, as ReturningToTheQrTabWithoutABindingDoesNotLogOut
    // shows.
    GlobalNotify::instance()->setLoginState(QStringLiteral("LOGIN_NOT_BIND"));
    QSignalSpy typeChanges(GlobalNotify::instance(), &GlobalNotify::loginTypeChanged);
    tap(right()->qrcodeTab());
    EXPECT_EQ(world().consoleCount(QStringLiteral("扫码登录")), 0);
    EXPECT_EQ(typeChanges.count(), 0);
    EXPECT_TRUE(calls.logouts.empty());  // setQrCode was not called
}

TEST_F(LoginScreen, LeavingTheBindingStepThroughTheTabsLogsOutWithReasonOne)
{
    GlobalNotify::instance()->setLoginState(QStringLiteral("LOGIN_NOT_BIND"));
    EXPECT_TRUE(qr()->showsBindingStep());
    tap(right()->phoneTab());
    EXPECT_TRUE(calls.logouts.empty());  // switching away alone keeps the half-finished login
    tap(right()->qrcodeTab());
    // Comparing the whole vector checks the reason and also that the logout was asked for exactly
    // once over both taps.
    EXPECT_EQ(calls.logouts, std::vector<int>{1});
    EXPECT_EQ(world().consoleCount(QStringLiteral("扫码登录")), 1);
    EXPECT_EQ(GlobalNotify::instance()->loginType(), QStringLiteral("QRCODE"));
    EXPECT_EQ(right()->selectedTab(), 0);
}

TEST_F(LoginScreen, ReturningToTheQrTabWithoutABindingDoesNotLogOut)
{
    // The same two taps as in the binding test, but from the NOT_LOGIN state that reset() leaves.
    // The login state alone makes the difference between a logout and none.
    tap(right()->phoneTab());
    tap(right()->qrcodeTab());
    EXPECT_TRUE(calls.logouts.empty());
    EXPECT_EQ(QrcodeLogin::current(), qr());
}

TEST_F(LoginScreen, TabSwitchesKeepTypedTextAndARunningCountdown)
{
    tap(right()->phoneTab());
    type(phoneInput(), QStringLiteral("13800000000"));
    type(phone()->form()->codeField()->lineEdit(), QStringLiteral("1234"));
    tap(phone()->autoLoginBox());
    tap(phone()->form()->sendCodeControl());
    // The countdown need not be running when the tap returns, so the test waits for it. ASSERT
    // stops the test here, since the label checks below mean nothing without a running countdown.
    ASSERT_TRUE(waitFor([&] { return phone()->form()->countdown()->counting(); }));
    EXPECT_EQ(phone()->form()->sendCodeControl()->text(), QStringLiteral("60s"));

    tap(right()->qrcodeTab());
    // Virtual time: 60 s less 3 s gives the 57s expected below, without a real wait. A countdown
    // that paused while hidden would still read 60s, and one that was rebuilt would have lost its
    // text.
    clock.advance(3000);  // the hidden form keeps counting
    tap(right()->phoneTab());
    EXPECT_EQ(phoneInput()->text(), QStringLiteral("13800000000"));
    EXPECT_EQ(phone()->form()->code(), QStringLiteral("1234"));
    EXPECT_TRUE(phone()->autoLoginBox()->isChecked());
    EXPECT_EQ(phone()->form()->sendCodeControl()->text(), QStringLiteral("57s"));
    // The binding form has a countdown of its own, untouched.
    EXPECT_FALSE(qr()->bindForm()->countdown()->counting());
    EXPECT_EQ(qr()->bindForm()->sendCodeControl()->text(), QStringLiteral("发送验证码"));
}

TEST_F(LoginScreen, QrPanelFollowsTheAppStateInPlace)
{
    QrcodeFrame* frame = qr()->qrcodeFrame();
    EXPECT_FALSE(frame->hasImage());
    tap(frame);  // the empty square asks for a code too
    EXPECT_EQ(calls.qrcodeFetches, 1);

    // The checks follow without any waiting, so the panel has to react to the setter
    // synchronously.
    GlobalNotify::instance()->setWxQrcode(qrcodeBase64());
    EXPECT_TRUE(frame->hasImage());
    EXPECT_FALSE(frame->showsExpiredVeil());
    tap(frame);  // a valid code is replaced all the same
    EXPECT_EQ(calls.qrcodeFetches, 2);

    GlobalNotify::instance()->setQrcodeValid(false);
    EXPECT_TRUE(frame->showsExpiredVeil());
    EXPECT_EQ(frame->cursor().shape(), Qt::PointingHandCursor);
    tap(frame);
    EXPECT_EQ(calls.qrcodeFetches, 3);

    // The binding step replaces the code; its inputs are the same widgets afterwards.
    QLineEdit* bindPhone = qr()->bindForm()->phoneField()->lineEdit();
    // The field's pointer was taken before the binding step is shown, so the form has to exist
    // while it is still hidden. Creating it on first display would break the pointer comparison
    // below.
    GlobalNotify::instance()->setLoginState(QStringLiteral("LOGIN_NOT_BIND"));
    EXPECT_TRUE(qr()->showsBindingStep());
    type(bindPhone, QStringLiteral("139"));
    bindPhone->setFocus();
    GlobalNotify::instance()->setQrcodeValid(true);  // a poll-like change of the state
    // Sets the state it already has. A panel that rebuilt itself on each notification would hand
    // out a new field here and lose the 139.
    GlobalNotify::instance()->setLoginState(QStringLiteral("LOGIN_NOT_BIND"));
    EXPECT_EQ(qr()->bindForm()->phoneField()->lineEdit(), bindPhone);
    EXPECT_EQ(bindPhone->text(), QStringLiteral("139"));
    // Leaving the step hides the form but keeps it, so the old pointer stays valid and the text is
    // still there to read.
    GlobalNotify::instance()->setLoginState(QStringLiteral("NOT_LOGIN"));
    EXPECT_FALSE(qr()->showsBindingStep());
    EXPECT_EQ(bindPhone->text(), QStringLiteral("139"));
}

TEST_F(LoginScreen, SkinSwitchRecoloursWithoutRebuildingTheInputs)
{
    tap(right()->phoneTab());
    type(phoneInput(), QStringLiteral("138"));
    QLineEdit* before = phoneInput();
    // Renders the panel afresh on each call and reads one pixel near its top left corner, so the
    // check covers what is painted and not just a stored colour.
    auto backgroundAt = [&] { return QColor(right()->grab().toImage().pixel(4, 4)); };
    EXPECT_EQ(backgroundAt(), QColor(0x13, 0x19, 0x21));

    GlobalNotify::instance()->setThemeMode(QStringLiteral("LIGHT"));
    EXPECT_EQ(backgroundAt(), QColor(Qt::white));
    // The text alone would not prove this, since a rebuilt field could have had its text copied
    // over. The same pointer shows that the widget survived the switch.
    EXPECT_EQ(phoneInput(), before);
    EXPECT_EQ(phoneInput()->text(), QStringLiteral("138"));
    // Light inputs: no fill and a grey border; dark ones: a translucent fill and none.
    EXPECT_TRUE(phone()->form()->phoneField()->styleSheet().contains(QStringLiteral("border: 1px solid rgba(215, 217, 219, 255)")));
    // Going back to DARK checks the style in both directions: the light border has to be replaced
    // by none, not merely left in place under the new fill.
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
    EXPECT_TRUE(phone()->form()->phoneField()->styleSheet().contains(QStringLiteral("background: rgba(255, 255, 255, 25)")));
    EXPECT_TRUE(phone()->form()->phoneField()->styleSheet().contains(QStringLiteral("border: none")));
}

// ---- Agreement row ------------------------------------------------------------------------

struct AgreementCase {
    // Serves as the suffix of the test's name as well as the failure message, so it has to be
    // unique among the cases and made of letters, digits or underscores, as GoogleTest requires.
    const char* name;
    const char* userUrl;
    const char* privacyUrl;
    bool rowShown;
    bool userShown;
    bool privacyShown;
};

class AgreementRows : public LoginScreenTest, public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(AgreementRows, ShowOnlyTheLinksThatHaveAnAddress)
{
    const AgreementCase& c = GetParam();
    // SetUp has already built a screen with both links set. The new configuration has to be
    // written before makeScreen() builds the screen under test.
    world().writeConfig(QString::fromUtf8(c.userUrl), QString::fromUtf8(c.privacyUrl));
    makeScreen();
    for (AgreementRow* row : {right()->qrcodeLogin()->agreementRow(), right()->phoneLogin()->agreementRow()}) {
        // isVisible() is true just when all of a widget's parents are shown too, so the tab that
        // holds the row is selected first. Without this the phone row would count as hidden in
        // each case.
        tap(row == right()->phoneLogin()->agreementRow() ? static_cast<QWidget*>(right()->phoneTab())
                                                           : static_cast<QWidget*>(right()->qrcodeTab()));
        EXPECT_EQ(row->isVisible(), c.rowShown) << c.name;
        EXPECT_EQ(row->userLink()->isVisible(), c.userShown) << c.name;
        EXPECT_EQ(row->privacyLink()->isVisible(), c.privacyShown) << c.name;
    }
}

// The lambda turns the case into a readable test name, such as
// Links/AgreementRows.ShowOnlyTheLinksThatHaveAnAddress/onlyUser, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(
    Links, AgreementRows,
    ::testing::Values(AgreementCase{"none", "", "", false, false, false},
                      AgreementCase{"onlyPrivacy", "", "https://example.invalid/p", true, false, true},
                      AgreementCase{"onlyUser", "https://example.invalid/u", "", true, true, false},
                      AgreementCase{"both", "https://example.invalid/u", "https://example.invalid/p", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginScreen, AgreementLinksOpenTheirAddressesInTheBrowser)
{
    AgreementRow* row = qr()->agreementRow();
    // The lead-in is looked up by type, so this relies on it being the first QLabel found in the
    // row. Another label placed ahead of it would be compared instead.
    const auto* leadIn = row->findChild<QLabel*>();
    ASSERT_NE(leadIn, nullptr);
    EXPECT_EQ(leadIn->text(), QStringLiteral("登录即表示同意"));
    EXPECT_EQ(row->userLink()->text(), QStringLiteral("《用户协议》"));
    EXPECT_EQ(row->privacyLink()->text(), QStringLiteral("《隐私政策》"));
    EXPECT_EQ(row->userLink()->cursor().shape(), Qt::PointingHandCursor);

    tap(row->userLink());
    tap(row->privacyLink());
    // Comparing the whole list checks the order of the two addresses and that each tap opened one.
    EXPECT_EQ(world().opened,
              (QStringList{QStringLiteral("https://example.invalid/user"), QStringLiteral("https://example.invalid/privacy")}));
    EXPECT_EQ(world().consoleCount(QStringLiteral("toProtocol: https://example.invalid/user")), 1);
    EXPECT_EQ(world().consoleCount(QStringLiteral("toProtocol: https://example.invalid/privacy")), 1);
}

TEST_F(LoginScreen, AnAddressThatCannotBeOpenedIsOnlyLogged)
{
    // The address is not empty, so the link is shown and can be tapped, but a space in the host
    // and the escape %zz make it malformed. The recording opener accepts whatever it is handed, so
    // an empty list means the address was turned down before it got there.
    world().writeConfig(QStringLiteral("http://exa mple.invalid/%zz"), QString());
    makeScreen();
    tap(right()->qrcodeLogin()->agreementRow()->userLink());
    EXPECT_TRUE(world().opened.isEmpty());
    EXPECT_TRUE(world().consoleHas(QStringLiteral("toProtocol err:")));
    EXPECT_TRUE(world().toasts.empty());
}

TEST_F(LoginScreen, TabKeyMovesFromThePhoneToTheCode)
{
    tap(right()->phoneTab());
    login->activateWindow();
    // Keyboard focus goes to a widget of the active window, so the screen has to be made active
    // before setFocus() can take effect.
    QApplication::setActiveWindow(login.get());
    phoneInput()->setFocus();
    ASSERT_TRUE(waitFor([&] { return phoneInput()->hasFocus(); }));
    QTest::keyClick(phoneInput(), Qt::Key_Tab);
    EXPECT_TRUE(phone()->form()->codeField()->lineEdit()->hasFocus());
}

TEST_F(LoginScreen, ACountdownEndsWithItsScreen)
{
    tap(right()->phoneTab());
    type(phoneInput(), QStringLiteral("13800000000"));
    tap(phone()->form()->sendCodeControl());
    ASSERT_TRUE(waitFor([&] { return phone()->form()->countdown()->counting(); }));
    // Lets outstanding replies and posted events finish first, so that none of them changes the
    // number of timers between the two readings.
    settle();
    const int running = clock.pendingTimers();
    login.reset();
    // Exactly one timer may go with the screen, the countdown's. The comparison is relative
    // because other timers may be pending on the same clock.
    EXPECT_EQ(clock.pendingTimers(), running - 1);
    // A minute covers the whole 60 s countdown. A tick that was still scheduled would run now,
    // against widgets that have been destroyed.
    clock.advance(60000);  // nothing left to tick into a screen that is gone
}
