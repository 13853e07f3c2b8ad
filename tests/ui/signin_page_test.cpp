// The daily sign-in popup: the line "您已签到 N 天" with what the next sign-in
// gives, today's card and the signed marks; the sign-in sent once per press with
// today's prize, then the reload, the user-record refresh and the prize dialog.
#include "invite_world.h"

#include "support/log_lines.h"
#include "layout/home/components/activity/activity_widgets.h"
#include "layout/home/components/activity/signin_calendar.h"
#include "layout/home/components/activity/signin_page.h"

using namespace quma;
using namespace quma::test;

namespace {

// A seven-day calendar: odd days 30 x day minutes (type 101), even days 10 x day coins;
// the first `dated` days carry a date.
Json calendar(int count, int day, int dated, int days = 7)
{
    // Days count from 1 while list positions count from 0, so day 3 sits at index 2. The tests
    // below use both numberings.
    Json list = Json::array();
    for (int d = 1; d <= days; ++d) {
        // The parity decides both the type and the amount, which makes each prize traceable to its
        // day: day 3 gives 30 x 3 = 90 minutes, day 4 gives 10 x 4 = 40 coins, day 6 gives 60
        // coins.
        const bool minutes = d % 2 == 1;
        // The date is built with a fixed leading zero, so `dated` has to stay at 9 or below to
        // give well-formed dates. An undated day carries an empty string rather than a missing
        // key.
        list.push_back({{"date", d <= dated ? "2024-05-0" + std::to_string(d) : ""},
                        {"prize_id", "p-" + std::to_string(d)},
                        {"prize_sec_id", d},
                        {"sale_info", Json::array({{{"sale_type", minutes ? 101 : 1},
                                                    {"sale_value", minutes ? 30 * d : 10 * d},
                                                    {"sale_period", 24}}})}});
    }
    // `count` and `day` are passed through without being checked against `days`, which lets a test
    // build replies that contradict themselves, such as day 9 in a seven-day list.
    return {{"checkin_list", list}, {"checkin_count", count}, {"actvity_day_count", day}};
}

// Flattens the signed marks in card order, so that one comparison checks the number of cards as
// well as each mark.
std::vector<bool> marks(const signin::Calendar& c)
{
    std::vector<bool> out;
    for (const auto& card : c.cards) out.push_back(card.signedMark);
    return out;
}
// Position of the first card flagged as today, or -1 when none is, which is expected when the day
// lies outside the list.
int currentIndex(const signin::Calendar& c)
{
    for (size_t i = 0; i < c.cards.size(); ++i)
        if (c.cards[i].current) return int(i);
    return -1;
}

TEST(SignInCalendar, TextsMarksAndToday)
{
    struct Case {
        const char* what;
        Json reply;
        QString desc;
        int current;
        std::vector<bool> marks;
        bool signedToday;
    };
    // When the count is below the day, the text announces the current day's prize: 2 of 3 reads
    // day 3, 90 minutes. When the two are equal it announces the following one: 3 of 3 reads day
    // 4, 40 coins, and 7 of 7 wraps round to day 1, 30 minutes. A day with no entry in the list
    // leaves the description empty and no card current. Today's card stays unmarked even when
    // dated, so 7 of 7 expects six marks, while 7 of 9 expects seven because none of those cards
    // is today.
    const std::vector<Case> cases = {
        {"2 of 3: today's prize is day 3's", calendar(2, 3, 2), QStringLiteral(",今日签到领90分钟体验时长"), 2,
         {true, true, false, false, false, false, false}, false},
        {"3 of 3: tomorrow's prize, today's card unmarked though dated", calendar(3, 3, 3),
         QStringLiteral(",明日签到领40金币"), 2, {true, true, false, false, false, false, false}, true},
        {"7 of 7: the first day's prize again", calendar(7, 7, 7), QStringLiteral(",明日签到领30分钟体验时长"), 6,
         {true, true, true, true, true, true, false}, true},
        {"0 of 1: day 1's prize", calendar(0, 1, 0), QStringLiteral(",今日签到领30分钟体验时长"), 0,
         {false, false, false, false, false, false, false}, false},
        {"a count beyond the list: no description, cards still built", calendar(7, 9, 7),
         QString(), -1, {true, true, true, true, true, true, true}, false},
        {"signed today beyond the list", calendar(7, 7, 7, 5), QString(), -1, {true, true, true, true, true}, true},
        {"empty reply", Json::object(), QString(), -1, {}, true},
    };
    for (const Case& c : cases) {
        const signin::Calendar cal = signin::read(c.reply);
        EXPECT_EQ(cal.desc, c.desc) << c.what;
        EXPECT_EQ(currentIndex(cal), c.current) << c.what;
        EXPECT_EQ(marks(cal), c.marks) << c.what;
        // The check runs on the count and day as read, so an empty reply, where both become "0",
        // compares as signed today.
        EXPECT_EQ(signin::isSignEd(cal.count, cal.day), c.signedToday) << c.what;
    }
    const signin::Calendar cal = signin::read(calendar(2, 3, 2));
    // The reply carries these as numbers, and the calendar holds them as strings.
    EXPECT_EQ(cal.count, "2");
    EXPECT_EQ(cal.day, "3");
    // `today` keeps the raw list entry, including the prize_id that a sign-in sends back to the
    // server.
    EXPECT_EQ(cal.today["prize_id"], "p-3");
    EXPECT_EQ(cal.cards[2].dayText, "第3天");
    EXPECT_TRUE(cal.cards[2].minutes);
    EXPECT_EQ(cal.cards[2].value, "90");
    EXPECT_FALSE(cal.cards[3].minutes);
    const signin::Calendar empty = signin::read(Json::object());
    EXPECT_EQ(empty.count, "0");
    EXPECT_EQ(empty.day, "0");
    EXPECT_EQ(empty.today, Json::object());
}

TEST(SignInCalendar, MalformedEntriesAreReadSafely)
{
    // One sign-in on day 2 means today is not signed yet, so the entry to announce is day 2's at
    // index 1, exactly the one replaced by a string below.
    Json reply = calendar(1, 2, 1);
    reply["checkin_list"][1] = "not a day";
    // Each remaining entry breaks at a different depth: day 3 has no sale_info, day 4 has a
    // sale_info whose element is not an object, and day 5 has a null date.
    reply["checkin_list"][2].erase("sale_info");
    reply["checkin_list"][3]["sale_info"] = Json::array({5});
    reply["checkin_list"][4]["date"] = nullptr;
    const signin::Calendar cal = signin::read(reply);
    ASSERT_EQ(cal.cards.size(), 7u);
    EXPECT_EQ(cal.desc, QString());  // the entry it would announce is not a day
    EXPECT_EQ(cal.today, Json::object());
    // An unreadable entry still takes up a card, with the number missing from its text. Dropping
    // it would shift the later days away from their positions.
    EXPECT_EQ(cal.cards[1].dayText, "第天");
    EXPECT_EQ(cal.cards[2].value, "");
    EXPECT_FALSE(cal.cards[3].minutes);
    EXPECT_FALSE(cal.cards[4].signedMark);
    // The count comes as a string here and as a number elsewhere; both are accepted, and a list of
    // the wrong type does not discard it.
    Json notAList = {{"checkin_list", "x"}, {"checkin_count", "2"}, {"actvity_day_count", 3}};
    const signin::Calendar none = signin::read(notAList);
    EXPECT_TRUE(none.cards.empty());
    EXPECT_EQ(none.count, "2");
}

TEST(PrizePeriod, HoursAndDays)
{
    // Up to 72 the period stays in hours; above that it becomes days, rounded up: 73 / 24 is just
    // over 3 and gives 4 days, 96 gives exactly 4, and 97 gives 5.
    const std::vector<std::pair<qint64, QString>> cases = {
        {24, "24小时"}, {72, "72小时"}, {73, "4天"}, {96, "4天"}, {97, "5天"}, {0, "0小时"}, {168, "7天"}};
    for (const auto& [hours, text] : cases) EXPECT_EQ(activity::periodText(hours), text) << hours;
}

TEST(SignInDialogTexts, LinesByTypeAndPeriod)
{
    struct Case {
        const char* type;
        const char* value;
        const char* period;
        QString line;
        QString validity;
        QString picture;
    };
    const QString minutesPic = QStringLiteral("images/active/text_sel.png");
    const QString coinPic = QStringLiteral("images/active/coin_sel.png");
    // The validity part needs type 101 and a whole number of hours. With "1.5" or an empty period
    // only the closing words remain, and coins leave the period out even when it is valid. An
    // empty type is treated as coins.
    const std::vector<Case> cases = {
        {"101", "30", "24", "成功领取30分钟体验时长!", "仅限24小时内有效,立即前往体验", minutesPic},
        {"101", "30", "72", "成功领取30分钟体验时长!", "仅限72小时内有效,立即前往体验", minutesPic},
        {"101", "30", "73", "成功领取30分钟体验时长!", "仅限4天内有效,立即前往体验", minutesPic},
        {"101", "30", "96", "成功领取30分钟体验时长!", "仅限4天内有效,立即前往体验", minutesPic},
        {"101", "30", "97", "成功领取30分钟体验时长!", "仅限5天内有效,立即前往体验", minutesPic},
        {"101", "30", "1.5", "成功领取30分钟体验时长!", "立即前往体验", minutesPic},
        {"101", "30", "", "成功领取30分钟体验时长!", "立即前往体验", minutesPic},
        {"1", "100", "24", "成功领取100金币体验时长!", "立即前往体验", coinPic},
        {"", "100", "24", "成功领取100金币体验时长!", "立即前往体验", coinPic},
    };
    QWidget host;
    host.resize(1200, 700);
    for (const Case& c : cases) {
        SignInDialog dialog(QString::fromLatin1(c.type), QString::fromLatin1(c.value), QString::fromLatin1(c.period), {}, &host);
        EXPECT_EQ(dialog.prizeLine(), c.line) << c.type << "/" << c.period;
        EXPECT_EQ(dialog.validityLine(), c.validity) << c.type << "/" << c.period;
        EXPECT_EQ(dialog.pictureName(), c.picture) << c.type;
    }
}

class SignInPageTest : public ActivityTest {
protected:
    SignInPage* open(const Json& list)
    {
        // Both replies must be in place before the page is built, because its construction already
        // starts the first calendar load.
        server().setResponse(kCheckinListPath, ActivityWorld::ok(list));
        server().setResponse(kUserInfoPath, ActivityWorld::ok(Json{{"uid", 42}}));
        auto* page = new SignInPage(calls.context(), std::make_shared<Json>(Json{{"uid", 42}}), host.get());
        page->show();
        // The opening load counts as reply 1, so the reload after a first sign-in is reply 2. The
        // tests number their waits from here.
        EXPECT_TRUE(waitFor([&] { return page->listRepliesReceived() == 1; }));
        EXPECT_TRUE(server().waitForRequests(kUserInfoPath, 1));
        settle();
        return page;
    }
    // Waits until the popup took the reply of the n-th calendar request.
    bool waitForList(SignInPage* page, int n)
    {
        // The pending flag matters as well as the count: a press made while a sign-in is still
        // pending sends nothing, so returning too early could make the next tap of a test
        // disappear.
        return waitFor([&] { return page->listRepliesReceived() == n && !page->signPending(); });
    }
};

// An activity of 20,000 days: the cards stop at the bound (one log line); the
// line above them still reads the whole list.
TEST_F(SignInPageTest, ThousandsOfDaysShowCardsUpToTheBound)
{
    // The recorder starts before the page opens, since the line it looks for is logged while the
    // opening reply is handled.
    LogLines log;
    SignInPage* page = open(calendar(2, 3, 2, 20000));
    EXPECT_EQ(page->dayCards().size(), signin::kMaxDayCards);
    EXPECT_EQ(page->summaryText(), "您已签到2天,今日签到领90分钟体验时长");
    // The bound is 60 cards, hence 20000 - 60 = 19940 left out, reported in a single line and not
    // one per day.
    EXPECT_EQ(log.containing(QStringLiteral("sign-in days: 20000 received, the first 60 shown, 19940 left out")).size(), 1);
}

TEST_F(SignInPageTest, TwoOfThreeShowsTodaysPrizeAndTheMarks)
{
    SignInPage* page = open(calendar(2, 3, 2));
    EXPECT_EQ(page->summaryText(), "您已签到2天,今日签到领90分钟体验时长");
    // Today is the third card: current but not marked, with the two signed days before it.
    const auto cards = page->dayCards();
    ASSERT_EQ(cards.size(), 7);
    EXPECT_TRUE(cards[2]->card().current);
    EXPECT_FALSE(cards[2]->card().signedMark);
    EXPECT_TRUE(cards[0]->card().signedMark);
    EXPECT_TRUE(cards[1]->card().signedMark);
    EXPECT_EQ(cards[0]->accessibleName(), "第1天 +30 分钟体验时长 已签到");
    EXPECT_FALSE(page->emptyTextShown());
    ASSERT_TRUE(page->signButton()->isVisible());
    EXPECT_EQ(static_cast<activity::PictureButton*>(page->signButton())->pictureName(), "images/active/signbtn.png");
    EXPECT_EQ(page->signButton()->accessibleName(), "立即签到");
}

TEST_F(SignInPageTest, AnEmptyReplyShowsNoActivityAndNoButton)
{
    SignInPage* page = open(Json::object());
    // With no day to announce, the summary ends after the count, and the button is hidden although
    // "0" of "0" compares as signed.
    EXPECT_EQ(page->summaryText(), "您已签到0天");
    EXPECT_TRUE(page->dayCards().isEmpty());
    EXPECT_TRUE(page->emptyTextShown());
    EXPECT_FALSE(page->signButton()->isVisible());
}

TEST_F(SignInPageTest, SigningSendsTodaysPrizeOnceThenReloadsRefreshesAndShowsThePrize)
{
    SignInPage* page = open(calendar(2, 3, 2));
    ScriptedResponse prize = ActivityWorld::ok(Json{{"sale_info", Json::array({{{"sale_type", 101}, {"sale_value", 90}, {"sale_period", 96}}})}});
    // The delay keeps the first request unanswered while the second tap arrives; with an instant
    // reply the test might not exercise the pending state.
    prize.delayMs = 200;
    server().setResponse(kCheckinPrizePath, prize);
    // Set before the press, because the page asks for the calendar again by itself once the
    // sign-in is answered. The page on screen still holds 2 of 3.
    server().setResponse(kCheckinListPath, ActivityWorld::ok(calendar(3, 3, 3)));
    tap(page->signButton());
    tap(page->signButton());  // while the first is on its way
    ASSERT_TRUE(waitForList(page, 2));
    EXPECT_EQ(server().requestCount(kCheckinPrizePath), 1);
    // The prize sent is today's, day 3, taken from the calendar shown at the time of the press.
    EXPECT_EQ(ActivityWorld::body(server().requestsTo(kCheckinPrizePath)[0])["prize_id"], "p-3");
    EXPECT_EQ(calls.count(QStringLiteral("getUserInfo")), 1);
    EXPECT_TRUE(world().consoleHas(QStringLiteral("checkinprize fn saleType= 101 saleValue= 90 salePeriod= 96")));

    // The reloaded calendar: signed today.
    EXPECT_EQ(page->summaryText(), "您已签到3天,明日签到领40金币");
    // Signing in does not mark today's card. The change shows in the summary line and in the
    // button's picture.
    EXPECT_FALSE(page->dayCards()[2]->card().signedMark);
    EXPECT_EQ(static_cast<activity::PictureButton*>(page->signButton())->pictureName(), "images/active/signed_btn.png");

    SignInDialog* dialog = page->prizeDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isOpen());
    EXPECT_EQ(dialog->prizeLine(), "成功领取90分钟体验时长!");
    // The period of 96 hours is over 72, so it is shown as 96 / 24 = 4 days.
    EXPECT_EQ(dialog->validityLine(), "仅限4天内有效,立即前往体验");

    // Signed today: another press sends nothing.
    tap(page->signButton());
    settle();
    EXPECT_EQ(server().requestCount(kCheckinPrizePath), 1);
}

TEST_F(SignInPageTest, NoDialogWithoutAPrizeOrOnARefusal)
{
    struct Case {
        const char* what;
        ScriptedResponse reply;
    };
    // Whatever the outcome, the page reloads the calendar and asks for the user record once; only
    // the dialog depends on a prize. The login code case shows that a non-zero code outweighs a
    // prize present in the body.
    const std::vector<Case> cases = {
        {"no sale_info", ActivityWorld::ok(Json::object())},
        {"an empty sale_info", ActivityWorld::ok(Json{{"sale_info", Json::array()}})},
        {"refused", ActivityWorld::refused(6001, "今日已签到")},
        {"a login code with a prize in the body",
         ScriptedResponse::json(200, R"({"ret":{"code":3584909,"msg":"x"},"body":{"sale_info":[{"sale_type":1,"sale_value":5}]}})")},
        {"unreachable", ScriptedResponse::json(502, "{}")},
    };
    for (const Case& c : cases) {
        // The request log and the recorded calls are shared by all the cases. Without clearing
        // them, the wait for the user record in open() could be met by an earlier case, and the
        // getUserInfo count would add up.
        server().clearRequests();
        calls.methods.clear();
        SignInPage* page = open(calendar(2, 3, 2));
        server().setResponse(kCheckinPrizePath, c.reply);
        tap(page->signButton());
        ASSERT_TRUE(waitForList(page, 2)) << c.what;
        EXPECT_EQ(page->prizeDialog(), nullptr) << c.what;
        EXPECT_EQ(calls.count(QStringLiteral("getUserInfo")), 1) << c.what;
        // Each case opens its own page, so this one has to go before the next appears on the same
        // host.
        delete page;
        settle();
    }
}

TEST_F(SignInPageTest, TheDialogsButtonClosesBothItsCloseIconOnlyItself)
{
    SignInPage* page = open(calendar(2, 3, 2));
    server().setResponse(kCheckinPrizePath, ActivityWorld::ok(Json{{"sale_info", Json::array({{{"sale_type", 1}, {"sale_value", 100}, {"sale_period", 24}}})}}));
    tap(page->signButton());
    ASSERT_TRUE(waitForList(page, 2));
    // A guarded pointer, because closing destroys the dialog; the checks below rely on it turning
    // null.
    QPointer<SignInDialog> dialog = page->prizeDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->prizeLine(), "成功领取100金币体验时长!");
    EXPECT_EQ(dialog->validityLine(), "立即前往体验");
    tap(dialog->closeButton());
    settle();
    EXPECT_FALSE(dialog);
    // The icon closes the dialog alone, so the window's close has not been called yet.
    EXPECT_EQ(calls.closes, 0);

    // Sign again on another day: this time "立即前往" closes the popup as well.
    server().setResponse(kCheckinListPath, ActivityWorld::ok(calendar(3, 4, 3)));
    // This explicit load is reply 3, and the reload after the second sign-in is reply 4, which the
    // wait below expects. Day 4 with a count of 3 makes the button active again.
    page->getSignInList();
    ASSERT_TRUE(waitFor([&] { return page->calendar().day == "4"; }));
    tap(page->signButton());
    ASSERT_TRUE(waitForList(page, 4));
    dialog = page->prizeDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ActivityWorld::body(server().requestsTo(kCheckinPrizePath).back())["prize_id"], "p-4");
    tap(dialog->goButton());
    settle();
    EXPECT_FALSE(dialog);
    EXPECT_EQ(calls.closes, 1);
}

TEST_F(SignInPageTest, AnOlderCalendarReplyDoesNotOverwriteANewerOne)
{
    ScriptedResponse slow = ActivityWorld::ok(calendar(1, 2, 1));
    slow.delayMs = 400;
    // The queued reply is used up by the first calendar request, the one made on construction.
    // Later requests get the standing reply set on the next line.
    server().enqueueResponse(kCheckinListPath, slow);
    server().setResponse(kCheckinListPath, ActivityWorld::ok(calendar(5, 6, 5)));
    // Built directly and not through open(), which would wait for the first reply and leave no
    // overlap between the two loads.
    auto* page = new SignInPage(calls.context(), nullptr, host.get());
    page->getSignInList();  // a second load while the first is slow
    ASSERT_TRUE(waitFor([&] { return page->calendar().count == "5"; }));
    // The slow first reply arrives later and is dropped.
    ASSERT_TRUE(waitFor([&] { return page->listRepliesReceived() == 2; }));
    // The reply counter includes dropped replies, so reaching 2 proves that the slow one arrived
    // and still changed nothing.
    EXPECT_EQ(page->calendar().count, "5");
    // Five sign-ins on day 6 announce that day's own prize, 10 x 6 = 60 coins.
    EXPECT_EQ(page->summaryText(), "您已签到5天,今日签到领60金币");
}

TEST_F(SignInPageTest, CloseIconRunsTheWindowsClose)
{
    SignInPage* page = open(calendar(2, 3, 2));
    EXPECT_EQ(page->closeButton()->accessibleName(), "关闭");
    tap(page->closeButton());
    // The page hands the closing to its context, so the test sees one recorded call.
    EXPECT_EQ(calls.closes, 1);
}

} // namespace

TEST_F(SignInPageTest, APrizeGrantedAfterThePopupClosedStillRefreshesTheRecord)
{
    SignInPage* page = open(calendar(2, 3, 2));
    ScriptedResponse prize = ActivityWorld::ok(Json{{"sale_info", Json::array({{{"sale_type", 101}, {"sale_value", 90}, {"sale_period", 96}}})}});
    prize.delayMs = 100;
    server().setResponse(kCheckinPrizePath, prize);
    tap(page->signButton());
    // The server must have received the sign-in before the page is deleted; otherwise the request
    // might not have gone out and there would be no prize to follow up.
    ASSERT_TRUE(server().waitForRequests(kCheckinPrizePath, 1));
    delete page;
    // The refresh goes through the window's context, which outlives the popup, so the new balance
    // is still fetched.
    ASSERT_TRUE(waitFor([&] { return calls.count(QStringLiteral("getUserInfo")) == 1; }));
    settle();
    // The one calendar request is the opening load; the reload is skipped once the page is gone.
    EXPECT_EQ(server().requestCount(kCheckinListPath), 1) << "no calendar for a closed popup";
    EXPECT_EQ(calls.closes, 0);
}
