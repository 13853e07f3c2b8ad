// The account popup against a loopback service: header, cards and toggle, the
// history tables' texts, the paged requests (key order, search only by "搜索",
// a tab switch back to page 1), replies out of order, copy, and closing.
#include "goods_test_env.h"

#include "layout/home/components/store/account_page.h"
#include "layout/home/components/store/account_tables.h"
#include "layout/home/home_views.h"
#include "platform/timer/timer.h"
#include "support/log_lines.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace quma;
using namespace quma::test;

namespace {

// A complete order row. The state is a Json value so that a case can pass one of the wrong type,
// such as the string "2".
Json order(const std::string& id, Json state = 2, const char* time = "2026-12-01 10:00:00")
{
    return Json{{"sale_name", "月卡"}, {"id", id}, {"state", state}, {"pay_type", "微信"}, {"price", 1990},
                {"order_time", time}, {"sale_duration", "2026-12-31 10:00:00"}};
}
// Cost type 1 counts in coins, so this row shows "30 金币".
Json cost(const std::string& id) { return Json{{"id", id}, {"zone_name", "华东一区"}, {"cost_type", 1}, {"value", 30}}; }

// Rows are numbered on from the first, and the total is independent of how many there are:
// orders(10, 10, 25) is the second page of 25 orders, NO10 to NO19.
Json orders(int from, int n, int total)
{
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(order("NO" + std::to_string(from + i)));
    return Json{{"order_list", list}, {"total", total}};
}

// The texts a widget tree shows through its accessible names, in order.
QStringList names(QWidget* root)
{
    QStringList out;
    // isVisibleTo() asks whether a widget would show if root did, so the names can be read from a
    // table whose own page is hidden, while widgets hidden inside it are left out.
    for (QWidget* w : root->findChildren<QWidget*>())
        if (!w->accessibleName().isEmpty() && w->isVisibleTo(root)) out << w->accessibleName();
    return out;
}

TEST(AccountTables, OrderCells)
{
    struct Case { Json row; const char* state; const char* price; const char* time; };
    // The price 1990 is in hundredths and loses its trailing zero: 19.9. States outside 1 to 3 or
    // not a number give "-", as does a time on 1970-01-01, with or without its clock part. The
    // last row has fields missing or of the wrong type, and each falls back to "-" by itself.
    const Case cases[] = {
        {order("A", 1), "充值中", "19.9", "2026-12-01 10:00:00"},
        {order("A", 2), "充值完成", "19.9", "2026-12-01 10:00:00"},
        {order("A", 3), "支付失败", "19.9", "2026-12-01 10:00:00"},
        {order("A", 4), "-", "19.9", "2026-12-01 10:00:00"},
        {order("A", "2"), "-", "19.9", "2026-12-01 10:00:00"},
        {order("A", 2, "1970-01-01 08:00:00"), "充值完成", "19.9", "-"},
        {order("A", 2, "1970-01-01"), "充值完成", "19.9", "-"},
        {Json{{"id", "B"}, {"price", "12"}, {"order_time", 5}}, "-", "-", "-"},
    };
    for (const Case& c : cases) {
        const auto cells = accounttable::orderCells(c.row);
        EXPECT_EQ(cells.state, QString::fromUtf8(c.state)) << c.row.dump();
        EXPECT_EQ(cells.price, QString::fromUtf8(c.price)) << c.row.dump();
        EXPECT_EQ(cells.orderTime, QString::fromUtf8(c.time)) << c.row.dump();
    }
    // Compared as whole lists, so the order of the columns counts as well as their titles.
    EXPECT_EQ(columnLabels(headerColumn()),
              (QStringList{"商品名称", "订单号", "状态", "支付方式", "支付金额", "生效时间", "失效时间"}));
    EXPECT_EQ(columnLabels(costHColumn()),
              (QStringList{"使用订单编号", "使用区服", "开始时间", "注销/结束时间", "计费方式", "消费额度"}));
}

TEST(AccountTables, CostCells)
{
    struct Case { Json row; const char* zone; const char* value; const char* apply; };
    // Type 2 is in whole minutes: 25.7 is cut to 25, and 1e300, which no integer holds, becomes 0.
    // Type 1 is in coins and keeps its fraction, so 2.5 stays 2.5. A value that is not a number
    // counts as 0, while an empty or missing zone gives "-".
    const Case cases[] = {
        {Json{{"zone_name", "华东一区"}, {"cost_type", 1}, {"value", 30}, {"apply_time", "2026-12-01"}}, "华东一区", "30 金币", "2026-12-01"},
        {Json{{"zone_name", ""}, {"cost_type", 2}, {"value", 0}, {"apply_time", "1970-01-01 00:00:00"}}, "-", "0分钟", "-"},
        {Json{{"cost_type", 2}, {"value", 45}}, "-", "45分钟", "-"},
        {Json{{"cost_type", 2}, {"value", 25.7}}, "-", "25分钟", "-"},
        {Json{{"cost_type", 2}, {"value", 1e300}}, "-", "0分钟", "-"},
        {Json{{"cost_type", 1}, {"value", 2.5}}, "-", "2.5 金币", "-"},
        {Json{{"cost_type", 1}, {"value", "x"}}, "-", "0 金币", "-"},
    };
    for (const Case& c : cases) {
        const auto cells = accounttable::costCells(c.row);
        EXPECT_EQ(cells.zone, QString::fromUtf8(c.zone)) << c.row.dump();
        EXPECT_EQ(cells.value, QString::fromUtf8(c.value)) << c.row.dump();
        EXPECT_EQ(cells.applyTime, QString::fromUtf8(c.apply)) << c.row.dump();
    }
}

// Each test starts from the same scripted answers, may replace some before open(), and then works
// the page through its widgets. The service is shared by the tests and reset for each, so request
// counts start from zero.
class AccountPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StoreWorld::get().reset();
        world().answer(kUserInfoPath, Json{{"uid", 42}, {"coin", 1234567}, {"duration", 0}});
        // Three rows but a total of 25: the pager shows three pages although the first is not
        // full, which lets the tests turn pages.
        world().answer(kOrderPath, orders(0, 3, 25));
        world().answer(kCostPath, Json{{"cost_list", Json::array({cost("C1")})}, {"total", 1}});
        world().answer(kAccountPath, Json{{"card_list", Json::array({Json{{"name", "七天畅玩月卡会"}, {"left_duration", 120}, {"card_period_desc", "2026-12-31到期"}},
                                                                      Json{{"name", "周末畅玩时长"}, {"left_duration", 0}, {"card_period_desc", "永久"}}})},
                                          {"invalid_card_list", Json::array({Json{{"name", "旧卡"}, {"left_duration", 0}}})}});
    }
    void TearDown() override
    {
        // The page goes first, and the loop then runs once more so that what it left behind ends
        // before the next test resets the service.
        page.reset();
        settle();
    }
    StoreWorld& world() { return StoreWorld::get(); }

    // Shows the page and waits until the three requests it makes on opening are answered. Later
    // counts include these: the first page turn is order request 2.
    void open()
    {
        // The factory returns a more general pointer. The cast holds only as long as it really
        // makes a MyAccountPage.
        page.reset(static_cast<MyAccountPage*>(
            makeMyAccountPage(calls.context(), std::make_shared<Json>(Json{{"uid", 42}}), nullptr)));
        page->resize(1200, 700);
        page->show();
        ASSERT_TRUE(world().waitForReplies(kOrderPath, 1));
        ASSERT_TRUE(world().waitForReplies(kAccountPath, 1));
        ASSERT_TRUE(world().waitForReplies(kUserInfoPath, 1));
    }
    // The bodies in the order the requests arrived, so index 0 is the request made by open().
    std::vector<Json> sent(const QString& path) const
    {
        std::vector<Json> out;
        for (const auto& r : StoreWorld::get().server().requestsTo(path)) out.push_back(StoreWorld::sentBody(r));
        return out;
    }

    // Tests of delays move this clock on by hand. It is declared before the page, so it is
    // destroyed after it.
    VirtualTime clock;
    WindowCalls calls;
    std::unique_ptr<MyAccountPage> page;
};

TEST_F(AccountPageTest, HeaderAndCards)
{
    open();
    EXPECT_EQ(page->coinLabel()->text(), QStringLiteral("1,234,567"));
    EXPECT_EQ(page->remainLabel()->text(), QStringLiteral("剩余0分钟"));
    EXPECT_EQ(page->cardCountLabel()->text(), QStringLiteral("2张"));
    const auto cards = sent(kAccountPath);
    ASSERT_EQ(cards.size(), 1u);
    // Compared as text, so the order of the keys is checked and not only their values.
    EXPECT_EQ(cards[0].dump(),
              R"({"offset":0,"limit":1000,"order":"desc","sorts":"update_time","cond_list":[],"uid":42})");
    // The page holds the cards ready for display: the number 120 from the service has become a
    // text with its unit.
    EXPECT_EQ(page->validCards()[0]["left_duration"], "120分钟");
    EXPECT_EQ(page->validCards()[1]["left_duration"], "0分钟");

    // A name of 7 characters has its tooltip, one of 6 does not.
    const auto labels = page->validCardList()->findChildren<QLabel*>(QStringLiteral("name"));
    ASSERT_EQ(labels.size(), 2);
    EXPECT_TRUE(labels[0]->toolTip().contains(QStringLiteral("七天畅玩月卡会")));
    EXPECT_TRUE(labels[1]->toolTip().isEmpty());
    EXPECT_TRUE(page->validCardList()->isVisible());

    // The button names the list it leads to, not the one on show, so its name changes with each
    // tap.
    EXPECT_EQ(page->cardToggleButton()->accessibleName(), QStringLiteral("失效卡"));
    tap(page->cardToggleButton());
    EXPECT_EQ(page->cardToggle(), 1);
    EXPECT_EQ(page->cardToggleButton()->accessibleName(), QStringLiteral("返回"));
    EXPECT_TRUE(page->invalidCardList()->isVisible());
    EXPECT_FALSE(page->validCardList()->isVisible());
    EXPECT_TRUE(names(page->invalidCardList()).contains(QStringLiteral("旧卡")));
    tap(page->cardToggleButton());
    EXPECT_EQ(page->cardToggle(), 0);
    EXPECT_EQ(page->cardCountLabel()->text(), QStringLiteral("2张"));  // only valid cards count

    // The window's next record refreshes the header; the cards are not asked again.
    page->setUser(std::make_shared<Json>(Json{{"uid", 42}, {"coin", 5}, {"duration", 61}}));
    EXPECT_EQ(page->coinLabel()->text(), QStringLiteral("5"));
    EXPECT_EQ(page->remainLabel()->text(), QStringLiteral("剩余61分钟"));
    // Gives a wrongly sent request time to reach the service before the count is read.
    settle();
    EXPECT_EQ(world().count(kAccountPath), 1);
}

TEST_F(AccountPageTest, MissingCardListsShowTheirEmptyTexts)
{
    // The 7 is not a card object and must be passed over, hence a count of one. The list of
    // invalid cards is missing altogether and must act like an empty one.
    world().answer(kAccountPath, Json{{"card_list", Json::array({Json{{"name", "卡"}, {"left_duration", 5}}, 7})}});
    open();
    EXPECT_EQ(page->cardCountLabel()->text(), QStringLiteral("1张"));
    // Finds a label by its text whether visible or not, so a test can tell a label that is hidden
    // from one that does not exist.
    auto emptyText = [&](const QString& text) {
        for (QLabel* l : page->findChildren<QLabel*>())
            if (l->text() == text) return l;
        return static_cast<QLabel*>(nullptr);
    };
    ASSERT_NE(emptyText(QStringLiteral("暂无时长卡数据")), nullptr);
    // There is one valid card, so the empty text exists but stays hidden.
    EXPECT_FALSE(emptyText(QStringLiteral("暂无时长卡数据"))->isVisible());
    tap(page->cardToggleButton());
    ASSERT_NE(emptyText(QStringLiteral("暂无失效卡数据")), nullptr);
    EXPECT_TRUE(emptyText(QStringLiteral("暂无失效卡数据"))->isVisible());
}

TEST_F(AccountPageTest, HistoryRequestsSearchAndTabs)
{
    open();
    auto bodies = sent(kOrderPath);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].dump(), R"({"offset":0,"limit":10,"order":"desc","sorts":"update_time","cond_list":[],"uid":42})");
    EXPECT_EQ(page->orderRowCount(), 3);
    // 25 records at 10 a page make 3 pages.
    EXPECT_EQ(page->pager()->labelText(), QStringLiteral("共25条记录 第 1 / 3 页"));
    EXPECT_EQ(world().count(kCostPath), 0);  // the cost list only when its tab is chosen

    // Typing a search sends nothing; "搜索" sends it with the current page.
    tap(page->pager()->nextButton());
    ASSERT_TRUE(world().waitForReplies(kOrderPath, 2));
    QTest::keyClicks(page->searchField(), QStringLiteral("A1"));
    // Lets a request that typing might have caused go out, since the next line claims there was
    // none.
    settle();
    EXPECT_EQ(world().count(kOrderPath), 2);
    tap(page->searchButton());
    ASSERT_TRUE(world().waitForReplies(kOrderPath, 3));
    bodies = sent(kOrderPath);
    // Page 2 starts at offset 10. The search after it keeps that offset and only adds its
    // condition, so it does not go back to page 1.
    EXPECT_EQ(bodies[1]["offset"], 10);
    EXPECT_EQ(bodies[1]["cond_list"], Json::array());
    EXPECT_EQ(bodies[2]["offset"], 10);
    EXPECT_EQ(bodies[2]["cond_list"], Json::array({"detail_key__contains:A1"}));

    // A tab switch goes back to page 1 without the search.
    tap(page->costTab());
    ASSERT_TRUE(world().waitForReplies(kCostPath, 1));
    const auto costs = sent(kCostPath);
    EXPECT_EQ(costs[0].dump(), R"({"offset":0,"limit":10,"order":"desc","sorts":"update_time","cond_list":[],"uid":42})");
    // The switch clears the field itself, not only the condition in the request.
    EXPECT_TRUE(page->searchField()->text().isEmpty());
    EXPECT_EQ(page->pager()->fieldText(), QStringLiteral("1"));
    EXPECT_EQ(page->pager()->labelText(), QStringLiteral("共1条记录 第 1 / 1 页"));
    EXPECT_EQ(page->costRowCount(), 1);
    EXPECT_TRUE(names(page->costTable()).contains(QStringLiteral("30 金币")));

    // Tapping the selected tab does the same again.
    tap(page->costTab());
    ASSERT_TRUE(world().waitForReplies(kCostPath, 2));
    EXPECT_EQ(world().count(kCostPath), 2);
}

// Two delays run one after the other: 500 ms after the last key the page number is taken, and 1000
// ms after that the list is requested. The clock stops 1 ms short of the second to show that
// nothing is sent early.
TEST_F(AccountPageTest, ATypedPageReloadsOnceAfterBothDelays)
{
    open();
    // Emptied so that the typed 2 is the whole number and does not join the digit already there.
    page->pager()->pageField()->clear();
    QTest::keyClicks(page->pager()->pageField(), QStringLiteral("2"));
    clock.advance(500);
    // The label follows the typed page at once, before its rows have been asked for.
    EXPECT_EQ(page->pager()->labelText(), QStringLiteral("共25条记录 第 2 / 3 页"));
    clock.advance(999);
    settle();
    EXPECT_EQ(world().count(kOrderPath), 1);
    clock.advance(1);
    ASSERT_TRUE(world().waitForReplies(kOrderPath, 2));
    EXPECT_EQ(sent(kOrderPath)[1]["offset"], 10);
}

TEST_F(AccountPageTest, OnlyTheLatestRequestsReplyIsTaken)
{
    open();
    // Page 2 answers late, page 3 at once: the late page-2 reply must not replace page 3.
    world().enqueue(kOrderPath, StoreWorld::delayed(orders(10, 10, 25), 300));
    // Queued answers are used in order, so the delayed one goes to page 2 and this one to page 3.
    world().enqueue(kOrderPath, StoreWorld::ok(orders(20, 5, 25)));
    tap(page->pager()->nextButton());
    // Waits for the request, not its reply: the next tap must come while page 2 is still
    // unanswered.
    ASSERT_TRUE(world().server().waitForRequests(kOrderPath, 2));
    tap(page->pager()->nextButton());
    // The opening reply and both page replies. Only when the late one is in can the checks below
    // show that it was ignored.
    ASSERT_TRUE(world().waitForReplies(kOrderPath, 3));
    EXPECT_EQ(page->orderRowCount(), 5);
    // Page 3 holds orders 21 to 25, counted from NO0, so its first row is NO20. The late reply
    // would have put NO10 there.
    EXPECT_EQ(page->orderList()[0]["id"], "NO20");
    EXPECT_EQ(page->pager()->labelText(), QStringLiteral("共25条记录 第 3 / 3 页"));

    // A slow order reply, then a switch to the costs: the order reply neither fills rows nor sets the total.
    world().enqueue(kOrderPath, StoreWorld::delayed(orders(0, 10, 99), 300));
    // The totals differ, 99 for the late order reply and 2 for the costs, so the pager label shows
    // which one was taken.
    world().answer(kCostPath, Json{{"cost_list", Json::array({cost("C1"), cost("C2")})}, {"total", 2}});
    tap(page->searchButton());
    ASSERT_TRUE(world().server().waitForRequests(kOrderPath, 4));
    tap(page->costTab());
    ASSERT_TRUE(world().waitForReplies(kCostPath, 1));
    // The costs are already shown when this late reply arrives, which is the moment under test.
    ASSERT_TRUE(world().waitForReplies(kOrderPath, 4));
    EXPECT_EQ(page->pager()->labelText(), QStringLiteral("共2条记录 第 1 / 1 页"));
    EXPECT_EQ(page->orderList()[0]["id"], "NO20");  // the order table kept the page it had
}

TEST_F(AccountPageTest, FailedRepliesEmptyTheTable)
{
    open();
    // The HTTP status is 200 and the body has a list, but a nonzero code inside makes it a
    // failure: the list is not used and the message is shown as a toast.
    world().answer(kOrderPath, ScriptedResponse::json(200, R"({"ret":{"code":77,"msg":"查询失败"},"body":{"order_list":[1]}})"));
    tap(page->pager()->nextButton());
    ASSERT_TRUE(world().waitForReplies(kOrderPath, 2));
    EXPECT_EQ(page->orderRowCount(), 0);
    // The total is cleared along with the rows, so the 25 of the first load does not stay in the
    // pager.
    EXPECT_EQ(page->pager()->total(), 0);
    EXPECT_EQ(page->emptyHistoryLabel()->text(), QStringLiteral("暂无订单数据"));
    EXPECT_TRUE(page->emptyHistoryLabel()->isVisible());
    EXPECT_TRUE(world().toasts.contains(QStringLiteral("查询失败")));
}

TEST_F(AccountPageTest, CopyPutsTheWholeNumberOnTheClipboard)
{
    const std::string longId = "QM2026121612345678901234";
    // Set before open(), so the first load brings this one row and the first copy icon found
    // belongs to it.
    world().answer(kOrderPath, Json{{"order_list", Json::array({order(longId)})}, {"total", 1}});
    open();
    auto* icon = page->orderTable()->findChild<QAbstractButton*>(QStringLiteral("copy"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->accessibleName(), QStringLiteral("复制"));
    tap(icon);
    // Compared with the id that was sent, all 24 characters, so a shortened cell text would fail
    // here.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), toQ(longId));
    EXPECT_TRUE(world().toasts.contains(QStringLiteral("复制成功")));
    EXPECT_TRUE(names(page->orderTable()).contains(QStringLiteral("充值完成")));
}

TEST_F(AccountPageTest, ServiceTextsAreShownAsPlainText)
{
    Json row = order("NO1");
    row["sale_name"] = "<b>加粗的商品名称</b>";
    world().answer(kOrderPath, Json{{"order_list", Json::array({row})}, {"total", 1}});
    open();
    QWidget* cell = nullptr;
    for (QWidget* w : page->orderTable()->findChildren<QWidget*>())
        if (w->accessibleName() == QStringLiteral("<b>加粗的商品名称</b>")) cell = w;
    ASSERT_NE(cell, nullptr);
    // Qt renders a tooltip that looks like markup as rich text, so the name must be escaped there.
    // The accessible name is plain text and keeps the tags as sent, which is how the cell was
    // found above.
    EXPECT_TRUE(cell->toolTip().contains(QStringLiteral("&lt;b&gt;加粗的商品名称&lt;/b&gt;")));
}

TEST_F(AccountPageTest, EveryHeaderLabelFitsItsColumn)
{
    world().answer(kOrderPath, orders(1, 1, 1));
    open();
    struct Table { QWidget* table; QStringList labels; };
    // The labels come from the same column definitions that the tables are checked against, so a
    // new or renamed column is covered without a change here.
    for (const Table& t : {Table{page->orderTable(), columnLabels(headerColumn())},
                           Table{page->costTable(), columnLabels(costHColumn())}}) {
        for (const QString& label : t.labels) {
            QWidget* cell = nullptr;
            for (QWidget* w : t.table->findChildren<QWidget*>())
                if (w->accessibleName() == label) cell = w;
            ASSERT_NE(cell, nullptr) << label.toStdString();
            // Measured with the cell's own font, so a change of font size counts as much as a
            // change of column width.
            EXPECT_LE(QFontMetrics(cell->font()).horizontalAdvance(label), cell->width())
                << label.toStdString() << " in " << cell->width() << " px";
            // Keeps a label from being made to fit by shrinking it. pixelSize() is -1 for a font
            // sized in points, so the size must also be set in pixels.
            EXPECT_GE(cell->font().pixelSize(), 11) << label.toStdString();
        }
    }
}

// Two things are outstanding when the page closes: a reply on its way and a reload that waits for
// its delay. Neither may have an effect afterwards.
TEST_F(AccountPageTest, ClosingDropsTheReloadAndLateReplies)
{
    open();
    world().enqueue(kOrderPath, StoreWorld::delayed(orders(10, 10, 25), 200));
    tap(page->pager()->nextButton());
    ASSERT_TRUE(world().server().waitForRequests(kOrderPath, 2));
    QTest::keyClicks(page->pager()->pageField(), QStringLiteral("3"));
    // Takes the typed page number and starts the reload delay, but does not reach its end.
    clock.advance(500);
    EXPECT_TRUE(page->pager()->reloadPending());
    tap(page->closeButton());
    // Closing only reports to the window. The test still owns the page, so it can look at it and
    // the late reply meets a living object.
    EXPECT_EQ(calls.closes, 1);
    EXPECT_FALSE(page->pager()->reloadPending());
    ASSERT_TRUE(world().waitForReplies(kOrderPath, 2));
    // The three rows of the first load. The late reply carried ten.
    EXPECT_EQ(page->orderRowCount(), 3);
    // Far past the 1000 ms the reload would have waited, so a timer that was still running would
    // have sent a third request.
    clock.advance(5000);
    settle();
    EXPECT_EQ(world().count(kOrderPath), 2);
}

} // namespace

// Replies far longer than what was asked for: the tables take one page, the card
// strip the cards asked for, and one log line names each cut.
TEST_F(AccountPageTest, OversizedListsAreTakenUpToWhatTheRequestAskedFor)
{
    // Created before the page opens, since the cuts are logged while the replies are taken in.
    LogLines log;
    Json costs = Json::array();
    for (int i = 0; i < 10000; ++i) costs.push_back(cost("C" + std::to_string(i)));
    Json cards = Json::array();
    // 500 cards more than the request's limit of 1000.
    for (int i = 0; i < MyAccountPage::kCardLimit + 500; ++i) cards.push_back(Json{{"name", "卡"}, {"left_duration", i}});
    world().answer(kOrderPath, orders(0, 10000, 10000));
    world().answer(kCostPath, Json{{"cost_list", costs}, {"total", 10000}});
    world().answer(kAccountPath, Json{{"card_list", cards}});
    open();
    tap(page->costTab());
    ASSERT_TRUE(world().waitForReplies(kCostPath, 1));

    struct Case { const char* list; int held; int bound; const char* cut; };
    // The figures in each line must add up: 10 shown and 9990 left out of 10000, or 1000 and 500
    // out of 1500.
    const Case cases[] = {
        {"orders", page->orderRowCount(), kPageSize, "account orders: 10000 received, the first 10 shown, 9990 left out"},
        {"costs", page->costRowCount(), kPageSize, "account costs: 10000 received, the first 10 shown, 9990 left out"},
        {"cards", int(page->validCards().size()), MyAccountPage::kCardLimit,
         "account cards: 1500 received, the first 1000 shown, 500 left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(c.held, c.bound);
        // Exactly one line for each cut, not one for each row left out.
        EXPECT_EQ(log.containing(QString::fromUtf8(c.cut)).size(), 1);
    }
    const QStringList shown = names(page->orderTable());
    // The first ten rows are NO0 to NO9, so NO10 is the first that must be missing.
    EXPECT_TRUE(shown.contains(QStringLiteral("NO9")));
    EXPECT_FALSE(shown.contains(QStringLiteral("NO10")));
    // The cut applies to the rows only. The total stands as the service gave it, and 10000 records
    // at 10 a page make 1000 pages.
    EXPECT_EQ(page->pager()->labelText(), QStringLiteral("共10000条记录 第 1 / 1000 页"));
}
