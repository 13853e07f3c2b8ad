#pragma once
// The one logging facility: every line goes to the run's log file and the console
// and, unless the caller says otherwise, to the event report.
#include "utils/json.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace quma {

struct InfoOptions {
    bool isReport = true;
    bool isFlowReport = false;
    QString flowCode{};  // a name of flowreport::codeEvent, e.g. "OPENAPP"
    QString flow_id{};   // when set, the flow event is posted a second time under it
};

class Log {
public:
    // message is a text or a map (a map is written as "{k: v, k: v}").
    static void info(const Json& message, const InfoOptions& options = {});
    static void info(const QString& message, const InfoOptions& options = {});
    static void info(const char* message, const InfoOptions& options = {});
    static void error(const Json& message, bool isReport = true);
    static void error(const QString& message, bool isReport = true);
    static void error(const char* message, bool isReport = true);
    static void trace(const Json& map);

    // A record as it stands inside a built log text, the same form a map message is
    // written in: a map as "{k: v, k: v}", a list as "[a, b]", texts without quotes,
    // at every depth; credentials masked. Log texts build the records they hold with
    // this, not with dumpJson. (The written text is masked once more as a whole, so a
    // record that still goes in as JSON keeps its credentials hidden, in another form.)
    static QString recordText(const Json& record);
};

class LocalLogger {
public:
    // Fixes the run's log file under <working dir>/Zandor-SDK/logs and starts retention.
    static void init();
    static void write(const QString& message, bool isCloud, const QString& level = QStringLiteral("INFO"));
    static QString getLogLevelFormat(const QString& level, const QString& message, bool isCloud);
    static void delLast7daysLog();
    static QString filePath();  // the run's file; empty before init()

    // <working dir>/Zandor-SDK/logs ("/" in place of the working dir when it cannot be read).
    static QString logDirectory();
    // "quma-" + unpadded year, month, day, hour, minute, second + "-log.txt".
    static QString fileNameFor(const QDateTime& start);
    // Unpadded "yyyyMd" texts of today and the six calendar days before, today first;
    // empty (and logged) when the dates cannot be made. Both from index::.
    static QStringList last7Days(const QDate& today);
    // Retention against a given day (delLast7daysLog() uses the current date).
    static void deleteOldLogs(const QDate& today);
    // The text of a message as it is written and uploaded (masked; a map as "{k: v, k: v}";
    // cut after kMaxMessageChars with a note of how many characters were left out).
    static QString messageText(const Json& message);
    static constexpr qsizetype kMaxMessageChars = 32 * 1024;
};

} // namespace quma
