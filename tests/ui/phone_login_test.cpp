// The phone sign-in tab as a user meets it: the phone check with its toast, the
// code check handed to the root page, the refused checks, the gift text, the
// auto-login box and its stored choice, and presses while a request is out.
#include "login_test_env.h"

#include "layout/login/code_countdown.h"
#include "layout/login/login_widgets.h"
#include "layout/login/phone_code_form.h"
#include "layout/login/phone_login.h"

#include <QPushButton>

using namespace quma;
using namespace quma::test;

namespace {

class PhoneTab : public LoginScreenTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the tab is reached through the screen's right-hand
        // side.
        LoginScreenTest::SetUp();
        tap(right()->phoneTab());
    }
    PhoneLogin* phone() const { return right()->phoneLogin(); }
    PhoneCodeForm* form() const { return phone()->form(); }
    void fill(const QString& number, const QString& code)
    {
        type(form()->phoneField()->lineEdit(), number);
        type(form()->codeField()->lineEdit(), code);
    }
    void pressLogin() { tap(phone()->loginButton()); }
    // Looks only for the key, whatever value it holds.
    bool storeHasUid() const { return SettingsStore::instance().contains(QStringLiteral("uid")); }
};

struct PhoneCase {
    const char* name;
    const char* phone;
    bool valid;
};

class PhoneInputs : public PhoneTab, public ::testing::WithParamInterface<PhoneCase> {};

} // namespace

// One number goes through both buttons in a single run, so a bad one gives the same toast twice
// and a good one sends two requests.
TEST_P(PhoneInputs, AreCheckedOnSendCodeAndOnLogin)
{
    const PhoneCase& c = GetParam();
    fill(QString::fromUtf8(c.phone), QStringLiteral("1234"));
    tap(form()->sendCodeControl());
    pressLogin();
    if (c.valid) {
        ASSERT_TRUE(server().waitForRequests(kCheckCaptcha, 1));
        // The countdown and the recorded login each follow their own reply, so the test waits for
        // both before it looks at the results.
        ASSERT_TRUE(waitFor([&] { return form()->countdown()->counting() && !calls.logins.empty(); }));
        // This tab sends mode 0; the binding step of the QR panel sends 1 to the same two
        // endpoints.
        EXPECT_EQ(sentBody(server().requestsTo(kGetCaptcha)[0])["mode"], 0);
        EXPECT_TRUE(world().errorToasts().isEmpty());
    } else {
        EXPECT_EQ(world().errorToasts(), (QStringList{QStringLiteral("请输入正确的手机号"), QStringLiteral("请输入正确的手机号")}));
        // Gives a request sent by mistake time to arrive; without it the zero count could pass too
        // early.
        settle();
        EXPECT_EQ(server().requestCount(), 0);
    }
    // The tap is logged before the number is checked, so refused numbers count here as well.
    EXPECT_EQ(world().consoleCount(QStringLiteral("点击了发送验证码")), 1);
}

// The name of each case becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PhoneInputs,
                         ::testing::Values(PhoneCase{"empty", "", false}, PhoneCase{"tenDigits", "1380000000", false},
                                           PhoneCase{"notStartingWithOne", "23800000000", false},
                                           PhoneCase{"valid", "13800000000", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneTab, SignInHandsTheReplyBodyToTheRootPage)
{
    server().setResponse(kCheckCaptcha,
                         LoginWorld::okReply(R"({"uid":9,"token":"tk","phone":"13800000000","is_login":0})"));
    fill(QStringLiteral("13800000000"), QStringLiteral("654321"));
    pressLogin();
    ASSERT_TRUE(waitFor([&] { return !calls.logins.empty(); }));
    ASSERT_EQ(calls.logins.size(), 1u);
    // The whole body is compared, so a field dropped, added or changed on the way to the root page
    // fails here.
    EXPECT_EQ(calls.logins[0], (Json{{"uid", 9}, {"token", "tk"}, {"phone", "13800000000"}, {"is_login", 0}}));
    const Json sent = sentBody(server().requestsTo(kCheckCaptcha)[0]);
    EXPECT_EQ(sent["code"], "654321");
    EXPECT_EQ(sent["mode"], 0);
    EXPECT_EQ(sent["access_key"], "AK-test");
    EXPECT_EQ(world().consoleCount(QStringLiteral("mobile login 13800000000")), 1);
    // A reply without a prize list leaves no gift text behind.
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("new_user_ctivity")), QString());
}

// Login checks only the phone number here and leaves an empty code to the server, whereas the
// binding step stops it with a toast.
TEST_F(PhoneTab, AnEmptyCodeIsSentAsItIs)
{
    fill(QStringLiteral("13800000000"), QString());
    pressLogin();
    ASSERT_TRUE(server().waitForRequests(kCheckCaptcha, 1));
    EXPECT_EQ(sentBody(server().requestsTo(kCheckCaptcha)[0])["code"], "");
}

TEST_F(PhoneTab, SignInStoresTheGiftOfTheFirstPrize)
{
    server().setResponse(kCheckCaptcha, LoginWorld::okReply(
        R"({"uid":9,"phone":"13800000000","prize_list":[{"sale_list":[{"sale_type":101,"sale_value":60}]}]})"));
    fill(QStringLiteral("13800000000"), QStringLiteral("1"));
    pressLogin();
    ASSERT_TRUE(waitFor([&] { return !calls.logins.empty(); }));
    // The text is type, value and period joined by dashes. This sale has no period, so 24 fills
    // the last place.
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("new_user_ctivity")), QStringLiteral("101-60-24"));
    EXPECT_TRUE(world().consoleHas(QStringLiteral("new user activity : [")));
}

TEST_F(PhoneTab, LoginValidityCodeShowsItsMessage)
{
    // The refusal arrives with HTTP status 200, so it is the code inside "ret" that decides.
    server().setResponse(kCheckCaptcha, ScriptedResponse::json(200, R"({"ret":{"code":3584901,"msg":"登录已失效"}})"));
    fill(QStringLiteral("13800000000"), QStringLiteral("1"));
    pressLogin();
    ASSERT_TRUE(waitFor([&] { return !world().errorToasts().isEmpty(); }));
    // Lets a second toast turn up before the list is compared with exactly one entry.
    settle();
    EXPECT_EQ(world().errorToasts(), QStringList{QStringLiteral("登录已失效")});
    EXPECT_TRUE(calls.logins.empty());
    EXPECT_EQ(form()->phone(), QStringLiteral("13800000000"));  // the form keeps its inputs
}

TEST_F(PhoneTab, OtherRefusalShowsOnlyTheRequestLayersToast)
{
    server().setResponse(kCheckCaptcha, ScriptedResponse::json(200, R"({"ret":{"code":4002,"msg":"验证码错误"}})"));
    fill(QStringLiteral("13800000000"), QStringLiteral("1"));
    pressLogin();
    // The console line shows that the page has handled the failure, so a toast of its own would
    // normally be listed by now.
    ASSERT_TRUE(waitFor([&] { return world().consoleHas(QStringLiteral("handleLogin err ")); }));
    EXPECT_EQ(world().errorToasts(), QStringList{QStringLiteral("验证码错误")});
    EXPECT_TRUE(calls.logins.empty());
    // The pending mark must clear after a refusal too, or the login button would stay dead.
    EXPECT_FALSE(phone()->loginRequestPending());
}

TEST_F(PhoneTab, LoginIgnoresPressesWhileItsRequestIsOut)
{
    ScriptedResponse slow = LoginWorld::okReply(R"({"uid":9,"phone":"13800000000"})");
    // The delay keeps the request open long enough for the two extra presses to fall inside it.
    slow.delayMs = 300;
    server().setResponse(kCheckCaptcha, slow);
    fill(QStringLiteral("13800000000"), QStringLiteral("1"));
    pressLogin();
    // Once the server has the request it is surely out, so the presses below test the pending
    // state and not a race before sending.
    ASSERT_TRUE(server().waitForRequests(kCheckCaptcha, 1));
    pressLogin();
    pressLogin();
    ASSERT_TRUE(waitFor([&] { return !calls.logins.empty(); }));
    settle();
    EXPECT_EQ(server().requestCount(kCheckCaptcha), 1);
    EXPECT_EQ(calls.logins.size(), 1u);
}

TEST_F(PhoneTab, SendCodeWhileCountingOnlyLogsTheTap)
{
    fill(QStringLiteral("13800000000"), QString());
    tap(form()->sendCodeControl());
    ASSERT_TRUE(waitFor([&] { return form()->countdown()->counting(); }));
    // The countdown runs on virtual time, so 60 - 5 leaves the "55s" expected below, and the tap
    // in between neither restarts nor shortens it.
    clock.advance(5000);
    tap(form()->sendCodeControl());
    settle();
    // Both taps are logged, but only the first one sends a request.
    EXPECT_EQ(world().consoleCount(QStringLiteral("点击了发送验证码")), 2);
    EXPECT_EQ(server().requestCount(kGetCaptcha), 1);
    EXPECT_EQ(form()->sendCodeControl()->text(), QStringLiteral("55s"));
    clock.advance(55000);
    EXPECT_EQ(form()->sendCodeControl()->text(), QStringLiteral("发送验证码"));
}

TEST_F(PhoneTab, UntickedBoxForgetsTheStoredUidAtEachAttempt)
{
    EXPECT_TRUE(storeHasUid());
    fill(QStringLiteral("123"), QString());
    // The bad number proves that the uid is dropped before the phone check, not after a successful
    // login.
    pressLogin();  // invalid phone: toast, and the uid goes all the same
    EXPECT_EQ(world().errorToasts(), QStringList{QStringLiteral("请输入正确的手机号")});
    EXPECT_FALSE(storeHasUid());
}

TEST_F(PhoneTab, TickedBoxKeepsTheStoredUid)
{
    // Apart from this tick the steps match the unticked case, so the box alone decides whether the
    // uid stays.
    tap(phone()->autoLoginBox());
    EXPECT_TRUE(phone()->autoLoginBox()->isChecked());
    fill(QStringLiteral("123"), QString());
    pressLogin();
    EXPECT_TRUE(storeHasUid());
}

TEST_F(PhoneTab, StoredChoiceTicksTheBoxButOnlyTheUsersTickReachesTheAppState)
{
    SettingsStore::instance().setBool(QStringLiteral("isAutoLogin"), true);
    // The box takes its stored state when the screen is built, and the set-up has already built
    // one, so a new screen is needed.
    makeScreen();
    EXPECT_TRUE(phone()->autoLoginBox()->isChecked());
    // Restoring the tick does not write the app state. The first tap only unticks the box, so it
    // takes the second to turn the state on.
    EXPECT_FALSE(GlobalNotify::instance()->autoLogin());
    tap(phone()->autoLoginBox());
    EXPECT_FALSE(phone()->autoLoginBox()->isChecked());
    EXPECT_FALSE(GlobalNotify::instance()->autoLogin());
    tap(phone()->autoLoginBox());
    EXPECT_TRUE(GlobalNotify::instance()->autoLogin());
}
