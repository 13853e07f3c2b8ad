/*
 * Fills and reads scene records held as JSON. initScene() puts in the client keys and mergeUser()
 * brings in the user's state and billing texts. For the zone choice, zonesToProbe() picks the
 * candidates, dialSourceOf() tells where to probe one, and keepBetter() copies a better zone into
 * the scene through takeOver(). The text functions read the same keys for the card. Records are
 * changed in place and nothing is kept between calls.
 */
#include "layout/home/components/home/home_page_scenes.h"

#include "utils/log.h"
#include "utils/res_state.h"

#include <algorithm>

namespace quma::homescene {

namespace {

using zone::integerOf;
using zone::textOf;

// A number a card can show; one out of range (1e300, 2^63) counts as none.
bool hasInteger(const Json& record, const char* key) { return jsonInteger(record, key).has_value(); }

Json chargeOption(const char* useType, const QString& desc)
{
    return Json{{"useType", useType}, {"desc", toStd(desc)}};
}

// The minutes text of a record ("-" when it has none).
QString durationText(const Json& record)
{
    const auto minutes = jsonInteger(record, "duration");
    return minutes ? QString::number(*minutes) : QStringLiteral("-");
}

// Writes the same two texts twice, as a list with an entry per type and as a map keyed by type.
// amountText() reads the map, so the two must change together.
void setOptions(Json& scene, const QString& coins, const QString& minutes)
{
    scene["charge_list"] = Json::array({chargeOption("0", coins), chargeOption("1", minutes)});
    scene["charge_list_map"] = Json{{"0", toStd(coins)}, {"1", toStd(minutes)}};
}

QString twoDigits(qint64 n) { return n < 10 ? QStringLiteral("0") + QString::number(n) : QString::number(n); }

} // namespace

QString defaultUseType(const Json& user)
{
    // A missing duration is not the same as 0: 50 coins with duration 0 give "0", 50 coins without
    // a duration give "1".
    return integerOf(user, "coin", 0) > 0 && hasInteger(user, "duration") && integerOf(user, "duration", 0) == 0
               ? QStringLiteral("0")
               : QStringLiteral("1");
}

void initScene(Json& scene, const Json& user)
{
    scene["zone_id"] = 0;
    scene["delay_time"] = zone::kFailed;
    scene["name"] = "";
    scene["queue_no"] = zone::kFailed;
    scene["show_fee"] = false;
    scene["res_state"] = 0;
    scene["zone_id_alias"] = "";
    scene["use_type"] = toStd(defaultUseType(user));
    setOptions(scene, QStringLiteral("-"), durationText(user));
}

qint64 rateOf(const Json& scene)
{
    // Whole-number division: value 30 and unit 4 give 7, while 1 and 60 give 0 and so 1. The
    // result is at least 1, which lets mergeUser() divide by it.
    const qint64 unit = integerOf(scene, "pay_rule_unit", 1);
    const qint64 value = integerOf(scene, "pay_rule_value", 1);
    if (unit == 0) return 1;
    const qint64 rate = value / unit;
    return rate <= 0 ? 1 : rate;
}

void mergeUser(Json& scene, const Json& record, const Json& pageRecord)
{
    const bool holdsState = record.is_object() && record.contains("res_state");
    const qint64 userZone = integerOf(record, "zone_id", 0);
    // A missing zone id counts as 0 on both sides. A scene of zone 5 with a user in zone 7 goes
    // back to state 0.
    if (holdsState && integerOf(scene, "zone_id", 0) == userZone)
        scene["res_state"] = record["res_state"];
    else
        scene["res_state"] = 0;
    // With 100 coins and a rate of 3 the text is "33", the whole minutes those coins pay for.
    const QString coins =
        hasInteger(record, "coin") ? QString::number(integerOf(record, "coin", 0) / rateOf(scene)) : QStringLiteral("-");
    setOptions(scene, coins, durationText(pageRecord));
}

void takeOver(Json& scene, const Json& z)
{
    for (const char* key : {"zone_id", "delay_time", "name", "queue_no", "operator", "zone_id_alias", "pay_rule_unit",
                            "pay_rule_value", "apply_readme"}) {
        // A field the new zone lacks is erased, so none from the former zone is left beside the
        // new ones.
        auto it = z.find(key);
        if (it != z.end()) scene[key] = *it;
        else scene.erase(key);
    }
}

bool keepBetter(Json& scene, const Json& z, qint64 delay)
{
    // A zone without "queue_no" counts as queue 0. Against a held queue 3 and delay 40, a zone
    // with queue 3 and delay 25 wins and one with queue 4 loses. The delay argument is only
    // compared; the scene's "delay_time" comes from z, so z must already hold the measured value.
    const qint64 held = integerOf(scene, "queue_no", zone::kFailed);
    const qint64 queue = integerOf(z, "queue_no", 0);
    if (held > queue || (held == queue && integerOf(scene, "delay_time", zone::kFailed) > delay)) {
        takeOver(scene, z);
        return true;
    }
    return false;
}

std::optional<DialSource> dialSourceOf(const Json& z, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<DialSource> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!z.is_object()) return fail(QStringLiteral("a zone that is not a map"));
    const Json* source = &z;
    auto isp = z.find("isp_list");
    // Just the first entry is looked at; if it names no operator, both the operator and the dial
    // points come from the zone itself.
    if (isp != z.end() && isp->is_array() && !isp->empty()) {
        const Json& first = isp->front();
        if (first.is_object() && !textOf(first, "operator").isEmpty()) source = &first;
    }
    DialSource out;
    out.op = zone::operatorKey(source->value("operator", Json()));
    if (out.op.isEmpty())
        return fail(QStringLiteral("zone ") + textOf(z, "zone_id") + QStringLiteral(" has no known operator"));
    auto dial = source->find("dial_points");
    if (dial == source->end() || dial->is_null() || (dial->is_string() && dial->get<std::string>().empty()))
        return out;  // no dial points: nothing to probe
    if (!dial->is_string()) return fail(QStringLiteral("dial_points is not a text"));
    const Json points = parseJson(dial->get<std::string>());
    if (!points.is_object()) return fail(QStringLiteral("dial_points is not a JSON object"));
    out.url = textOf(points, "rtt_ws_url");
    return out;
}

std::vector<zone::ZonePtr> zonesToProbe(const Json& body, qint64 u, const QSet<QString>& sceneTypes)
{
    std::vector<zone::ZonePtr> out;
    if (!body.is_object()) return out;
    auto groups = body.find("zone_group");
    if (groups == body.end() || !groups->is_array()) return out;
    for (const Json& group : *groups) {
        if (!group.is_object() || integerOf(group, "type", -1) != 0) continue;
        auto list = group.find("zone_list");
        if (list == group.end() || !list->is_array()) continue;
        // Belongs to one group: the user's scene type found in one group excludes nothing in the
        // next.
        std::optional<QString> excluded;
        for (const Json& z : *list) {
            if (u == 0 || !z.is_object() || integerOf(z, "zone_id", 0) != u) continue;
            out.push_back(std::make_shared<Json>(z));
            excluded = textOf(z, "scene_type");
        }
        for (const Json& z : *list) {
            if (!z.is_object()) continue;
            const QString scene = textOf(z, "scene_type");
            if (excluded && scene == *excluded) continue;
            if (!sceneTypes.contains(scene)) continue;
            out.push_back(std::make_shared<Json>(z));
        }
    }
    return out;
}

QString buttonName(Json& scene)
{
    if (!scene.contains("zone_id")) scene["zone_id"] = 0;
    if (!scene.contains("res_state")) scene["res_state"] = 0;
    // Checked before the state, so a scene without a zone asks for one even if its "res_state" is
    // 4.
    if (integerOf(scene, "zone_id", 0) == 0) return QStringLiteral("选择区服");
    switch (integerOf(scene, "res_state", 0)) {
    case 1: return QStringLiteral("资源准备中");
    case 2:
    case 6: return QStringLiteral("重新连接");
    case 4: return QStringLiteral("排队中...");
    default: return QStringLiteral("立即进入");
    }
}

bool hasCancel(const Json& scene)
{
    const qint64 s = integerOf(scene, "res_state", 0);
    return s == 1 || s == 2 || s == 4 || s == 6;
}

QString cancelName(const Json& scene)
{
    const qint64 s = integerOf(scene, "res_state", 0);
    return (s == 2 || s == 6) ? QStringLiteral("注销") : QStringLiteral("取消");
}

QString delayText(const Json& scene)
{
    const qint64 d = integerOf(scene, "delay_time", zone::kFailed);
    // The two marker values are handled first, so that neither is shown as a delay. As delays are
    // whole numbers, just 0 reaches the "<1 ms" case.
    if (d == zone::kMeasuring || d == zone::kFailed) return {};
    if (d < 0) return QStringLiteral("-");
    if (d < 1) return QStringLiteral("<1 ms");
    return QString::number(d) + QStringLiteral(" ms");
}

quint32 delayColour(qint64 delay) { return getNetworkStyle(std::max<qint64>(delay, 0)); }

QString formatUseTime(const Json& user)
{
    qint64 t = 0;
    if (user.is_object() && user.contains("use_time")) {
        const Json& v = user["use_time"];
        const auto seconds = jsonInteger(v);
        if (!seconds) {
            Log::error(QStringLiteral("use_time err ") + Log::recordText(v) + QStringLiteral(" is not an integer"));
            return QStringLiteral("00小时00分钟");
        }
        t = std::max<qint64>(*seconds, 0);
    }
    // 3725 seconds give 01 hours and 02 minutes, the last 5 seconds being dropped. Hours do not
    // roll over into days: 360000 seconds give 100 hours.
    return twoDigits(t / 3600) + QStringLiteral("小时") + twoDigits((t % 3600) / 60) + QStringLiteral("分钟");
}

QString badgeText(const Json& scene, const Json& user)
{
    switch (integerOf(scene, "res_state", 0)) {
    case 2: return QStringLiteral("已使用 ") + formatUseTime(user);
    case 6: return QStringLiteral("资源申请成功");
    case 4: return QStringLiteral("排队中...");
    default: return {};
    }
}

QString amountText(const Json& scene)
{
    const QString useType = textOf(scene, "use_type");
    auto map = scene.find("charge_list_map");
    // Falls back to "0" when the map is missing or has no entry for the billing type.
    if (map == scene.end() || !map->is_object() || !map->contains(toStd(useType))) return QStringLiteral("0");
    return textOf((*map)[toStd(useType)]);
}

} // namespace quma::homescene
