/*
 * Builds the JSON values a fake service answers with, each function returning a freshly made
 * document except cdkeys(), which hands out one shared constant map. Sale grants are put together
 * by sale(), whose type, value and period triple recurs in goods, check-in, gift and code data.
 * Several fields carry JSON as a string inside the JSON: an inner object is built first and then
 * dumped, so a reader has to parse it a second time. Histories are generated by loops from the row
 * index, so every call gives the same rows.
 */
#include "scenario_data.h"

#include <cstdio>

namespace fake::data {

namespace {

// The one place that spells the three sale keys. Coin grants in goods() and cdkeys() pass 0 as the
// period, while time grants pass hours, such as 168 for 7 days.
Json sale(int type, int value, int periodHours)
{
    return {{"sale_type", type}, {"sale_value", value}, {"sale_period", periodHours}};
}

constexpr int kMinutesType = 101;  // sale_type of experience minutes; anything else is coins

} // namespace

Json defaultUser(const std::string& baseUrl)
{
    // The duration of 600 equals the left_duration values in cards() added up (420 + 180), so
    // change them together. Zone id 0 with an empty name stands for no zone, as zones() starts its
    // ids at 1.
    return {
        {"uid", 10001},
        {"name", "澜舟体验官"},
        {"phone", "13800138000"},
        {"headerurl", baseUrl + "/images/avatar.png"},
        {"coin", 1280},
        {"duration", 600},
        {"res_state", 0},
        {"zone_id", 0},
        {"zone_name", ""},
        {"queue_no", 0},
        {"use_time", 0},
        {"wx_openid", ""},
        {"is_real_name", 1},
    };
}

Json scenes(const std::string& baseUrl)
{
    auto icons = [&](const std::string& name) {
        // Dumped to text because "config" is a string field holding JSON, not a nested object.
        Json config = {{"dark_icon", baseUrl + "/images/scene_" + name + "_dark.png"},
                       {"light_icon", baseUrl + "/images/scene_" + name + "_light.png"}};
        return config.dump();
    };
    return Json::array({
        {{"scene_type", 1}, {"scene_name", "办公云电脑"}, {"tag_list", {"4核8G", "办公软件", "云存储"}},
         {"config", icons("office")}},
        {{"scene_type", 2}, {"scene_name", "游戏云电脑"}, {"tag_list", {"RTX 3060", "144Hz", "大型网游"}},
         {"config", icons("game")}},
    });
}

// These must stay the ids listed in zones(): an id missing here would probably get no echo server,
// and its zone an empty probe address.
std::vector<int> zoneIds() { return {1, 2, 3, 4, 5}; }

std::vector<int> ispEchoIds() { return {401, 403}; }

Json zones(const std::map<int, std::string>& echoUrls)
{
    // Takes a zone id or an ispEchoIds() value, since both are keys of the same map. A key that is
    // not found still yields the "rtt_ws_url" field, only with an empty string.
    auto dial = [&](int zoneId) {
        auto it = echoUrls.find(zoneId);
        Json points = {{"rtt_ws_url", it == echoUrls.end() ? "" : it->second}};
        return points.dump();
    };
    // The price text uses integer division, so value should be a multiple of unit and unit must
    // not be 0. Zone 5 charges 6 coins per 2 minutes, which gives 6 / 2 = 3 coins a minute.
    auto zone = [&](int id, const char* name, int op, int scene, int queue, const char* desc,
                    int unit, int value) {
        return Json{{"zone_id", id},
                    {"name", name},
                    {"operator", op},
                    {"scene_type", scene},
                    {"queue_no", queue},
                    {"queue_desc", desc},
                    {"apply_readme", "按使用时长计费，" + std::to_string(value / unit) + "金币/分钟"},
                    {"pay_rule_unit", unit},
                    {"pay_rule_value", value},
                    {"dial_points", dial(id)}};
    };
    Json list = Json::array({
        zone(1, "华东一区", 1, 1, 0, "空闲", 1, 2),
        zone(2, "华南二区", 2, 1, 3, "排队中", 1, 2),
        zone(3, "华北三区", 3, 1, 0, "空闲", 1, 2),
        zone(4, "西南四区", 1, 2, 2, "排队中", 1, 3),
        zone(5, "华中五区", 2, 2, 0, "空闲", 2, 6),
    });
    // Zone 4 is reached through two operators, each with its own probe entry and echo server.
    list[3]["isp_list"] = Json::array({{{"operator", 1}, {"dial_points", dial(401)}},
                                       {{"operator", 3}, {"dial_points", dial(403)}}});
    return Json::array({{{"type", 0}, {"zone_list", list}}});
}

Json banners(const std::string& baseUrl)
{
    // Starts as an explicit array; a default-made Json would be null until the first push.
    Json list = Json::array();
    for (int i = 1; i <= 3; ++i)
        list.push_back({{"id", i}, {"url", baseUrl + "/images/banner" + std::to_string(i) + ".png"}});
    return list;
}

Json goods()
{
    auto good = [](int id, int type, const char* name, const char* desc, int price, int origin,
                   const char* mark, const Json& grant) {
        return Json{{"id", id},     {"type", type},  {"name", name},  {"desc", desc},
                    {"price", price}, {"origin_price", origin}, {"mark", mark}, {"grant", grant}};
    };
    // Time grants are in minutes: the week card is 7 days * 5 hours * 60 = 2100 with a period of 7
    // * 24 = 168 hours, and the month card 30 * 5 * 60 = 9000 with 720 hours.
    return Json::array({
        good(101, 1, "100金币", "", 1000, 1200, "热卖", sale(1, 100, 0)),
        good(102, 1, "300金币", "", 2800, 3000, "", sale(1, 300, 0)),
        good(103, 3, "1000金币", "", 8800, 10000, "超值优惠", sale(1, 1000, 0)),
        good(104, 1, "50金币", "", 1, 500, "", sale(1, 50, 0)),
        good(201, 2, "日卡", "24小时内不限时长畅玩", 990, 1500, "限时", sale(kMinutesType, 1440, 24)),
        good(202, 2, "周卡", "7天内每天畅玩5小时", 4990, 6000, "", sale(kMinutesType, 2100, 168)),
        good(203, 2, "月卡", "30天内每天畅玩5小时", 16990, 19990, "推荐", sale(kMinutesType, 9000, 720)),
    });
}

Json cards()
{
    return Json::array({
        {{"name", "周卡"}, {"left_duration", 420}, {"card_period", "2099-12-31 23:59:59"},
         {"card_period_desc", "有效期至2099-12-31"}},
        {{"name", "新人体验卡"}, {"left_duration", 180}, {"card_period", "2099-06-30 23:59:59"},
         {"card_period_desc", "有效期至2099-06-30"}},
    });
}

Json invalidCards()
{
    // Same fields as cards(), but with no time left and an end date in the past.
    return Json::array({
        {{"name", "日卡"}, {"left_duration", 0}, {"card_period", "2024-01-02 10:00:00"},
         {"card_period_desc", "已过期"}},
    });
}

Json orders()
{
    Json list = Json::array();
    // Parallel arrays: entry n of one belongs to entry n of the other, and the prices repeat those
    // in goods(). A new entry also needs the modulus 5 below changed.
    const char* names[] = {"100金币", "周卡", "300金币", "日卡", "50金币"};
    const int prices[] = {1000, 4990, 2800, 990, 1};
    for (int i = 0; i < 13; ++i) {
        char id[32];
        // The last four digits, 1000 + i, keep ids unique, because the two digits before them
        // repeat after nine rows. Row 0 gives O2024050011000.
        std::snprintf(id, sizeof id, "O2024050%02d%04d", i % 9 + 1, 1000 + i);
        char when[32];
        // Days run down from 28 to 16, so the newest order comes first. More than 28 rows would
        // produce day 0 and below.
        std::snprintf(when, sizeof when, "2024-05-%02d 1%d:20:00", 28 - i, i % 10);
        // Indexes 1 and 3 of names are the week and day cards; the rest are coins, which get the
        // epoch in UTC+8 as an empty end time.
        const bool timeCard = i % 5 == 1 || i % 5 == 3;
        list.push_back({{"sale_name", names[i % 5]},
                        {"id", id},
                        {"state", i == 2 ? 3 : (i == 5 ? 1 : 2)},
                        {"pay_type", "微信支付"},
                        {"price", prices[i % 5]},
                        {"order_time", when},
                        {"sale_duration", timeCard ? "2099-12-31 23:59:59" : "1970-01-01 08:00:00"}});
    }
    return list;
}

Json costs()
{
    Json list = Json::array();
    const char* zonesNames[] = {"华东一区", "华南二区", "西南四区", ""};
    for (int i = 0; i < 12; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "C20240520%04d", 2000 + i);
        char start[32], end[32];
        std::snprintf(start, sizeof start, "2024-05-%02d 20:00:00", 27 - i);
        std::snprintf(end, sizeof end, "2024-05-%02d 21:%02d:00", 27 - i, 10 + i);
        // Even rows are paid in coins, odd rows by time card. Each row lasts from 20:00 to 21:(10
        // + i), that is 70 + i minutes, so a card row costs 70 + i and a coin row twice that at 2
        // coins a minute: row 2 lasts 72 minutes and costs 144.
        const bool coins = i % 2 == 0;
        list.push_back({{"id", id},
                        {"zone_name", zonesNames[i % 4]},
                        {"apply_time", start},
                        {"release_time", i == 0 ? "1970-01-01 08:00:00" : end},
                        {"pay_rule", coins ? "2金币/分钟" : "时长卡"},
                        {"cost_type", coins ? 1 : 2},
                        {"value", coins ? 140 + i * 2 : 70 + i}});
    }
    return list;
}

Json inviteInfo()
{
    // The sale entry here carries only its type; the amount appears just in the prize name.
    auto step = [](const char* cond, const char* desc, const char* name, int type) {
        return Json{{"prize_cond", cond}, {"prize_desc", desc}, {"prize_name", name},
                    {"sale_list", Json::array({{{"sale_type", type}}})}};
    };
    return {
        {"invite_code", "QM8K2X"},
        {"invite_desc", "每邀请一位好友注册并完成首次使用，双方均可获得奖励"},
        {"prize_list", Json::array({step("1", "邀请1人", "30金币", 1),
                                    step("3", "邀请3人", "120分钟", kMinutesType),
                                    step("5", "邀请5人", "300金币", 1),
                                    step("10", "邀请10人", "周卡", kMinutesType)})},
        {"invitee_count", 3},
    };
}

Json inviteRecords()
{
    Json list = Json::array();
    for (int i = 0; i < 12; ++i) {
        char when[32];
        std::snprintf(when, sizeof when, "2024-04-%02d 09:%02d:00", 28 - i, 10 + i);
        // The prize is text in every third row, starting with the first, and a number in the
        // others, so a reader has to accept both. Wrapping both in Json gives the conditional a
        // common type.
        list.push_back({{"invitee_register_time", when},
                        {"invitee_name", "好友" + std::to_string(i + 1)},
                        {"invitee_prize", i % 3 == 0 ? Json("30金币") : Json(30)}});
    }
    return list;
}

Json checkin()
{
    Json days = Json::array();
    for (int day = 1; day <= 7; ++day) {
        // Odd days grant minutes and even days coins, growing with the day: day 1 gives 30
        // minutes, day 2 gives 20 coins, day 7 gives 210 minutes. Only days 1 and 2 have a date,
        // in step with the checkin_count of 2 below.
        const bool minutes = day % 2 == 1;
        days.push_back({{"date", day <= 2 ? "2024-05-0" + std::to_string(day) : ""},
                        {"prize_id", "checkin-" + std::to_string(day)},
                        {"prize_sec_id", day},
                        {"sale_info", Json::array({minutes ? sale(kMinutesType, 30 * day, 72)
                                                           : sale(1, 10 * day, 96)})}});
    }
    return {{"checkin_list", days}, {"checkin_count", 2}, {"actvity_day_count", 3}};
}

Json newUserGift()
{
    // The explicit array call keeps the single gift inside a list.
    return Json::array({{{"prize_name", "新人体验卡"},
                         {"sale_list", Json::array({sale(kMinutesType, 120, 72)})}}});
}

Json startFlowReply(const std::string& baseUrl, int basePort, const std::string& flowId)
{
    // Ports of the remote machine: loopback ports the fake service does not
    // listen on, so a companion that connects is refused on this machine.
    Json ports = {{"launch_url", baseUrl + "/launch"}};
    const char* keys[] = {"http_port", "https_port", "audio_port", "video_port", "mic_port",
                          "rtsp_port", "control_port", "toolbar_port", "disk_port"};
    int offset = 10;
    // Ports are consecutive in the order of keys, from basePort + 10 for http_port to basePort +
    // 18 for disk_port, so basePort must leave room below 65536. Reordering the keys renumbers the
    // ports.
    for (const char* key : keys) ports[key] = basePort + offset++;
    Json stream = {{"net_type", "1"}, {"yuv444", "0"}, {"bwe", "1"}, {"adaptiveFEC", "1"}, {"rsfec", "0"}};
    return {{"resource_ipv4_address", "127.0.0.1"},
            {"flow_id", flowId},
            {"cert", "FAKE-CERT local test certificate"},
            {"stream_config", stream.dump()},
            {"port_info", ports.dump()}};
}

const std::map<std::string, Json>& cdkeys()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The map is constant, so which codes were already used has to be recorded by the
    // caller.
    static const std::map<std::string, Json> codes = {
        {"QUMA2024", sale(1, 100, 0)},
        {"FREE60", sale(kMinutesType, 60, 72)},
    };
    return codes;
}

} // namespace fake::data
