// Renders the shop page, the payment popup and the account popup in both skins
// to PNG files (under the test folder's "renders") and checks the telling pixels:
// the 54 % black dim of the popups, the white code box, the skin's page colours.
#include "goods_test_env.h"

#include "layout/home/components/store/account_page.h"
#include "layout/home/components/store/charge_page.h"
#include "layout/home/components/store/goods_page.h"
#include "layout/home/home_views.h"
#include "layout/common/theme_color.h"
#include "platform/timer/timer.h"
#include "utils/themes.h"

#include <QPainter>

using namespace quma;
using namespace quma::test;

namespace {

// Builds one sku_list entry for the shop's scripted reply. desc defaults to empty, which the coin
// entries in SetUp() rely on.
Json sku(int id, int type, qint64 price, qint64 origin, const char* mark, const char* name, const char* desc = "")
{
    return Json{{"id", id}, {"type", type}, {"name", name}, {"desc", desc}, {"price", price}, {"origin_price", origin}, {"mark", mark}};
}

// A white window under the views, so a translucent dim shows as grey.
class WhiteWindow : public QWidget {
protected:
    // The temporary painter lives until the end of this statement, so painting has ended before
    // the handler returns, as Qt requires.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

// Each test runs once per skin, with the theme mode as its parameter. SetUp() scripts every reply
// before a page exists, so a test only makes its page on the window, waits for the replies and
// samples pixels; a test that needs another reply replaces it before making the page.
class StoreRender : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // The working directory belongs to the whole process, so it is kept here and put back in
        // TearDown().
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(QUMA_SOURCE_DIR "/app"));  // the image assets' folder
        StoreWorld::get().reset();
        // This has to follow reset(), which sets the theme to DARK; the other way round the LIGHT
        // run would render dark.
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(GetParam()));
        // reset() removes this key too, so it is written afterwards.
        SettingsStore::instance().setText(QStringLiteral("bprotocol"), QStringLiteral("https://example.invalid/buy"));
        auto& w = StoreWorld::get();
        w.answer(kUserInfoPath, Json{{"uid", 42}, {"coin", 1234567}, {"duration", 360}, {"wx_openid", "wx"}, {"is_real_name", 1}});
        // ShopPage's expected counts come from this list: five coin entries (types 1 and 3) and
        // three time cards (types 2 and 5). Long names and descriptions, empty marks and a price
        // of 1 put the card layout under strain.
        w.answer(kMallPath, Json{{"tips", "金币永久有效，首充享专属优惠"},
                                 {"sku_list", Json::array({sku(1, 1, 600, 600, "", "60金币"), sku(2, 1, 2800, 3000, "推荐", "300金币"),
                                                           sku(3, 3, 9800, 12800, "限时特惠", "1000金币"), sku(4, 1, 1, 100, "新人", "体验金币"),
                                                           sku(5, 1, 19800, 25800, "", "2000金币"),
                                                           sku(6, 2, 990, 1500, "", "日卡", "24小时内不限时长畅玩"),
                                                           sku(7, 2, 4990, 6900, "超值", "周卡", "7天内每天不限时长，所有区服通用的超长说明文字"),
                                                           sku(8, 5, 16800, 19900, "限时特惠", "月卡会员尊享版超长名称", "30天畅玩")})}});
        w.answer(kCreateQrPath, Json{{"wx_code_url", "weixin://wxpay/bizpayurl?pr=Render01"}});
        Json orders = Json::array();
        // i % 4 gives the states 0, 1, 2, 3, 0, 1, so each of the four appears, and i % 2
        // alternates coins with week cards. The coin orders carry Unix time zero as written in
        // UTC+8 for their duration.
        for (int i = 0; i < 6; ++i)
            orders.push_back(Json{{"sale_name", i % 2 ? "周卡" : "300金币"}, {"id", "O2026121600" + std::to_string(1000 + i)},
                                  {"state", i % 4}, {"pay_type", "微信支付"}, {"price", 2800},
                                  {"order_time", "2026-12-16 10:2" + std::to_string(i) + ":00"},
                                  {"sale_duration", i % 2 ? "2026-12-23 10:20:00" : "1970-01-01 08:00:00"}});
        // The total is larger than the six rows sent, so the pager is told of more records than it
        // was given.
        w.answer(kOrderPath, Json{{"order_list", orders}, {"total", 26}});
        // The two rows differ in cost type, and the second has an empty zone name and a release
        // time of Unix zero, so the blank cases are drawn too.
        w.answer(kCostPath, Json{{"cost_list", Json::array({Json{{"id", "O20261216001001"}, {"zone_name", "华东一区"}, {"apply_time", "2026-12-16 10:00:00"},
                                                             {"release_time", "2026-12-16 12:30:00"}, {"pay_rule", "按时长计费"}, {"cost_type", 2}, {"value", 150}},
                                                        Json{{"id", "O20261216001002"}, {"zone_name", ""}, {"apply_time", "2026-12-15 09:00:00"},
                                                             {"release_time", "1970-01-01 08:00:00"}, {"pay_rule", "金币计费"}, {"cost_type", 1}, {"value", 30}}})},
                                 {"total", 2}});
        w.answer(kAccountPath, Json{{"card_list", Json::array({Json{{"name", "周卡"}, {"left_duration", 7200}, {"card_period_desc", "2026-12-23到期"}},
                                                                Json{{"name", "月卡会员尊享版"}, {"left_duration", 30}, {"card_period_desc", "2027-01-16到期"}}})},
                                    {"invalid_card_list", Json::array({Json{{"name", "日卡"}, {"left_duration", 0}}})}});
        window = std::make_unique<WhiteWindow>();
        window->resize(1200, 720);
        window->show();
    }
    void TearDown() override
    {
        // The window takes the page inside it along while calls and clock still exist. settle()
        // then runs the deferred deletions before the theme changes.
        window.reset();
        settle();
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
        QDir::setCurrent(previousDir_);
    }
    QString mode() const { return QString::fromLatin1(GetParam()); }

    VirtualTime clock;
    // The page's callbacks point into this object, so it must outlive the page; TearDown()
    // destroys the window before the members go.
    WindowCalls calls;
    std::unique_ptr<QWidget> window;
    QString previousDir_;
};

TEST_P(StoreRender, ShopPage)
{
    auto* page = static_cast<GoodsPage*>(makeGoodsPage(calls.context(), std::make_shared<Json>(Json{{"uid", 42}}), window.get()));
    page->setGeometry(window->rect());
    page->show();
    // The mall reply arrives asynchronously. The assertion stops the test before coinCards()[1] is
    // read from a list that is too short.
    ASSERT_TRUE(waitFor([&] { return page->coinCards().size() == 5 && page->timeCards().size() == 3; }));
    settle();
    QImage shot = window->grab().toImage();
    saveRender(window.get(), QStringLiteral("shop_coins_") + mode());
    const Json bg = themeValue(GlobalNotify::instance()->theme(), "goods", "imgbg");
    // This only checks that the skin defines the entry as a string; the corner pixel below is
    // judged by its lightness, not against this value.
    ASSERT_TRUE(bg.is_string());
    // The skin's background shows beside the cards (dark or light).
    const QColor corner = shot.pixelColor(shot.width() - 5, shot.height() - 5);
    // Lightness runs from 0 to 255. Both sides are booleans, so one line serves both skins: LIGHT
    // needs a corner above 128, DARK one of 128 or less.
    EXPECT_EQ(corner.lightness() > 128, mode() == QStringLiteral("LIGHT")) << corner.name().toStdString();
    // A badge's red at the first card's top left.
    const QPoint badge = page->coinCards()[1]->mapTo(window.get(), QPoint(10, 10));
    EXPECT_EQ(shot.pixelColor(badge).red(), 0xFF);

    tap(page->timeTab());
    settle();
    saveRender(window.get(), QStringLiteral("shop_cards_") + mode());
}

TEST_P(StoreRender, RealNameWarning)
{
    // Replaces the reply scripted in SetUp(), and must come before the page is made and asks for
    // the user.
    StoreWorld::get().answer(kUserInfoPath, Json{{"uid", 42}, {"coin", 0}, {"duration", 0}, {"wx_openid", "wx"}, {"is_real_name", 0}});
    auto* page = static_cast<GoodsPage*>(makeGoodsPage(calls.context(), std::make_shared<Json>(Json{{"uid", 42}}), window.get()));
    page->setGeometry(window->rect());
    page->show();
    // The record handed to the page holds only a uid, so the presence of is_real_name shows that
    // the server's reply was taken. A tap before that would act on a record without the flag.
    ASSERT_TRUE(waitFor([&] { return page->coinCards().size() == 5 && page->pageUser().contains("is_real_name"); }));
    tap(page->coinCards()[0]->priceButton());
    ASSERT_TRUE(waitFor([&] { return window->findChild<QWidget*>(QStringLiteral("UnderAgeDialog")) != nullptr; }));
    settle();
    saveRender(window.get(), QStringLiteral("shop_warning_") + mode());
    auto* box = window->findChild<QWidget*>(QStringLiteral("UnderAgeDialog"))->findChild<QWidget*>(QStringLiteral("box"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->size(), QSize(400, 160));
}

TEST_P(StoreRender, PaymentPopup)
{
    auto* page = static_cast<ChargePage*>(makeChargePage(calls.context(), std::make_shared<Json>(Json::object()),
                                                         Json{{"id", 2}, {"price", 2800}, {"origin_price", 3000}}, window.get()));
    page->setGeometry(window->rect());
    page->show();
    ASSERT_TRUE(StoreWorld::get().flushReplies(kCreateQrPath, 1));
    // The reply came on a connection of its own: the flush does not say the page has
    // taken it yet, the code shown (and its expiry started) does.
    ASSERT_TRUE(waitFor([&] { return page->expiryPending(); }));
    settle();
    QImage shot = window->grab().toImage();
    saveRender(window.get(), QStringLiteral("pay_") + mode());
    const QColor dim = shot.pixelColor(5, 5);
    // 255 x (1 - 0.54) = 117.3, so 117 is expected, with 2 either way for rounding. The sample
    // needs the white window below; on another ground the sum would differ.
    EXPECT_NEAR(dim.red(), 117, 2);  // white under black at 54 %
    EXPECT_NEAR(dim.green(), 117, 2);
    const QPoint qr = page->qrView()->mapTo(window.get(), QPoint(2, 2));
    // A QR code has a dark finder pattern in its top left corner, so white here needs a margin
    // around the code.
    EXPECT_EQ(shot.pixelColor(qr), QColor(Qt::white));

    // Expired: the translucent white overlay lies over the code.
    clock.advance(ChargePage::kExpireMs);
    settle();
    // isVisible() is true only when all parents are shown as well, so this also depends on the
    // window and the page being visible.
    ASSERT_TRUE(page->expiredOverlay()->isVisible());
    saveRender(window.get(), QStringLiteral("pay_expired_") + mode());
}

TEST_P(StoreRender, AccountPopup)
{
    auto* page = static_cast<MyAccountPage*>(makeMyAccountPage(calls.context(), std::make_shared<Json>(Json{{"uid", 42}}), window.get()));
    page->setGeometry(window->rect());
    page->show();
    // The three waits may stand in any order, as each counts the replies received since reset()
    // and returns once its path has one. Each also runs settle(), so the handlers have had their
    // turn before the grab.
    ASSERT_TRUE(StoreWorld::get().waitForReplies(kOrderPath, 1));
    ASSERT_TRUE(StoreWorld::get().waitForReplies(kAccountPath, 1));
    ASSERT_TRUE(StoreWorld::get().waitForReplies(kUserInfoPath, 1));
    QImage shot = window->grab().toImage();
    saveRender(window.get(), QStringLiteral("account_") + mode());
    EXPECT_NEAR(shot.pixelColor(5, 5).red(), 117, 2);
    const QColor panelBg = themeColor("account", "bg");
    const QPoint inside = page->pager()->mapTo(window.get(), QPoint(4, 2));
    // themeColor() reads the current skin, so the same comparison holds for both runs.
    EXPECT_EQ(shot.pixelColor(inside), panelBg);
    tap(page->cardToggleButton());
    tap(page->costTab());
    // Without this wait the picture could be taken before the cost rows arrive.
    ASSERT_TRUE(StoreWorld::get().waitForReplies(kCostPath, 1));
    saveRender(window.get(), QStringLiteral("account_costs_") + mode());
}

// The four tests run twice, eight runs in all. The same string is the theme mode and the suffix of
// the picture names, so the skins do not overwrite each other's files.
INSTANTIATE_TEST_SUITE_P(Skins, StoreRender, ::testing::Values("DARK", "LIGHT"));

} // namespace
