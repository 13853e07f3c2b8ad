// The invite records: the paged request (sent without a uid), the header and
// "暂无数据", the rows, the pager with totals 0 and 11, typed pages in virtual
// time, and that only the reply to the latest request is taken.
#include "invite_world.h"

#include "layout/home/components/activity/invitelist_page.h"
#include "layout/home/home_views.h"
#include "platform/timer/timer.h"
#include "support/log_lines.h"
#include "support/shown_literally.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace quma;
using namespace quma::test;

namespace {

// Record i has the name number i + 1 and the day 10 + i, and the prize is a number for even i and
// a text for odd i. So i = 0 gives 2024-04-10, 好友1 and 30; i = 1 gives 2024-04-11, 好友2 and "30金币".
// From i = 21 on the day is no real date (2024-04-31), so these times serve as texts alone.
Json records(int from, int count)
{
    Json list = Json::array();
    for (int i = from; i < from + count; ++i)
        list.push_back({{"invitee_register_time", "2024-04-" + std::to_string(10 + i) + " 09:00:00"},
                        {"invitee_name", "好友" + std::to_string(i + 1)},
                        {"invitee_prize", i % 2 == 0 ? Json(30) : Json("30金币")}});
    return list;
}

// Pages of a list of `total` records; the page at `slowOffset` answers late.
ScriptedResponse pageOf(const RecordedRequest& r, int total, int slowOffset = -1)
{
    // The requested offset decides what is answered, so one handler serves all pages of a test.
    const Json body = ActivityWorld::body(r);
    const int offset = body.value("offset", 0);
    // The clamp gives the size of the page: with a total of 11, offset 0 gives 10 records and
    // offset 10 gives 1. At offset 20 the difference is -9, and the max turns it into an empty
    // list.
    ScriptedResponse reply = ActivityWorld::ok(
        Json{{"invite_prize_record_list", records(offset, std::max(0, std::min(10, total - offset)))}, {"total", total}});
    // The default of -1 matches no page's offset, so nothing is delayed unless a test asks for it.
    if (offset == slowOffset) reply.delayMs = 300;
    return reply;
}

class InviteRecordsTest : public ActivityTest {
protected:
    // Returns without waiting for the first reply, so that a test can look at the page while it is
    // still blank. The others call waitForReplies() next.
    InvitelistPage* open()
    {
        // Going through the factory lets the cast check as well that it builds an InvitelistPage.
        auto* page = qobject_cast<InvitelistPage*>(makeInvitelistPage(calls.context(), nullptr, host.get()));
        EXPECT_NE(page, nullptr);
        page->setGeometry(host->rect());
        page->show();
        return page;
    }
    // n is the total since the page was opened, not the number of further replies; that is why the
    // tests count up 1, 2, 3. Replies that the page receives but does not use are counted too.
    bool waitForReplies(InvitelistPage* page, int n)
    {
        return waitFor([&] { return page->repliesReceived() >= n; });
    }
    // Offsets in the order the requests came in; -1 would mark a request without one.
    std::vector<int> offsets() const
    {
        std::vector<int> out;
        for (const RecordedRequest& r : ActivityWorld::get().server().requestsTo(kInviteRecordPath))
            out.push_back(ActivityWorld::body(r).value("offset", -1));
        return out;
    }
};

TEST_F(InviteRecordsTest, OpensOnPageOneWithThePagedRequestWithoutAUid)
{
    server().setResponse(kInviteRecordPath, ActivityWorld::ok(Json{{"invite_prize_record_list", Json::array()}, {"total", 0}}));
    InvitelistPage* page = open();
    EXPECT_TRUE(page->rowTexts().isEmpty());  // nothing before the first reply, not even the header
    EXPECT_EQ(page->pager()->fieldText(), "1");
    ASSERT_TRUE(waitForReplies(page, 1));
    const RecordedRequest sent = server().requestsTo(kInviteRecordPath).at(0);
    // The body is compared as one text, so a uid, another extra key or a changed key order would
    // fail here. The user is identified by the header checked next.
    EXPECT_EQ(sent.body, R"({"offset":0,"limit":10,"order":"desc","sorts":"update_time","cond_list":[]})");
    EXPECT_EQ(sent.header("Uid"), "7");
    EXPECT_EQ(page->rowTexts(), QStringList({"注册时间|被邀请人|邀请福利", "暂无数据"}));
    EXPECT_TRUE(page->emptyTextShown());
    // A total of 0 still counts as one page, so the label does not read 1 / 0.
    EXPECT_EQ(page->pager()->labelText(), "共0条记录 第 1 / 1 页");
}

TEST_F(InviteRecordsTest, RowsAndTheNextPageWithElevenRecords)
{
    server().setHandler(kInviteRecordPath, [](const RecordedRequest& r) { return pageOf(r, 11); });
    InvitelistPage* page = open();
    ASSERT_TRUE(waitForReplies(page, 1));
    const QStringList rows = page->rowTexts();
    // The header counts as a row: 1 + 10 records.
    ASSERT_EQ(rows.size(), 11);
    EXPECT_EQ(rows[1], "2024-04-10 09:00:00|好友1|30");  // a number shown as its text
    EXPECT_EQ(rows[2], "2024-04-11 09:00:00|好友2|30金币");
    EXPECT_EQ(page->pager()->labelText(), "共11条记录 第 1 / 2 页");

    tap(page->pager()->nextButton());
    ASSERT_TRUE(waitForReplies(page, 2));
    // The request for offset 10 gets the one record left of 11, i = 10: day 20, number 11, and an
    // even index, hence the prize as a number.
    EXPECT_EQ(page->rowTexts(), QStringList({"注册时间|被邀请人|邀请福利", "2024-04-20 09:00:00|好友11|30"}));
    EXPECT_EQ(page->pager()->labelText(), "共11条记录 第 2 / 2 页");
    tap(page->pager()->nextButton());  // stays on page 2 and reloads it
    ASSERT_TRUE(waitForReplies(page, 3));
    EXPECT_EQ(offsets(), (std::vector<int>{0, 10, 10}));
    EXPECT_EQ(page->pager()->labelText(), "共11条记录 第 2 / 2 页");
    tap(page->pager()->previousButton());
    ASSERT_TRUE(waitForReplies(page, 4));
    EXPECT_EQ(offsets().back(), 0);
    EXPECT_EQ(page->rowTexts().size(), 11);
}

// The panel is white in both skins: the pager's texts are drawn dark on it, also
// after the popup has been shown (the dark skin's own pager colours are light).
TEST_F(InviteRecordsTest, ThePagerRowIsDrawnReadableInsideThePanelBelowTheList)
{
    server().setHandler(kInviteRecordPath, [](const RecordedRequest& r) { return pageOf(r, 11); });
    for (const char* mode : {"DARK", "LIGHT"}) {
        SCOPED_TRACE(mode);
        // Set before the popup is opened, so that it is built in the skin under test.
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        InvitelistPage* page = open();
        ASSERT_TRUE(waitForReplies(page, 1));
        settle();
        QWidget* panel = page->panel();
        // One picture serves for all four parts. Their positions are mapped into the panel below,
        // which matches the picture's pixels as long as the device pixel ratio is 1.
        const QImage drawn = panel->grab().toImage();
        const QWidget* list = panel->findChild<QWidget*>(QStringLiteral("list"));
        ASSERT_NE(list, nullptr);
        Pager* pager = page->pager();
        // The casts give the four different widget classes the one element type that a braced list
        // needs.
        for (QWidget* part : {static_cast<QWidget*>(pager->findChild<QLabel*>()), static_cast<QWidget*>(pager->previousButton()),
                              static_cast<QWidget*>(pager->pageField()), static_cast<QWidget*>(pager->nextButton())}) {
            ASSERT_NE(part, nullptr);
            ASSERT_TRUE(part->isVisible());
            const QRect at(part->mapTo(panel, QPoint(0, 0)), part->size());
            EXPECT_TRUE(panel->rect().contains(at)) << at.y() << "+" << at.height() << " in a panel " << panel->height() << " high";
            // The list's geometry is in its parent's coordinates, so this comparison holds while
            // the list is a direct child of the panel.
            EXPECT_GT(at.top(), list->geometry().bottom()) << "below the list";
            // Counts pixels with a grey value below 96 of 255. Light text on white stays above
            // that, so it adds nothing, and asking for more than ten keeps a stray dark pixel from
            // passing as text.
            int dark = 0;
            for (int y = at.top(); y <= at.bottom(); ++y)
                for (int x = at.left(); x <= at.right(); ++x)
                    if (qGray(drawn.pixel(x, y)) < 96) ++dark;
            EXPECT_GT(dark, 10) << part->accessibleName().toStdString() << " has no dark text on the white panel";
        }
        delete page;
    }
}

// Invitee names are other users' texts: shown as written, in the columns of the
// header (180, 100, 100), without tooltips.
TEST_F(InviteRecordsTest, AnInviteesNameIsShownAsWrittenInTheColumns)
{
    // If a label took these names for rich text, the tags themselves would disappear from view;
    // the checks ask for them to be shown.
    for (const char* hostile : {"<img src='/dev/zero'>", "<b>x</b>"}) {
        SCOPED_TRACE(hostile);
        Json entry = Json::object();
        entry["invitee_register_time"] = "<i>2024</i>";
        entry["invitee_name"] = hostile;
        entry["invitee_prize"] = "<u>30</u>";
        const Json list = Json::array({entry});
        // The handler holds its own copy of the list, so it does not depend on a variable that
        // ends with this pass of the loop.
        server().setHandler(kInviteRecordPath, [list](const RecordedRequest&) {
            return ActivityWorld::ok(Json{{"invite_prize_record_list", list}, {"total", 1}});
        });
        InvitelistPage* page = open();
        ASSERT_TRUE(waitForReplies(page, 1));
        // Row 0 is the header, so value(1) is the record, its cells joined with "|".
        EXPECT_EQ(page->rowTexts().value(1).toStdString(), std::string("<i>2024</i>|") + hostile + "|<u>30</u>");
        EXPECT_TRUE(shownLiterally(page, QString::fromUtf8(hostile)));
        EXPECT_TRUE(shownLiterally(page, QStringLiteral("<u>30</u>")));
        // A Qt tooltip renders text that looks like markup, so a name placed in one would be
        // interpreted there even if its label showed it as written.
        for (QWidget* w : page->findChildren<QWidget*>()) EXPECT_TRUE(w->toolTip().isEmpty()) << w->metaObject()->className();

        QWidget* header = page->findChild<QWidget*>(QStringLiteral("header"));
        QWidget* record = page->findChild<QWidget*>(QStringLiteral("record"));
        ASSERT_NE(header, nullptr);
        ASSERT_NE(record, nullptr);
        for (QWidget* row : {header, record}) {
            // Header and record are measured separately, because equal cell widths are what keeps
            // the columns aligned. The cells add up to 380 of the row's 400.
            std::vector<int> widths;
            for (QLabel* cell : row->findChildren<QLabel*>()) widths.push_back(cell->width());
            EXPECT_EQ(widths, (std::vector<int>{180, 100, 100}));
            EXPECT_EQ(row->width(), 400);
        }
        // Without the variable nothing is written; the picture has no influence on the result.
        const QString folder = qEnvironmentVariable("QUMA_ACTIVITY_SHOTS");  // pictures for review
        if (!folder.isEmpty()) page->panel()->grab().save(QDir(folder).filePath(QStringLiteral("invite-records-markup.png")));
        delete page;
    }
}

TEST_F(InviteRecordsTest, OnlyTheLatestRequestsReplyIsTaken)
{
    // Page 2 answers late: its reply comes after page 1's, which was asked later.
    server().setHandler(kInviteRecordPath, [](const RecordedRequest& r) { return pageOf(r, 25, 10); });
    InvitelistPage* page = open();
    ASSERT_TRUE(waitForReplies(page, 1));
    // The two taps follow each other without a wait, so both requests are under way at once and
    // the delayed page 2 is overtaken.
    tap(page->pager()->nextButton());
    tap(page->pager()->previousButton());
    // The third reply is the late one for page 2. Checking earlier would pass even if that reply
    // were wrongly taken afterwards.
    ASSERT_TRUE(waitForReplies(page, 3));
    EXPECT_EQ(offsets(), (std::vector<int>{0, 10, 0}));
    EXPECT_EQ(page->pager()->labelText(), "共25条记录 第 1 / 3 页");
    const QStringList rows = page->rowTexts();
    ASSERT_EQ(rows.size(), 11);
    // The separator is part of the searched text: without it the first row of page 2, 好友11, would
    // match too.
    EXPECT_TRUE(rows[1].contains("好友1|")) << rows[1].toStdString();
}

TEST_F(InviteRecordsTest, AFailedRequestShowsNoRecordsAndATotalOfZero)
{
    server().setHandler(kInviteRecordPath, [](const RecordedRequest& r) { return pageOf(r, 11); });
    InvitelistPage* page = open();
    ASSERT_TRUE(waitForReplies(page, 1));
    tap(page->pager()->nextButton());
    ASSERT_TRUE(waitForReplies(page, 2));
    // Changed after page 2 is showing, so the failure meets a page that already has rows and a
    // total to lose.
    server().setHandler(kInviteRecordPath, [](const RecordedRequest&) { return ScriptedResponse::json(500, "{}"); });
    tap(page->pager()->nextButton());
    ASSERT_TRUE(waitForReplies(page, 3));
    EXPECT_EQ(page->rowTexts(), QStringList({"注册时间|被邀请人|邀请福利", "暂无数据"}));
    // The failure sets the total to 0, and with it the page count to 1, but leaves the current
    // page number at 2.
    EXPECT_EQ(page->pager()->labelText(), "共0条记录 第 2 / 1 页");
    EXPECT_TRUE(world().toastTexts().contains("网络异常"));
}

TEST_F(InviteRecordsTest, ATypedPageReloadsOnceAfterTheDelaysAndClosingCancelsIt)
{
    server().setHandler(kInviteRecordPath, [](const RecordedRequest& r) { return pageOf(r, 40); });
    InvitelistPage* page = open();
    ASSERT_TRUE(waitForReplies(page, 1));
    {
        // From here to the end of the block the delays run by advance(), so both sides of each
        // limit can be checked to the millisecond.
        VirtualTime clock;
        // Removes the "1" so that the field holds exactly "03". The label repeats it as typed,
        // while the request uses its value: (3 - 1) * 10 = offset 20.
        QTest::keyClick(page->pager()->pageField(), Qt::Key_Backspace);
        QTest::keyClicks(page->pager()->pageField(), QStringLiteral("03"));
        clock.advance(499);
        EXPECT_EQ(page->pager()->labelText(), "共40条记录 第 1 / 4 页");
        clock.advance(1);  // the debounced keystrokes are read
        EXPECT_EQ(page->pager()->labelText(), "共40条记录 第 03 / 4 页");
        clock.advance(999);
        // The 1 is the opening load. The new page number is already in the label, but its records
        // are not asked for until the second delay ends.
        EXPECT_EQ(server().requestCount(kInviteRecordPath), 1);
        clock.advance(1);  // one second after the last accepted keystroke
        ASSERT_TRUE(waitForReplies(page, 2));
        EXPECT_EQ(offsets(), (std::vector<int>{0, 20}));

        // Typed again, then closed before the reload: nothing more is asked.
        QTest::keyClicks(page->pager()->pageField(), QStringLiteral("1"));
        // 600 ms is past the 500 ms in which keystrokes are gathered, but short of the further
        // second, so the reload is due and not yet sent.
        clock.advance(600);
        EXPECT_TRUE(page->pager()->reloadPending());
        tap(page->closeButton());
        // This popup reports its closing through a call of its own, separate from the one the
        // invite popup uses.
        EXPECT_EQ(calls.inviteCloses, 1);
        EXPECT_EQ(calls.closes, 0);
        // Well beyond what was left of the delay, so a reload that survived the closing would have
        // fired by now.
        clock.advance(2000);
        settle();
        EXPECT_EQ(server().requestCount(kInviteRecordPath), 2);
    }
}

TEST_F(InviteRecordsTest, RepliesAfterClosingChangeNothingAndTheCloseIconIsNamed)
{
    ScriptedResponse slow = ActivityWorld::ok(Json{{"invite_prize_record_list", records(0, 3)}, {"total", 3}});
    // The delay leaves time to delete the page between the arrival of the request and its reply.
    slow.delayMs = 100;
    server().setResponse(kInviteRecordPath, slow);
    InvitelistPage* page = open();
    EXPECT_EQ(page->closeButton()->accessibleName(), "关闭");
    ASSERT_TRUE(server().waitForRequests(kInviteRecordPath, 1));
    delete page;
    settle(40);
    EXPECT_TRUE(world().toasts.empty());
}

} // namespace

// A reply far longer than the page asked for: one page of rows and one log line.
TEST_F(InviteRecordsTest, AReplyOfThousandsOfRecordsShowsOnePage)
{
    LogLines log;
    // The server ignores the requested limit of 10 here, so it is the page that has to cut the
    // list.
    const ScriptedResponse thousands = ActivityWorld::ok(Json{{"invite_prize_record_list", records(0, 20000)}, {"total", 20000}});
    server().setHandler(kInviteRecordPath, [thousands](const RecordedRequest&) { return thousands; });
    InvitelistPage* page = open();
    ASSERT_TRUE(waitForReplies(page, 1));
    const QStringList rows = page->rowTexts();
    ASSERT_EQ(rows.size(), 1 + kPageSize);  // the header and one page
    EXPECT_TRUE(rows.last().contains(QStringLiteral("好友10")));
    // 20000 received less the 10 shown leave 19990, reported in one line rather than once per
    // record.
    EXPECT_EQ(log.containing(QStringLiteral("invite records: 20000 received, the first 10 shown, 19990 left out")).size(), 1);
    // The page count follows the total in the reply, not the rows that were kept: 20000 / 10 =
    // 2000.
    EXPECT_EQ(page->pager()->labelText().toStdString(), "共20000条记录 第 1 / 2000 页");
}
