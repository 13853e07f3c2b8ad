#pragma once
// Small helpers shared across the app: emptiness and state tests, the app-wide
// throttle and a delayed call, number/money/duration texts, JSON decoding of
// server texts, the old/new user-record comparisons, and working folders.
#include "utils/json.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

namespace quma::index {

// True for an absent (null) value or the empty text; false for anything else,
// also 0, {} and [].
bool isEmpty(const Json& x);
bool isEmpty(const QString& x);
bool isEmpty(const char* x);

// Resource states 0 (free) and 3 (error) count as free.
bool isFree(qint64 state);
bool isFree(const Json& state);  // a value that is not an integer is not free

// Runs action now unless any throttled action ran less than ms ago (one flag for
// the whole app); a dropped call has no effect. The window ends after ms even when
// the action failed.
void throttle(std::function<void()> action, int ms);
bool isThrottled();

// Runs action 500 ms later; every call schedules its own run (nothing is cancelled).
void debounce2(std::function<void()> action);

// "<minutes>分钟".
QString formatSeconds2(qint64 minutes);
// Money in fen as a yuan text in its shortest form: 2000 -> "20", 1990 -> "19.9", 5 -> "0.05".
QString fentoyuan(qint64 fen);
// Digits grouped by three with ",": 1234567 -> "1,234,567".
QString formatNumberWithComma(qint64 n);

// The map a server text encodes; {} for an absent or empty text, and {} (logged)
// for a text that is not a JSON object.
Json getJsonDecode(const Json& text);
Json getJsonDecode(const QString& text);

// Old/new user-record comparisons. Each writes its defaults for missing keys back
// into the records; a value of the wrong kind is logged and read as the default.
bool isCharge(Json& oldUser, Json& newUser);   // a top-up happened
bool isStartZD(Json& oldUser, Json& newUser);  // the resource just became ready
bool isUseOut(Json& oldUser, Json& newUser);   // the balance just ran out
bool isWarnTips(Json& user);                   // the low-balance hint shows

// The working directory ("/" when it cannot be read).
QString getDirectory();
// <working dir>/Zandor-SDK/logs ("/" when the working directory cannot be read).
QString getLogerDirectory();
// The unpadded date texts (year, month, day) of today and the six days before,
// today first; empty (logged) when the dates cannot be made.
QStringList getLast7days();
QStringList getLast7days(const QDate& today);

} // namespace quma::index
