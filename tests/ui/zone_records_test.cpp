// Zone records: grouping by operator with "isp_list" copies and aliases, the
// probe address of a zone, the popup's delay texts, the two recommendations
// and the copy made when a zone is chosen.
#include "layout/home/components/home/zone_records.h"

#include "support/log_lines.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace quma;
using zone::ZonePtr;

namespace {

// The dial points travel as JSON text inside a string, not as a nested object, so the object is
// dumped and the result wrapped again.
Json dial(const std::string& url) { return Json(Json{{"rtt_ws_url", url}}.dump()); }

// The operator is taken as Json so that a test can pass a number, a string or null.
Json zoneRecord(int id, Json op, int queue = 0, const std::string& url = "ws://127.0.0.1:1")
{
    return Json{{"zone_id", id}, {"name", "Z" + std::to_string(id)}, {"operator", op}, {"scene_type", 1},
                {"queue_no", queue}, {"queue_desc", "空闲"}, {"dial_points", dial(url)}};
}

// Wraps the zones in a reply with a single group. Type 0 is the kind that gets listed.
Json bodyOf(const Json& zones, int type = 0)
{
    return Json{{"zone_group", Json::array({Json{{"type", type}, {"zone_list", zones}}})}};
}

// Keeps the order of the list, so one comparison checks both which zones are there and how they
// are sorted.
QStringList aliases(const std::vector<ZonePtr>& list)
{
    QStringList out;
    for (const auto& z : list) out << zone::textOf(*z, "zone_id_alias");
    return out;
}

} // namespace

TEST(ZoneGrouping, ZoneWithoutIspListIsListedOnceUnderItsOperator)
{
    const auto g = zone::groupZones(bodyOf(Json::array({zoneRecord(12, 2)})), QString());
    EXPECT_TRUE(g.zones.of("1").empty());
    ASSERT_EQ(g.zones.of("2").size(), 1u);
    EXPECT_TRUE(g.zones.of("3").empty());
    // The alias is zone id and operator joined by a dash: zone 12 of operator 2 becomes "12-2".
    EXPECT_EQ(zone::textOf(*g.zones.of("2")[0], "zone_id_alias"), QStringLiteral("12-2"));
}

TEST(ZoneGrouping, IspListGivesOneCopyPerKnownOperatorWithItsOwnDialPoints)
{
    Json z = zoneRecord(7, 1);
    // One operator is a number, one is a string, and 4 is unknown. The first two each yield a card
    // and the last is dropped, which makes a total of 2.
    z["isp_list"] = Json::array({Json{{"operator", 1}, {"dial_points", dial("ws://127.0.0.1:11")}},
                                 Json{{"operator", "3"}, {"dial_points", dial("ws://127.0.0.1:33")}},
                                 Json{{"operator", 4}, {"dial_points", dial("ws://127.0.0.1:44")}}});
    z["extra"] = Json{{"nested", Json::array({1, 2})}};
    // The reply holds its own copy of the record, and it is used below to check that grouping
    // leaves the input alone.
    const Json body = bodyOf(Json::array({z}));
    const auto g = zone::groupZones(body, QString());
    EXPECT_EQ(aliases(g.zones.of("1")), QStringList{QStringLiteral("7-1")});
    EXPECT_TRUE(g.zones.of("2").empty());
    EXPECT_EQ(aliases(g.zones.of("3")), QStringList{QStringLiteral("7-3")});
    EXPECT_EQ(g.zones.total(), 2);
    const Json& three = *g.zones.of("3")[0];
    // The copy carries the operator of its list entry, not the 1 of the zone it came from.
    EXPECT_EQ(three["operator"], "3");
    EXPECT_EQ(zone::probeTargetOf(three)->url, QStringLiteral("ws://127.0.0.1:33"));
    EXPECT_EQ(zone::probeTargetOf(*g.zones.of("1")[0])->url, QStringLiteral("ws://127.0.0.1:11"));
    // Copies are deep: changing one leaves the other and the reply alone.
    (*g.zones.of("1")[0])["extra"]["nested"][0] = 9;
    EXPECT_EQ(three["extra"]["nested"][0], 1);
    EXPECT_FALSE(body["zone_group"][0]["zone_list"][0].contains("zone_id_alias"));
}

TEST(ZoneGrouping, OnlyTypeZeroGroupsCount)
{
    // The first group has type 1 and must vanish, although its zone would be valid.
    Json body = bodyOf(Json::array({zoneRecord(1, 1)}), 1);
    body["zone_group"].push_back(Json{{"type", 0}, {"zone_list", Json::array({zoneRecord(2, 3)})}});
    const auto g = zone::groupZones(body, QString());
    EXPECT_TRUE(g.zones.of("1").empty());
    EXPECT_EQ(aliases(g.zones.of("3")), QStringList{QStringLiteral("2-3")});
}

TEST(ZoneGrouping, AZoneThatCannotBeListedSkipsOnlyItself)
{
    // An unknown operator, a record that is not a map: the zones around them stay.
    const Json zones = Json::array({zoneRecord(1, 1), zoneRecord(2, 9), Json("junk"), zoneRecord(3, "2"),
                                    zoneRecord(4, Json())});
    // Operator 9, the plain string and the null operator are dropped, while "2" given as a string
    // is accepted. Zones 1 and 3 remain.
    const auto g = zone::groupZones(bodyOf(zones), QString());
    EXPECT_EQ(aliases(g.zones.of("1")), QStringList{QStringLiteral("1-1")});
    EXPECT_EQ(aliases(g.zones.of("2")), QStringList{QStringLiteral("3-2")});
    EXPECT_EQ(g.zones.total(), 2);
}

TEST(ZoneGrouping, MissingOrBrokenGroupsListNothing)
{
    // In turn: no group key, a string in place of the group array, a null body, and a group
    // without a zone list.
    for (const Json& body : {Json::object(), Json{{"zone_group", "x"}}, Json(nullptr),
                             Json{{"zone_group", Json::array({Json{{"type", 0}}})}}}) {
        EXPECT_EQ(zone::groupZones(body, QString()).zones.total(), 0) << body.dump();
    }
}

TEST(ZoneGrouping, SelectionIsFoundAgainOnlyForAZoneWithoutIspList)
{
    Json viaIsp = zoneRecord(7, 1);
    viaIsp["isp_list"] = Json::array({Json{{"operator", 1}, {"dial_points", dial("ws://127.0.0.1:11")}}});
    const Json body = bodyOf(Json::array({zoneRecord(12, 2), viaIsp}));
    const auto direct = zone::groupZones(body, QStringLiteral("12-2"));
    ASSERT_TRUE(direct.reselected);
    // The reselected zone is the very object in the list, not an equal copy, so a later write to
    // one shows in the other.
    EXPECT_EQ(direct.reselected.get(), direct.zones.of("2")[0].get());
    // The alias "7-1" is listed, but it came from an isp_list entry and is therefore not selected
    // again.
    EXPECT_FALSE(zone::groupZones(body, QStringLiteral("7-1")).reselected);
    EXPECT_FALSE(zone::groupZones(body, QString()).reselected);
}

TEST(ZoneProbeTarget, ReadsTheAddressOrSaysWhyNot)
{
    QString error;
    // An empty address still counts as a readable target. Only missing or unparsable dial points
    // give none.
    EXPECT_EQ(zone::probeTargetOf(zoneRecord(1, 1, 0, ""))->url, QString());
    Json noDial = zoneRecord(1, 1);
    noDial.erase("dial_points");
    EXPECT_FALSE(zone::probeTargetOf(noDial, &error));
    EXPECT_FALSE(error.isEmpty());
    Json notJson = zoneRecord(1, 1);
    notJson["dial_points"] = "{not json";
    // The error argument may be left out.
    EXPECT_FALSE(zone::probeTargetOf(notJson));
}

TEST(ZoneDelayLabel, TextsByValue)
{
    // 99998 and 99999 are markers, not times: still measuring and failed. A delay of 0 is a real
    // result and reads as below 1 ms, with a leading space, while no value at all gives a dash.
    const std::vector<std::pair<std::optional<int>, QString>> cases = {
        {99998, QStringLiteral("测速中...")}, {99999, QStringLiteral("测速异常")}, {0, QStringLiteral(" <1 ms")},
        {1, QStringLiteral("1 ms")},          {45, QStringLiteral("45 ms")},       {std::nullopt, QStringLiteral("-")},
    };
    for (const auto& [delay, text] : cases) EXPECT_EQ(zone::delayLabel(delay), text);
    // A zone with no value yet is coloured as one being measured, never as 0 ms.
    EXPECT_EQ(zone::delayForColour(std::nullopt), zone::kMeasuring);
    EXPECT_EQ(zone::delayForColour(0), 0);
}

namespace {

// The name doubles as the alias, and the queue number is what the queue recommendation compares.
ZonePtr ranked(const char* name, int queue)
{
    return std::make_shared<Json>(Json{{"name", name}, {"queue_no", queue}, {"zone_id_alias", name}});
}

} // namespace

TEST(ZoneRecommendations, FollowTheReportsInOrder)
{
    zone::Recommendations recs;
    EXPECT_FALSE(recs.ready());
    auto a = ranked("A", 3), b = ranked("B", 0), c = ranked("C", 0);
    recs.report(25, a);
    EXPECT_EQ(recs.lowest(), a);
    EXPECT_EQ(recs.queue(), a);
    EXPECT_TRUE(recs.ready());
    // Zone b is slower (40 against 25) but has the shorter queue (0 against 3), so it takes only
    // the queue place.
    recs.report(40, b);
    EXPECT_EQ(recs.lowest(), a);
    EXPECT_EQ(recs.queue(), b);
    // Zone c ties with b at queue 0 but is faster (20 against 40), so it takes both places.
    recs.report(20, c);
    EXPECT_EQ(recs.lowest(), c);
    EXPECT_EQ(recs.queue(), c);
    // The delay written on a recommendation is written on the listed record.
    EXPECT_EQ((*c)["speed"], 20);
}

TEST(ZoneRecommendations, TiesKeepTheFirstReport)
{
    zone::Recommendations recs;
    auto a = ranked("A", 0), b = ranked("B", 0);
    recs.report(30, a);
    // Equal delay and equal queue do not displace the holder: a later report has to be strictly
    // better.
    recs.report(30, b);
    EXPECT_EQ(recs.lowest(), a);
    EXPECT_EQ(recs.queue(), a);
}

TEST(ZoneRecommendations, FailedProbesNeverBecomeLowestButMayWinTheQueue)
{
    zone::Recommendations recs;
    auto a = ranked("A", 2), b = ranked("B", 0);
    // With only failed probes there is no lowest zone, so ready() stays false. The queue place is
    // still given, to b with 0 against 2.
    recs.report(zone::kFailed, a);
    recs.report(zone::kFailed, b);
    EXPECT_FALSE(recs.ready());
    EXPECT_EQ(recs.queue(), b);
    // The same zone may report again, and its first real delay makes it the lowest.
    recs.report(15, a);
    EXPECT_EQ(recs.lowest(), a);
    // Forgets both places, so the next measurement does not compete with old results.
    recs.reset();
    EXPECT_FALSE(recs.ready());
    EXPECT_NE(recs.queue(), b);
}

TEST(ZoneChoice, TakesTheZoneFieldsAndKeepsTheRest)
{
    const Json scene = {{"scene_type", 5}, {"use_type", "0"}, {"zone_id", 1}, {"name", "old"}, {"charge_list", Json::array()}};
    const Json z = {{"zone_id", 9}, {"name", "新区"}, {"operator", "3"}, {"zone_id_alias", "9-3"}, {"delay_time", 12},
                    {"queue_no", 2}, {"apply_readme", "说明"}, {"pay_rule_value", 4}, {"speed", 12}};
    // The zone's id, name and alias replace the scene's, while keys that only the scene has, such
    // as use_type, stay. The measured speed is not carried over.
    const Json chosen = zone::chooseZone(scene, z);
    EXPECT_EQ(chosen["zone_id"], 9);
    EXPECT_EQ(chosen["name"], "新区");
    EXPECT_EQ(chosen["zone_id_alias"], "9-3");
    EXPECT_EQ(chosen["scene_type"], 5);
    EXPECT_EQ(chosen["use_type"], "0");
    // The zone has no unit, so 1 is filled in, while the value 4 comes from the zone.
    EXPECT_EQ(chosen["pay_rule_unit"], 1);
    EXPECT_EQ(chosen["pay_rule_value"], 4);
    EXPECT_FALSE(chosen.contains("speed"));
    EXPECT_EQ(scene["zone_id"], 1);  // the scene record itself is left alone
}

// A zone reached through a long "isp_list": one card per operator, each without the
// list (a copy of the whole zone per entry made the listing quadratic in memory).
TEST(ZoneGrouping, AliasCopiesCarryNeitherTheIspListNorASecondCardOfAnOperator)
{
    Json z = zoneRecord(7, 1);
    Json isp = Json::array();
    // Operators 1 to 4 take turns, 250 entries each. Operator 4 is unknown, so only three cards
    // may result.
    for (int i = 0; i < 1000; ++i)
        isp.push_back(Json{{"operator", 1 + i % 4}, {"dial_points", dial("ws://127.0.0.1:" + std::to_string(1000 + i))}});
    z["isp_list"] = isp;
    const auto g = zone::groupZones(bodyOf(Json::array({z})), QString());
    EXPECT_EQ(aliases(g.zones.of("1")), QStringList{QStringLiteral("7-1")});
    EXPECT_EQ(aliases(g.zones.of("2")), QStringList{QStringLiteral("7-2")});
    EXPECT_EQ(aliases(g.zones.of("3")), QStringList{QStringLiteral("7-3")});
    for (const QString& op : zone::operatorKeys()) {
        const Json& copy = *g.zones.of(op)[0];
        EXPECT_FALSE(copy.contains("isp_list")) << op.toStdString();
        // The bound does not grow with the thousand entries, so a copy that still dragged the list
        // along would exceed it.
        EXPECT_LT(copy.dump().size(), 400u) << op.toStdString();
        EXPECT_EQ(copy["name"], "Z7");
    }
    // The first entry of each operator gives the dial points.
    EXPECT_EQ(zone::probeTargetOf(*g.zones.of("2")[0])->url, QStringLiteral("ws://127.0.0.1:1001"));
}

TEST(ZoneGrouping, AListOfThousandsOfZonesIsTakenUpToTheCardsThePopupShows)
{
    // Collects log lines, so the test can check that a cut is reported once and that nothing is
    // logged without one.
    test::LogLines log;
    Json zones = Json::array();
    for (int i = 1; i <= 10000; ++i) zones.push_back(zoneRecord(i, 1 + i % 3));
    const auto g = zone::groupZones(bodyOf(zones), QString());
    EXPECT_EQ(g.zones.total(), zone::kMaxListedZones);
    // One line for the whole reply, not one per dropped zone: 10000 - 150 = 9850.
    EXPECT_EQ(log.containing(QStringLiteral("zone popup zones: 10000 received, the first 150 shown, 9850 left out")).size(), 1);
    // Under the bound nothing is cut or logged.
    log.clear();
    // Leaves exactly the maximum, the edge case in which every zone still fits.
    zones.erase(zones.begin() + zone::kMaxListedZones, zones.end());
    EXPECT_EQ(zone::groupZones(bodyOf(zones), QString()).zones.total(), zone::kMaxListedZones);
    EXPECT_TRUE(log.containing(QStringLiteral("zone popup zones")).isEmpty());
}
