/*
 * Turns the sign-in reply into plain values that the popup can draw without touching JSON itself.
 * read takes the two counters, today's entry and the announcing line from the whole list, then
 * builds a bounded number of day cards. Missing or misshapen parts become 0, an empty text or an
 * empty object, so a partial reply still gives a usable Calendar. Nothing is kept between calls.
 */
#include "layout/home/components/activity/signin_calendar.h"

#include "layout/home/components/activity/activity_widgets.h"
#include "utils/index.h"
#include "utils/list_bound.h"

namespace quma::signin {

namespace {

const Json& member(const Json& j, const char* key)
{
    static const Json none;
    if (!j.is_object()) return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

Json dayList(const Json& reply)
{
    const Json& list = member(reply, "checkin_list");
    return list.is_array() ? list : Json::array();
}

// A counter of the reply; 0 when it is missing or not a whole number.
qint64 counter(const Json& reply, const char* key)
{
    return activity::integerValue(member(reply, key)).value_or(0);
}

// The entry at index, {} when out of range or not a map.
Json entryAt(const Json& list, qint64 index)
{
    // The range is tested first, so the index is never used on a list too short for it.
    if (index < 0 || index >= qint64(list.size()) || !list[size_t(index)].is_object()) return Json::object();
    return list[size_t(index)];
}

QString prizeLine(const char* lead, const Json& entry)
{
    const Json prize = firstPrize(entry);
    // Without a prize the whole line is dropped, lead included. A prize of type 101 and value 30
    // gives ",今日签到领30分钟体验时长".
    if (prize.empty()) return {};
    const QString unit = isTimeType(member(prize, "sale_type")) ? QStringLiteral("分钟体验时长") : QStringLiteral("金币");
    return QString::fromUtf8(lead) + activity::valueText(member(prize, "sale_value")) + unit;
}

} // namespace

bool isSignEd(const QString& count, const QString& day) { return count == day; }

bool isTimeType(const Json& saleType)
{
    const auto type = activity::integerValue(saleType);
    return type && *type == 101;
}

Json firstPrize(const Json& entry)
{
    const Json& sales = member(entry, "sale_info");
    if (!sales.is_array() || sales.empty() || !sales[0].is_object()) return Json::object();
    return sales[0];
}

// The list counts from zero, so the number of days signed is also the index of the next day. In a
// list of 7, count 2 and day 3 announce entry 2, the third day, for today; count and day both 3
// announce entry 3 for tomorrow; both 7 go back to entry 0.
QString getSignDesc(const Json& reply)
{
    const Json list = dayList(reply);
    const qint64 count = counter(reply, "checkin_count");
    const qint64 day = counter(reply, "actvity_day_count");
    if (count == day) {
        // Signed today: tomorrow's prize, the first day's once the last day is signed.
        const qint64 index = qint64(list.size()) == count ? 0 : count;
        return prizeLine(",明日签到领", entryAt(list, index));
    }
    return prizeLine(",今日签到领", entryAt(list, count));
}

Calendar read(const Json& reply)
{
    Calendar calendar;
    const Json list = dayList(reply);
    const qint64 count = counter(reply, "checkin_count");
    const qint64 day = counter(reply, "actvity_day_count");
    calendar.count = QString::number(count);
    calendar.day = QString::number(day);
    calendar.desc = getSignDesc(reply);
    // Days count from one. Day 0 asks for index -1, which entryAt answers with {}.
    calendar.today = entryAt(list, day - 1);
    const bool signedToday = isSignEd(calendar.count, calendar.day);
    const qint64 shown = listbound::take("sign-in days", qint64(list.size()), kMaxDayCards);
    for (qint64 i = 0; i < shown; ++i) {
        const Json entry = entryAt(list, i);
        const Json prize = firstPrize(entry);
        DayCard card;
        card.dayText = QStringLiteral("第") + activity::valueText(member(entry, "prize_sec_id")) + QStringLiteral("天");
        card.minutes = isTimeType(member(prize, "sale_type"));
        card.value = activity::valueText(member(prize, "sale_value"));
        card.current = i == day - 1;
        // A day counts as signed when its entry carries a "date", independently of the counters.
        card.signedMark = !index::isEmpty(member(entry, "date"));
        // Today's own card carries no mark once today is signed.
        if (signedToday && i + 1 == count) card.signedMark = false;
        calendar.cards.push_back(card);
    }
    return calendar;
}

} // namespace quma::signin
