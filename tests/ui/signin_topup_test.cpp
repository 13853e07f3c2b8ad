// A QR sign-in under the real root page and main window: the root page hands the
// sign-in reply on twice (as two copies), and the window's own opening request
// answers late. Neither copy counts as a balance to compare with: the first
// user-information record shows no top-up and closes nothing; a later grown
// balance still does.
#include "home_test_world.h"

#include "layout/home/components/store/goods_page.h"
#include "main/home_page_state.h"
#include "main/my_home_page.h"
#include "platform/timer/timer.h"
#include "utils/constants.h"

using namespace quma;
using namespace quma::test;

namespace {

const QString kTopUp = QStringLiteral("充值成功,畅玩任意云桌面");

class SignInTopUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        world().reset();
        auto* notify = GlobalNotify::instance();
        notify->setLoginState(LOGIN_STATE::NOT_LOGIN);
        notify->setLoginType(LOGIN_TYPE::QRCODE);
        // Every user-information request hangs: the window's opening one never answers.
        world().server().setResponse(apiPathOf("getuserinfo"), ScriptedResponse::hanging());
        world().server().setResponse(apiPathOf("checkwxqrcodeinfo"),
                                     HomeWorld::ok({{"uid", 7}, {"token", "tk"}, {"phone", "13800000000"}, {"is_login", 0}}));
        window.resize(1200, 700);
        root = new MyHomePageState(&window);
        page = new MyHomePage(root, &window);
        page->setGeometry(window.rect());
        page->show();
        window.show();
    }
    void TearDown() override
    {
        GlobalNotify::instance()->setLoginState(LOGIN_STATE::NOT_LOGIN);
        delete page;
        delete root;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The hanging requests time out (on the virtual clock) and free their connections.
        time.advance(60000);
        pub::clearForTesting();
    }

    static HomeWorld& world() { return HomeWorld::get(); }
    Home* home() const { return page->home(); }

    // The login poll sees the scanned code; the window opens and holds the root page's second copy.
    void signIn()
    {
        root->pollLoginInfo();
        time.advance(2000);
        ASSERT_TRUE(waitFor([&] { return home() != nullptr && home()->state()->user == root->userInfo; }));
        EXPECT_EQ(root->userInfoSource, RecordSource::SignIn);
        EXPECT_EQ(home()->state()->user->value("token", Json()), Json("tk"));
        // The window's opening request, the home page's and the root page's own are out (and hang).
        ASSERT_TRUE(world().server().waitForRequests(apiPathOf("getuserinfo"), 3));
    }

    // The root page's next 2-second user poll answers record.
    void poll(const Json& record)
    {
        world().server().setResponse(apiPathOf("getuserinfo"), HomeWorld::ok(record));
        time.advance(2000);
        ASSERT_TRUE(waitFor([&] { return *home()->state()->user == record; }));
        EXPECT_EQ(root->userInfoSource, RecordSource::UserInfo);
    }

    VirtualTime time;
    QWidget window;
    MyHomePageState* root = nullptr;
    MyHomePage* page = nullptr;
};

} // namespace

TEST_F(SignInTopUp, TheFirstRecordAfterTheSignInReplyIsNoTopUp)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    home()->state()->toRechargeFn(Json{{"id", 1}});
    home()->state()->setPageFn(QStringLiteral("account"));

    ASSERT_NO_FATAL_FAILURE(poll(HomeWorld::defaultUser()));
    EXPECT_FALSE(world().successToasts().contains(kTopUp));
    EXPECT_TRUE(home()->state()->popupOpen(QStringLiteral("pay")));
    EXPECT_TRUE(home()->state()->popupOpen(QStringLiteral("account")));

    Json paid = HomeWorld::defaultUser();
    paid["coin"] = 1380;
    ASSERT_NO_FATAL_FAILURE(poll(paid));
    EXPECT_EQ(world().successToasts().count(kTopUp), 1);
    EXPECT_FALSE(home()->state()->popupOpen(QStringLiteral("pay")));
}

TEST_F(SignInTopUp, TheShopComparesNoBalanceWithASignInReply)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    world().server().setResponse(apiPathOf("mall"), HomeWorld::ok({{"sku_list", Json::array()}}));
    home()->state()->setPageFn(QStringLiteral("shop"));
    auto* shop = qobject_cast<GoodsPage*>(home()->page());
    ASSERT_NE(shop, nullptr);
    ASSERT_TRUE(waitFor([&] { return shop->mallLoads() == 1; }));
    ASSERT_TRUE(world().server().waitForRequests(apiPathOf("getuserinfo"), 4));  // the shop's own, hanging
    // The window hands the shop a sign-in reply (its own request still hangs).
    home()->setUserInfo(std::make_shared<Json>(*root->userInfo), RecordSource::SignIn);

    ASSERT_NO_FATAL_FAILURE(poll(HomeWorld::defaultUser()));
    EXPECT_EQ(shop->mallLoads(), 1) << "no reload for a balance the sign-in reply never had";

    Json paid = HomeWorld::defaultUser();
    paid["duration"] = 700;
    ASSERT_NO_FATAL_FAILURE(poll(paid));
    EXPECT_EQ(shop->mallLoads(), 2);
}
