// The shop page against a loopback service: goods split by kind, prices, badges,
// tips, malformed goods, the buy steps (fresh record, binding gate, real-name
// warning from the page's record, one payment per press) and the reload after
// a top-up.
#include "goods_test_env.h"

#include "support/log_lines.h"
#include "layout/common/filled_button.h"
#include "layout/home/components/store/goods_page.h"
#include "layout/home/components/store/goods_sku.h"
#include "layout/home/components/store/goods_under_age_dialog.h"
#include "layout/home/home_views.h"
#include "utils/index.h"

#include <QLabel>

using namespace quma;
using namespace quma::test;

namespace {

// Builds a complete, valid good, so a test for a malformed one erases or overwrites a single key.
// Prices are whole hundredths: 1990 is shown as ¥19.9. The type decides on which tab the good
// appears.
Json good(int id, int type, qint64 price, qint64 origin, const char* mark, const char* name = "套餐")
{
    return Json{{"id", id}, {"type", type}, {"name", name}, {"desc", "全天可用"},
                {"price", price}, {"origin_price", origin}, {"mark", mark}};
}

// The non-empty "wx_openid" passes the binding gate and is_real_name 1 avoids the warning, so a
// purchase with this record goes straight through. Tests change one value to meet one obstacle.
// Coins 10 and duration 30 are the base for the reload cases.
Json boundUser(int uid = 42, int realName = 1)
{
    return Json{{"uid", uid}, {"coin", 10}, {"duration", 30}, {"wx_openid", "wx-1"}, {"is_real_name", realName}};
}

// The widths fit 18 plus 11 per character with a floor of 40: four characters give 62, six give
// 84, and one or two stay at 40. "abc" gives 51, so characters are counted and their drawn width
// plays no part. An empty mark has width 0, outside that floor.
TEST(GoodsRules, BadgeWidths)
{
    struct Case { const char* mark; int width; };
    const Case cases[] = {{"", 0}, {"热", 40}, {"推荐", 40}, {"限时", 40}, {"超值套餐", 62}, {"abc", 51},
                          {"新人专享特惠", 84}};
    for (const Case& c : cases) EXPECT_EQ(goods::badgeWidth(QString::fromUtf8(c.mark)), c.width) << c.mark;
}

// The numbers 1 and 3 mean a coin pack. Whatever else is found, be it another number, the text "1"
// or no type at all, is not one, so it counts as a time card.
TEST(GoodsRules, KindsByType)
{
    struct Case { Json sku; bool coin; };
    const Case cases[] = {{Json{{"type", 1}}, true}, {Json{{"type", 3}}, true}, {Json{{"type", 2}}, false},
                          {Json{{"type", 5}}, false}, {Json{{"type", "1"}}, false}, {Json::object(), false}};
    for (const Case& c : cases) EXPECT_EQ(goods::isCoinPack(c.sku), c.coin) << c.sku.dump();
}

// Both prices must be integers, so a text "100" and a fraction 1.5 are refused, and the mark must
// be present although it may be empty. The id is not checked, just quoted in the message: a text
// id appears without quotation marks and a missing one as null.
TEST(GoodsRules, MalformedGoodsAreRefused)
{
    // The error follows "getMallFn err " in the log; the good's id is written as the log writes records.
    struct Case { Json sku; bool ok; const char* error; };
    const Case cases[] = {
        {good(1, 1, 1990, 2000, ""), true, ""},
        {Json{{"id", 2}, {"type", 1}, {"price", 100}, {"mark", ""}}, false, "origin_price of good 2 is not an integer"},
        {Json{{"id", 3}, {"type", 1}, {"price", "100"}, {"origin_price", 200}, {"mark", ""}}, false, "price of good 3 is not an integer"},
        {Json{{"id", 4}, {"type", 1}, {"price", 1.5}, {"origin_price", 200}, {"mark", ""}}, false, "price of good 4 is not an integer"},
        {Json{{"id", 5}, {"type", 1}, {"price", 100}, {"origin_price", 200}}, false, "mark of good 5 is missing"},
        {Json{{"id", "g-6"}, {"type", 1}, {"price", 100}, {"origin_price", 200}}, false, "mark of good g-6 is missing"},
        {Json{{"type", 1}, {"price", "100"}, {"origin_price", 200}, {"mark", ""}}, false, "price of good null is not an integer"},
        {Json::array(), false, "a good is not a record"},
    };
    for (const Case& c : cases) {
        goods::GoodCard card;
        // Fresh for each case, because a good that is accepted is expected to leave it empty.
        QString error;
        EXPECT_EQ(goods::readGood(c.sku, card, error), c.ok) << c.sku.dump();
        EXPECT_EQ(error.toStdString(), c.error) << c.sku.dump();
    }
}

class GoodsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StoreWorld::get().reset();
        world().answer(kUserInfoPath, boundUser());
    }
    void TearDown() override
    {
        // The page is destroyed while the scripted service and the recorded calls still exist;
        // events it left behind are delivered before the next test resets the service.
        page.reset();
        settle();
    }

    StoreWorld& world() { return StoreWorld::get(); }

    // Opens the page and returns once its own user record has arrived, which the real-name check
    // later reads. The goods may still be on their way, so callers wait for the cards. The waits
    // count requests since the last clearing, so a test that opens several pages must call
    // clearRequests() between them, or an old request would satisfy the wait.
    void open(const Json& mall, Json viewUser = boundUser())
    {
        world().answer(kMallPath, mall);
        user = std::make_shared<Json>(std::move(viewUser));
        page.reset(static_cast<GoodsPage*>(makeGoodsPage(calls.context(), user, nullptr)));
        page->resize(1200, 700);
        page->show();
        ASSERT_TRUE(world().server().waitForRequests(kMallPath, 1));
        ASSERT_TRUE(world().server().waitForRequests(kUserInfoPath, 1));
        ASSERT_TRUE(waitFor([&] { return !page->pageUser().empty(); }));
        settle();
    }

    // Records what the page passes on for payment; its context is handed to the page when it is
    // made.
    WindowCalls calls;
    UserPtr user;
    std::unique_ptr<GoodsPage> page;
};

// Types 1 and 3 go to the coin tab, 2 and 5 to the time tab, each in the order received. A price
// of 1 becomes ¥0.01, and 1990 loses its trailing zero. An empty mark gives no badge widget at
// all, not one of width 0.
TEST_F(GoodsPageTest, GoodsSplitByKindWithPricesAndBadges)
{
    open(Json{{"tips", "每日签到送金币"},
              {"sku_list", Json::array({good(11, 1, 1990, 2000, "推荐", "小额包"), good(12, 2, 9900, 12000, "超值套餐", "月卡"),
                                        good(13, 3, 1, 0, "", "体验包"), good(14, 5, 0, 0, "", "周卡")})}});
    ASSERT_TRUE(waitFor([&] { return page->coinCards().size() == 2 && page->timeCards().size() == 2; }));
    EXPECT_EQ(page->coinCards()[0]->priceButton()->accessibleName(), QStringLiteral("¥19.9"));
    EXPECT_EQ(page->coinCards()[1]->priceButton()->accessibleName(), QStringLiteral("¥0.01"));
    EXPECT_EQ(page->timeCards()[0]->accessibleName(), QStringLiteral("月卡"));
    EXPECT_EQ(page->timeCards()[1]->accessibleName(), QStringLiteral("周卡"));
    ASSERT_NE(page->coinCards()[0]->badge(), nullptr);
    EXPECT_EQ(page->coinCards()[0]->badge()->width(), 40);
    EXPECT_EQ(page->coinCards()[1]->badge(), nullptr);
    ASSERT_NE(page->timeCards()[0]->badge(), nullptr);
    EXPECT_EQ(page->timeCards()[0]->badge()->width(), 62);
    EXPECT_EQ(page->coinCards()[0]->size(), QSize(182, 186));
    EXPECT_EQ(page->timeCards()[0]->size(), QSize(250, 158));

    EXPECT_EQ(page->tips(), QStringLiteral("每日签到送金币"));
    EXPECT_TRUE(page->tipsLabel()->isVisible());
    EXPECT_FALSE(page->emptyLabel()->isVisible());
    tap(page->timeTab());
    EXPECT_EQ(page->tab(), QStringLiteral("2"));
    EXPECT_FALSE(page->tipsLabel()->isVisible());
    EXPECT_EQ(world().count(kMallPath), 1);  // switching tabs loads nothing
    EXPECT_EQ(page->coinTab()->accessibleName(), QStringLiteral("充值"));
    EXPECT_EQ(page->timeTab()->accessibleName(), QStringLiteral("时长卡"));
}

// Thousands of goods of each kind: each tab holds the bound, one log line per kind.
TEST_F(GoodsPageTest, ThousandsOfGoodsAreTakenUpToTheBoundOfEachKind)
{
    // Has to exist before the page opens, since the lines it looks for are written while the goods
    // are loaded.
    LogLines log;
    Json skus = Json::array();
    // Even numbers get type 1 and odd ones type 2, so 2500 fall to each kind; with 40 shown, 2460
    // are left out. The temporary name lives until the end of the statement, after good() has
    // copied it into the record.
    for (int i = 0; i < 5000; ++i) skus.push_back(good(i, 1 + (i % 2), 100, 200, "", ("包" + std::to_string(i)).c_str()));
    open(Json{{"sku_list", skus}});
    ASSERT_TRUE(waitFor([&] { return !page->coinCards().empty() && !page->timeCards().empty(); }));
    EXPECT_EQ(page->coinCards().size(), size_t(GoodsPage::kMaxGoodsPerKind));
    EXPECT_EQ(page->timeCards().size(), size_t(GoodsPage::kMaxGoodsPerKind));
    for (const char* cut : {"shop coin packs: 2500 received, the first 40 shown, 2460 left out",
                            "shop time cards: 2500 received, the first 40 shown, 2460 left out"})
        EXPECT_EQ(log.containing(QString::fromUtf8(cut)).size(), 1) << cut;
}

TEST_F(GoodsPageTest, TipsDefaultAndEmptyLists)
{
    struct Case { Json mall; };
    // An empty text, no text and a number in place of the text all lead to the default tips. A
    // sku_list that is not an array counts as no goods and must not break the page.
    const Case cases[] = {{Json{{"tips", ""}}}, {Json::object()}, {Json{{"tips", 5}, {"sku_list", "x"}}}};
    for (const Case& c : cases) {
        open(c.mall);
        EXPECT_EQ(page->tips(), goods::kDefaultTips) << c.mall.dump();
        EXPECT_EQ(page->tipsLabel()->text(), goods::kDefaultTips);
        EXPECT_TRUE(page->emptyLabel()->isVisible());
        EXPECT_EQ(page->emptyLabel()->text(), QStringLiteral("暂无套餐"));
        tap(page->timeTab());
        EXPECT_TRUE(page->emptyLabel()->isVisible());
        // Without this the next open() would take the requests of the previous page for its own
        // and go on too early.
        world().server().clearRequests();
    }
}

TEST_F(GoodsPageTest, AMalformedGoodStopsItsKind)
{
    open(Json{{"sku_list", Json::array({good(1, 1, 100, 200, ""), good(2, 2, 100, 200, ""), good(3, 2, 300, 400, "")})}});
    ASSERT_TRUE(waitFor([&] { return page->timeCards().size() == 2; }));

    // A coin pack without its original price: the packs before it stay, the time cards keep their list.
    Json bad = good(5, 1, 100, 200, "");
    bad.erase("origin_price");
    // Good 4 is shown, 5 is refused and 6 is not reached. The error also ends the step for the
    // time cards, so good 7 does not appear and the two cards of the first load remain.
    world().answer(kMallPath, Json{{"sku_list", Json::array({good(4, 3, 100, 200, ""), bad, good(6, 1, 1, 2, ""),
                                                             good(7, 2, 1, 2, "")})}});
    Json richer = boundUser();
    // A reload is triggered by a record with a higher balance than the last one, here 500 after 10
    // and further down 900 after 500.
    richer["coin"] = 500;
    page->setUser(std::make_shared<Json>(richer));
    ASSERT_TRUE(world().server().waitForRequests(kMallPath, 2));
    ASSERT_TRUE(waitFor([&] { return world().consoleHas(QStringLiteral("getMallFn err")); }));
    settle();
    ASSERT_EQ(page->coinCards().size(), 1u);
    EXPECT_EQ(page->timeCards().size(), 2u);

    // A malformed time card: the time cards before it are shown.
    world().console.clear();
    Json badTime = good(9, 2, 1, 2, "");
    badTime["price"] = "1";
    // This list holds no coin pack, so the coin tab becomes empty. Of the time cards, 8 is kept, 9
    // is refused for its text price and 10 is not reached, which leaves one.
    world().answer(kMallPath, Json{{"sku_list", Json::array({good(8, 2, 1, 2, ""), badTime, good(10, 2, 1, 2, "")})}});
    richer["coin"] = 900;
    page->setUser(std::make_shared<Json>(richer));
    ASSERT_TRUE(world().server().waitForRequests(kMallPath, 3));
    ASSERT_TRUE(waitFor([&] { return page->timeCards().size() == 1; }));
    EXPECT_TRUE(page->coinCards().empty());
    EXPECT_TRUE(world().consoleHas(QStringLiteral("getMallFn err")));
}

// Each record is compared with the one given just before it, so the order of the cases matters.
// More coins or more minutes for the same uid load the goods again. In "more minutes" the duration
// rises from 30 to 90 while the coins drop from 20 to 10, and the rise alone is enough.
TEST_F(GoodsPageTest, ATopUpReloadsTheGoodsOnce)
{
    open(Json{{"sku_list", Json::array({good(1, 1, 100, 200, "")})}});
    struct Case { const char* what; Json record; int loads; };
    Json more = boundUser();
    more["coin"] = 20;
    Json longer = boundUser();
    longer["duration"] = 90;
    Json other = boundUser(43);
    other["coin"] = 999;
    Json unknown = boundUser();
    unknown["coin"] = 999;
    unknown["duration"] = -1;
    const Case cases[] = {
        {"same record", boundUser(), 0},
        {"more coins", more, 1},
        {"same again", more, 0},
        {"more minutes", longer, 1},   // against the previous record (more coins, 30 minutes)
        {"another uid", other, 0},
        {"duration -1", unknown, 0},
    };
    // Starts at 1 for the load made when the page opened; with the two top-ups the service ends up
    // with three requests.
    int expected = 1;
    for (const Case& c : cases) {
        page->setUser(std::make_shared<Json>(c.record));
        expected += c.loads;
        settle();
        EXPECT_EQ(page->mallLoads(), expected) << c.what;
    }
    ASSERT_TRUE(world().server().waitForRequests(kMallPath, expected));
    settle();
    EXPECT_EQ(world().count(kMallPath), expected);
}

TEST_F(GoodsPageTest, ABuyHandsTheGoodOnOncePerPress)
{
    open(Json{{"sku_list", Json::array({good(21, 1, 600, 600, ""), good(22, 2, 3000, 3500, "")})}});
    ASSERT_TRUE(waitFor([&] { return page->coinCards().size() == 1; }));
    // Opening the page has already fetched the user record, so the fetch made by the purchase is
    // measured against this count.
    const int before = world().count(kUserInfoPath);
    tap(page->coinCards()[0]->priceButton());
    // If this press were not ignored, a second record would be fetched and the good would be
    // handed on twice.
    tap(page->coinCards()[0]->priceButton());  // while the first buy waits: ignored
    ASSERT_TRUE(waitFor([&] { return calls.recharges.size() == 1; }));
    settle();
    EXPECT_EQ(world().count(kUserInfoPath), before + 1);  // the fresh record
    EXPECT_EQ(calls.recharges[0]["id"], 21);
    EXPECT_TRUE(world().consoleHas(QStringLiteral("充值")));

    tap(page->timeTab());
    // On this tab the card itself is pressed, whereas a coin pack is bought through its price
    // button.
    tap(page->timeCards()[0]);
    ASSERT_TRUE(waitFor([&] { return calls.recharges.size() == 2; }));
    EXPECT_EQ(calls.recharges[1]["id"], 22);
    EXPECT_EQ(world().count(kCreateQrPath), 0);  // the payment popup asks, not the shop
}

// The warning depends on the record the page holds, not on the one fetched for the purchase: with
// 1 on the page and 0 in the fresh record there is none. Only the number 0 warns; a missing key or
// the text "0" does not.
TEST_F(GoodsPageTest, TheRealNameWarningFollowsThePagesRecord)
{
    struct Case { const char* what; Json pageRecord; Json fresh; bool warns; };
    Json noKey = boundUser();
    noKey.erase("is_real_name");
    Json textZero = boundUser();
    textZero["is_real_name"] = "0";
    const Case cases[] = {
        {"verified", boundUser(42, 1), boundUser(42, 1), false},
        {"not verified", boundUser(42, 0), boundUser(42, 0), true},
        {"no key", noKey, noKey, false},
        {"fresh record says 0, page says 1", boundUser(42, 1), boundUser(42, 0), false},
        {"a text 0", textZero, textZero, false},
    };
    for (const Case& c : cases) {
        calls.recharges.clear();
        world().answer(kUserInfoPath, c.pageRecord);
        open(Json{{"sku_list", Json::array({good(31, 1, 600, 600, "")})}}, c.pageRecord);
        ASSERT_TRUE(waitFor([&] { return page->coinCards().size() == 1; }));
        // Replaced after the page has loaded its own record, so the record fetched by the press
        // can differ from the page's.
        world().answer(kUserInfoPath, c.fresh);
        tap(page->coinCards()[0]->priceButton());
        // buying() ends in both outcomes, with the good handed on or with the warning open, so one
        // wait serves all cases.
        ASSERT_TRUE(waitFor([&] { return !page->buying(); })) << c.what;
        settle();
        auto* dialog = page->findChild<UnderAgeDialog*>();
        EXPECT_EQ(dialog != nullptr && dialog->isOpen(), c.warns) << c.what;
        EXPECT_EQ(calls.recharges.size(), c.warns ? 0u : 1u) << c.what;
        if (dialog) {
            EXPECT_EQ(dialog->text(), GoodsPage::kUnderAgeText);
            // Confirming closes the warning and hands the good on within the click, which is why
            // nothing is waited for before the two checks.
            tap(dialog->confirmButton());
            EXPECT_FALSE(dialog->isOpen());
            ASSERT_EQ(calls.recharges.size(), 1u) << c.what;
            EXPECT_EQ(calls.recharges[0]["id"], 31);
        }
        world().server().clearRequests();
    }
}

TEST_F(GoodsPageTest, CancellingTheWarningPaysNothing)
{
    world().answer(kUserInfoPath, boundUser(42, 0));
    open(Json{{"sku_list", Json::array({good(41, 1, 600, 600, "")})}}, boundUser(42, 0));
    ASSERT_TRUE(waitFor([&] { return page->coinCards().size() == 1; }));
    tap(page->coinCards()[0]->priceButton());
    ASSERT_TRUE(waitFor([&] { return page->findChild<UnderAgeDialog*>() != nullptr; }));
    auto* dialog = page->findChild<UnderAgeDialog*>();
    tap(dialog->cancelButton());
    EXPECT_FALSE(dialog->isOpen());
    // A payment wrongly started by the cancel button would be recorded here, before the list is
    // checked.
    settle();
    EXPECT_TRUE(calls.recharges.empty());
}

TEST_F(GoodsPageTest, WithoutWechatBindingNoPayment)
{
    Json unbound = boundUser();
    unbound.erase("wx_openid");
    // The fresh record must lack the binding too, because it is fetched at the press and the gate
    // comes after it.
    world().answer(kUserInfoPath, unbound);
    world().answer(kWxQrPath, Json::object());  // no code to show: the gate answers false at once
    open(Json{{"sku_list", Json::array({good(51, 1, 600, 600, "")})}}, unbound);
    ASSERT_TRUE(waitFor([&] { return page->coinCards().size() == 1; }));
    tap(page->coinCards()[0]->priceButton());
    ASSERT_TRUE(world().server().waitForRequests(kWxQrPath, 1));
    ASSERT_TRUE(waitFor([&] { return !page->buying(); }));
    settle();
    EXPECT_TRUE(calls.recharges.empty());
}

TEST_F(GoodsPageTest, AReplyAfterThePageIsGoneChangesNothing)
{
    // The delay leaves time to destroy the page between its request and the reply. open() is not
    // used here, since it waits until the page has its user record.
    world().answer(kMallPath, StoreWorld::delayed(Json{{"sku_list", Json::array()}}, 200));
    user = std::make_shared<Json>(boundUser());
    page.reset(static_cast<GoodsPage*>(makeGoodsPage(calls.context(), user, nullptr)));
    ASSERT_TRUE(world().server().waitForRequests(kMallPath, 1));
    page.reset();
    EXPECT_TRUE(world().waitForReplies(kMallPath, 1));  // handled without the page
}

} // namespace
