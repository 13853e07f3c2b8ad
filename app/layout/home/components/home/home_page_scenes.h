#pragma once
// The home page's scene records and the rules that fill them: client keys at the
// scene-list load, the merge of a user record (state of the user's zone, billing
// option texts), the automatic zone choice, the card's button and delay texts.
// No widgets here, so the rules can be checked on their own.
#include "layout/home/components/home/zone_records.h"

#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace quma::homescene {

using ScenePtr = std::shared_ptr<Json>;

// "0" (coins) when the record has coins and no time, else "1".
QString defaultUseType(const Json& user);
// The client keys of a scene at the scene-list load.
void initScene(Json& scene, const Json& user);
// Coins per minute of the scene's zone: floor(value / unit), 1 for a zero unit or a zero rate.
qint64 rateOf(const Json& scene);
// The merge of a user record: the scene's "res_state" when it holds the record's
// zone, and the two billing options (coins from record, minutes from pageRecord).
void mergeUser(Json& scene, const Json& record, const Json& pageRecord);

// The nine zone fields a scene takes over from a zone.
void takeOver(Json& scene, const Json& zone);
// A probe result d of zone: the scene takes the zone over when its queue is
// shorter, or equal with a smaller delay. True when it did.
bool keepBetter(Json& scene, const Json& zone, qint64 delay);

// Where the home page probes a zone: the first "isp_list" entry, else the zone.
struct DialSource {
    QString op;   // "1", "2" or "3"
    QString url;  // "" when the dial points hold none
};
std::optional<DialSource> dialSourceOf(const Json& zone, QString* error = nullptr);

// The zones to probe, in order, of the type-0 groups of a zone-list body: per
// group first the zones of the user's zone id u, then every zone of another
// scene than theirs whose scene the page lists.
std::vector<zone::ZonePtr> zonesToProbe(const Json& body, qint64 u, const QSet<QString>& sceneTypes);

// The main button's label; writes 0 for a missing "zone_id" or "res_state".
QString buttonName(Json& scene);
// True for the states that show the cancel button (1, 2, 4, 6).
bool hasCancel(const Json& scene);
QString cancelName(const Json& scene);
// The card's delay text: none while probing or failed, else "-" below 0,
// "<1 ms" below 1, the number and " ms".
QString delayText(const Json& scene);
// Colour of a card delay (a negative delay counts as 0).
quint32 delayColour(qint64 delay);
// "已使用 " time: hours and minutes of the record's "use_time" seconds, two digits each at least.
QString formatUseTime(const Json& user);
// The badge at the card's top right ("" for none).
QString badgeText(const Json& scene, const Json& user);
// The amount the billing row shows: the option of the scene's billing type.
QString amountText(const Json& scene);

} // namespace quma::homescene
