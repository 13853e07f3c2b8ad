#pragma once
// The crash endpoint of the crash-report tests: a local server whose project-18
// envelope path answers, the DSN that points at it, and the events it received.
#include "support/http_server.h"
#include "utils/json.h"

#include <QList>
#include <QString>
#include <vector>

namespace quma::test {

inline const QString kCrashKey = QStringLiteral("0123456789abcdef0123456789ABCDEF");
inline const QString kEnvelopePath = QStringLiteral("/api/18/envelope/");

inline QString crashDsn(const HttpServer& server)
{
    return QStringLiteral("http://%1@127.0.0.1:%2/18").arg(kCrashKey).arg(server.port());
}

// The event (third line) of each envelope received, in arrival order.
inline std::vector<Json> crashEvents(const HttpServer& server)
{
    std::vector<Json> events;
    for (const auto& request : server.requestsTo(kEnvelopePath)) {
        const QList<QByteArray> lines = request.body.split('\n');
        events.push_back(lines.size() >= 3 ? parseJson(lines[2].toStdString()) : Json());
    }
    return events;
}

inline QString exceptionValue(const Json& event)
{
    const Json& values = event["exception"]["values"];
    return values.is_array() && !values.empty() && values[0]["value"].is_string() ? toQ(values[0]["value"].get<std::string>()) : QString();
}

// Whether any envelope body holds one of the texts.
inline bool anyEnvelopeHolds(const HttpServer& server, const QStringList& texts)
{
    for (const auto& request : server.requestsTo(kEnvelopePath))
        for (const auto& text : texts)
            if (request.body.contains(text.toUtf8())) return true;
    return false;
}

} // namespace quma::test
