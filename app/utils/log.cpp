#include "utils/log.h"

#include "http/report.h"
#include "utils/detach.h"
#include "utils/index.h"
#include "utils/mask.h"
#include "utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>
#include <algorithm>

namespace quma {

namespace {

QString g_filePath;  // the run's file, fixed by init()

// The run's file stays open: opening it for every line made a burst of lines slow.
// It is opened again when it or its folder went missing.
QFile& openFile()
{
    static QFile file;
    if (file.isOpen() && file.fileName() == g_filePath && QFileInfo::exists(g_filePath)) return file;
    file.close();
    const QString folder = QFileInfo(g_filePath).absolutePath();
    if (!QFileInfo(folder).isDir()) privatefiles::makeFolder(folder);
    file.setFileName(g_filePath);
    // Unbuffered: each line reaches the file when it is written, as before.
    file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, privatefiles::kFileMode);
    return file;
}

// A message longer than this is cut, with a note of how much was left out.
QString bounded(QString text)
{
    if (text.size() <= LocalLogger::kMaxMessageChars) return text;
    qsizetype keep = LocalLogger::kMaxMessageChars;
    if (text.at(keep - 1).isHighSurrogate()) --keep;  // never split a character
    const qsizetype leftOut = text.size() - keep;
    text.truncate(keep);
    return text + QStringLiteral("…[%1 characters left out]").arg(leftOut);
}

// A message cannot start a line of its own: CR and LF are written as \r and \n.
QString oneLine(const QString& message)
{
    if (!message.contains(QLatin1Char('\n')) && !message.contains(QLatin1Char('\r'))) return message;
    QString out = message;
    out.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return out;
}

bool isEmptyMessage(const Json& message)
{
    return message.is_null() || (message.is_string() && message.get_ref<const std::string&>().empty());
}

// Texts pass through as they are (only query-string credentials are hidden); anything
// else is a record and is masked at every depth before it is turned into text.
Json maskedMessage(const QString& text)
{
    return toStd(maskUrl(text));
}

// The map form, at every depth: {k: v, k: v} and [a, b], texts as they are.
QString mapForm(const Json& value)
{
    if (value.is_string()) return toQ(value.get<std::string>());
    if (value.is_object()) {
        QStringList pairs;
        for (auto it = value.begin(); it != value.end(); ++it) pairs << toQ(it.key()) + QStringLiteral(": ") + mapForm(it.value());
        return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.is_array()) {
        QStringList items;
        for (const Json& item : value) items << mapForm(item);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return toQ(dumpJson(value));  // numbers, true, false, null
}

void startFlowReports(const InfoOptions& options, const QString& text)
{
    if (!options.isFlowReport) return;
    detach(flowreport::reportflow(options.flowCode, text));
    if (!options.flow_id.isEmpty()) detach(flowreport::reportflow(options.flowCode, text, options.flow_id));
}

} // namespace

// ---- Log ----------------------------------------------------------------------------

void Log::info(const Json& message, const InfoOptions& options)
{
    const QString text = LocalLogger::messageText(message);
    if (!isEmptyMessage(message)) {
        LocalLogger::write(text, options.isReport, QStringLiteral("INFO"));
        qInfo().noquote() << text;
        if (options.isReport) detach(report::report(text));  // not awaited: runs on by itself
    }
    startFlowReports(options, text);
}

void Log::info(const QString& message, const InfoOptions& options)
{
    info(Json(toStd(message)), options);
}

void Log::info(const char* message, const InfoOptions& options)
{
    info(QString::fromUtf8(message ? message : ""), options);
}

void Log::error(const Json& message, bool isReport)
{
    const QString text = LocalLogger::messageText(message);
    const QString line = text + QStringLiteral("(isReport=") + (isReport ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
    LocalLogger::write(line, isReport, QStringLiteral("ERROR"));
    qCritical().noquote() << line;
    if (isReport) detach(report::report(text));
}

void Log::error(const QString& message, bool isReport)
{
    error(Json(toStd(message)), isReport);
}

void Log::error(const char* message, bool isReport)
{
    error(QString::fromUtf8(message ? message : ""), isReport);
}

QString Log::recordText(const Json& record)
{
    return mapForm(maskSecrets(record));
}

void Log::trace(const Json& map)
{
    const QString text = LocalLogger::messageText(map);
    LocalLogger::write(text, true, QStringLiteral("INFO"));
    qDebug().noquote() << text;
    detach(report::report(text));
}

// ---- LocalLogger ------------------------------------------------------------------------

QString LocalLogger::messageText(const Json& message)
{
    // The rendered text is masked once more: a record that a caller turned into text
    // (JSON inside the message, or a text value holding JSON) must not bypass the masking.
    if (message.is_null()) return {};
    return bounded(maskText(mapForm(message.is_string() ? maskedMessage(toQ(message.get<std::string>())) : maskSecrets(message))));
}

QString LocalLogger::logDirectory()
{
    return index::getLogerDirectory();
}

QString LocalLogger::fileNameFor(const QDateTime& start)
{
    const QDate d = start.date();
    const QTime t = start.time();
    return QStringLiteral("quma-%1%2%3%4%5%6-log.txt")
        .arg(d.year()).arg(d.month()).arg(d.day())
        .arg(t.hour()).arg(t.minute()).arg(t.second());
}

QStringList LocalLogger::last7Days(const QDate& today)
{
    return index::getLast7days(today);
}

void LocalLogger::deleteOldLogs(const QDate& today)
{
    const QStringList days = last7Days(today);
    if (days.isEmpty()) return;  // without the dates nothing can be told apart: keep every file
    static const QRegularExpression logName(QStringLiteral("^quma-\\d+-log\\.txt$"));
    const QDir dir(logDirectory());
    if (!dir.exists()) return;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (!logName.match(name).hasMatch()) continue;
        const bool recent = std::any_of(days.begin(), days.end(), [&](const QString& day) { return name.contains(day); });
        if (!recent) QFile::remove(entry.absoluteFilePath());
    }
}

void LocalLogger::delLast7daysLog()
{
    deleteOldLogs(QDate::currentDate());
}

void LocalLogger::init()
{
    delLast7daysLog();
    const QString folder = logDirectory();
    if (!privatefiles::makeFolder(folder)) {
        qCritical().noquote() << "LocalLogger init err: cannot create" << folder;
        return;
    }
    g_filePath = QDir(folder).filePath(fileNameFor(QDateTime::currentDateTime()));
}

QString LocalLogger::filePath()
{
    return g_filePath;
}

QString LocalLogger::getLogLevelFormat(const QString& level, const QString& message, bool isCloud)
{
    QString marker;
    if (level == QLatin1String("INFO")) marker = QStringLiteral("- [INFO]  >>> ");
    else if (level == QLatin1String("WARN")) marker = QStringLiteral(" - [WARN]  >>> ");
    else if (level == QLatin1String("ERROR")) marker = QStringLiteral(" - [ERROR] >>> ");
    else return {};
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" - ")
        + (isCloud ? QStringLiteral("CLOUD") : QStringLiteral("LOCAL")) + marker + oneLine(message) + QStringLiteral(" \n");
}

void LocalLogger::write(const QString& message, bool isCloud, const QString& level)
{
    if (g_filePath.isEmpty()) return;  // before init(): lost
    const QString line = getLogLevelFormat(level, message, isCloud);
    if (line.isEmpty()) return;
    QFile& file = openFile();
    if (!file.isOpen()) return;
    file.write(line.toUtf8());
}

} // namespace quma
