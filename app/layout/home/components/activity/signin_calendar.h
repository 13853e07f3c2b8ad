#pragma once
// The daily sign-in calendar read from a "getcheckinlist" reply: the counters,
// the line after "您已签到 N 天", today's entry and one card per day.
#include "utils/json.h"

#include <QString>
#include <vector>

namespace quma::signin {

// Day cards at most: two months of days, more than an activity runs.
inline constexpr int kMaxDayCards = 60;

struct DayCard {
    QString dayText;     // "第" + "prize_sec_id" + "天"
    bool minutes = false;  // the prize is minutes of experience time (type 101), else coins
    QString value;       // "sale_value" as text
    bool current = false;  // today's card
    bool signedMark = false;  // drawn with the signed cover and mark
};

struct Calendar {
    QString count = QStringLiteral("0");  // "checkin_count" as text
    QString day = QStringLiteral("0");    // "actvity_day_count" as text
    QString desc;                         // ",今日签到领..." / ",明日签到领..." or ""
    Json today = Json::object();          // today's entry, {} when there is none
    std::vector<DayCard> cards;
};

// Signed today: the two counter texts are equal.
bool isSignEd(const QString& count, const QString& day);
// Sale type 101: minutes of experience time.
bool isTimeType(const Json& saleType);
// The first "sale_info" entry of a day or a reply; {} when there is none.
Json firstPrize(const Json& entry);
// The line after the day count; "" when the entry it announces is missing.
QString getSignDesc(const Json& reply);
// Cards for the first kMaxDayCards days of the list (the counters and today's
// entry read the whole list).
Calendar read(const Json& reply);

} // namespace quma::signin
