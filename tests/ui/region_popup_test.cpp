// The zone popup against a scripted service and echo services of known delay:
// tabs, grid and recommendation labels and colours, failed and silent probes,
// re-test, reports after the popup closed, and the confirm action with its
// dialogs and the apply.
#include "http/delay_probe.h"
#include "layout/home/components/home/apply_dialogs.h"
#include "layout/home/components/home/region.h"
#include "layout/home/components/home/region_state.h"

#include "zone_test_world.h"

#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>

using namespace quma;
using namespace quma::test;

namespace {

// Adds a virtual clock and a guarded pointer to the zone world. region_ turns null when the popup
// is deleted, so a test may delete the popup itself and the helpers can still check for it.
class RegionPopup : public ZoneWorld {
protected:
    void SetUp() override
    {
        ZoneWorld::SetUp();
        clock_ = std::make_unique<VirtualTime>();
        server_.setResponse(kUserInfo, okReply(user()));
    }
    // clear() only empties the guard and deletes nothing. The clock is released last, so virtual
    // time still stands while the base class tears its world down.
    void TearDown() override
    {
        region_.clear();
        ZoneWorld::TearDown();
        clock_.reset();
    }

    // With zone_id 0 no zone is chosen at the start. The popup begins with a copy of the default
    // user, so another record scripted on the server shows up only after the popup has fetched it,
    // and tests that need it wait for that.
    Region* open(const Json& scene = Json{{"scene_type", 1}, {"zone_id", 0}})
    {
        auto* r = new Region(commands.context(), std::make_shared<Json>(user()), scene, window_.get());
        r->setGeometry(window_->rect());
        r->show();
        region_ = r;
        return r;
    }
    bool probe(const std::vector<VirtualEcho*>& echoes, int connections)
    {
        // Before the zone list arrives no measuring is under way either, so isSpeedTest alone
        // could end the wait at once. Once the popup is deleted this condition stays false.
        return runEchoes(*clock_, echoes, [this] { return region_ && !region_->state()->isSpeedTest() && region_->state()->zonesLoaded(); },
                         connections);
    }
    static QStringList delays(const std::vector<ZoneTile*>& tiles)
    {
        QStringList out;
        for (ZoneTile* t : tiles) out << t->content().name + QLatin1Char(':') + t->content().delay;
        return out;
    }

    std::unique_ptr<VirtualTime> clock_;
    QPointer<Region> region_;
};

} // namespace

TEST_F(RegionPopup, LabelsColoursTabsAndRecommendationsFollowTheMeasuredDelays)
{
    // The numbers are round trips in milliseconds, and the popup shows half of each: 20 becomes 10
    // ms and 140 becomes 70 ms. A result of 0 is shown as <1 ms.
    VirtualEcho a(20), b(80), c(0), d1(100), d3(140);
    Json viaTwo = zone(4, 1, 0, QString());
    // Zone 4 gets one entry per operator, so it appears under operators 1 and 3 with a delay of
    // its own in each; the entry for operator 4 gets no tab. dial_points is JSON text inside the
    // JSON, hence the inner dump().
    viaTwo["isp_list"] = Json::array({Json{{"operator", 1}, {"dial_points", Json{{"rtt_ws_url", toStd(d1.url())}}.dump()}},
                                      Json{{"operator", 3}, {"dial_points", Json{{"rtt_ws_url", toStd(d3.url())}}.dump()}},
                                      Json{{"operator", 4}, {"dial_points", Json{{"rtt_ws_url", toStd(a.url())}}.dump()}}});
    const Json zones = Json::array({zone(1, 1, 3, a.url()), zone(2, 1, 0, b.url()), zone(3, 2, 1, c.url()), viaTwo,
                                    zone(5, 1, 0, QString()), zone(6, 9, 0, a.url())});
    server_.setResponse(kZoneList, okReply(zoneBody(zones)));

    Region* r = open();
    EXPECT_EQ(r->recommendationHint()->isVisible(), true);
    ASSERT_TRUE(probe({&a, &b, &c, &d1, &d3}, 5));

    // One tab per operator with zones, 71 pixels each.
    std::vector<QString> tabNames;
    for (auto* t : r->tabs()) tabNames.push_back(t->text());
    EXPECT_EQ(tabNames, (std::vector<QString>{"电信区", "移动区", "联通区"}));
    EXPECT_EQ(r->state()->getTabWidth(), 213);
    // Operator 1: the measured halves of the round trips; the zone without an
    // address failed; the zone of operator 9 is not listed.
    EXPECT_EQ(delays(r->gridTiles()), (QStringList{"区1:10 ms", "区2:40 ms", "区4:50 ms", "区5:测速异常"}));
    // The colour goes by the delay shown: 10 is green, 40 and 50 are orange, 70 on the third tab
    // is red and a failed probe is grey. The limits therefore lie between 10 and 40 and between 50
    // and 70.
    const std::vector<QRgb> colours = {0xFF38D0AF, 0xFFFF8800, 0xFFFF8800, 0xFF969696};
    for (size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(r->gridTiles()[i]->content().colour.rgba(), colours[i]) << i;
    tap(r->tabs()[1]);
    EXPECT_EQ(delays(r->gridTiles()), (QStringList{"区3: <1 ms"}));
    EXPECT_EQ(r->gridTiles()[0]->content().colour.rgba(), 0xFF38D0AF);
    tap(r->tabs()[2]);
    EXPECT_EQ(delays(r->gridTiles()), (QStringList{"区4:70 ms"}));
    EXPECT_EQ(r->gridTiles()[0]->content().colour.rgba(), 0xFFFF0000);

    // Lowest delay: zone 3 (0 ms); shortest queue: zone 2 (queue 0, 40 ms, ahead of zone 4's 50 ms).
    ASSERT_EQ(r->recommendationTiles().size(), 2u);
    EXPECT_FALSE(r->recommendationHint()->isVisible());
    EXPECT_EQ(r->recommendationTiles()[0]->content().badge, QStringLiteral("最低延迟"));
    EXPECT_EQ(r->recommendationTiles()[0]->content().name, QStringLiteral("区3"));
    EXPECT_EQ(r->recommendationTiles()[1]->content().badge, QStringLiteral("智能排队"));
    EXPECT_EQ(r->recommendationTiles()[1]->content().name, QStringLiteral("区2"));
    EXPECT_EQ(r->retestButton()->text(), QStringLiteral("重新测速"));

    // Every probe address names its alias and six random letters or digits.
    const QRegularExpression query(QStringLiteral("^flow_id=4-3-[A-Za-z0-9]{6}&X-Real_IP=127.0.0.1$"));
    ASSERT_EQ(d3.queries().size(), 1);
    EXPECT_TRUE(query.match(d3.queries()[0]).hasMatch()) << d3.queries()[0].toStdString();
    EXPECT_EQ(a.connections(), 1);  // the operator-4 entry and operator-9 zone probe nothing
}

TEST_F(RegionPopup, SilentAndRefusedProbesFailAndTheRetestStartsANewPass)
{
    // The service made with -1 never answers. With the refused port below, this gives two ways to
    // fail beside one probe that works.
    VirtualEcho silent(-1), good(30);
    const Json zones = Json::array({zone(1, 1, 0, silent.url()), zone(2, 1, 0, good.url()),
                                    zone(3, 1, 0, QStringLiteral("ws://127.0.0.1:1"))});
    server_.setResponse(kZoneList, okReply(zoneBody(zones)));
    Region* r = open();
    ASSERT_TRUE(waitFor([&] { return r->state()->zonesLoaded() && good.connections() == 1; }));
    EXPECT_EQ(r->retestButton()->text(), QStringLiteral("测速中..."));
    ASSERT_TRUE(runEchoes(*clock_, {&good}, [&] { return good.textsReceived() == 7; }, 1));
    // A time ahead of now hands out the echoes due within the next second without moving the
    // clock, so the other two probes keep their full waiting time.
    good.releaseDue(clock_->now() + 1000);
    ASSERT_TRUE(waitFor([&] { return r->gridTiles()[1]->content().delay == QStringLiteral("15 ms"); }));
    // Still measuring until the first-echo time is up for the other two.
    EXPECT_EQ(r->gridTiles()[0]->content().delay, QStringLiteral("测速中..."));
    tap(r->retestButton());
    EXPECT_EQ(good.connections(), 1);  // ignored while the pass runs
    // 5000 ms is the limit for a first echo. Both failing zones end here, and only then does the
    // whole pass end and the button offer a new one.
    clock_->advance(5000);
    ASSERT_TRUE(waitFor([&] { return !r->state()->isSpeedTest(); }));
    EXPECT_EQ(delays(r->gridTiles()), (QStringList{"区1:测速异常", "区2:15 ms", "区3:测速异常"}));
    EXPECT_EQ(r->retestButton()->text(), QStringLiteral("重新测速"));
    tap(r->retestButton());
    ASSERT_TRUE(waitFor([&] { return good.connections() == 2; }));
    EXPECT_EQ(r->retestButton()->text(), QStringLiteral("测速中..."));
    EXPECT_FALSE(r->recommendationTiles().size());  // both recommendations start afresh
}

TEST_F(RegionPopup, EveryProbeFailingKeepsTheRecommendationsCalculating)
{
    const Json zones = Json::array({zone(1, 1, 0, QString()), zone(2, 2, 0, QStringLiteral("ws://127.0.0.1:1"))});
    server_.setResponse(kZoneList, okReply(zoneBody(zones)));
    Region* r = open();
    ASSERT_TRUE(waitFor([&] { return r->state()->zonesLoaded(); }));
    clock_->advance(5000);
    ASSERT_TRUE(waitFor([&] { return !r->state()->isSpeedTest(); }));
    // The pass is over, but without one measured delay there is nothing to recommend, so the hint
    // stays where the tiles would be.
    EXPECT_TRUE(r->recommendationHint()->isVisible());
    EXPECT_EQ(r->recommendationHint()->text(), QStringLiteral("推荐区服计算中..."));
    EXPECT_EQ(delays(r->gridTiles()), (QStringList{"区1:测速异常"}));
}

TEST_F(RegionPopup, ReportsAfterThePopupClosedReachNothing)
{
    VirtualEcho echo(10);
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(1, 1, 0, echo.url()), zone(2, 1, 0, echo.url())}))));
    Region* r = open();
    ASSERT_TRUE(waitFor([&] { return echo.connections() == 2; }));
    delete r;
    // The probes run on to their reports, which reach nothing of the popup.
    ASSERT_TRUE(runEchoes(*clock_, {&echo}, [&] { return echo.closedCount() == 2; }, 2));
    // Two probes of seven texts each make 14, so the deletion cut neither short. The wait above
    // has a condition of its own because probe() cannot succeed once region_ is null.
    EXPECT_EQ(echo.textsReceived(), 14);
    // This also passes the 5000 ms limit for a first echo, so a timer left over from a probe would
    // fire here with the popup gone.
    clock_->advance(6000);
    settle();
    EXPECT_TRUE(region_.isNull());
}

TEST_F(RegionPopup, OpeningOnTheScenesZoneSelectsItsTabBillingAndZone)
{
    VirtualEcho echo(10);
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(1, 1, 0, echo.url()), zone(12, 2, 0, echo.url())}))));
    Region* r = open(Json{{"scene_type", 1}, {"zone_id", 12}, {"operator", "2"}, {"use_type", "0"},
                          {"zone_id_alias", "12-2"}, {"name", "区12"}});
    // The tab and the billing choice come from the scene, so they are checked before the test
    // waits for the list. The zone's tile can be marked only once the list is in.
    EXPECT_EQ(r->state()->operatorTab(), QStringLiteral("2"));
    EXPECT_TRUE(r->coinRadio()->isChecked());
    ASSERT_TRUE(probe({&echo}, 2));
    ASSERT_EQ(r->gridTiles().size(), 1u);
    EXPECT_TRUE(r->gridTiles()[0]->content().chosen);
    EXPECT_EQ(r->notes()->text(), QStringLiteral("说明12"));
    // The notes follow the billing choice: the chosen zone's own text for coins, the remaining
    // time for the time card.
    tap(r->timeCardRadio());
    EXPECT_EQ(r->notes()->text(), QStringLiteral("剩余时长100分钟"));
}

TEST_F(RegionPopup, NoZoneChosenSendsNothing)
{
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array())));
    Region* r = open();
    ASSERT_TRUE(waitFor([&] { return r->state()->zonesLoaded(); }));
    EXPECT_EQ(r->gridHint()->text(), QStringLiteral("暂无区服"));
    EXPECT_TRUE(r->gridHint()->isVisible());
    // The popup also fetches the user record on its own, so the press is judged by the change in
    // this count and not by its value.
    const int before = server_.requestCount(kUserInfo);
    tap(r->confirmButton());
    settle();
    EXPECT_EQ(server_.requestCount(kUserInfo), before);
    EXPECT_EQ(server_.requestCount(kApply), 0);
}

TEST_F(RegionPopup, QueuedZoneAsksFirstThenAppliesOnceAndHandsTheZoneOver)
{
    VirtualEcho echo(10);
    // The queue of 2 brings up the wait dialog, which shows the place as 2 + 1 = 3. The 10 ms
    // round trip is stored and shown as 5.
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(5, 2, 2, echo.url())}))));
    Region* r = open(Json{{"scene_type", 1}, {"zone_id", 0}, {"use_type", "0"}});
    ASSERT_TRUE(probe({&echo}, 1));
    tap(r->tabs()[0]);
    tap(r->gridTiles()[0]);
    EXPECT_EQ(r->state()->selection()["delay_time"], 5);
    // Two quick presses: one confirm sequence.
    tap(r->confirmButton());
    tap(r->confirmButton());
    ASSERT_TRUE(waitFor([&] { return r->findChild<WaitDialog*>() != nullptr; }));
    auto* wait = r->findChild<WaitDialog*>();
    EXPECT_EQ(wait->findChild<QLabel*>(QStringLiteral("place"))->text(), QStringLiteral("3"));
    EXPECT_EQ(wait->findChild<QLabel*>(QStringLiteral("zoneName"))->text(), QStringLiteral("区5(移动区)"));
    EXPECT_EQ(wait->findChild<QLabel*>(QStringLiteral("delay"))->text(), QStringLiteral("5 ms"));
    EXPECT_EQ(r->findChildren<WaitDialog*>().size(), 1);

    // No apply is sent until enter is pressed, so its reply can be scripted as late as this.
    server_.setResponse(kApply, okReply(Json::object()));
    auto* enter = wait->findChild<QAbstractButton*>(QStringLiteral("enter"));
    tap(enter);
    ASSERT_TRUE(server_.waitForRequests(kApply, 1));
    ASSERT_TRUE(waitFor([&] { return commands.calls.size() >= 2; }));
    // Gives a surplus apply or command the chance to arrive before the exact counts and names are
    // checked.
    settle();
    EXPECT_EQ(server_.requestCount(kApply), 1);
    const Json body = parseJson(server_.requestsTo(kApply)[0].body.toStdString());
    EXPECT_EQ(body["zone_id"], 5);
    EXPECT_EQ(body["type"], 1);
    EXPECT_EQ(body["scene_type"], 1);
    EXPECT_EQ(commands.names(), (QStringList{"closePopup", "curRegion"}));
    const Json& handed = commands.calls[1].second;
    EXPECT_EQ(handed["zone_id"], 5);
    EXPECT_EQ(handed["use_type"], "0");  // the scene's, not the billing type of the popup
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().text, QStringLiteral("操作成功"));
}

TEST_F(RegionPopup, RefusedApplyKeepsThePopupAndItsChoice)
{
    VirtualEcho echo(10);
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(5, 1, 0, echo.url())}))));
    server_.setResponse(kApply, refusedReply(5001, "您已有云电脑在使用中"));
    Region* r = open();
    ASSERT_TRUE(probe({&echo}, 1));
    tap(r->gridTiles()[0]);
    tap(r->confirmButton());
    ASSERT_TRUE(server_.waitForRequests(kApply, 1));
    // The server has the request before the popup has the answer. While the confirm is pending a
    // further press is ignored, so the second press below needs this flag cleared by the refusal.
    ASSERT_TRUE(waitFor([&] { return !r->state()->isConfirmPending(); }));
    EXPECT_TRUE(commands.calls.empty());
    EXPECT_EQ(r->state()->selection()["zone_id"], 5);
    // The popup may confirm again.
    tap(r->confirmButton());
    EXPECT_TRUE(server_.waitForRequests(kApply, 2));
}

TEST_F(RegionPopup, StateReadBeforeTheWaitsDecidesAHeldResource)
{
    VirtualEcho echo(10);
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(5, 1, 0, echo.url())}))));
    Json busy = user();
    busy["res_state"] = 2;
    server_.setResponse(kUserInfo, okReply(busy));
    Region* r = open();
    ASSERT_TRUE(probe({&echo}, 1));
    // The popup opens with the default record and learns of state 2 from its own fetch; a press
    // before that would be decided on the wrong record.
    ASSERT_TRUE(waitFor([&] { return zone::integerOf(r->state()->user(), "res_state", -1) == 2; }));
    tap(r->gridTiles()[0]);
    server_.setResponse(kUserInfo, okReply(user()));  // freed meanwhile: the decision stays
    tap(r->confirmButton());
    ASSERT_TRUE(waitFor([&] { return r->findChild<NoApplyDialog*>() != nullptr; }));
    EXPECT_EQ(server_.requestCount(kApply), 0);
    auto* dialog = r->findChild<NoApplyDialog*>();
    tap(dialog->findChild<QAbstractButton*>(QStringLiteral("close")));
    EXPECT_TRUE(waitFor([&] { return r->findChild<NoApplyDialog*>() == nullptr; }));
    EXPECT_TRUE(r->isVisible());  // the dialog closed only itself
}

TEST_F(RegionPopup, EmptyBalanceOffersTheShopAndNotRealNameOpensIdentity)
{
    VirtualEcho echo(10);
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(5, 1, 0, echo.url())}))));
    server_.setResponse(kUserInfo, okReply(user(0, 50)));
    Region* r = open();
    ASSERT_TRUE(probe({&echo}, 1));
    ASSERT_TRUE(waitFor([&] { return zone::integerOf(r->state()->user(), "coin", -1) == 0; }));
    tap(r->gridTiles()[0]);
    tap(r->coinRadio());
    tap(r->confirmButton());
    ASSERT_TRUE(waitFor([&] { return r->findChild<NoCoinDialog*>() != nullptr; }));
    auto* noCoin = r->findChild<NoCoinDialog*>();
    EXPECT_EQ(noCoin->text(), QStringLiteral("金币不足,请充值后再试!"));
    tap(noCoin->findChild<QAbstractButton*>(QStringLiteral("charge")));
    EXPECT_EQ(commands.names(), QStringList{QStringLiteral("tocharge")});
    EXPECT_TRUE(waitFor([&] { return r->findChild<NoCoinDialog*>() == nullptr; }));

    Json unverified = user();
    unverified["is_real_name"] = 0;
    // The record is set directly while the server still answers with the zero balance, so the
    // confirm has to go by the record held at the press.
    r->setUser(std::make_shared<Json>(unverified));
    // Drops the earlier tocharge, which would end the wait below at once.
    commands.calls.clear();
    tap(r->confirmButton());
    ASSERT_TRUE(waitFor([&] { return !commands.calls.empty(); }));
    EXPECT_EQ(commands.names(), QStringList{QStringLiteral("openIdentity")});
    EXPECT_EQ(server_.requestCount(kApply), 0);
}

TEST_F(RegionPopup, AnApplyGrantedAfterThePopupClosedStillHandsTheZoneOver)
{
    VirtualEcho echo(10);
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(5, 1, 0, echo.url())}))));
    ScriptedResponse slow = okReply(Json::object());
    slow.delayMs = 100;
    server_.setResponse(kApply, slow);
    Region* r = open();
    ASSERT_TRUE(probe({&echo}, 1));
    tap(r->gridTiles()[0]);
    tap(r->confirmButton());
    ASSERT_TRUE(server_.waitForRequests(kApply, 1));
    delete r;
    ASSERT_TRUE(waitFor([&] { return !commands.calls.empty(); }));
    // A closePopup that came late would arrive here and show up in the exact list below.
    settle();
    // The zone reaches the window (which refreshes the record); the closed popup asks nothing to close.
    EXPECT_EQ(commands.names(), QStringList{QStringLiteral("curRegion")});
    EXPECT_EQ(commands.calls[0].second["zone_id"], 5);
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().text, QStringLiteral("操作成功"));
}
