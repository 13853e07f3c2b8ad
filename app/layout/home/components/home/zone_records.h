#pragma once
// Zone records of the zone-list reply and the rules both the zone popup and the
// home page apply to them: grouping by network operator, reading a zone's probe
// address, delay texts, the two recommendations and the copy made on a choice.
// No widgets here, so the rules can be checked on their own.
#include "utils/json.h"

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace quma::zone {

inline constexpr int kMeasuring = 99998;  // no value yet (stored while a probe runs)
inline constexpr int kFailed = 99999;     // the probe failed or gave no value
// Zone cards the popup lists at most (all operators together): fifty rows of three,
// far more than a service offers, few enough to draw and probe at once.
inline constexpr int kMaxListedZones = 150;

using ZonePtr = std::shared_ptr<Json>;

// A value in its text form: a text as it is, an integer in decimal, anything else
// as its JSON text ("" for null).
QString textOf(const Json& value);
QString textOf(const Json& record, const char* key);
// An integer given as a number or as decimal text; nullopt otherwise.
std::optional<qint64> integerOf(const Json& value);
qint64 integerOf(const Json& record, const char* key, qint64 fallback);

// "1", "2" or "3" for an operator given as a number or as its text; "" for any other.
QString operatorKey(const Json& op);
// The operator keys in tab order.
inline const std::array<QString, 3>& operatorKeys()
{
    static const std::array<QString, 3> keys{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    return keys;
}

// The zone lists of the popup, one per operator.
struct ZonesByOperator {
    std::array<std::vector<ZonePtr>, 3> lists;
    std::vector<ZonePtr>& of(const QString& op);
    const std::vector<ZonePtr>& of(const QString& op) const;
    int total() const;
};

struct Grouping {
    ZonesByOperator zones;
    // The listed zone that the selection names again (a zone without "isp_list").
    ZonePtr reselected;
};

// The zones of the type-0 groups of a zone-list body, each zone once per operator
// it is reached through ("isp_list" copies carry that entry's operator and dial
// points), each with its "zone_id_alias". A copy holds the zone's fields without
// its "isp_list", which nothing reads after the grouping; a second entry for an
// operator already listed for the zone (the same alias) adds nothing. A zone that
// cannot be listed (an operator other than 1, 2, 3, a record that is not a map) is
// left out and logged; the others are listed, up to kMaxListedZones, and one log
// line tells how many zones were left out past that.
Grouping groupZones(const Json& body, const QString& selectionAlias);

// Where a zone is probed: its alias and the "rtt_ws_url" of its dial points.
struct ProbeTarget {
    QString alias;
    QString url;
};
// nullopt (with the reason in error) when the dial points are missing or not JSON.
std::optional<ProbeTarget> probeTargetOf(const Json& zone, QString* error = nullptr);

// The popup's delay text: "测速中..." while measuring, "测速异常" after a failure,
// " <1 ms" for 0, else the number and " ms"; "-" for a zone with no value yet.
QString delayLabel(std::optional<int> delay);
// The number of the colour bands: a zone with no value yet counts as measuring.
int delayForColour(std::optional<int> delay);

// The lowest-delay and shortest-queue recommendations. Both refer to listed
// records, and the "speed" written on a recommendation is written there.
class Recommendations {
public:
    Recommendations() { reset(); }
    void reset();
    // One probe report (before the delay is stored). True when either changed.
    bool report(int delay, const ZonePtr& zone);

    const ZonePtr& lowest() const { return lowest_; }
    const ZonePtr& queue() const { return queue_; }
    // False while no zone has a measured delay (the area shows "推荐区服计算中...").
    bool ready() const;

private:
    ZonePtr lowest_;
    ZonePtr queue_;
};

// The selection after choosing zone: a copy of selection with the zone's fields.
Json chooseZone(const Json& selection, const Json& zone);

} // namespace quma::zone
