#include "http/crash_report.h"

#include "http/config.h"
#include "utils/log.h"
#include "utils/mask.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <QtDebug>

#ifndef QUMA_CRASH_DSN
#define QUMA_CRASH_DSN ""
#endif

namespace quma::crash {

namespace {

constexpr int kTimeoutMs = 10000;

struct State {
    bool enabled = false;
    QString publicKey;
    QString envelopeUrl;
    QString release;
    double tracesSampleRate = 0.0;
};
State g_state;
QPointer<QNetworkAccessManager> g_client;

QNetworkAccessManager* client()
{
    if (!g_client) {
        g_client = new QNetworkAccessManager(QCoreApplication::instance());
        g_client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return g_client;
}

QString isoUtcNow()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

} // namespace

void init(const QString& dsn, const QString& release, double tracesSampleRate)
{
    g_state = State{};
    g_state.release = release;
    g_state.tracesSampleRate = tracesSampleRate;
    if (dsn.trimmed().isEmpty()) return;  // no endpoint: captures are dropped

    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    static const QRegularExpression hexKey(QStringLiteral("^[0-9a-fA-F]{32}$"));
    static const QRegularExpression project(QStringLiteral("^/(\\d+)$"));
    const auto projectMatch = project.match(url.path());
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty() || !hexKey.match(url.userName()).hasMatch() || !projectMatch.hasMatch()) {
        // The DSN holds only a public key, but print just its shape problem anyway.
        qWarning().noquote() << "crash reporter disabled: the endpoint is not <scheme>://<32-hex key>@<host>:<port>/<project>";
        return;
    }
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    if (url.port() != -1) endpoint.setPort(url.port());
    endpoint.setPath(QStringLiteral("/api/%1/envelope/").arg(projectMatch.captured(1)));
    g_state.publicKey = url.userName();
    g_state.envelopeUrl = endpoint.toString();
    g_state.enabled = true;
}

bool enabled()
{
    return g_state.enabled;
}

QString configuredDsn()
{
    const QString built = QStringLiteral(QUMA_CRASH_DSN);
    if (!built.isEmpty()) return built;
    const Json fromConfig = config::setting("crash_dsn");
    return fromConfig.is_string() ? toQ(fromConfig.get<std::string>()) : QString();
}

QString envelopeUrl()
{
    return g_state.envelopeUrl;
}

QByteArray buildEnvelope(const QString& error, const Json& message)
{
    const QString eventId = QUuid::createUuid().toString(QUuid::Id128);
    Json event = Json::object();
    event["event_id"] = toStd(eventId);
    event["timestamp"] = toStd(isoUtcNow());
    event["platform"] = "native";
    event["level"] = "error";
    event["logger"] = "quma";
    event["release"] = toStd(g_state.release);
    event["message"] = Json{{"formatted", toStd(LocalLogger::messageText(message))}};
    event["exception"] = Json{{"values", Json::array({Json{{"type", "Error"}, {"value", toStd(LocalLogger::messageText(Json(toStd(error))))}}})}};
    const QByteArray payload = QByteArray::fromStdString(dumpJson(event));

    const Json header{{"event_id", toStd(eventId)}, {"sent_at", toStd(isoUtcNow())}};
    const Json itemHeader{{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
    return QByteArray::fromStdString(dumpJson(header)) + '\n' + QByteArray::fromStdString(dumpJson(itemHeader)) + '\n'
        + payload + '\n';
}

void captureException(const QString& error, const Json& message)
{
    if (!g_state.enabled) return;
    try {
        QNetworkRequest req{QUrl(g_state.envelopeUrl)};
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
        req.setRawHeader("X-Sentry-Auth", QStringLiteral("Sentry sentry_version=7, sentry_client=quma-crash/1.0, sentry_key=%1")
                                              .arg(g_state.publicKey).toUtf8());
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        req.setTransferTimeout(kTimeoutMs);
        QNetworkReply* reply = client()->post(req, buildEnvelope(error, message));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
            // Console only: a crash report about the log or the reporter would loop.
            if (reply->error() != QNetworkReply::NoError) qWarning().noquote() << "crash report not sent:" << reply->errorString();
            reply->deleteLater();
        });
    } catch (...) {
        qWarning() << "crash report not sent: could not be built";
    }
}

} // namespace quma::crash
