/*
 * Gathers stateless conversions and checks next to two timer helpers that share one process-wide
 * flag and one timer owner. The user-record comparisons read their fields through readOrDefault,
 * which also writes missing keys into the caller's records. Those defaults differ between
 * comparisons, so the first one to run on a record decides what later ones find there. Failures
 * are mostly logged and answered with a neutral value such as {}, an empty list or the fallback.
 */
#include "utils/index.h"

#include "platform/timer/timer.h"
#include "utils/log.h"

#include <QDebug>
#include <QDir>
#include <QObject>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <limits>
#include <optional>

namespace quma::index {
namespace {

// Owner of the helpers' timers; lives for the whole process so a pending window
// always ends.
QObject* timerContext()
{
    static QObject* context = new QObject();
    return context;
}

// Set and cleared without a lock, so throttle() and its timer callback belong on one thread.
bool g_throttled = false;

// An empty function is skipped, since calling it would throw. Both handlers stop exceptions here,
// so none leaves a timer callback; name only marks the log line.
void runGuarded(const std::function<void()>& action, const char* name)
{
    if (!action) return;
    try {
        action();
    } catch (const std::exception& e) {
        Log::error(QString::fromLatin1(name) + QStringLiteral(" err ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Log::error(QString::fromLatin1(name) + QStringLiteral(" err unknown"));
    }
}

// Reads key as an integer, writing fallback into the record when the key is missing.
// A value of another kind is logged and read as fallback (the record keeps it).
qint64 readOrDefault(Json& record, const char* key, qint64 fallback, const char* caller)
{
    // A null record becomes an object so that the default can be stored in it; the caller sees
    // this change.
    if (record.is_null()) record = Json::object();
    if (!record.is_object()) {
        Log::error(QString::fromLatin1(caller) + QStringLiteral(" err the user record is not a map"));
        return fallback;
    }
    auto it = record.find(key);
    if (it == record.end()) {
        record[key] = fallback;
        return fallback;
    }
    // 5.0 is accepted as 5. A value of another kind stays in the record, so it is logged again at
    // the next read.
    if (auto n = jsonInteger(*it)) return *n;
    Log::error(QString::fromLatin1(caller) + QStringLiteral(" err \"") + QString::fromLatin1(key)
               + QStringLiteral("\" is not an integer: ") + Log::recordText(*it));
    return fallback;
}

bool oneOf(qint64 v, std::initializer_list<qint64> values)
{
    for (qint64 x : values)
        if (v == x) return true;
    return false;
}

QString dateText(const QDate& d)
{
    // The log clean-up searches for these texts in file names that are built without padding too,
    // so both must keep the same form: 5 March 2024 gives 202435.
    return QString::number(d.year()) + QString::number(d.month()) + QString::number(d.day());
}

} // namespace

bool isEmpty(const Json& x)
{
    // A discarded value is what parseJson() returns for a text it cannot parse.
    if (x.is_null() || x.is_discarded()) return true;
    return x.is_string() && x.get_ref<const std::string&>().empty();
}

bool isEmpty(const QString& x) { return x.isEmpty(); }
bool isEmpty(const char* x) { return x == nullptr || x[0] == '\0'; }

bool isFree(qint64 state) { return state == 0 || state == 3; }

bool isFree(const Json& state)
{
    const auto n = jsonInteger(state);
    return n && isFree(*n);
}

void throttle(std::function<void()> action, int ms)
{
    if (g_throttled) return;
    // Set before the action runs, so a throttle() call made inside the action is dropped as well.
    g_throttled = true;
    // Armed before the action runs, so the window ends even when the action fails.
    Timer::singleShot(ms, timerContext(), [] { g_throttled = false; });
    runGuarded(action, "throttle");
}

bool isThrottled() { return g_throttled; }

void debounce2(std::function<void()> action)
{
    // The closure owns the action, which therefore outlives the caller's own copy.
    Timer::singleShot(500, timerContext(), [action = std::move(action)] { runGuarded(action, "debounce2"); });
}

QString formatSeconds2(qint64 minutes)
{
    return QString::number(minutes) + QStringLiteral("分钟");
}

QString fentoyuan(qint64 fen)
{
    // Integer arithmetic only: the value is exactly fen / 100.
    const bool negative = fen < 0;
    // Negating as unsigned also works for the lowest qint64, whose positive counterpart does not
    // fit in the signed type.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(fen) : static_cast<std::uint64_t>(fen);
    const std::uint64_t yuan = magnitude / 100;
    const std::uint64_t cents = magnitude % 100;
    QString text = QString::number(yuan);
    if (cents != 0) {
        text += QLatin1Char('.');
        // The tens digit is written even when it is 0, and a trailing 0 is dropped: 1905 leaves 5
        // cents and gives "19.05", 1990 leaves 90 and gives "19.9".
        text += QLatin1Char(char('0' + cents / 10));
        if (cents % 10 != 0) text += QLatin1Char(char('0' + cents % 10));
    }
    return negative ? QLatin1Char('-') + text : text;
}

QString formatNumberWithComma(qint64 n)
{
    const bool negative = n < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const QString digits = QString::number(magnitude);
    QString grouped;
    const qsizetype len = digits.size();
    for (qsizetype i = 0; i < len; ++i) {
        // A comma goes in where the digits still to come form whole groups of three: 1234567 gets
        // one at i = 1 (6 left) and i = 4 (3 left). Without i > 0, 123456 would start with a
        // comma.
        if (i > 0 && (len - i) % 3 == 0) grouped += QLatin1Char(',');
        grouped += digits[i];
    }
    return negative ? QLatin1Char('-') + grouped : grouped;
}

Json getJsonDecode(const Json& text)
{
    if (isEmpty(text)) return Json::object();
    if (!text.is_string()) {
        Log::error(QStringLiteral("getJsonDecode:not a text, params:") + Log::recordText(text));
        return Json::object();
    }
    const std::string& raw = text.get_ref<const std::string&>();
    // Must come before the parse, which it guards; this log line leaves out the text itself.
    if (exceedsJsonDepth(raw)) {
        Log::error(QStringLiteral("getJsonDecode:nested deeper than %1 levels").arg(kMaxJsonDepth));
        return Json::object();
    }
    try {
        Json decoded = Json::parse(raw);
        // Valid JSON of another kind, such as [1] or 5, is logged and ends in the {} below.
        if (decoded.is_object()) return decoded;
        Log::error(QStringLiteral("getJsonDecode:not a map, params:") + toQ(raw));
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("getJsonDecode:") + QString::fromUtf8(e.what()) + QStringLiteral(", params:") + toQ(raw));
    }
    return Json::object();
}

Json getJsonDecode(const QString& text)
{
    return text.isEmpty() ? Json::object() : getJsonDecode(Json(toStd(text)));
}

bool isCharge(Json& oldUser, Json& newUser)
{
    // All the reads come before the tests, so missing keys are filled in even when the answer is
    // false.
    const qint64 oldCoin = readOrDefault(oldUser, "coin", 0, "isCharge");
    const qint64 oldUid = readOrDefault(oldUser, "uid", 0, "isCharge");
    const qint64 oldDuration = readOrDefault(oldUser, "duration", 0, "isCharge");
    const qint64 newCoin = readOrDefault(newUser, "coin", 0, "isCharge");
    const qint64 newUid = readOrDefault(newUser, "uid", 0, "isCharge");
    const qint64 newDuration = readOrDefault(newUser, "duration", 0, "isCharge");
    if (newDuration == -1 || oldDuration == -1) return false;
    if (oldUid != newUid) return false;
    // One rising value is enough: coin 50 to 40 with duration 0 to 60 still counts as a charge.
    if (oldCoin >= newCoin && oldDuration >= newDuration) return false;
    Log::info(QStringLiteral("charge success coin: %1=>%2, duration:%3=>%4")
                  .arg(oldCoin).arg(newCoin).arg(oldDuration).arg(newDuration));
    return true;
}

bool isStartZD(Json& oldUser, Json& newUser)
{
    const qint64 oldState = readOrDefault(oldUser, "res_state", 0, "isStartZD");
    const qint64 oldUid = readOrDefault(oldUser, "uid", 0, "isStartZD");
    const qint64 newState = readOrDefault(newUser, "res_state", 0, "isStartZD");
    const qint64 newUid = readOrDefault(newUser, "uid", 0, "isStartZD");
    if (oldUid != newUid) return false;
    // Only the step into 6 or 2 counts: 1 to 2 is true, while 6 to 2 is false because 6 is not
    // among the old states.
    return oneOf(oldState, {0, 1, 3, 4}) && oneOf(newState, {6, 2});
}

bool isUseOut(Json& oldUser, Json& newUser)
{
    // The fallback is -1 rather than 0, so that a missing balance is not taken for one that
    // reached zero; a missing duration ends in false below.
    const qint64 oldCoin = readOrDefault(oldUser, "coin", -1, "isUseOut");
    const qint64 oldUid = readOrDefault(oldUser, "uid", 0, "isUseOut");
    const qint64 oldDuration = readOrDefault(oldUser, "duration", -1, "isUseOut");
    const qint64 newCoin = readOrDefault(newUser, "coin", -1, "isUseOut");
    const qint64 newUid = readOrDefault(newUser, "uid", 0, "isUseOut");
    const qint64 newDuration = readOrDefault(newUser, "duration", -1, "isUseOut");
    if (newDuration == -1 || oldDuration == -1) return false;
    if (oldUid != newUid) return false;
    // The old value must already be low: coin 3 to 0 is true, 5 to 0 is not.
    return (oneOf(oldCoin, {1, 2, 3, 4}) && newCoin == 0) || (oneOf(oldDuration, {1, 2, 3}) && newDuration == 0);
}

bool isWarnTips(Json& user)
{
    const qint64 coin = readOrDefault(user, "coin", 0, "isWarnTips");
    const qint64 duration = readOrDefault(user, "duration", 0, "isWarnTips");
    if (coin == 0 && duration == 0) return false;
    // One value above 10 suppresses the hint: coin 0 with duration 5 shows it, coin 5 with
    // duration 11 does not.
    if (coin > 10 || duration > 10) return false;
    return true;
}

QString getDirectory()
{
    const QString cwd = QDir::currentPath();
    if (cwd.isEmpty()) {
        Log::error(QStringLiteral("getDirectory:the working directory cannot be read"));
        return QStringLiteral("/");
    }
    return cwd;
}

QString getLogerDirectory()
{
    const QString cwd = QDir::currentPath();
    if (cwd.isEmpty()) {
        // Printed only: logging needs this folder.
        qCritical() << "getLogerDirectory: the working directory cannot be read";
        return QStringLiteral("/");
    }
    return cwd + QStringLiteral("/Zandor-SDK/logs");
}

QStringList getLast7days(const QDate& today)
{
    QStringList days;
    for (int i = 0; i < 7; ++i) {
        // addDays crosses month ends: from 2 March 2024 the last step gives 25 February,
        // "2024225".
        const QDate d = today.isValid() ? today.addDays(-i) : QDate();  // calendar days, not 24-h steps
        if (!d.isValid()) {
            Log::error(QStringLiteral("getLast7days:no valid date for ") + today.toString(Qt::ISODate));
            // An empty list rather than a partial one: the log clean-up then keeps every file,
            // whereas missing days would make it delete recent logs.
            return {};
        }
        days << dateText(d);
    }
    return days;
}

QStringList getLast7days()
{
    return getLast7days(QDate::currentDate());
}

} // namespace quma::index
