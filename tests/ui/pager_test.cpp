// The paged-list request body and the pager row: page bounds, the label, the
// buttons, and typed pages through the 500 ms debounce and the one-second reload
// timer, in virtual time.
#include "layout/home/components/store/pager.h"
#include "platform/timer/timer.h"
#include "utils/global_notify.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace quma;

namespace {

TEST(PageQuery, KeysInOrderAndSearchCondition)
{
    // The offset counts the records before the page, ten to a page: page 3 gives (3 - 1) * 10 = 20
    // and page 1 gives 0. Comparing the dumped text makes the key order part of the check.
    const Json plain = pageQueryFor(3);
    EXPECT_EQ(plain.dump(),
              R"({"offset":20,"limit":10,"order":"desc","sorts":"update_time","cond_list":[]})");
    const Json searched = pageQueryFor(1, QStringLiteral("A1"));
    EXPECT_EQ(searched.dump(),
              R"({"offset":0,"limit":10,"order":"desc","sorts":"update_time","cond_list":["detail_key__contains:A1"]})");
    // This form takes the offset and the limit directly, for callers that do not load by pages of
    // ten.
    EXPECT_EQ(pageQuery(0, 1000).dump(),
              R"({"offset":0,"limit":1000,"order":"desc","sorts":"update_time","cond_list":[]})");
}

TEST(PageRules, CountsAndLabels)
{
    struct Case { qint64 total; qint64 count; const char* label; };
    // The count rounds up and never falls below one: 11 records need 2 pages, 30 fill exactly 3,
    // and 0 still show as page 1 of 1.
    const Case cases[] = {
        {0, 1, "共0条记录 第 1 / 1 页"},
        {11, 2, "共11条记录 第 1 / 2 页"},
        {25, 3, "共25条记录 第 1 / 3 页"},
        {30, 3, "共30条记录 第 1 / 3 页"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paging::pageCount(c.total), c.count) << c.total;
        EXPECT_EQ(paging::label(c.total, QStringLiteral("1")), QString::fromUtf8(c.label)) << c.total;
    }
}

TEST(PageRules, TotalsFromReplies)
{
    // Whole numbers count whether they come as integer, digit text or 25.0. Negative, fractional
    // and non-numeric totals, a missing key and a reply that is no object all give 0.
    EXPECT_EQ(paging::totalOf(Json{{"total", 25}}), 25);
    EXPECT_EQ(paging::totalOf(Json::object()), 0);
    EXPECT_EQ(paging::totalOf(Json{{"total", "25"}}), 25);
    EXPECT_EQ(paging::totalOf(Json{{"total", 25.0}}), 25);
    EXPECT_EQ(paging::totalOf(Json{{"total", "abc"}}), 0);
    // This number is one more than the largest qint64, so it must give 0 and not wrap round to a
    // negative total.
    EXPECT_EQ(paging::totalOf(Json::parse(R"({"total": 9223372036854775808})")), 0);
    EXPECT_EQ(paging::totalOf(Json{{"total", -4}}), 0);
    EXPECT_EQ(paging::totalOf(Json{{"total", 2.5}}), 0);
    EXPECT_EQ(paging::totalOf(Json::array()), 0);
}

class PagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pager = std::make_unique<Pager>();
        pager->resize(500, 32);
        pager->show();
        QObject::connect(pager.get(), &Pager::reloadRequested, [this] { ++reloads; });
    }

    // Types text as keystrokes into the emptied field, then lets the debounce and reload run.
    void type(const QString& text)
    {
        // The field already holds the current page, so without clearing it a typed "4" would join
        // the old digits.
        pager->pageField()->clear();
        QTest::keyClicks(pager->pageField(), text);
    }

    // Declared before the pager, so it is built first and destroyed last, and the pager's timers
    // have their clock for as long as the pager lives.
    VirtualTime clock;
    std::unique_ptr<Pager> pager;
    int reloads = 0;
};

TEST_F(PagerTest, ButtonsStayWithinThePagesAndReloadOnEveryPress)
{
    // Each character of pages is the page after the press at the same place, so a case must stay
    // below page 10. With 25 records, "uuuud" goes 2, 3, 3, 3, 2.
    struct Case { qint64 total; const char* presses; const char* pages; };
    // u = "下一页", d = "上一页"; pages after each press.
    const Case cases[] = {
        {0, "uud", "111"},
        {11, "uuudd", "22211"},
        {25, "uuuud", "23332"},
        {30, "uuud", "2332"},
    };
    for (const Case& c : cases) {
        // All cases share one pager, so each starts again from page 1 before its own total is set,
        // and the counter is cleared last.
        pager->reset();
        pager->setTotal(c.total);
        reloads = 0;
        QString seen;
        for (const char* p = c.presses; *p; ++p) {
            QTest::mouseClick(*p == 'u' ? pager->nextButton() : pager->previousButton(), Qt::LeftButton);
            seen += pager->pageText();
            EXPECT_EQ(pager->fieldText(), pager->pageText());
        }
        EXPECT_EQ(seen, QString::fromLatin1(c.pages)) << c.total;
        // Presses at either end count too: with 0 records three presses leave page 1 showing and
        // still ask for three reloads. No clock is advanced, so buttons reload at once.
        EXPECT_EQ(reloads, int(qstrlen(c.presses))) << c.total;
    }
    pager->reset();
    pager->setTotal(25);
    // "up" raises the page number, and the third call stops at the last page: 2, 3, 3.
    for (int i = 0; i < 3; ++i) pager->changPage(QStringLiteral("up"));
    EXPECT_EQ(pager->labelText(), QStringLiteral("共25条记录 第 3 / 3 页"));
}

TEST_F(PagerTest, TypedPagesThroughDebounceAndReloadTimer)
{
    struct Case {
        qint64 total;
        QString typed;
        QString field;    // after the debounce
        QString page;     // the page the label and the next load use
        int reloads;      // after the reload timer
    };
    const QString longDigits(25, QLatin1Char('7'));
    // Field and page can differ: after "0" or "a" the field shows 1 while page 2 stays in use, and
    // only "0" reloads. "03" keeps its leading zero in both. "1b2" reads as 12, which 25 records
    // cut to page 3.
    const Case cases[] = {
        {25, QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), 1},   // page kept and reloaded
        {40, QStringLiteral("03"), QStringLiteral("03"), QStringLiteral("03"), 1},
        {25, QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("2"), 0},
        {0, QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("1"), 1},
        {30, QStringLiteral("3"), QStringLiteral("3"), QStringLiteral("3"), 1},
        {80, QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("5"), 1},
        {25, longDigits, QStringLiteral("3"), QStringLiteral("3"), 1},             // beyond the last page
        {25, QStringLiteral("1b2"), QStringLiteral("3"), QStringLiteral("3"), 1},
        {200, QStringLiteral("1b2"), QStringLiteral("12"), QStringLiteral("12"), 1},  // only the digits count
    };
    for (const Case& c : cases) {
        pager->reset();
        pager->setTotal(c.total);
        // Starting on page 2 lets a row tell a page that was kept from one that was set to 1. The
        // reload counter is cleared after this step, so only typing is counted.
        if (c.total > 10) pager->changPage(QStringLiteral("up"));  // start on page 2 where there is one
        const QString before = pager->pageText();
        reloads = 0;
        type(c.typed);
        // Stopping one millisecond short, then adding it, pins the debounce to exactly 500 ms.
        clock.advance(499);
        EXPECT_EQ(pager->pageText(), before) << c.typed.toStdString();
        clock.advance(1);
        EXPECT_EQ(pager->fieldText(), c.field) << c.typed.toStdString();
        EXPECT_EQ(pager->pageText(), c.page) << c.typed.toStdString();
        EXPECT_EQ(pager->labelText(), paging::label(c.total, c.page));
        // The second starts when the debounced text is read, so a reload comes 1500 ms after the
        // typing.
        clock.advance(999);
        EXPECT_EQ(reloads, 0) << c.typed.toStdString();
        clock.advance(1);
        EXPECT_EQ(reloads, c.reloads) << c.typed.toStdString();
        EXPECT_EQ(pager->page(), paging::pageNumber(c.page));
    }
}

TEST_F(PagerTest, KeystrokesRestartTheReloadSoTypingLoadsOnce)
{
    pager->setTotal(200);
    QTest::keyClicks(pager->pageField(), QStringLiteral("1"));  // field "11"
    clock.advance(300);
    QTest::keyClicks(pager->pageField(), QStringLiteral("2"));  // field "112"
    // Each keystroke is read 500 ms after it was made, with the text of that moment. The later key
    // does not cancel the earlier read, so the page becomes 11 although the field already shows
    // 112.
    clock.advance(200);                                          // first keystroke read: "11"
    EXPECT_EQ(pager->pageText(), QStringLiteral("11"));
    clock.advance(300);                                          // second read: "112" beyond 20 pages
    EXPECT_EQ(pager->pageText(), QStringLiteral("20"));
    EXPECT_EQ(pager->fieldText(), QStringLiteral("20"));
    // The read at 800 ms restarted the timer begun at 500 ms, so the single reload falls at 1800
    // ms instead of 1500.
    clock.advance(999);
    EXPECT_EQ(reloads, 0);
    clock.advance(1);
    EXPECT_EQ(reloads, 1);
    clock.advance(5000);
    EXPECT_EQ(reloads, 1);
}

TEST_F(PagerTest, ResetAndCancelDropThePendingReload)
{
    pager->setTotal(50);
    type(QStringLiteral("4"));
    // This is just enough for the debounce to read the page and start the reload timer; the reload
    // itself is still a second away.
    clock.advance(500);
    EXPECT_TRUE(pager->reloadPending());
    pager->reset();
    EXPECT_FALSE(pager->reloadPending());
    EXPECT_EQ(pager->pageText(), QStringLiteral("1"));
    EXPECT_EQ(pager->fieldText(), QStringLiteral("1"));
    // Well past the second that was left, so a timer that reset() failed to stop would show up
    // here.
    clock.advance(2000);
    EXPECT_EQ(reloads, 0);

    type(QStringLiteral("2"));
    clock.advance(500);
    pager->cancelReload();
    clock.advance(2000);
    EXPECT_EQ(reloads, 0);
}

TEST_F(PagerTest, AKeystrokeReadAfterThePagerIsGoneDoesNothing)
{
    pager->setTotal(50);
    type(QStringLiteral("3"));
    // This resets the smart pointer and destroys the widget; it is not the pager's own reset().
    // The debounce is still pending on the clock and must not reach the dead pager.
    pager.reset();
    clock.advance(2000);
    EXPECT_EQ(reloads, 0);
}

TEST_F(PagerTest, ControlsCarryTheirNames)
{
    EXPECT_EQ(pager->previousButton()->accessibleName(), QStringLiteral("上一页"));
    EXPECT_EQ(pager->nextButton()->accessibleName(), QStringLiteral("下一页"));
    EXPECT_EQ(pager->pageField()->accessibleName(), QStringLiteral("页码"));
    EXPECT_EQ(pager->pageField()->placeholderText(), QStringLiteral("页码"));
    EXPECT_EQ(pager->labelText(), QStringLiteral("共0条记录 第 1 / 1 页"));
}

} // namespace
