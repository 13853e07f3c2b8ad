// The root page's layers follow the login state and the prompts in place.
#include "main/my_home_page.h"

#include "main/home_page_state.h"
#include "utils/constants.h"
#include "utils/global_notify.h"
#include "utils/pub.h"
#include "widget/overlay.h"
#include "support/wait.h"

#include <QLineEdit>
#include <QWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace quma;

namespace {

class MyHomePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the page is built, because the state is shared by the whole program and
        // decides whether the page starts with the sign-in screen or with home.
        GlobalNotify::instance()->setLoginState(LOGIN_STATE::NOT_LOGIN);
        window.resize(1200, 700);
        state = new MyHomePageState(&window);
        page = new MyHomePage(state, &window);
        page->setGeometry(window.rect());
        window.show();
    }
    void TearDown() override
    {
        // The page still exists at this point, since the window goes with the fixture. Signing out
        // here keeps a LOGIN_AUTH left by one test from reaching the next.
        GlobalNotify::instance()->setLoginState(LOGIN_STATE::NOT_LOGIN);
        pub::clearForTesting();
    }

    QWidget window;
    MyHomePageState* state = nullptr;
    MyHomePage* page = nullptr;
};

} // namespace

TEST_F(MyHomePageTest, StateChangesKeepTheSignInScreenAndWhatWasTyped)
{
    ASSERT_NE(page->login(), nullptr);
    EXPECT_EQ(page->home(), nullptr);
    auto* input = page->login()->findChild<QLineEdit*>();
    ASSERT_NE(input, nullptr);
    QTest::keyClicks(input, QStringLiteral("138"));
    Login* before = page->login();
    GlobalNotify::instance()->setWxQrcode(QStringLiteral("QUJD"));
    // The test sends the signal itself, so the page is refreshed although none of the state's
    // fields has changed. A page that rebuilt its layers on each refresh would lose the typed 138.
    emit state->changed();
    EXPECT_EQ(page->login(), before);
    EXPECT_EQ(input->text(), QStringLiteral("138"));
}

TEST_F(MyHomePageTest, SignInReplacesTheSignInScreenAndLogoutBringsANewOne)
{
    // A QPointer turns null when its object is destroyed, which tells a screen that is really gone
    // from one that is merely no longer returned by login().
    QPointer<Login> first = page->login();
    GlobalNotify::instance()->setLoginState(LOGIN_STATE::LOGIN_AUTH);
    ASSERT_NE(page->home(), nullptr);
    EXPECT_EQ(page->login(), nullptr);
    EXPECT_TRUE(page->home()->isVisible());
    // The page lets go of the old screen at once, but the object itself waits for a deferred
    // delete. No event loop is running here, so the test delivers that event.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    GlobalNotify::instance()->setLoginState(LOGIN_STATE::NOT_LOGIN);
    ASSERT_NE(page->login(), nullptr);
    EXPECT_NE(page->login(), first.data());
    EXPECT_EQ(page->home(), nullptr);
}

TEST_F(MyHomePageTest, PromptsStackBelowTheTitleBar)
{
    state->showLoginKick = true;
    state->showNotice = true;
    emit state->changed();
    ASSERT_NE(page->loginKick(), nullptr);
    ASSERT_NE(page->notice(), nullptr);
    // Qt paints sibling widgets in the order of the children list, later ones on top. The indexes
    // therefore have to rise from the kick prompt through the notice to the title bar, which stays
    // uncovered.
    const QObjectList order = page->children();
    const auto at = [&](QObject* o) { return order.indexOf(o); };
    EXPECT_LT(at(page->loginKick()), at(page->notice()));
    EXPECT_LT(at(page->notice()), at(page->topMenu()));
    EXPECT_EQ(page->topMenu()->height(), TopMenu::kHeight);

    // Dropping the lower prompt must not take the one above it along.
    state->showLoginKick = false;
    emit state->changed();
    EXPECT_EQ(page->loginKick(), nullptr);
    EXPECT_NE(page->notice(), nullptr);
}

TEST_F(MyHomePageTest, EveryPressInTheWindowIsPublishedAsATap)
{
    QStringList seen;
    pub::subscribe(QStringLiteral("tap"), &window, [&](const QString& topic, const Json& data) {
        if (topic == QLatin1String("tap")) seen << toQ(data.get<std::string>());
    });
    // Presses as the window system delivers them: to the window, which hands them on.
    QWindow* handle = window.windowHandle();
    // The native handle exists once the window has been shown, which SetUp does.
    ASSERT_NE(handle, nullptr);
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(100, 300));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(100, 300));
    state->showNotice = true;
    emit state->changed();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(600, 350));  // on the notice
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(600, 350));
    // Two entries for two presses: the releases publish nothing, and the press that lands on the
    // notice counts like the one on the page.
    EXPECT_EQ(seen, QStringList({QStringLiteral("0"), QStringLiteral("0")}));
}

TEST_F(MyHomePageTest, SignInReachesTheWeChatBindingGate)
{
    // Stops here if the gate was not set up, instead of failing inside the call below.
    ASSERT_TRUE(static_cast<bool>(state->checkAndBind));
    // A bound account passes at once, without a dialog or a request.
    auto bound = std::make_shared<Json>(Json{{"uid", 7}, {"wx_openid", "w"}});
    EXPECT_TRUE(test::runTask(state->checkAndBind(bound)));
    // There may be no dialog layer at all at this point, which counts as no open dialogs.
    EXPECT_EQ(DialogLayer::instance() ? DialogLayer::instance()->openCount() : 0, 0);
}
