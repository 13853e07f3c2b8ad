// The home page against a scripted service and echo services of known delay:
// scene cards and their default billing, the automatic zone choice, the user's
// own zone, fee popups and the tap handler, the zone handed back by the popup,
// the end dialog's reply, the carousel, and reports after the page was left.
#include "http/delay_probe.h"
#include "layout/home/components/home/carousel.h"
#include "layout/home/components/home/home_page.h"
#include "layout/home/components/home/home_page_state.h"
#include "layout/home/components/home/scene_card.h"
#include "layout/home/home_views.h"

#include "support/log_lines.h"
#include "zone_test_world.h"

#include <QLabel>
#include <QSignalSpy>

using namespace quma;
using namespace quma::test;

namespace {

Json scenes()
{
    return Json{{"list", Json::array({Json{{"scene_type", 1}, {"scene_name", "办公云电脑"}, {"tag_list", {"4核8G", "办公"}}},
                                      Json{{"scene_type", 2}, {"scene_name", "游戏云电脑"}, {"tag_list", {"RTX"}}}})}};
}

// Fixture for one page on a scripted server. SetUp gives a free user and two scenes; a test then
// sets its zone list and other replies, calls open(), waits for the cards and reads them through
// card(). Replies have to be in place before open(), because the page loads its lists on its own.
class HomePageTest : public ZoneWorld {
protected:
    void SetUp() override
    {
        ZoneWorld::SetUp();
        clock_ = std::make_unique<VirtualTime>();
        server_.setResponse(kUserInfo, okReply(user()));
        server_.setResponse(kSceneList, okReply(scenes()));
        // The record handed to the page is a separate object from the server's reply. A test that
        // starts inside a session changes both, or the reply to the page's own request would bring
        // back the free user.
        shared_ = std::make_shared<Json>(user());
    }
    void TearDown() override
    {
        // The page goes first, while its parent window and the server still exist. A test may have
        // deleted it already; page_ is then null and the delete does nothing. The clock is
        // released last because the page and the echoes run on it.
        delete page_.data();
        ZoneWorld::TearDown();
        clock_.reset();
    }

    // Makes the page as a child of the test window. The fixed width of 924 is what the banner
    // geometry test expects to find again.
    HomePage* open(const Json& banners = Json::array())
    {
        page_ = qobject_cast<HomePage*>(makeHomePage(commands.context(), shared_, banners, window_.get()));
        page_->setGeometry(0, 0, 924, 700);
        page_->show();
        return page_;
    }
    bool cardsDrawn(size_t n)
    {
        return waitFor([&] { return page_ && page_->cards().size() == n; });
    }
    // Runs the probes until every scene's delay settled.
    bool settleProbes(const std::vector<VirtualEcho*>& echoes, int connections)
    {
        // A probe sends 7 texts on its connection and then closes it. An echo counts as done with
        // 7 texts for each connection and at least one connection, so an echo nobody contacts
        // keeps this waiting until it fails. Pass only the echoes that should be probed.
        return runEchoes(*clock_, echoes, [&] {
            if (!page_ || page_->state()->sceneList().empty()) return false;
            int done = 0;
            for (VirtualEcho* e : echoes) done += e->textsReceived() >= 7 * e->connections() && e->connections() ? 1 : 0;
            // Enough texts alone would stop too early, because the last one can arrive before the
            // probe has ended. Closed connections must match opened ones as well.
            int closed = 0, seen = 0;
            for (VirtualEcho* e : echoes) closed += e->closedCount(), seen += e->connections();
            return done == int(echoes.size()) && closed == seen;
        }, connections);
    }
    // Lets pending merges and repaints run first, then returns a copy of what the card shows.
    // Values from two calls can therefore belong to different moments.
    SceneCard::Content card(size_t i)
    {
        settle();
        return page_->cards().at(i)->content();
    }

    // Virtual time lets echoes of 400 ms and a carousel step of 6 seconds run without real
    // waiting.
    std::unique_ptr<VirtualTime> clock_;
    UserPtr shared_;
    // Clears itself when the page is destroyed, so the helpers and TearDown can tell that a test
    // has deleted it.
    QPointer<HomePage> page_;
};

} // namespace

TEST_F(HomePageTest, CardsShowTheZoneWithTheShortestQueueThenTheLowestDelay)
{
    // The delay shown is half of what an echo is given: 400 becomes 200 ms, 80 becomes 40 and 50
    // becomes 25. On the first scene zone 2 wins by its queue, on the second zone 4 wins by its
    // delay.
    VirtualEcho a(160), b(400), c(80), d(50);
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(1, 1, 3, a.url(), 1), zone(2, 2, 0, b.url(), 1),
                                                                 zone(3, 1, 0, c.url(), 2), zone(4, 3, 0, d.url(), 2),
                                                                 zone(9, 1, 0, a.url(), 7)}))));
    HomePage* page = open();
    ASSERT_TRUE(cardsDrawn(2));
    // Five zones but four connections: zone 9 shares the address of echo a, yet its scene 7 is not
    // in the scene list.
    ASSERT_TRUE(settleProbes({&a, &b, &c, &d}, 4));
    ASSERT_TRUE(waitFor([&] { return card(1).zoneName == QStringLiteral("区4"); }));
    EXPECT_EQ(card(0).sceneName, QStringLiteral("办公云电脑"));
    EXPECT_EQ(card(0).tags, QStringLiteral("4核8G • 办公"));
    EXPECT_EQ(card(0).zoneName, QStringLiteral("区2"));  // queue 0 beats queue 3 despite 200 ms
    EXPECT_EQ(card(0).delay, QStringLiteral("200 ms"));
    EXPECT_EQ(card(0).delayColour, 0xFFFF0000u);
    EXPECT_EQ(card(1).zoneName, QStringLiteral("区4"));  // equal queues: 25 ms beats 40 ms
    EXPECT_EQ(card(1).delay, QStringLiteral("25 ms"));
    EXPECT_EQ(card(1).delayColour, 0xFF38D0AF);
    EXPECT_EQ(card(0).mainName, QStringLiteral("立即进入"));
    EXPECT_TRUE(card(0).cancelName.isEmpty());
    // The zone list is fetched once for all scenes, each zone probed under its id;
    // the zone of an unlisted scene is not probed.
    ASSERT_EQ(server_.requestCount(kZoneList), 1);
    // The request must not carry a scene_type, since its one reply serves both cards.
    EXPECT_FALSE(parseJson(server_.requestsTo(kZoneList)[0].body.toStdString()).contains("scene_type"));
    EXPECT_EQ(a.connections(), 1);
    EXPECT_TRUE(d.queries()[0].startsWith(QStringLiteral("flow_id=4-")));
    // Coins 100 at 2 per minute, time 100 minutes; the default billing type is the time card.
    EXPECT_EQ(card(0).useType, QStringLiteral("1"));
    EXPECT_EQ(card(0).amount, QStringLiteral("100"));
    // The amount moves with the chosen zone's price: 100 coins at 2 per minute are 50. Before a
    // zone is taken the same balance reads 100, at rate 1.
    EXPECT_EQ(page->state()->sceneOf("1")->value("charge_list_map", Json())["0"], "50");
}

TEST_F(HomePageTest, TheUsersZoneStaysOnItsSceneAndShowsTheSession)
{
    // The user's zone is worse on both counts, with queue 3 against 0 and the slower echo, so only
    // the session can explain why it stays on the card.
    VirtualEcho slow(300), fast(10);
    Json inUse = user();
    inUse["zone_id"] = 1;
    inUse["res_state"] = 2;
    inUse["use_time"] = 3661;
    server_.setResponse(kUserInfo, okReply(inUse));
    *shared_ = inUse;
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(1, 1, 3, slow.url(), 1), zone(2, 1, 0, fast.url(), 1)}))));
    open();
    ASSERT_TRUE(cardsDrawn(2));
    // Only the slow echo is listed. The fast one gets no connection and would never count as done.
    ASSERT_TRUE(settleProbes({&slow}, 1));
    EXPECT_EQ(fast.connections(), 0);  // the better zone of the same scene is not even probed
    EXPECT_EQ(card(0).zoneName, QStringLiteral("区1"));
    EXPECT_EQ(card(0).mainName, QStringLiteral("重新连接"));
    EXPECT_EQ(card(0).cancelName, QStringLiteral("注销"));
    EXPECT_TRUE(card(0).highlighted);
    EXPECT_EQ(card(0).badge, QStringLiteral("已使用 01小时01分钟"));
    // The other scene has no zone.
    EXPECT_EQ(card(1).zoneName, QStringLiteral("-"));
    EXPECT_EQ(card(1).mainName, QStringLiteral("选择区服"));
}

TEST_F(HomePageTest, NoScenesShowsTheEmptyTextAndAsksForNoZones)
{
    server_.setResponse(kSceneList, okReply(Json{{"list", Json::array()}}));
    HomePage* page = open();
    ASSERT_TRUE(waitFor([&] { return page->emptyLabel()->text() == QStringLiteral("暂无数据，请联系管理员!!!"); }));
    // Gives a wrongly sent zone request time to arrive before the count is checked for 0.
    settle();
    EXPECT_TRUE(page->cards().empty());
    EXPECT_TRUE(page->emptyLabel()->isVisible());
    EXPECT_EQ(server_.requestCount(kZoneList), 0);
}

TEST_F(HomePageTest, FeePopupsOpenOneAtATimeAndCloseOnAnyPublication)
{
    // An empty zone list keeps probe reports from redrawing the cards while the popups are tested.
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array())));
    HomePage* page = open();
    ASSERT_TRUE(cardsDrawn(2));
    tap(page->cards()[0]->billingRow());
    ASSERT_TRUE(waitFor([&] { return card(0).showFee; }));
    tap(page->cards()[1]->feeIcon());  // the icon does not close the others
    ASSERT_TRUE(waitFor([&] { return card(1).showFee; }));
    EXPECT_TRUE(card(0).showFee);
    // The second card's popup is open at this point, so its own toggle closes it while the first
    // is closed as another card's. Both end up closed by a single tap.
    tap(page->cards()[1]->billingRow());  // the row closes the others and toggles its own
    ASSERT_TRUE(waitFor([&] { return !card(1).showFee; }));
    EXPECT_FALSE(card(0).showFee);

    tap(page->cards()[0]->billingRow());
    ASSERT_TRUE(waitFor([&] { return card(0).showFee; }));
    // While the pointer is over the popup a publication must not close it, or clicks inside it
    // would lose their target. The same message is sent twice, and only the flag differs.
    page->state()->setOverFeePop(true);
    pub::publish(QStringLiteral("ZDMsg"), Json(10001));
    settle();
    EXPECT_TRUE(card(0).showFee);  // the pointer is over it
    page->state()->setOverFeePop(false);
    pub::publish(QStringLiteral("ZDMsg"), Json(10001));
    ASSERT_TRUE(waitFor([&] { return !card(0).showFee; }));

    // A row chooses the billing type and closes the popup.
    tap(page->cards()[0]->billingRow());
    // The rows exist only while the popup is open, so the test waits for them before tapping. The
    // first row is the coin type "0", while the card started on the time type "1".
    ASSERT_TRUE(waitFor([&] { return !page->cards()[0]->feeRows().empty(); }));
    tap(page->cards()[0]->feeRows()[0]);
    ASSERT_TRUE(waitFor([&] { return card(0).useType == QStringLiteral("0"); }));
    EXPECT_FALSE(card(0).showFee);
    EXPECT_TRUE(card(0).coins);
}

TEST_F(HomePageTest, ZoneRowOpensThePopupAndTheChosenZoneComesBack)
{
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array())));
    HomePage* page = open();
    ASSERT_TRUE(cardsDrawn(2));
    tap(page->cards()[1]->zoneRow());
    ASSERT_EQ(commands.pages.size(), 1u);
    EXPECT_EQ(commands.pages[0].first, QStringLiteral("region"));
    EXPECT_EQ(commands.pages[0].second["scene_type"], 2);
    // The popup is given the scene record, and the answer is that same record with a zone filled
    // in. It still carries scene_type 2, and the zone lands on the second card.
    Json chosen = commands.pages[0].second;
    chosen["zone_id"] = 8;
    chosen["name"] = "区8";
    chosen["delay_time"] = 12;
    setHomePageCurRegion(page, chosen);
    ASSERT_TRUE(waitFor([&] { return card(1).zoneName == QStringLiteral("区8"); }));
    EXPECT_EQ(card(1).delay, QStringLiteral("12 ms"));
    EXPECT_EQ(card(1).mainName, QStringLiteral("立即进入"));
}

TEST_F(HomePageTest, AnUnchangedRecordRepaintsNoCard)
{
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array())));
    HomePage* page = open();
    ASSERT_TRUE(cardsDrawn(2));
    ASSERT_TRUE(server_.waitForRequests(kZoneList, 1));
    // Waits until the first merge has written the balance. Otherwise the repaints of loading would
    // fall after the count is taken and be blamed on setUser.
    ASSERT_TRUE(waitFor([&] { return page->state()->sceneOf("1")->value("charge_list_map", Json())["0"] == "100"; }));
    settle(60);
    const int before = page->cards()[0]->repaintCount();
    // A new object with equal content, as a poll delivers it. The page must compare values and not
    // pointers, or the cards would repaint at every poll. Changing only the coins to 500 has to
    // repaint.
    page->setUser(std::make_shared<Json>(*shared_));
    settle();
    EXPECT_EQ(page->cards()[0]->repaintCount(), before);
    Json richer = *shared_;
    richer["coin"] = 500;
    page->setUser(std::make_shared<Json>(richer));
    ASSERT_TRUE(waitFor([&] { return page->cards()[0]->repaintCount() > before; }));
}

TEST_F(HomePageTest, AConfirmedReleaseMovesOnlyThePagesOwnRecord)
{
    Json inUse = user();
    inUse["zone_id"] = 1;
    inUse["res_state"] = 2;
    *shared_ = inUse;
    server_.setResponse(kUserInfo, okReply(inUse));
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(1, 1, 0, QString(), 1)}))));
    HomePage* page = open();
    ASSERT_TRUE(waitFor([&] { return page->cards().size() == 2 && card(0).mainName == QStringLiteral("重新连接"); }));
    // The released state is applied to the page's own copy, so the card returns to "立即进入" at once
    // without waiting for the server. Writing it through shared_ would change the record under its
    // other holders.
    page->state()->setReleasedState(0);
    ASSERT_TRUE(waitFor([&] { return card(0).mainName == QStringLiteral("立即进入"); }));
    EXPECT_TRUE(card(0).cancelName.isEmpty());
    EXPECT_EQ((*shared_)["res_state"], 2);  // the record other screens compare is untouched
    // The next poll's record decides again.
    page->setUser(std::make_shared<Json>(inUse));
    ASSERT_TRUE(waitFor([&] { return card(0).mainName == QStringLiteral("重新连接"); }));
}

TEST_F(HomePageTest, CardButtonsReachTheSceneActions)
{
    // Prepared here but handed to the page only later. The page starts with the free user, so the
    // first half can apply for a zone, and the session then appears on the second card because
    // zone 1 belongs to scene 2.
    Json inUse = user();
    inUse["zone_id"] = 1;
    inUse["res_state"] = 2;
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(3, 1, 0, QString(), 1), zone(1, 2, 0, QString(), 2)}))));
    HomePage* page = open();
    ASSERT_TRUE(waitFor([&] { return page->cards().size() == 2 && card(0).mainName == QStringLiteral("立即进入"); }));
    // A free card with a zone applies for that zone with its billing type, then refreshes the record.
    tap(page->cards()[0]->mainButton());
    ASSERT_TRUE(server_.waitForRequests(kApply, 1));
    const Json body = parseJson(server_.requestsTo(kApply)[0].body.toStdString());
    EXPECT_EQ(body["zone_id"], 3);
    // The card holds the billing type as the text "1"; the request sends it as a number.
    EXPECT_EQ(body["type"], 1);
    EXPECT_EQ(body["scene_type"], 1);
    ASSERT_TRUE(waitFor([&] { return commands.names().contains(QStringLiteral("getUserInfo")); }));
    // The card of the user's session offers "注销", which opens the end dialog.
    page->setUser(std::make_shared<Json>(inUse));
    ASSERT_TRUE(waitFor([&] { return card(1).cancelName == QStringLiteral("注销"); }));
    tap(page->cards()[1]->cancelButton());
    EXPECT_TRUE(waitFor([] { return GlobalNotify::instance()->flowDialogShow(); }));
    // The notifier is a single instance that outlives this test. Left set, the flag would make a
    // later test see an open dialog.
    GlobalNotify::instance()->setFlowDialogShow(false);
}

TEST_F(HomePageTest, ProbeReportsAfterThePageWasLeftDoNothing)
{
    // Both zones use one echo, so its counters cover both probes: 2 connections with 7 texts each
    // make the 14 expected below.
    VirtualEcho echo(20);
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(1, 1, 0, echo.url(), 1), zone(2, 1, 0, echo.url(), 2)}))));
    HomePage* page = open();
    ASSERT_TRUE(waitFor([&] { return echo.connections() == 2; }));
    // Deleted once both connections are open but before runEchoes drives them to their end, so
    // both reports arrive after the page is gone.
    delete page;
    // The probes run to their end and report into nothing; the tap handler is gone with the page.
    ASSERT_TRUE(runEchoes(*clock_, {&echo}, [&] { return echo.closedCount() == 2; }, 2));
    EXPECT_EQ(echo.textsReceived(), 14);
    EXPECT_TRUE(pub::publish(QStringLiteral("tap"), Json("0")));
    settle();
    EXPECT_TRUE(page_.isNull());
}

TEST_F(HomePageTest, TheBannerAreaTakesTheColumnsFullWidthUnderTheStrip)
{
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array())));
    HomePage* page = open(Json::array({Json{{"url", "http://127.0.0.1:1/a.png"}}}));
    // Position and size in page coordinates, so the result does not depend on how deeply the
    // carousel is nested in the layout.
    auto banner = [page] { return QRect(page->carousel()->mapTo(page, QPoint(0, 0)), page->carousel()->size()); };
    settle();
    // Checked before and after the cards arrive, because filling the column must not move or
    // narrow the banner. It starts at y 30, below the strip, and spans the full 924, while the
    // cards are inset by 24.
    EXPECT_EQ(banner(), QRect(0, 30, 924, 200)) << "before the scenes arrive";
    ASSERT_TRUE(cardsDrawn(2));
    EXPECT_EQ(banner(), QRect(0, 30, 924, 200));
    EXPECT_EQ(page->cards().front()->mapTo(page, QPoint(0, 0)).x(), 24) << "the cards keep their margin";
}

TEST_F(HomePageTest, CarouselPlaysOnlyWithMoreThanOneBanner)
{
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array())));
    HomePage* page = open();
    EXPECT_EQ(page->carousel()->slideCount(), 0);
    EXPECT_FALSE(page->carousel()->isPlaying());
    page->setData(Json::array({Json{{"url", "http://127.0.0.1:1/a.png"}}}));
    EXPECT_EQ(page->carousel()->slideCount(), 1);
    EXPECT_FALSE(page->carousel()->isPlaying());
    EXPECT_FALSE(page->carousel()->showsDots());
    // Three entries make three slides whatever their addresses are, as the wrap below shows. One
    // slide has nothing to turn to, so playing and dots need at least two.
    page->setData(Json::array({Json{{"url", "http://127.0.0.1:1/a.png"}}, Json{{"url", ""}}, Json{{"url", "x"}}}));
    EXPECT_TRUE(page->carousel()->isPlaying());
    EXPECT_TRUE(page->carousel()->showsDots());
    EXPECT_EQ(page->carousel()->currentIndex(), 0);
    // A slide stays for 6000 ms: at 5999 nothing has moved, and one more gives index 1. Another
    // 12000 is two steps, to index 2 and then around to 0.
    clock_->advance(5999);
    EXPECT_EQ(page->carousel()->currentIndex(), 0);
    clock_->advance(1);
    EXPECT_EQ(page->carousel()->currentIndex(), 1);
    clock_->advance(12000);
    EXPECT_EQ(page->carousel()->currentIndex(), 0);
}

// Lists far longer than the page shows: scene cards, slides and probed zones stop
// at their bounds, each cut named by one log line.
TEST_F(HomePageTest, LongListsAreTakenUpToWhatThePageShows)
{
    // Created before the page opens, so that the lines logged while loading are caught.
    LogLines log;
    Json many = Json::array();
    for (int i = 1; i <= 10000; ++i) many.push_back(Json{{"scene_type", i}, {"scene_name", "场景"}});
    server_.setResponse(kSceneList, okReply(Json{{"list", many}}));
    Json zones = Json::array();
    // The scenes run from 1 to 5, all among the first 30, so no zone drops out for an unlisted
    // scene and only the probe bound limits the count. Without an address no real connection is
    // made.
    for (int i = 1; i <= 10000; ++i) zones.push_back(zone(i, 1 + i % 3, 0, QString(), 1 + i % 5));
    server_.setResponse(kZoneList, okReply(zoneBody(zones)));
    Json banners = Json::array();
    for (int i = 0; i < 100; ++i) banners.push_back(Json{{"url", "http://127.0.0.1:1/b" + std::to_string(i) + ".png"}});
    HomePage* page = open(banners);
    ASSERT_TRUE(cardsDrawn(HomePageState::kMaxScenes));
    ASSERT_TRUE(waitFor([&] { return page->state()->probesStarted() > 0; }));
    settle();

    struct Case { const char* list; int held; int bound; const char* cut; };
    const Case cases[] = {
        {"scenes", int(page->cards().size()), HomePageState::kMaxScenes,
         "home scenes: 10000 received, the first 30 shown, 9970 left out"},
        {"banners", page->carousel()->slideCount(), Carousel::kMaxSlides,
         "home banners: 100 received, the first 10 shown, 90 left out"},
        {"zones", page->state()->probesStarted(), HomePageState::kMaxProbedZones,
         "home zones probed: 10000 received, the first 150 shown, 9850 left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(c.held, c.bound);
        // Exactly one line for each list: a line for every dropped entry would write 9970 of them
        // for the scenes alone.
        EXPECT_EQ(log.containing(QString::fromUtf8(c.cut)).size(), 1);
    }
}

// Take-overs and probe reports that come in one turn of the loop are merged and
// drawn once, not once each.
TEST_F(HomePageTest, ReportsOfOneTurnMergeIntoOneRebuild)
{
    Json zones = Json::array();
    // Even ids go to scene 1 and odd ids to scene 2, so the parity of the zone held at the end
    // tells whether it came from the right scene.
    for (int i = 1; i <= 100; ++i) zones.push_back(zone(i, 1, 0, QString(), 1 + i % 2));  // no address: reported at once
    server_.setResponse(kZoneList, okReply(zoneBody(zones)));
    HomePage* page = open();
    ASSERT_TRUE(cardsDrawn(2));
    // The spy and the build count start after the cards are drawn, which leaves the first build
    // out of the figures.
    QSignalSpy merges(page->state(), &HomePageState::changed);
    const int buildsBefore = page->cardBuilds();
    ASSERT_TRUE(waitFor([&] { return page->state()->probesStarted() == 100; }));
    settle();
    // 100 zones report, yet at most 3 merges and 3 card builds are allowed. The small allowance
    // covers reports that are spread over a few turns of the loop; one merge per report would give
    // about 100.
    EXPECT_LE(merges.count(), 3);
    EXPECT_LE(page->cardBuilds() - buildsBefore, 3);
    EXPECT_EQ(page->state()->sceneOf("1")->value("zone_id", 0) % 2, 0);  // one of its own zones
}
