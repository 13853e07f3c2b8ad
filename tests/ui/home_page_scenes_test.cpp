// The home page's scene rules: default billing type, rate and option texts,
// the merge of a user record, the automatic zone choice (walk order and keep
// rule), the card's labels, delay colours and used time.
#include "layout/home/components/home/home_page_scenes.h"

#include <gtest/gtest.h>

using namespace quma;

namespace {

// Builds a scene the way the page does, then overrides three keys. The zone id must be set after
// initScene, which writes zone_id 0; set earlier, it would be lost and mergeUser could not match
// the scene to a user's zone.
Json sceneWith(int zoneId, int unit, int value)
{
    Json scene = {{"scene_type", 1}, {"scene_name", "办公"}};
    homescene::initScene(scene, Json{{"coin", 0}, {"duration", 0}});
    scene["zone_id"] = zoneId;
    scene["pay_rule_unit"] = unit;
    scene["pay_rule_value"] = value;
    return scene;
}

// A zone record as the zone list delivers it. dial_points is a string holding JSON text, not a
// nested object, hence the dump(). No delay_time is set, so tests that need one add it or pass the
// delay to keepBetter.
Json zoneOf(int id, int scene, int queue, int op = 1)
{
    return Json{{"zone_id", id}, {"scene_type", scene}, {"queue_no", queue}, {"operator", op}, {"name", "Z"},
                {"dial_points", Json{{"rtt_ws_url", "ws://127.0.0.1:1"}}.dump()}};
}

} // namespace

// Type "0" is chosen only for a record with coins and no time. Time left wins over coins, as 10
// coins with 5 minutes give "1", and a record with neither also falls back to "1".
TEST(HomeScenes, DefaultBillingType)
{
    const std::vector<std::pair<Json, const char*>> cases = {
        {Json{{"coin", 10}, {"duration", 0}}, "0"},
        {Json{{"coin", 10}, {"duration", 5}}, "1"},
        {Json{{"coin", 0}, {"duration", 0}}, "1"},
        {Json::object(), "1"},  // a record without a balance (the sign-in reply) still loads
    };
    for (const auto& [user, type] : cases) EXPECT_EQ(homescene::defaultUseType(user), QString::fromLatin1(type)) << user.dump();
}

// initScene picks the billing type from the user but fills in no balance: with 10 coins the coin
// row still reads "-". Amounts appear only after mergeUser. Zone 0 means no zone chosen, and 99999
// for queue and delay lets a real zone beat the empty start.
TEST(HomeScenes, InitialClientKeys)
{
    Json scene = {{"scene_type", 1}};
    homescene::initScene(scene, Json{{"coin", 10}, {"duration", 0}});
    EXPECT_EQ(scene["zone_id"], 0);
    EXPECT_EQ(scene["delay_time"], 99999);
    EXPECT_EQ(scene["queue_no"], 99999);
    EXPECT_EQ(scene["use_type"], "0");
    EXPECT_EQ(scene["charge_list"].dump(), R"([{"useType":"0","desc":"-"},{"useType":"1","desc":"0"}])");
    EXPECT_EQ(scene["charge_list_map"].dump(), R"({"0":"-","1":"0"})");
}

// The expected texts fit a rate of value / unit in whole numbers, never below 1, with coins
// divided by it and rounded down. Unit 1, value 10: 95 / 10 gives 9. Unit 3, value 7: rate 2, so
// 10 coins give 5. Unit 2, value 1 gives 0, raised to 1, and unit 0 also counts as 1, so both show
// 95.
TEST(HomeScenes, RateAndCoinOption)
{
    struct Case { int unit, value, coin; const char* coins; };
    const std::vector<Case> cases = {{1, 10, 95, "9"}, {0, 10, 95, "95"}, {2, 1, 95, "95"}, {1, 1, 95, "95"}, {3, 7, 10, "5"}};
    for (const Case& c : cases) {
        Json scene = sceneWith(3, c.unit, c.value);
        homescene::mergeUser(scene, Json{{"coin", c.coin}, {"duration", 30}}, Json{{"duration", 30}});
        EXPECT_EQ(scene["charge_list_map"]["0"], c.coins) << c.unit << "/" << c.value;
        EXPECT_EQ(scene["charge_list_map"]["1"], "30");
    }
    // A scene without pay rule keys gets rate 1, so the coin amount can be divided before a zone
    // has brought its price.
    Json missing = {{"scene_type", 1}};
    EXPECT_EQ(homescene::rateOf(missing), 1);
}

// The user record describes one session, so its state may reach only the scene whose zone_id
// equals the record's. Scene 6 stays at 0 while scene 5 takes state 2.
TEST(HomeScenes, MergeGivesTheUserStateOnlyToTheUsersZone)
{
    Json mine = sceneWith(5, 1, 1), other = sceneWith(6, 1, 1);
    const Json user = {{"zone_id", 5}, {"res_state", 2}, {"coin", 1}, {"duration", 1}};
    homescene::mergeUser(mine, user, user);
    homescene::mergeUser(other, user, user);
    EXPECT_EQ(mine["res_state"], 2);
    EXPECT_EQ(other["res_state"], 0);
    // The state comes from the second argument, not the third, which still says 2 here. A record
    // without a state resets the scene to 0 instead of leaving the old 2 standing.
    homescene::mergeUser(mine, Json{{"zone_id", 5}}, user);  // a record without a state
    EXPECT_EQ(mine["res_state"], 0);
}

TEST(HomeScenes, KeepRuleQueueThenDelayFirstStays)
{
    // Two zones of one scene: queue 3 (80 ms) and queue 0 (200 ms); the second wins in either order.
    for (bool shortQueueFirst : {false, true}) {
        // Zone 2 is held when the reports start. In the first round zone 1 reports 80 ms but loses
        // on queue 3 against 0; then zone 2 meets its own queue and wins because 200 is below
        // 99998. Both report orders must end at zone 2, since probes finish in no fixed order.
        Json scene = sceneWith(0, 1, 1);
        Json a = zoneOf(1, 1, 3), b = zoneOf(2, 1, 0);
        homescene::takeOver(scene, a);
        homescene::takeOver(scene, b);  // the last started zone is held while probing
        scene["delay_time"] = 99998;
        if (shortQueueFirst) {
            homescene::keepBetter(scene, b, 200);
            homescene::keepBetter(scene, a, 80);
        } else {
            homescene::keepBetter(scene, a, 80);
            homescene::keepBetter(scene, b, 200);
        }
        EXPECT_EQ(scene["zone_id"], 2) << shortQueueFirst;
    }
    Json scene = sceneWith(0, 1, 1);
    Json a = zoneOf(1, 1, 0), b = zoneOf(2, 1, 0), c = zoneOf(3, 1, 0);
    homescene::takeOver(scene, c);
    // 99998 stands in for a delay not yet measured. It is higher than a real result, so the first
    // report with an equal queue replaces it: 40 beats 99998, then 25 beats 40, then a second 25
    // changes nothing.
    scene["delay_time"] = 99998;
    a["delay_time"] = 40;
    EXPECT_TRUE(homescene::keepBetter(scene, a, 40));
    b["delay_time"] = 25;
    EXPECT_TRUE(homescene::keepBetter(scene, b, 25));
    c["delay_time"] = 25;
    EXPECT_FALSE(homescene::keepBetter(scene, c, 25));  // equal queue and delay: the first stays
    EXPECT_EQ(scene["zone_id"], 2);
    EXPECT_EQ(scene["delay_time"], 25);
    // A shorter queue wins even when its probe failed.
    Json d = zoneOf(4, 1, -1);
    // The queue is compared before the delay. Queue 1 loses to the held queue 0 even at 1 ms,
    // while queue -1 wins at 99999. The -1 serves only to get below the 0 already held.
    EXPECT_FALSE(homescene::keepBetter(scene, zoneOf(5, 1, 1), 1));
    EXPECT_TRUE(homescene::keepBetter(scene, d, 99999));
}

TEST(HomeScenes, WalkKeepsTheUsersZoneForItsSceneWithinItsGroup)
{
    // Zones 1 and 2 share scene 1, zone 3 is on scene 2 and zone 4 on scene 9, which the scene set
    // below leaves out. The group of type 1 is passed over whole, so zone 7 must not appear in
    // either result.
    const Json group1 = {{"type", 0}, {"zone_list", Json::array({zoneOf(1, 1, 0), zoneOf(2, 1, 0), zoneOf(3, 2, 0),
                                                                 zoneOf(4, 9, 0)})}};
    const Json skipped = {{"type", 1}, {"zone_list", Json::array({zoneOf(7, 1, 0)})}};
    const Json group2 = {{"type", 0}, {"zone_list", Json::array({zoneOf(5, 1, 0)})}};
    const Json body = {{"zone_group", Json::array({group1, skipped, group2})}};
    // Reduces the shared zone records to their ids so that both the choice and its order can be
    // compared with a plain list.
    auto ids = [](const std::vector<zone::ZonePtr>& zones) {
        std::vector<int> out;
        for (const auto& z : zones) out.push_back(int(zone::integerOf(*z, "zone_id", 0)));
        return out;
    };
    const QSet<QString> scenes{QStringLiteral("1"), QStringLiteral("2")};
    // The user's zone 2 is probed first; zone 1 of the same scene is not; zone 4's
    // scene is not listed; the exclusion does not reach the second group.
    EXPECT_EQ(ids(homescene::zonesToProbe(body, 2, scenes)), (std::vector<int>{2, 3, 5}));
    // With user zone 0 nothing is excluded, so zone 1 returns to the list. Zones 4 and 7 stay out,
    // because the scene set and the group type are checked whatever the user's zone is.
    EXPECT_EQ(ids(homescene::zonesToProbe(body, 0, scenes)), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_TRUE(homescene::zonesToProbe(Json::object(), 2, scenes).empty());
}

TEST(HomeScenes, DialSourcePrefersTheFirstIspEntry)
{
    // The zone's own operator is 2 and its address ends in port 1, while the ISP entry has 3 and
    // port 3. Checking both fields shows that operator and address are taken from the same entry.
    // Without isp_list the zone's own values are used.
    Json z = zoneOf(7, 1, 0, 2);
    z["isp_list"] = Json::array({Json{{"operator", 3}, {"dial_points", Json{{"rtt_ws_url", "ws://127.0.0.1:3"}}.dump()}}});
    auto d = homescene::dialSourceOf(z);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->op, QStringLiteral("3"));
    EXPECT_EQ(d->url, QStringLiteral("ws://127.0.0.1:3"));
    Json plain = zoneOf(8, 1, 0, 2);
    EXPECT_EQ(homescene::dialSourceOf(plain)->op, QStringLiteral("2"));
    plain["dial_points"] = "";
    EXPECT_EQ(homescene::dialSourceOf(plain)->url, QString());
    QString error;
    EXPECT_FALSE(homescene::dialSourceOf(zoneOf(9, 1, 0, 7), &error));  // unknown operator: this zone only
    EXPECT_FALSE(error.isEmpty());
    // Text that does not parse gives no source at all. The caller has to test the result before
    // reading op or url.
    plain["dial_points"] = "{broken";
    EXPECT_FALSE(homescene::dialSourceOf(plain));
}

// A missing zone decides the main button before the state does: zone 0 with state 2 still asks for
// a zone. The cancel button depends on the state alone, so that same card keeps its "注销". States
// 0, 3 and -1 have no cancel button.
TEST(HomeScenes, ButtonAndCancelLabels)
{
    struct Case { int zone, state; const char* main; const char* cancel; };
    const std::vector<Case> cases = {
        {0, 2, "选择区服", "注销"}, {5, 1, "资源准备中", "取消"}, {5, 2, "重新连接", "注销"}, {5, 6, "重新连接", "注销"},
        {5, 4, "排队中...", "取消"}, {5, 0, "立即进入", ""},     {5, 3, "立即进入", ""},     {5, -1, "立即进入", ""},
    };
    for (const Case& c : cases) {
        Json scene = {{"zone_id", c.zone}, {"res_state", c.state}};
        EXPECT_EQ(homescene::buttonName(scene), QString::fromUtf8(c.main)) << c.zone << " " << c.state;
        EXPECT_EQ(homescene::hasCancel(scene) ? homescene::cancelName(scene) : QString(), QString::fromUtf8(c.cancel));
    }
    // buttonName writes missing keys into the scene it is given, which is why the scene cannot be
    // const. Both keys read 0 afterwards, so later readers find numbers there.
    Json bare = Json::object();
    EXPECT_EQ(homescene::buttonName(bare), QStringLiteral("选择区服"));
    EXPECT_EQ(bare["zone_id"], 0);
    EXPECT_EQ(bare["res_state"], 0);
}

// The cases sit on the band edges: up to 30 is green, 31 to 60 orange, above 60 red. 99998 and
// 99999 mean there is no measured delay, so they give grey and no text. A negative delay shows "-"
// but keeps the green of the lowest band.
TEST(HomeScenes, DelayTextAndColourBands)
{
    struct Case { int delay; const char* text; quint32 colour; };
    const std::vector<Case> cases = {
        {0, "<1 ms", 0xFF38D0AF}, {30, "30 ms", 0xFF38D0AF}, {31, "31 ms", 0xFFFF8800}, {60, "60 ms", 0xFFFF8800},
        {61, "61 ms", 0xFFFF0000}, {-3, "-", 0xFF38D0AF},     {99998, "", 0xFF969696},  {99999, "", 0xFF969696},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(homescene::delayText(Json{{"delay_time", c.delay}}), QString::fromUtf8(c.text)) << c.delay;
        EXPECT_EQ(homescene::delayColour(c.delay), c.colour) << c.delay;
    }
}

// use_time is in seconds and the rest below a minute is dropped: 3661 is 1 hour, 1 minute and 1
// second. Hours are padded to two digits but not cut, so 360000 gives 100. A missing or
// non-numeric value counts as 0.
TEST(HomeScenes, UsedTimeAndBadges)
{
    const std::vector<std::pair<Json, const char*>> cases = {
        {Json{{"use_time", 3661}}, "01小时01分钟"}, {Json{{"use_time", 0}}, "00小时00分钟"},
        {Json{{"use_time", 360000}}, "100小时00分钟"}, {Json::object(), "00小时00分钟"},
        {Json{{"use_time", "x"}}, "00小时00分钟"},
    };
    for (const auto& [user, text] : cases) EXPECT_EQ(homescene::formatUseTime(user), QString::fromUtf8(text)) << user.dump();
    const Json user = {{"use_time", 3661}};
    EXPECT_EQ(homescene::badgeText(Json{{"res_state", 2}}, user), QStringLiteral("已使用 01小时01分钟"));
    EXPECT_EQ(homescene::badgeText(Json{{"res_state", 6}}, user), QStringLiteral("资源申请成功"));
    EXPECT_EQ(homescene::badgeText(Json{{"res_state", 4}}, user), QStringLiteral("排队中..."));
    EXPECT_EQ(homescene::badgeText(Json{{"res_state", 1}}, user), QString());
}

TEST(HomeScenes, AmountFollowsTheBillingType)
{
    // Unit 10 with value 10 gives rate 1, so the 95 coins come through undivided and cannot be
    // confused with the 12 minutes. Switching use_type alone changes the amount, with no new
    // merge. Without charge_list_map the text falls back to "0".
    Json scene = sceneWith(5, 10, 10);
    homescene::mergeUser(scene, Json{{"coin", 95}, {"duration", 12}}, Json{{"duration", 12}});
    scene["use_type"] = "0";
    EXPECT_EQ(homescene::amountText(scene), QStringLiteral("95"));
    scene["use_type"] = "1";
    EXPECT_EQ(homescene::amountText(scene), QStringLiteral("12"));
    scene.erase("charge_list_map");
    EXPECT_EQ(homescene::amountText(scene), QStringLiteral("0"));
}
