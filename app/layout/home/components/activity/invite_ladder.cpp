/*
 * Turns the invite reply's prize list into the steps the popup draws. One pass reads each entry's
 * threshold, compares it and the following one with the invitee count, and picks a picture by
 * prize kind. A bad list is reported through the error text beside whatever steps were built
 * before it.
 */
#include "layout/home/components/activity/invite_ladder.h"

#include "layout/home/components/activity/activity_widgets.h"

#include <optional>

namespace quma::inviteladder {

namespace {

const Json& member(const Json& j, const char* key)
{
    // The shared null value gives a reference to return when the key is missing or j is no object,
    // so lookups can be chained without checks. A found member refers into j, which has to outlive
    // it.
    static const Json none;
    if (!j.is_object()) return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

// "prize_cond": a text holding an integer.
std::optional<qint64> condition(const Json& entry)
{
    const Json& cond = member(entry, "prize_cond");
    // A plain JSON number is refused here, although integerValue would accept it.
    if (!cond.is_string()) return std::nullopt;
    return activity::integerValue(cond);
}

// The first "sale_list" entry's "sale_type"; 1 (coins) when it is missing.
bool isCoinPrize(const Json& entry)
{
    const Json& sales = member(entry, "sale_list");
    if (!sales.is_array() || sales.empty()) return true;
    const Json& type = member(sales[0], "sale_type");
    if (type.is_null()) return true;
    const auto n = activity::integerValue(type);
    // A type that is present but not an integer counts as a time prize, unlike a missing or null
    // one.
    return n && *n == 1;
}

QString timePicture(int timePrizes)
{
    // The count already includes the current prize, so the first gets time_0, the second time_1
    // and the third time_2; a fourth falls back to time_0.
    switch (timePrizes) {
    case 2: return QStringLiteral("images/shop/time_1.png");
    case 3: return QStringLiteral("images/shop/time_2.png");
    default: return QStringLiteral("images/shop/time_0.png");
    }
}

} // namespace

qint64 inviteeCount(const Json& reply)
{
    return activity::integerValue(member(reply, "invitee_count")).value_or(0);
}

Ladder build(const Json& prizeList, qint64 invitees)
{
    Ladder ladder;
    const Json list = prizeList.is_array() ? prizeList : Json::array();
    // This check keeps list[i] and list[i + 1] in range below; entries after the fourth are
    // ignored.
    if (list.size() < kSteps) {
        ladder.error = QStringLiteral("prize_list holds %1 steps, %2 needed").arg(list.size()).arg(kSteps);
        return ladder;
    }
    int timePrizes = 0;
    for (int i = 0; i < kSteps; ++i) {
        const Json& entry = list[i];
        const auto need = condition(entry);
        if (!need) {
            ladder.error = QStringLiteral("prize_cond of step %1 is not an integer text").arg(i + 1);
            if (!ladder.steps.empty()) ladder.steps.back().nextReached = false;
            return ladder;
        }
        Step step;
        step.desc = activity::valueText(member(entry, "prize_desc"));
        step.name = activity::valueText(member(entry, "prize_name"));
        if (isCoinPrize(entry)) {
            step.picture = QStringLiteral("images/shop/coin_p_0.png");
        } else {
            ++timePrizes;
            step.picture = timePicture(timePrizes);
        }
        // With thresholds 1, 3, 5, 10 and 4 invitees, steps one and two are reached; step one has
        // nextReached true, step two false because 4 < 5.
        step.reached = invitees >= *need;
        step.nextReached = step.reached;
        if (i + 1 < kSteps) {
            const auto next = condition(list[i + 1]);
            step.nextReached = next && invitees >= *next;
        }
        ladder.steps.push_back(step);
    }
    return ladder;
}

} // namespace quma::inviteladder
