/*
 * Turns the selected zone and the user record into one decision on whether an apply may go ahead,
 * with no widget or request involved. snapshotOf first copies the zone and resource numbers out of
 * the JSON, and decide then tests them in a fixed order in which the first match wins. The
 * remaining functions build the texts and the request body that go with that decision. No state is
 * kept between calls.
 */
#include "layout/home/components/home/apply_checks.h"

#include "http/api.h"
#include "layout/home/components/home/zone_records.h"
#include "utils/index.h"

namespace quma::applychecks {

Snapshot snapshotOf(const Json& selection, const Json& user)
{
    Snapshot s;
    s.zoneId = zone::integerOf(selection, "zone_id", 0);
    s.queueNo = zone::integerOf(selection, "queue_no", 0);
    s.resState = zone::integerOf(user, "res_state", -1);
    return s;
}

QString noCoinText(const QString& useType, const QString& showShop)
{
    const bool coins = useType == QStringLiteral("0");
    if (showShop == QStringLiteral("0"))
        return coins ? QStringLiteral("金币不足,请联系管理员充值后再试!") : QStringLiteral("时长不足,请联系管理员充值后再试!");
    return coins ? QStringLiteral("金币不足,请充值后再试!") : QStringLiteral("时长不足,请充值后再试!");
}

// Zone, queue and resource state come from the snapshot, while real name and balances are read
// from user at the time of the call, so the two may differ in age.
Decision decide(const Snapshot& snapshot, const Json& user, const QString& useType, const QString& showShop)
{
    if (snapshot.zoneId == 0) return {Step::Stop, {}};
    // A missing flag counts as 1, so just an explicit 0 sends the user to the identity step.
    if (zone::integerOf(user, "is_real_name", 1) == 0) return {Step::OpenIdentity, {}};
    if (!index::isFree(snapshot.resState)) return {Step::NoApply, {}};
    const qint64 coin = zone::integerOf(user, "coin", 0);
    const qint64 duration = zone::integerOf(user, "duration", 0);
    // Just the billed balance can stop here: coin 0 with duration 30 passes when useType is "1".
    if (coin == 0 && useType == QStringLiteral("0")) return {Step::NoCoin, noCoinText(useType, showShop)};
    if (duration == 0 && useType == QStringLiteral("1")) return {Step::NoCoin, noCoinText(useType, showShop)};
    if (snapshot.queueNo > 0) return {Step::Wait, {}};
    if (coin > 0 || duration > 0) return {Step::Apply, {}};
    // Reached when neither balance is positive, for example both 0 with a useType other than "0"
    // or "1".
    return {Step::Stop, {}};
}

QString notesLine(const QString& useType, const Json& selection, const Json& user)
{
    if (useType == QStringLiteral("0")) {
        auto it = selection.is_object() ? selection.find("apply_readme") : selection.end();
        if (!selection.is_object() || it == selection.end() || it->is_null()) return QStringLiteral("-");
        return zone::textOf(*it);
    }
    return QStringLiteral("剩余时长") + zone::textOf(user, "duration") + QStringLiteral("分钟");
}

Json applyBody(const Json& selection, const QString& useType)
{
    Json body = Json::object();
    // A missing zone_id is sent as null, whereas a missing scene_type is left out of the body.
    body["zone_id"] = selection.is_object() ? selection.value("zone_id", Json()) : Json();
    body["type"] = useType.toInt();
    if (selection.is_object() && selection.contains("scene_type")) body["scene_type"] = selection["scene_type"];
    return body;
}

QString queuePlaceText(const Json& zone)
{
    const qint64 n = zone::integerOf(zone, "queue_no", 0);
    // Counted in unsigned: queue_no + 1 would overflow at the largest queue_no.
    return n >= 0 ? QString::number(quint64(n) + 1) : QString::number(n + 1);
}

bool isOk(const Json& reply) { return api::succeeded(reply); }

} // namespace quma::applychecks
