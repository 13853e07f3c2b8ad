// A top-up through the real main window under the real root page, against a
// loopback service, with the root page's 2-second user poll on a virtual clock:
// the side menu opens the shop, a price button fetches a fresh record and passes
// the binding gate, the payment popup shows its code, and the poll that brings
// the grown balance gives the toast, closes the payment popup and reloads the
// goods exactly once.
#include "home_test_world.h"
#include "support/qr_read.h"

#include "layout/home/components/leftMeun/header.h"
#include "layout/home/components/leftMeun/side_menu.h"
#include "layout/home/components/leftMeun/tap_area.h"
#include "layout/home/components/leftMeun/user_info.h"
#include "layout/home/components/store/charge_page.h"
#include "layout/home/components/store/goods_page.h"
#include "main/home_page_state.h"
#include "main/my_home_page.h"
#include "platform/timer/timer.h"
#include "utils/constants.h"

#include <QStandardPaths>
#include <QTest>

using namespace quma;
using namespace quma::test;

namespace {

const char* kCodeUrl = "weixin://wxpay/bizpayurl?pr=TopUp7Xq";

Json good(int id, int type, qint64 price, qint64 origin, const char* name)
{
    return Json{{"id", id}, {"type", type}, {"name", name}, {"desc", "全天可用"},
                {"price", price}, {"origin_price", origin}, {"mark", ""}};
}


class ShopTopUp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
    void TearDown() override { stop(); }

    // A signed-in root page with its main window, the opening loads answered.
    void start()
    {
        world().reset();
        world().server().setResponse(apiPathOf("mall"),
                                     HomeWorld::ok({{"tips", "每日首充送金币"},
                                                    {"sku_list", Json::array({good(11, 1, 600, 800, "600金币"),
                                                                              good(12, 3, 3000, 3500, "3000金币"),
                                                                              good(21, 2, 1990, 2990, "周卡")})}}));
        world().server().setResponse(apiPathOf("nativeprepay"), HomeWorld::ok({{"wx_code_url", kCodeUrl}}));
        GlobalNotify::instance()->setLoginState(LOGIN_STATE::NOT_LOGIN);
        window.resize(1200, 700);
        root = new MyHomePageState(&window);
        page = new MyHomePage(root, &window);
        page->setGeometry(window.rect());
        page->show();
        window.show();
        GlobalNotify::instance()->setLoginState(LOGIN_STATE::LOGIN_AUTH);
        root->pollUserInfo();
        home = page->home();
        ASSERT_NE(home, nullptr);
        // Opened: the configuration reached the root page and the window holds a fetched record.
        ASSERT_TRUE(waitFor([&] { return root->signInFlag == QLatin1String("1"); }));
        ASSERT_TRUE(waitFor([&] { return home->state()->user->value("coin", Json()) == Json(1280); }));
    }
    void stop()
    {
        GlobalNotify::instance()->setLoginState(LOGIN_STATE::NOT_LOGIN);
        delete page;
        delete root;
        page = nullptr;
        root = nullptr;
        home = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pub::clearForTesting();
    }

    static HomeWorld& world() { return HomeWorld::get(); }
    int requests(const char* endpoint) const { return world().server().requestCount(apiPathOf(endpoint)); }
    GoodsPage* shop() const { return qobject_cast<GoodsPage*>(home->page()); }
    ChargePage* pay() const { return qobject_cast<ChargePage*>(home->popup(QStringLiteral("pay"))); }

    // The side menu's "商城", until the goods of the service are on the page.
    void openShop()
    {
        TapArea* entry = home->leftColumn()->sideMenu()->entry(1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->accessibleName(), QStringLiteral("商城"));
        QTest::mouseClick(entry, Qt::LeftButton);
        ASSERT_NE(shop(), nullptr);
        EXPECT_TRUE(shop()->isVisible());
        EXPECT_EQ(home->leftColumn()->sideMenu()->selected(), 1);
        ASSERT_TRUE(waitFor([&] { return shop()->coinCards().size() == 2 && shop()->timeCards().size() == 1; }));
        EXPECT_EQ(shop()->tips(), QStringLiteral("每日首充送金币"));
        EXPECT_EQ(requests("mall"), 1);
    }

    // A press on the second coin pack's price button, until the popup shows the code.
    void buy()
    {
        const int fresh = requests("getuserinfo");
        QTest::mouseClick(shop()->coinCards()[1]->priceButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return pay() != nullptr; }));
        EXPECT_EQ(requests("getuserinfo"), fresh + 1) << "the buy fetches a fresh record first";
        ASSERT_TRUE(waitFor([&] { return pay()->qrText() == QLatin1String(kCodeUrl); }));
        EXPECT_EQ(home->state()->chargeSku.value("id", Json()), Json(12));
        const auto asked = world().server().requestsTo(apiPathOf("nativeprepay"));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(parseJson(asked[0].body.toStdString()), (Json{{"sale_id", 12}, {"uid", 7}}));
    }

    // The service's record from now on (it must differ from the one shown), and
    // the root page's next poll bringing it to the window.
    void poll(const Json& record)
    {
        ASSERT_NE(*home->state()->user, record);
        world().server().setResponse(apiPathOf("getuserinfo"), HomeWorld::ok(record));
        const int before = requests("getuserinfo");
        time.advance(2000);
        ASSERT_TRUE(waitFor([&] { return requests("getuserinfo") > before; }));
        ASSERT_TRUE(waitFor([&] { return *home->state()->user == record; }));
    }
    static Json renamed(Json record, const char* name)
    {
        record["name"] = name;
        return record;
    }

    VirtualTime time;
    QWidget window;
    MyHomePageState* root = nullptr;
    MyHomePage* page = nullptr;
    Home* home = nullptr;
};

} // namespace

TEST_F(ShopTopUp, APaidCodeShowsTheToastClosesThePaymentAndReloadsTheShopOnce)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) << "zbar-tools is missing";
    ASSERT_NO_FATAL_FAILURE(openShop());
    ASSERT_NO_FATAL_FAILURE(buy());
    // The code on the screen of the window is the one the service made.
    EXPECT_TRUE(pay()->isVisible());
    EXPECT_EQ(pay()->geometry(), home->rect());
    EXPECT_EQ(readQrCode(pay()->qrView()->grab().toImage(), QStringLiteral("shop_topup_code")), QLatin1String(kCodeUrl));
    for (const char* mode : {"DARK", "LIGHT"}) {
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        window.grab().save(QStringLiteral(QUMA_TEST_BIN_DIR "/renders/shop_topup_pay_%1.png").arg(QLatin1String(mode)));
    }
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));

    // A new record with the same balance: the popup waits.
    poll(renamed(HomeWorld::defaultUser(), "澜"));
    EXPECT_NE(pay(), nullptr);
    EXPECT_TRUE(world().successToasts().isEmpty());

    Json paid = HomeWorld::defaultUser();
    paid["coin"] = 4280;
    QPointer<GoodsPage> shopPage = shop();
    poll(paid);
    EXPECT_EQ(world().successToasts(), QStringList{QStringLiteral("充值成功,畅玩任意云桌面")});
    EXPECT_EQ(pay(), nullptr);
    EXPECT_FALSE(home->state()->popupOpen(QStringLiteral("pay")));
    EXPECT_EQ(shop(), shopPage.data()) << "the shop stays the same page";
    ASSERT_TRUE(world().server().waitForRequests(apiPathOf("mall"), 2));
    ASSERT_TRUE(waitFor([&] { return shop()->coinCards().size() == 2; }));

    // Further records with the same balance: no second toast, no second reload.
    poll(renamed(paid, "澜一"));
    poll(renamed(paid, "澜二"));
    EXPECT_EQ(world().successToasts().size(), 1);
    EXPECT_EQ(shop()->mallLoads(), 2);
    EXPECT_EQ(requests("mall"), 2);
    EXPECT_EQ(requests("nativeprepay"), 1);
}

TEST_F(ShopTopUp, WhatANewRecordDoesByItsOwnerAndTheOpenPopups)
{
    struct Case {
        const char* name;
        Json change;          // keys of the next record that differ from the fetched one
        bool closeAndSignIn;  // the payment popup closed by its icon, then the daily sign-in opened
        bool toast;
        bool payOpen;
        int mallLoads;
    } cases[] = {
        {"more minutes", {{"duration", 660}}, false, true, false, 2},
        {"another uid", {{"uid", 8}, {"coin", 9000}}, false, false, true, 1},
        {"balance unknown", {{"coin", 9000}, {"duration", -1}}, false, false, true, 1},
        // The shop reloads on any top-up; only the window's toast waits for the sign-in popup.
        {"paid while signing in", {{"coin", 1380}}, true, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (home == nullptr) ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(openShop());
        ASSERT_NO_FATAL_FAILURE(buy());
        if (c.closeAndSignIn) {
            QTest::mouseClick(pay()->closeButton(), Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return pay() == nullptr; }));
            TapArea* signIn = home->leftColumn()->header()->signInEntry();
            ASSERT_TRUE(signIn->isVisible()) << "the check-in switch of the user configuration is on";
            QTest::mouseClick(signIn, Qt::LeftButton);
            ASSERT_NE(home->popup(QStringLiteral("signin")), nullptr);
        }
        Json next = HomeWorld::defaultUser();
        for (auto& [k, v] : c.change.items()) next[k] = v;
        ASSERT_NO_FATAL_FAILURE(poll(next));
        EXPECT_EQ(world().successToasts(),
                  c.toast ? QStringList{QStringLiteral("充值成功,畅玩任意云桌面")} : QStringList());
        EXPECT_EQ(pay() != nullptr, c.payOpen);
        EXPECT_EQ(shop()->mallLoads(), c.mallLoads);
        ASSERT_TRUE(world().server().waitForRequests(apiPathOf("mall"), c.mallLoads));
        EXPECT_EQ(requests("mall"), c.mallLoads);
        if (c.closeAndSignIn) {
            EXPECT_NE(home->popup(QStringLiteral("signin")), nullptr) << "the sign-in popup stays";
        }
        stop();
    }
}
