#pragma once
// The vocabulary of a cloud-PC session: the resource states that only the
// server changes, the texts that confirm ending a session in each state, the
// change report, the zone operators and the colour bands of measured delays.
#include "utils/json.h"

#include <QString>
#include <array>
#include <string_view>

namespace quma {

// "res_state" of the user record. -1: the record holds no state yet (at start
// and after logout). 5 is never used. Free means 0 or 3 (index::isFree).
namespace resStateMap {
inline constexpr int none = -1;
inline constexpr int free = 0;
inline constexpr int applying = 1;
inline constexpr int inuse = 2;
inline constexpr int error = 3;
inline constexpr int queue = 4;
inline constexpr int applySuccess = 6;

struct Entry {
    std::string_view name;
    int value;
};
inline constexpr std::array<Entry, 6> ALL{{
    {"free", free}, {"applying", applying}, {"inuse", inuse},
    {"error", error}, {"queue", queue}, {"applySuccess", applySuccess},
}};
// The value of a state name; -1 for a name that is not in the table.
int valueOf(std::string_view name);
} // namespace resStateMap

namespace session {

// The question asked before a session is ended or cancelled, by the state the
// record held when the user asked.
struct EndConfirm {
    QString title;
    QString text;
};
EndConfirm endConfirm(qint64 resState);
// The same for a state read from a record: a value that is not an integer
// (or is absent) reads as "any other state".
EndConfirm endConfirm(const Json& resState);

// "user res_state change <old>=><new>", the text of the USERSTATECHANGE flow event.
QString changeReportText(const Json& oldState, const Json& newState);

// The text of a state value as the log writes it: the number, or the JSON text.
QString stateText(const Json& value);

} // namespace session

// Zone operators: 1 "电信区", 2 "移动区", 3 "联通区". The operator may come as an
// integer or as its decimal text; any other value reads as the empty text.
namespace operatorMap {
QString nameOf(const Json& op);
QString nameOf(qint64 op);
} // namespace operatorMap

// Delay values of a zone in one-way milliseconds.
namespace delay {
inline constexpr qint64 kNotMeasured = 99998;  // no probe address, or a probe still running
inline constexpr qint64 kFailed = 99999;       // no echo within the probe's time-out
} // namespace delay

// The colour (0xAARRGGBB) of a measured delay: grey for not measured or
// failed, green up to 30 ms, orange up to 60 ms, red above.
namespace networkStyle {
inline constexpr quint32 kGrey = 0xFF969696;
inline constexpr quint32 kGreen = 0xFF38D0AF;
inline constexpr quint32 kOrange = 0xFFFF8800;
inline constexpr quint32 kRed = 0xFFFF0000;
} // namespace networkStyle
quint32 getNetworkStyle(qint64 delayMs);

} // namespace quma
