#pragma once
// The checks before applying for a resource from the zone popup, as plain
// decisions: which step stops the apply and with which dialog text.
#include "utils/json.h"

#include <QString>

namespace quma::applychecks {

// What the confirm action reads before its first wait.
struct Snapshot {
    qint64 zoneId = 0;
    qint64 queueNo = 0;
    qint64 resState = -1;  // a missing state is a held one
};
Snapshot snapshotOf(const Json& selection, const Json& user);

enum class Step { Stop, OpenIdentity, NoApply, NoCoin, Wait, Apply };

struct Decision {
    Step step = Step::Stop;
    QString text;  // the NoCoinDialog text
};

// Steps 5 to 10 of the confirm action, after the zone and WeChat checks passed:
// real name, a free resource, the balance of the billing type, the queue.
Decision decide(const Snapshot& snapshot, const Json& user, const QString& useType, const QString& showShop);

// The NoCoinDialog text for an empty balance of useType ("0" coins, "1" time cards).
QString noCoinText(const QString& useType, const QString& showShop);

// The notes line: the zone's "apply_readme" for coins ("-" when missing), the
// time left for time cards.
QString notesLine(const QString& useType, const Json& selection, const Json& user);

// The place the user would take in the zone's queue: its "queue_no" + 1, exact
// for every queue_no (2^63 - 1 included); "1" when the zone has none.
QString queuePlaceText(const Json& zone);

// {"zone_id", "type", "scene_type"} of an apply from the popup.
Json applyBody(const Json& selection, const QString& useType);

// True for a whole reply whose "ret"."code" is 0.
bool isOk(const Json& reply);

} // namespace quma::applychecks
