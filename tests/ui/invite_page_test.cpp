// The invite popup: the reward ladder (how many steps, which pictures, how far the
// line is coloured), the loads when it opens, the code boxes, copying, the tabs
// and the link to the records.
#include "invite_world.h"

#include "support/log_lines.h"
#include "layout/home/components/activity/invite_ladder.h"
#include "layout/home/components/activity/invite_page.h"

#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QGuiApplication>

using namespace quma;
using namespace quma::test;

namespace {

// Expected picture paths. The number of a time picture counts the time prizes met so far, not the
// step's place: the list time, coin, time, time gives time_0, coin, time_1, time_2.
const QString kCoin = QStringLiteral("images/shop/coin_p_0.png");
const QString kTime0 = QStringLiteral("images/shop/time_0.png");
const QString kTime1 = QStringLiteral("images/shop/time_1.png");
const QString kTime2 = QStringLiteral("images/shop/time_2.png");

// Builds one entry of the prize list. The condition is a Json, not a string, so that a case can
// also pass a number or a malformed text. The default sale list needs its three brace levels:
// array, object, key with value. With one level less the entry would be the array ["sale_type", 1]
// instead of an object.
Json step(Json cond, Json saleList = Json::array({{{"sale_type", 1}}}), const char* desc = "邀请1人",
          const char* name = "30金币")
{
    return {{"prize_cond", cond}, {"prize_desc", desc}, {"prize_name", name}, {"sale_list", saleList}};
}
// Type 101 stands here for a time prize; the ladder cases show that type 2 gets a time picture as
// well, while 1 or a missing type gets the coin.
Json timeSale() { return Json::array({{{"sale_type", 101}}}); }

// A null invitee count leaves the field out of the reply instead of sending a null. With the
// default of 3 and the conditions 1, 3, 5 and 10, the first two steps are reached.
Json inviteReply(Json prizeList, Json invitees = 3)
{
    Json reply = {{"invite_code", "QM8K2X"}, {"invite_desc", "邀请好友得奖励"}, {"prize_list", prizeList}};
    if (!invitees.is_null()) reply["invitee_count"] = invitees;
    return reply;
}

// Coin and time prizes alternate, so the expected pictures are coin, time_0, coin, time_1. Four
// entries are the least that build a ladder without an error; a list of three builds nothing.
Json fourSteps()
{
    return Json::array({step("1"), step("3", timeSale()), step("5"), step("10", timeSale())});
}

// ---- the ladder -----------------------------------------------------------------

struct LadderCase {
    // Printed with each failed check, since the cases share one loop and the line of the check
    // alone would not tell them apart.
    const char* what;
    Json list;
    qint64 invitees;
    // The three vectors run in parallel, one element per expected step. The loop takes its length
    // from this one and indexes the other two with it, so a new case must give them the same
    // length.
    std::vector<QString> pictures;
    std::vector<bool> reached;
    // Tells whether the second bar of a step is coloured. Inside the ladder it equals the reach of
    // the following step: 3 invitees with steps 1, 3, 5, 10 give true, false, false, false. A
    // fourth step uses its own reach, and a step after which the ladder broke off has false.
    std::vector<bool> nextReached;
    // An error does not mean an empty ladder: a bad third condition reports one and still leaves
    // two steps.
    bool error;
};

TEST(InviteLadder, StepsPicturesAndTheColouredLine)
{
    const std::vector<LadderCase> cases = {
        {"3 invitees, steps 1 3 5 10: two done, line coloured to the second mark",
         Json::array({step("1"), step("3"), step("5"), step("10")}), 3,
         {kCoin, kCoin, kCoin, kCoin}, {true, true, false, false}, {true, false, false, false}, false},
        {"coins then three time prizes: the three time pictures in turn",
         Json::array({step("1"), step("2", timeSale()), step("3", timeSale()), step("4", timeSale())}), 0,
         {kCoin, kTime0, kTime1, kTime2}, {false, false, false, false}, {false, false, false, false}, false},
        {"five steps show only the first four",
         Json::array({step("1", timeSale()), step("2"), step("3", timeSale()), step("4", timeSale()), step("5", timeSale())}), 9,
         {kTime0, kCoin, kTime1, kTime2}, {true, true, true, true}, {true, true, true, true}, false},
        {"a missing or empty sale list and a missing type count as coins; another type as time",
         Json::array({step("1", Json::array()), step("2", Json::array({Json::object()})), step("3", Json()),
                      step("4", Json::array({{{"sale_type", 2}}}))}), 2,
         {kCoin, kCoin, kCoin, kTime0}, {true, true, false, false}, {true, false, false, false}, false},
        {"the last step: its second bar follows its own reach", fourSteps(), 10,
         {kCoin, kTime0, kCoin, kTime1}, {true, true, true, true}, {true, true, true, true}, false},
        {"three steps build nothing", Json::array({step("1"), step("2"), step("3")}), 5, {}, {}, {}, true},
        {"no list builds nothing", Json(), 5, {}, {}, {}, true},
        {"a list that is not a list builds nothing", Json("1,2,3,4"), 5, {}, {}, {}, true},
        {"a bad third condition ends the ladder after two; the second's line stops",
         Json::array({step("1"), step("2"), step("x"), step("4")}), 5,
         {kCoin, kCoin}, {true, true}, {true, false}, true},
        {"a condition that is a number, not a text, ends the ladder there",
         Json::array({step("1"), step(2), step("3"), step("4")}), 5, {kCoin}, {true}, {false}, true},
        {"an entry that is not a map ends the ladder there",
         Json::array({step("1"), step("2"), step("3"), Json("oops")}), 5,
         {kCoin, kCoin, kCoin}, {true, true, true}, {true, true, false}, true},
    };
    for (const LadderCase& c : cases) {
        const inviteladder::Ladder ladder = inviteladder::build(c.list, c.invitees);
        // Has to be an ASSERT, because the loop below indexes ladder.steps up to the expected
        // length. A failure here also ends the test, so later cases are not run.
        ASSERT_EQ(ladder.steps.size(), c.pictures.size()) << c.what;
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            EXPECT_EQ(ladder.steps[i].picture, c.pictures[i]) << c.what << " step " << i;
            EXPECT_EQ(ladder.steps[i].reached, c.reached[i]) << c.what << " step " << i;
            EXPECT_EQ(ladder.steps[i].nextReached, c.nextReached[i]) << c.what << " step " << i;
        }
        // Compares just whether there is an error text, so its wording can change without touching
        // the cases.
        EXPECT_EQ(!ladder.error.isEmpty(), c.error) << c.what;
    }
}

TEST(InviteLadder, InviteeCountAndTexts)
{
    // A count that is missing or not readable as a number (here an array) gives 0, while the text
    // "4" is read like the number 4. Unlike a bad prize condition, a bad count is no error.
    EXPECT_EQ(inviteladder::inviteeCount(Json::object()), 0);
    EXPECT_EQ(inviteladder::inviteeCount(Json{{"invitee_count", 4}}), 4);
    EXPECT_EQ(inviteladder::inviteeCount(Json{{"invitee_count", "4"}}), 4);
    EXPECT_EQ(inviteladder::inviteeCount(Json{{"invitee_count", Json::array()}}), 0);
    // The fourth entry has a number as description and no name. They come out as "5" and as an
    // empty text, and the step stays in the ladder; the strict check on the type applies to the
    // condition, not to these texts.
    const auto ladder = inviteladder::build(
        Json::array({step("1", timeSale(), "首邀", "周卡"), step("2"), step("3"),
                     {{"prize_cond", "4"}, {"prize_desc", 5}, {"sale_list", timeSale()}}}), 0);
    ASSERT_EQ(ladder.steps.size(), 4u);
    EXPECT_EQ(ladder.steps[0].desc, "首邀");
    EXPECT_EQ(ladder.steps[0].name, "周卡");
    EXPECT_EQ(ladder.steps[3].desc, "5");
    EXPECT_EQ(ladder.steps[3].name, "");
}

// ---- the popup ---------------------------------------------------------------------

class InvitePageTest : public ActivityTest {
protected:
    // Scripts both replies before the page is built, because building it is enough to start the
    // loads. Returns after both replies have been handled, so a test can look at the contents at
    // once. Tests that open several popups in a loop delete each one themselves.
    InvitePage* open(const Json& reply, UserPtr user = std::make_shared<Json>(Json{{"uid", 42}}))
    {
        server().setResponse(kInviteCodePath, ActivityWorld::ok(reply));
        server().setResponse(kUserInfoPath, ActivityWorld::ok(Json{{"uid", 42}, {"name", "n"}}));
        auto* page = new InvitePage(calls.context(), user, host.get());
        page->show();
        // EXPECT instead of ASSERT, since ASSERT returns without a value and cannot stand in a
        // function that returns a pointer. The 2 is one invite-code reply plus one
        // user-information reply.
        EXPECT_TRUE(waitFor([&] { return page->repliesReceived() == 2; }));
        settle();
        return page;
    }
    // One text per box in the order the page lists them, so a comparison checks the order of the
    // characters along with their number.
    static QStringList boxTexts(InvitePage* page)
    {
        QStringList out;
        for (QLabel* box : page->codeBoxes()) out << box->text();
        return out;
    }
};

TEST_F(InvitePageTest, OpensWithBothLoadsAndShowsCodeDescriptionAndLadder)
{
    InvitePage* page = open(inviteReply(fourSteps()));
    EXPECT_EQ(server().requestCount(kInviteCodePath), 1);
    EXPECT_EQ(server().requestCount(kUserInfoPath), 1);
    // The invite request carries the stored uid, added by the request layer.
    EXPECT_EQ(ActivityWorld::body(server().requestsTo(kInviteCodePath)[0])["uid"], 7);
    EXPECT_EQ(page->tab(), "1");
    EXPECT_EQ(page->inviteCode(), "QM8K2X");
    EXPECT_EQ(boxTexts(page), QStringList({"Q", "M", "8", "K", "2", "X"}));
    EXPECT_FALSE(page->loadingShown());
    ASSERT_EQ(page->ladder().size(), 4u);
    EXPECT_EQ(page->findChildren<InviteStepView*>().size(), 4);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("desc"))->text(), "邀请好友得奖励");
    // The description is the server's text. Plain text keeps markup in it visible as written,
    // where a label's default format would guess and might render it.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("desc"))->textFormat(), Qt::PlainText);
    // The record passed in by open() has no name, so "n" can come only from the reply.
    EXPECT_EQ(page->record()["name"], "n");  // the user-information reply became the record
}

// The ladder is wider than its strip: the wheel, turned (with or without Shift)
// or tilted, moves the strip sideways until the fourth card shows whole.
TEST_F(InvitePageTest, TheWheelScrollsTheLadderToItsFourthCard)
{
    // Angles are in eighths of a degree, so 120 is one notch of a common wheel. A negative y turns
    // the wheel towards the user; a negative x is the sideways tilt.
    struct Case { const char* what; QPoint angle; Qt::KeyboardModifiers modifiers; };
    for (const Case& c : {Case{"wheel", QPoint(0, -120), Qt::NoModifier}, Case{"shift+wheel", QPoint(0, -120), Qt::ShiftModifier},
                          Case{"tilt", QPoint(-120, 0), Qt::NoModifier}}) {
        SCOPED_TRACE(c.what);
        InvitePage* page = open(inviteReply(fourSteps()));
        auto* area = page->findChild<QScrollArea*>(QStringLiteral("ladder"));
        ASSERT_NE(area, nullptr);
        // Taking the last child as the fourth card relies on the cards having been added to their
        // parent in ladder order.
        const QList<InviteStepView*> cards = page->findChildren<InviteStepView*>();
        ASSERT_EQ(cards.size(), 4);
        QWidget* fourth = cards.last();
        // Position of the card's right edge in viewport coordinates, worked out anew on each call
        // because it moves left as the strip scrolls. A value above the viewport's width means
        // that the card is cut off.
        const auto rightEdge = [&] { return fourth->mapTo(area->viewport(), QPoint(fourth->width(), 0)).x(); };
        ASSERT_GT(rightEdge(), area->viewport()->width()) << "the fourth card starts cut off";
        QScrollBar* bar = area->horizontalScrollBar();
        // The limit of 20 notches keeps a strip that never reaches its end from hanging the test.
        // The ASSERT inside also demands that every notch moves the bar, so one that stalls
        // halfway fails there.
        for (int i = 0; i < 20 && bar->value() < bar->maximum(); ++i) {
            const int before = bar->value();
            const QPointF at(area->viewport()->width() / 2.0, area->viewport()->height() / 2.0);
            // The pixel delta stays empty, as with a plain mouse wheel, so the strip has to move
            // by the angle delta alone.
            QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), c.angle, Qt::NoButton, c.modifiers,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(area->viewport(), &wheel);
            ASSERT_GT(bar->value(), before) << "notch " << i;
        }
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_LE(rightEdge(), area->viewport()->width()) << "the fourth card shows whole";
        // Turning back brings the first card back.
        for (int i = 0; i < 20 && bar->value() > 0; ++i) {
            const QPointF at(10, 10);
            QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), -c.angle, Qt::NoButton, c.modifiers,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(area->viewport(), &wheel);
        }
        EXPECT_EQ(bar->value(), 0);
        delete page;
    }
}

TEST_F(InvitePageTest, RepliesThatBuildNoLadderKeepTheLoadingText)
{
    // The two flags differ in meaning: a readable code is shown even when the ladder fails, and
    // that failure is logged. Without a readable code nothing is shown or logged, even if the
    // prize list is good, as in the last case.
    struct Case {
        const char* what;
        Json reply;
        bool codeShown;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"three steps", inviteReply(Json::array({step("1"), step("2"), step("3")})), true, true},
        {"no prize list", Json{{"invite_code", "AB"}, {"invite_desc", ""}}, true, true},
        {"no invite code (a failed request's body)", Json::object(), false, false},
        {"a code that is not a text", Json{{"invite_code", 123}, {"invite_desc", "d"}, {"prize_list", fourSteps()}}, false, false},
    };
    for (const Case& c : cases) {
        // The first two cases log an error and the last two must not. Without this the lines left
        // by the earlier cases would make the later ones fail.
        world().console.clear();
        server().clearRequests();
        InvitePage* page = open(c.reply);
        EXPECT_TRUE(page->loadingShown()) << c.what;
        EXPECT_TRUE(page->ladder().empty()) << c.what;
        EXPECT_EQ(!page->codeBoxes().isEmpty(), c.codeShown) << c.what;
        EXPECT_EQ(world().consoleHas(QStringLiteral("report err ")), c.logged) << c.what;
        delete page;
    }
}

// The step after the bad one is dropped too, although its condition "10" is valid. Two cards are
// enough to take the loading text away, but the error is still reported.
TEST_F(InvitePageTest, ABadConditionKeepsTheCardsBeforeIt)
{
    InvitePage* page = open(inviteReply(Json::array({step("1"), step("3"), step("five"), step("10")})));
    EXPECT_EQ(page->findChildren<InviteStepView*>().size(), 2);
    EXPECT_FALSE(page->loadingShown());
    EXPECT_TRUE(world().consoleHas(QStringLiteral("report err ")));
}

TEST_F(InvitePageTest, AFailedInviteRequestLeavesTheLoadingText)
{
    server().setResponse(kInviteCodePath, ScriptedResponse::json(500, "{}"));
    // Built directly, because open() would replace the scripted failure with a good reply. The
    // page is not even shown here, and both loads still run; a failed reply counts in
    // repliesReceived() like a good one.
    auto* page = new InvitePage(calls.context(), std::make_shared<Json>(Json::object()), host.get());
    ASSERT_TRUE(waitFor([&] { return page->repliesReceived() == 2; }));
    EXPECT_TRUE(page->loadingShown());
    EXPECT_TRUE(page->codeBoxes().isEmpty());
    EXPECT_TRUE(world().toastTexts().contains("网络异常"));
}

TEST_F(InvitePageTest, CopyPutsTheWholeCodeOnTheClipboard)
{
    InvitePage* page = open(inviteReply(fourSteps()));
    // A known text goes in first, so that a code left on the clipboard by another test cannot make
    // a copy that did nothing look right.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    tap(page->copyButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "QM8K2X");
    ASSERT_EQ(world().toasts.size(), 1u);
    EXPECT_EQ(world().toasts[0].text, "复制成功");
    EXPECT_EQ(world().toasts[0].kind, ToastSpec::Kind::Plain);
    EXPECT_EQ(world().toasts[0].durationMs, 2000);
    EXPECT_EQ(world().toasts[0].width, 130);
}

// A code of thousands of characters: the boxes stop at the bound (one log line),
// the copy still takes the whole code.
TEST_F(InvitePageTest, AnEndlessCodeShowsBoxesUpToTheBound)
{
    // Set up before the popup opens, since the expected line is written while the reply is
    // handled.
    LogLines log;
    Json reply = inviteReply(fourSteps());
    reply["invite_code"] = std::string(10000, 'A');
    InvitePage* page = open(reply);
    EXPECT_EQ(page->codeBoxes().size(), InvitePage::kMaxCodeBoxes);
    // 10000 characters less the 8 shown leave 9992. The text spells the bound out, so changing
    // kMaxCodeBoxes means changing this line as well.
    EXPECT_EQ(log.containing(QStringLiteral("invite code characters: 10000 received, the first 8 shown, 9992 left out")).size(), 1);
    tap(page->copyButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 10000);
}

TEST_F(InvitePageTest, TabsSwitchWithoutRequestsAndTheEnteredCodeStays)
{
    InvitePage* page = open(inviteReply(fourSteps()));
    // Taken after the two opening loads; the comparison at the end is against this count, not
    // against zero.
    const int requests = server().requestCount();
    tap(page->useCodeLink());
    EXPECT_EQ(page->tab(), "2");
    EXPECT_TRUE(page->codeInput()->isVisible());
    // The space in the middle must survive: the entered code is kept as typed.
    type(page->codeInput(), QStringLiteral("AB 12"));
    EXPECT_EQ(page->enteredCode(), "AB 12");
    tap(page->backLink());
    EXPECT_EQ(page->tab(), "1");
    // The field is hidden on the first tab, not emptied, which is why its text is back on the next
    // switch.
    EXPECT_FALSE(page->codeInput()->isVisible());
    tap(page->useCodeLink());
    EXPECT_EQ(page->codeInput()->text(), "AB 12");
    tap(page->backRow());
    EXPECT_EQ(page->tab(), "1");
    EXPECT_EQ(page->enteredCode(), "AB 12");
    // A request started by one of the taps would reach the server a little later, so the count is
    // compared after this.
    settle();
    EXPECT_EQ(server().requestCount(), requests);
}

TEST_F(InvitePageTest, RecordsLinkCloseAndNewRecords)
{
    InvitePage* page = open(inviteReply(fourSteps()));
    tap(page->recordsLink());
    // The link asks the host for the records through a named method with an empty object, and does
    // not close the popup itself.
    ASSERT_EQ(calls.methods.size(), 1u);
    EXPECT_EQ(calls.methods[0].first, "toInvitelist");
    EXPECT_EQ(calls.methods[0].second, Json::object());
    EXPECT_EQ(calls.closes, 0);

    page->setUser(std::make_shared<Json>(Json{{"uid", 99}}));
    EXPECT_EQ(page->record()["uid"], 99);

    tap(page->closeButton());
    EXPECT_EQ(calls.closes, 1);
    // Controls carry their visible text (or a short label) as accessible name.
    EXPECT_EQ(page->recordsLink()->accessibleName(), "邀请记录");
    EXPECT_EQ(page->closeButton()->accessibleName(), "关闭");
    EXPECT_EQ(page->copyButton()->accessibleName(), "复制");
    EXPECT_EQ(page->useCodeLink()->accessibleName(), "使用推荐码");
}

TEST_F(InvitePageTest, RepliesAfterClosingChangeNothing)
{
    server().setResponse(kInviteCodePath, ActivityWorld::ok(inviteReply(fourSteps())));
    auto* page = new InvitePage(calls.context(), std::make_shared<Json>(Json::object()), host.get());
    delete page;  // closed before the replies come
    // Makes sure the request really went out, so that a reply has been produced for a page that no
    // longer exists. Handling it must not touch the deleted page or show a toast.
    ASSERT_TRUE(server().waitForRequests(kInviteCodePath, 1));
    settle();
    EXPECT_TRUE(world().toasts.empty());
}

} // namespace
