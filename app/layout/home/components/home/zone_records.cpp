/*
 * Turns a zone-list reply into one list of shared records per operator and applies the rules that
 * work on those records. groupZones builds the records and gives each its alias; probeTargetOf
 * then reads the probe address out of one, and Recommendations keeps the best of those reported to
 * it. The records are held by shared pointer, so a "speed" written by a report is seen by whoever
 * holds the same record. chooseZone copies what it needs out of a record and leaves both of its
 * inputs unchanged.
 */
#include "layout/home/components/home/zone_records.h"

#include "utils/list_bound.h"
#include "utils/log.h"

#include <cmath>
#include <stdexcept>

namespace quma::zone {

namespace {

// The position of op among the tab keys, or -1. Callers must rule out -1 before using it as an
// array index.
int indexOf(const QString& op)
{
    const auto& keys = operatorKeys();
    for (int i = 0; i < int(keys.size()); ++i)
        if (keys[size_t(i)] == op) return i;
    return -1;
}

// A deep copy through the JSON text, so nested values are copied too.
Json deepCopy(const Json& record) { return parseJson(dumpJson(record)); }

// Missing, null and [] all count as empty. A value of another type does not, so groupZones goes on
// to reject that zone instead of listing it as a plain one.
bool isEmptyList(const Json& record, const char* key)
{
    auto it = record.find(key);
    return it == record.end() || it->is_null() || (it->is_array() && it->empty());
}

} // namespace

QString textOf(const Json& value)
{
    if (value.is_string()) return toQ(value.get<std::string>());
    if (value.is_null()) return {};
    // Unsigned comes first because an unsigned value also passes is_number_integer, and reading
    // one above the signed 64-bit range as qint64 would change it.
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return Log::recordText(value);
}

QString textOf(const Json& record, const char* key)
{
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? QString() : textOf(*it);
}

std::optional<qint64> integerOf(const Json& value) { return jsonIntegerOrText(value); }

qint64 integerOf(const Json& record, const char* key, qint64 fallback)
{
    if (!record.is_object()) return fallback;
    auto it = record.find(key);
    if (it == record.end()) return fallback;
    return integerOf(*it).value_or(fallback);
}

QString operatorKey(const Json& op)
{
    const auto n = integerOf(op);
    // Only 1 to 3 have a tab, so a key that is not empty always has an index in operatorKeys().
    if (!n || *n < 1 || *n > 3) return {};
    return QString::number(*n);
}

// Returns the list itself, not a copy, so groupZones can append to it. An unknown key throws,
// because there is no list to hand back.
std::vector<ZonePtr>& ZonesByOperator::of(const QString& op)
{
    const int i = indexOf(op);
    if (i < 0) throw std::out_of_range("no zone list for operator " + toStd(op));
    return lists[size_t(i)];
}

const std::vector<ZonePtr>& ZonesByOperator::of(const QString& op) const
{
    // The cast is harmless, since the other overload only picks a list and changes nothing.
    return const_cast<ZonesByOperator*>(this)->of(op);
}

int ZonesByOperator::total() const
{
    int n = 0;
    for (const auto& list : lists) n += int(list.size());
    return n;
}

Grouping groupZones(const Json& body, const QString& selectionAlias)
{
    Grouping out;
    if (!body.is_object()) return out;
    auto groups = body.find("zone_group");
    if (groups == body.end() || !groups->is_array()) return out;
    // listed counts cards and read counts zones, and they differ: one zone reached through three
    // operators adds 1 to read and 3 to listed. The limit applies to cards.
    int listed = 0;  // cards
    qint64 read = 0;
    qint64 leftOut = 0;
    for (const Json& group : *groups) {
        if (!group.is_object() || integerOf(group, "type", -1) != 0) continue;
        auto list = group.find("zone_list");
        if (list == group.end() || !list->is_array()) continue;
        for (const Json& raw : *list) {
            if (listed >= kMaxListedZones) {
                // Past the limit zones are only counted. With 160 plain valid zones, 150 are read
                // and 10 left out, and the log call gets 160 and 150.
                ++leftOut;
                continue;
            }
            ++read;
            // The try block surrounds a single zone, so a bad record is logged and the loop goes
            // on with the next one.
            try {
                if (!raw.is_object()) throw std::runtime_error("a zone that is not a map");
                const QString id = textOf(raw, "zone_id");
                if (isEmptyList(raw, "isp_list")) {
                    const QString op = operatorKey(raw.value("operator", Json()));
                    if (op.isEmpty())
                        throw std::runtime_error("zone " + toStd(id) + " has no known operator");
                    // A copy of the record, so adding the alias leaves the reply body as it was.
                    // Zone 7 with operator 2 gets the alias "7-2".
                    auto zone = std::make_shared<Json>(raw);
                    (*zone)["zone_id_alias"] = toStd(id + QLatin1Char('-') + textOf(raw, "operator"));
                    out.zones.of(op).push_back(zone);
                    ++listed;
                    if (!selectionAlias.isEmpty() && selectionAlias == textOf(*zone, "zone_id_alias"))
                        out.reselected = zone;
                    continue;
                }
                const Json& isp = raw.at("isp_list");
                if (!isp.is_array()) throw std::runtime_error("zone " + toStd(id) + " has an isp_list that is not a list");
                // The fields shared by all copies are gathered once; each operator's copy then
                // overwrites the alias, operator and dial points.
                Json fields = Json::object();
                for (auto it = raw.begin(); it != raw.end(); ++it)
                    if (it.key() != "isp_list") fields[it.key()] = it.value();
                // One flag per operator for this zone: with entries 1, 2, 1 the third is skipped
                // and the first entry's dial points stay.
                std::array<bool, 3> reached{};
                for (const Json& entry : isp) {
                    if (!entry.is_object()) continue;
                    const QString op = operatorKey(entry.value("operator", Json()));
                    if (op.isEmpty()) continue;  // an operator without a tab adds nothing
                    const int index = indexOf(op);
                    // The limit is tested again here because one zone can add several cards: at
                    // 149 listed, a zone with three operators gets only its first.
                    if (reached[size_t(index)] || listed >= kMaxListedZones) continue;
                    reached[size_t(index)] = true;
                    auto copy = std::make_shared<Json>(fields);
                    (*copy)["zone_id_alias"] = toStd(id + QLatin1Char('-') + op);
                    (*copy)["operator"] = toStd(op);
                    (*copy)["dial_points"] = entry.value("dial_points", Json());
                    out.zones.of(op).push_back(copy);
                    ++listed;
                }
            } catch (const std::exception& e) {
                Log::error(QStringLiteral("getZoreListFn err: ") + QString::fromUtf8(e.what()));
            }
        }
    }
    if (leftOut > 0) listbound::logCut("zone popup zones", read + leftOut, read);
    return out;
}

std::optional<ProbeTarget> probeTargetOf(const Json& zone, QString* error)
{
    // Writes the reason only if the caller passed a place for it; error is left untouched on
    // success.
    auto fail = [error](const char* why) -> std::optional<ProbeTarget> {
        if (error) *error = QString::fromUtf8(why);
        return std::nullopt;
    };
    if (!zone.is_object()) return fail("a zone that is not a map");
    auto dial = zone.find("dial_points");
    if (dial == zone.end() || !dial->is_string()) return fail("no dial_points");
    // dial_points is a text that itself holds JSON, so it needs a parse of its own.
    const Json points = parseJson(dial->get<std::string>());
    if (!points.is_object()) return fail("dial_points is not a JSON object");
    ProbeTarget target;
    target.alias = textOf(zone, "zone_id_alias");
    // A missing "rtt_ws_url" is not a failure here: the target comes back with an empty url.
    target.url = textOf(points, "rtt_ws_url");
    return target;
}

QString delayLabel(std::optional<int> delay)
{
    if (!delay) return QStringLiteral("-");
    // The two marker values must be tested before the plain number, or a running probe would read
    // "99998 ms".
    if (*delay == kMeasuring) return QStringLiteral("测速中...");
    if (*delay == kFailed) return QStringLiteral("测速异常");
    if (*delay == 0) return QStringLiteral(" <1 ms");
    return QString::number(*delay) + QStringLiteral(" ms");
}

int delayForColour(std::optional<int> delay) { return delay.value_or(kMeasuring); }

void Recommendations::reset()
{
    // Placeholder records rather than null pointers, so report and ready can read them without a
    // check. Their values are the highest in use, so the first smaller report replaces them.
    lowest_ = std::make_shared<Json>(Json{{"speed", kFailed}});
    queue_ = std::make_shared<Json>(Json{{"speed", kFailed}, {"queue_no", kFailed}});
}

// The lowest delay and the shortest queue are judged separately, so one report can replace both,
// either or neither.
bool Recommendations::report(int delay, const ZonePtr& zone)
{
    if (!zone) return false;
    bool changed = false;
    // Strictly greater, so on equal delays the earlier zone stays, and a failed probe (99999)
    // never replaces the placeholder.
    if (integerOf(*lowest_, "speed", kFailed) > delay) {
        (*zone)["speed"] = delay;
        lowest_ = zone;
        changed = true;
    }
    const qint64 held = integerOf(*queue_, "queue_no", kFailed);
    const qint64 queue = integerOf(*zone, "queue_no", 0);
    // Queue length decides first and delay only breaks a tie. Against a held queue of 3 at 40 ms,
    // a zone with queue 2 at 300 ms wins, and so does one with queue 3 at 25 ms.
    if (held > queue) {
        (*zone)["speed"] = delay;
        queue_ = zone;
        changed = true;
    } else if (held == queue && integerOf(*queue_, "speed", kFailed) > delay) {
        (*zone)["speed"] = delay;
        queue_ = zone;
        changed = true;
    }
    return changed;
}

bool Recommendations::ready() const { return integerOf(*lowest_, "speed", kFailed) != kFailed; }

Json chooseZone(const Json& selection, const Json& zone)
{
    // Starting from a copy keeps the selection's other fields; a selection that is not a map
    // starts out empty.
    Json next = selection.is_object() ? deepCopy(selection) : Json::object();
    for (const char* key : {"zone_id", "name", "operator", "zone_id_alias", "delay_time", "queue_no", "apply_readme"}) {
        auto it = zone.find(key);
        // A field the zone lacks is set to null rather than skipped, so no value of the previously
        // chosen zone stays behind.
        next[key] = it == zone.end() ? Json() : *it;
    }
    for (const char* key : {"pay_rule_unit", "pay_rule_value"}) {
        auto it = zone.find(key);
        // These two never end up null: a missing or null value becomes 1.
        next[key] = (it == zone.end() || it->is_null()) ? Json(1) : *it;
    }
    return next;
}

} // namespace quma::zone
