// The QR panel's phone-binding step as a user meets it: the input checks of
// "发送验证码" and "绑定" with their toasts, the 60-second resend countdown, the
// binding request with its gift text, and presses while a request is out.
#include "login_test_env.h"

#include "layout/login/code_countdown.h"
#include "layout/login/login_widgets.h"
#include "layout/login/phone_code_form.h"
#include "layout/login/qrcode_login.h"

#include <QPushButton>

using namespace quma;
using namespace quma::test;

namespace {

class BindingStep : public LoginScreenTest {
protected:
    void SetUp() override
    {
        LoginScreenTest::SetUp();
        // The panel follows this state at once, which is why the next line can check it without
        // waiting. A failed ASSERT here keeps the test body from running.
        GlobalNotify::instance()->setLoginState(QStringLiteral("LOGIN_NOT_BIND"));
        ASSERT_TRUE(qr()->showsBindingStep());
    }
    QrcodeLogin* qr() const { return right()->qrcodeLogin(); }
    PhoneCodeForm* form() const { return qr()->bindForm(); }
    QString label() const { return form()->sendCodeControl()->text(); }
    void fill(const QString& phone, const QString& code)
    {
        type(form()->phoneField()->lineEdit(), phone);
        type(form()->codeField()->lineEdit(), code);
    }
    void sendCode() { tap(form()->sendCodeControl()); }
    void bind() { tap(qr()->bindButton()); }
    // Binds with a reply body; waits until the reply was taken.
    void bindWithReply(const QByteArray& body)
    {
        // The reply has to be in place before the button is pressed.
        server().setResponse(kCheckCaptcha, LoginWorld::okReply(body));
        fill(QStringLiteral("13800000000"), QStringLiteral("123456"));
        bind();
        // The success toast is the sign that the reply was taken. A failed ASSERT leaves only this
        // helper, and the calling test goes on.
        ASSERT_TRUE(waitFor([&] { return !world().toastTexts(ToastSpec::Kind::Success).isEmpty(); }));
    }
    QString storedGift() const { return storeage::getDataFromCache(QStringLiteral("new_user_ctivity")); }
};

struct InputCase {
    const char* name;
    const char* phone;
    const char* code;
    const char* sendToast;  // "" when the code request is sent
    const char* bindToast;  // "" when the check is sent
};

class BindingInputs : public BindingStep, public ::testing::WithParamInterface<InputCase> {};

} // namespace

// Both buttons get the same input in turn, each with its own expected toast, because they word an
// empty phone number differently.
TEST_P(BindingInputs, AreCheckedBeforeAnythingIsSent)
{
    const InputCase& c = GetParam();
    fill(QString::fromUtf8(c.phone), QString::fromUtf8(c.code));

    sendCode();
    // Tests the first character, so an empty text means that the request is expected to go out.
    if (*c.sendToast) {
        EXPECT_EQ(world().errorToasts(), QStringList{QString::fromUtf8(c.sendToast)});
    } else {
        ASSERT_TRUE(waitFor([&] { return form()->countdown()->counting(); }));
        const auto sent = server().requestsTo(kGetCaptcha);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sentBody(sent[0])["phone"], c.phone);
        EXPECT_EQ(sentBody(sent[0])["mode"], 1);
        EXPECT_TRUE(world().errorToasts().isEmpty());
    }

    // Drops the toast of the first press, so the list below holds only what the bind button adds.
    world().toasts.clear();
    bind();
    if (*c.bindToast) {
        EXPECT_EQ(world().errorToasts(), QStringList{QString::fromUtf8(c.bindToast)});
        // The count of zero means something only after a stray request has had time to arrive.
        settle();
        EXPECT_EQ(server().requestCount(kCheckCaptcha), 0);
    } else {
        ASSERT_TRUE(server().waitForRequests(kCheckCaptcha, 1));
        const Json body = sentBody(server().requestsTo(kCheckCaptcha)[0]);
        EXPECT_EQ(body["phone"], c.phone);
        EXPECT_EQ(body["code"], c.code);
        EXPECT_EQ(body["mode"], 1);
    }
    // Checked at the very end, so it also shows that the bind button never asks for a code.
    if (*c.sendToast) EXPECT_EQ(server().requestCount(kGetCaptcha), 0);
}

// Binding checks in order: an empty phone, then its form, then an empty code. "validWithoutCode"
// therefore gets its code sent but is stopped at the bind button.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingInputs,
    ::testing::Values(InputCase{"empty", "", "", "请输入正确的手机号", "请输入手机号"},
                      InputCase{"emptyPhoneWithCode", "", "1234", "请输入正确的手机号", "请输入手机号"},
                      InputCase{"tenDigits", "1380000000", "1234", "请输入正确的手机号", "请输入正确的手机号"},
                      InputCase{"notStartingWithOne", "23800000000", "1234", "请输入正确的手机号", "请输入正确的手机号"},
                      InputCase{"validWithoutCode", "13800000000", "", "", "请输入验证码"},
                      InputCase{"valid", "13800000000", "123456", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BindingStep, InputsRefuseLettersAndCutAtTheirLength)
{
    // Typed letters drop out one by one. That leaves 13 digits here, and the field keeps the first
    // 11, so the closing 99 is lost; in the code field 789 is lost the same way.
    QTest::keyClicks(form()->phoneField()->lineEdit(), QStringLiteral("13a8b0000000099"));
    QTest::keyClicks(form()->codeField()->lineEdit(), QStringLiteral("12x3456789"));
    EXPECT_EQ(form()->phone(), QStringLiteral("13800000000"));
    EXPECT_EQ(form()->code(), QStringLiteral("123456"));
    form()->phoneField()->lineEdit()->clear();
    // insert() offers the text as one piece, so a single letter makes the field refuse all of it,
    // digits included.
    form()->phoneField()->lineEdit()->insert(QStringLiteral("138abc"));  // a paste with letters is refused
    EXPECT_EQ(form()->phone(), QString());
}

TEST_F(BindingStep, CountdownRunsSixtySecondsThenOffersANewCode)
{
    fill(QStringLiteral("13800000000"), QString());
    EXPECT_EQ(label(), QStringLiteral("发送验证码"));
    EXPECT_EQ(form()->sendCodeControl()->cursor().shape(), Qt::PointingHandCursor);
    sendCode();
    // The count starts with the reply, not with the tap, so the clock must not be advanced before
    // this.
    ASSERT_TRUE(waitFor([&] { return form()->countdown()->counting(); }));
    EXPECT_EQ(label(), QStringLiteral("60s"));
    EXPECT_EQ(form()->sendCodeControl()->cursor().shape(), Qt::ArrowCursor);
    const auto hint = form()->findChildren<QLabel*>();
    // Finds the hint by its text and gives false when no label carries it, so a reworded hint
    // fails the first check instead of passing as hidden.
    auto hintShown = [&] {
        for (QLabel* l : hint)
            if (l->text() == QStringLiteral("若未收到验证码，请使用微信扫码登录或5分钟后再试。")) return l->isVisible();
        return false;
    };
    EXPECT_TRUE(hintShown());

    // Goes from 59s down to 1s. ASSERT stops at the first wrong label, since the later ones would
    // be wrong as well.
    for (int second = 1; second <= 59; ++second) {
        clock.advance(1000);
        ASSERT_EQ(label(), QString::number(60 - second) + QStringLiteral("s")) << "after " << second << " s";
        if (second == 30) {  // a tap while counting sends nothing
            sendCode();
            settle();
            EXPECT_EQ(server().requestCount(kGetCaptcha), 1);
        }
    }
    // The sixtieth second brings the idle label straight back; "0s" is never shown.
    clock.advance(1000);
    EXPECT_EQ(label(), QStringLiteral("发送验证码"));
    EXPECT_FALSE(form()->countdown()->counting());
    EXPECT_FALSE(hintShown());
    EXPECT_EQ(form()->sendCodeControl()->cursor().shape(), Qt::PointingHandCursor);

    sendCode();  // a new code can be asked for; the count starts at 60 again
    ASSERT_TRUE(waitFor([&] { return form()->countdown()->counting(); }));
    EXPECT_EQ(server().requestCount(kGetCaptcha), 2);
    clock.advance(1000);
    EXPECT_EQ(label(), QStringLiteral("59s"));
}

TEST_F(BindingStep, RefusedCodeRequestLeavesTheControlIdle)
{
    // The refusal comes with HTTP status 200, so the countdown must depend on the code in the body
    // and not on the transport.
    server().setResponse(kGetCaptcha, ScriptedResponse::json(200, R"({"ret":{"code":4001,"msg":"发送太频繁"}})"));
    fill(QStringLiteral("13800000000"), QString());
    sendCode();
    ASSERT_TRUE(waitFor([&] { return !world().errorToasts().isEmpty(); }));
    EXPECT_EQ(world().errorToasts(), QStringList{QStringLiteral("发送太频繁")});  // the request layer's toast
    settle();
    EXPECT_FALSE(form()->countdown()->counting());
    EXPECT_EQ(label(), QStringLiteral("发送验证码"));
}

TEST_F(BindingStep, SendCodeIgnoresPressesWhileItsRequestIsOut)
{
    ScriptedResponse slow = LoginWorld::okReply();
    slow.delayMs = 300;
    server().setResponse(kGetCaptcha, slow);
    fill(QStringLiteral("13800000000"), QString());
    sendCode();
    ASSERT_TRUE(server().waitForRequests(kGetCaptcha, 1));
    // The countdown has not begun while the request is out, so this separate mark is what holds
    // off the next two presses.
    EXPECT_TRUE(form()->codeRequestPending());
    sendCode();
    sendCode();
    ASSERT_TRUE(waitFor([&] { return form()->countdown()->counting(); }));
    settle();
    EXPECT_EQ(server().requestCount(kGetCaptcha), 1);
    // After the reply the mark is cleared and the running countdown takes over blocking the
    // control.
    EXPECT_FALSE(form()->codeRequestPending());
}

TEST_F(BindingStep, BindIgnoresPressesWhileItsRequestIsOutAndAcceptsOneAfterwards)
{
    // An empty body still counts as success, because "ret" carries code 0.
    ScriptedResponse slow = ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{}})");
    slow.delayMs = 300;
    server().setResponse(kCheckCaptcha, slow);
    fill(QStringLiteral("13800000000"), QStringLiteral("123456"));
    bind();
    ASSERT_TRUE(server().waitForRequests(kCheckCaptcha, 1));
    EXPECT_TRUE(qr()->bindRequestPending());
    bind();
    // Waits for the mark to clear, since a press made before that would be ignored like the one
    // above.
    ASSERT_TRUE(waitFor([&] { return !qr()->bindRequestPending(); }));
    settle();
    EXPECT_EQ(server().requestCount(kCheckCaptcha), 1);
    EXPECT_EQ(world().toastTexts(ToastSpec::Kind::Success), QStringList{QStringLiteral("手机号绑定成功")});
    // The fields are not filled again, so this also shows that they keep their text after a
    // binding. The count of 2 includes the first request.
    bind();
    ASSERT_TRUE(server().waitForRequests(kCheckCaptcha, 2));
}

TEST_F(BindingStep, SuccessToastsLogsAndLeavesTheLoginToThePoll)
{
    bindWithReply("{}");
    EXPECT_EQ(world().toastTexts(ToastSpec::Kind::Success), QStringList{QStringLiteral("手机号绑定成功")});
    EXPECT_EQ(world().consoleCount(QStringLiteral("二维码扫码成功, 绑定手机号成功 13800000000")), 1);
    // Binding alone leaves the login state as it was, so the panel stays on this step and nothing
    // is reported as a login or logout from here.
    EXPECT_EQ(GlobalNotify::instance()->loginState(), QStringLiteral("LOGIN_NOT_BIND"));
    EXPECT_TRUE(calls.logouts.empty());
    EXPECT_TRUE(qr()->showsBindingStep());
}

// One server reply with the gift text and the console lines it must lead to.
struct GiftCase {
    const char* name;
    const char* body;
    const char* stored;  // what "new_user_ctivity" holds afterwards ("old" = untouched)
    bool logsList;
    bool logsError;
};

class BindingGift : public BindingStep, public ::testing::WithParamInterface<GiftCase> {};

TEST_P(BindingGift, StoresTheGiftTextOfTheFirstPrize)
{
    const GiftCase& c = GetParam();
    // A marker is stored first, so that a gift left alone can be told from one overwritten with
    // empty text.
    storeage::saveDataFromCache(QStringLiteral("new_user_ctivity"), Json("old"));
    bindWithReply(c.body);
    settle();
    EXPECT_EQ(storedGift(), QString::fromUtf8(c.stored));
    EXPECT_EQ(world().consoleHas(QStringLiteral("newuser activity prize: ")), c.logsList);
    // An unreadable prize is only logged; the binding itself still counts as done and shows its
    // toast.
    EXPECT_EQ(world().consoleHas(QStringLiteral("new user activity err ")), c.logsError);
    EXPECT_EQ(world().toastTexts(ToastSpec::Kind::Success), QStringList{QStringLiteral("手机号绑定成功")});
}

// Only the first sale of the first prize is used, and its value may be a number or text: 102,
// "500" and 96 give "102-500-96". "malformed" has a prize without a sale list, so the list is
// logged, then the error, and the old text stays.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingGift,
    ::testing::Values(
        GiftCase{"noPrizeList", R"({"uid":7})", "old", false, false},
        GiftCase{"emptyPrizeList", R"({"prize_list":[]})", "old", false, false},
        GiftCase{"withoutPeriod", R"({"prize_list":[{"sale_list":[{"sale_type":101,"sale_value":30}]}]})", "101-30-24",
                 true, false},
        GiftCase{"withPeriod",
                 R"({"prize_list":[{"sale_list":[{"sale_type":102,"sale_value":"500","sale_period":96},{"sale_type":1}]},{}]})",
                 "102-500-96", true, false},
        GiftCase{"malformed", R"({"prize_list":[{"name":"x"}]})", "old", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BindingStep, ABindingAnsweredAfterThePanelWentAwayStillToastsAndKeepsTheGift)
{
    ScriptedResponse slow = LoginWorld::okReply(
        R"({"prize_list":[{"sale_list":[{"sale_type":101,"sale_value":120,"sale_period":72}]}]})");
    // Leaves time to take the screen away while the request is still out.
    slow.delayMs = 100;
    server().setResponse(kCheckCaptcha, slow);
    storeage::saveDataFromCache(QStringLiteral("new_user_ctivity"), Json(""));
    fill(QStringLiteral("13800000000"), QStringLiteral("123456"));
    bind();
    // The request must have reached the server before the screen goes, or there would be no reply
    // to take.
    ASSERT_TRUE(server().waitForRequests(kCheckCaptcha, 1));
    // The login poll completed the sign-in meanwhile: the sign-in screen is gone.
    login.reset();
    // The toast and the stored gift must not depend on the panel, and taking the reply must not
    // touch its destroyed widgets.
    ASSERT_TRUE(waitFor([&] { return !world().toastTexts(ToastSpec::Kind::Success).isEmpty(); }));
    EXPECT_EQ(world().toastTexts(ToastSpec::Kind::Success), QStringList{QStringLiteral("手机号绑定成功")});
    EXPECT_EQ(storedGift(), QStringLiteral("101-120-72"));
}
