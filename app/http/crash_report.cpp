#include "http/crash_report.h"

#include "http/config.h"
#include "http/request_transfer.h"
#include "http/upload_queue.h"
#include "platform/crash/crash_hooks.h"
#include "platform/timer/timer.h"
#include "utils/global_notify.h"
#include "utils/log.h"
#include "utils/mask.h"
#include "utils/storeage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QtDebug>
#include <functional>
#include <memory>
#include <optional>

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
// When each report that went out was last sent, by a hash of its error and message.
QHash<size_t, qint64> g_lastSent;

QString isoUtcNow()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

} // namespace

void init(const QString& dsn, const QString& release, double tracesSampleRate)
{
    g_state = State{};
    g_lastSent.clear();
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

namespace {

// Keys whose values are phone numbers, and the numbers themselves (mainland mobiles,
// with or without the country code) wherever they stand in a text.
const QStringList& phoneKeys()
{
    static const QStringList keys{QStringLiteral("phone"), QStringLiteral("userphone"), QStringLiteral("mobile")};
    return keys;
}

// The credentials of this run by value: an error text may hold one without its key.
QStringList knownSecrets()
{
    QStringList values;
    auto add = [&values](const QString& value) {
        if (value.size() >= 6 && !values.contains(value)) values << value;  // short values would mask ordinary words
    };
    add(GlobalNotify::instance()->token());
    auto& store = SettingsStore::instance();
    add(store.getText(QStringLiteral("token")).value_or(QString()));
    add(store.getText(QStringLiteral("userphone")).value_or(QString()));
    const Json accessKey = config::getConfigInfo().value("access_key", Json());
    if (accessKey.is_string()) add(toQ(accessKey.get<std::string>()));
    return values;
}

struct Event {
    QString type = QStringLiteral("Error");
    QString value;
    Json message;
    QString level = QStringLiteral("error");
    QString release;
    QDateTime when = QDateTime::currentDateTimeUtc();
    Json extra = Json();
};

QByteArray envelopeOf(const Event& e)
{
    const QString eventId = QUuid::createUuid().toString(QUuid::Id128);
    Json event = Json::object();
    event["event_id"] = toStd(eventId);
    event["timestamp"] = toStd(e.when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
    event["platform"] = "native";
    event["level"] = toStd(e.level);
    event["logger"] = "quma";
    event["release"] = toStd(e.release);
    event["message"] = Json{{"formatted", toStd(maskReportText(LocalLogger::messageText(maskKeys(e.message, phoneKeys()))))}};
    event["exception"] = Json{{"values", Json::array({Json{{"type", toStd(maskReportText(e.type))},
                                                          {"value", toStd(maskReportText(LocalLogger::messageText(Json(toStd(e.value)))))}}})}};
    if (!e.extra.is_null()) event["extra"] = e.extra;
    const QByteArray payload = QByteArray::fromStdString(dumpJson(event));

    const Json header{{"event_id", toStd(eventId)}, {"sent_at", toStd(isoUtcNow())}};
    const Json itemHeader{{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
    return QByteArray::fromStdString(dumpJson(header)) + '\n' + QByteArray::fromStdString(dumpJson(itemHeader)) + '\n'
        + payload + '\n';
}

UploadQueue& envelopeUploads()
{
    static UploadQueue queue(kMaxWaitingEnvelopes, kEnvelopesAtOnce, [](int dropped) {
        // Local only: a report about reports would add to the burst.
        Log::error(QStringLiteral("crash reports dropped: %1, more than %2 were waiting").arg(dropped).arg(kMaxWaitingEnvelopes),
                   false);
    });
    return queue;
}

constexpr int kNoAnswer = -1;

// One queued envelope, from its admission until done has heard how it ended.
struct Pending {
    std::optional<UploadQueue::Place> place;
    std::function<void(int status)> done;
    void end(int status)
    {
        if (!place) return;
        if (done) done(status);
        place.reset();  // only now it stops counting as in flight
    }
};

void send(const QByteArray& envelope, const std::shared_ptr<Pending>& pending, UploadQueue::Turn turn)
{
    net::Request r;
    r.method = "POST";
    r.url = QUrl(g_state.envelopeUrl);
    r.headers = {
        {"Content-Type", "application/x-sentry-envelope"},
        {"X-Sentry-Auth", QStringLiteral("Sentry sentry_version=7, sentry_client=quma-crash/1.0, sentry_key=%1")
                              .arg(g_state.publicKey).toUtf8()},
    };
    r.body = envelope;
    // Only its status matters: a long answer is cut off and a slow one ends at the
    // deadline, as the reports' do.
    net::Transfer* transfer = request::statusOnlyTransfer(std::move(r), kTimeoutMs).release();
    transfer->setParent(QCoreApplication::instance());  // it goes with the application, ended or not
    auto onWire = std::make_shared<std::optional<UploadQueue::Turn>>(std::move(turn));
    QObject::connect(transfer, &net::Transfer::finished, transfer, [transfer, pending, onWire] {
        const net::Response& answer = transfer->response();
        // Console only: a crash report about the log or the reporter would loop.
        if (answer.outcome == net::Outcome::TimedOut && answer.timeout == net::Timeout::Deadline)
            qWarning().noquote() << QStringLiteral("crash report: no complete answer within %1 ms").arg(request::kStatusAnswerTotalMs);
        else if (answer.outcome == net::Outcome::TooLarge && answer.headComplete)
            qWarning().noquote() << QStringLiteral("crash report: the answer is larger than %1 bytes, cut off").arg(request::kMaxStatusAnswerBytes);
        else if (!answer.ok())
            qWarning().noquote() << "crash report not sent:" << answer.error;
        // What the service said, when its status line and headers came before the end.
        const int status = answer.headComplete ? answer.head.status : kNoAnswer;
        transfer->deleteLater();  // not inside its own signal
        onWire->reset();
        pending->end(status);
    });
    transfer->start();
}

// Queues one envelope; done(status) hears the HTTP status of the answer, or kNoAnswer.
// False when the queue is full and the envelope is dropped (done is not called).
bool post(const QByteArray& envelope, std::function<void(int status)> done = {})
{
    UploadQueue::Place place = envelopeUploads().admit();
    if (!place) return false;
    auto pending = std::make_shared<Pending>();
    pending->place.emplace(std::move(place));
    pending->done = std::move(done);
    envelopeUploads().whenTurn([envelope, pending](UploadQueue::Turn turn) {
        try {
            send(envelope, pending, std::move(turn));
        } catch (...) {
            qWarning() << "crash report not sent: could not be posted";
            pending->end(kNoAnswer);
        }
    });
    return true;
}

size_t reportKey(const QString& error, const Json& message)
{
    return qHash(error + QChar(u'\n') + QString::fromStdString(dumpJson(message)));
}

// True when the same report did not go out within the last kRepeatAfterMs.
bool sentLately(size_t key, qint64 now)
{
    const auto it = g_lastSent.constFind(key);
    if (it == g_lastSent.constEnd()) return false;
    const qint64 age = now - *it;
    return age >= 0 && age < kRepeatAfterMs;  // a clock that went back (tests) forgets
}

void rememberSent(size_t key, qint64 now)
{
    if (g_lastSent.size() >= 256) g_lastSent.removeIf([now](const auto& entry) {
        const qint64 age = now - entry.value();
        return age < 0 || age >= kRepeatAfterMs;
    });
    g_lastSent.insert(key, now);
}

QString fatalText(const crashhooks::FatalReport& r)
{
    if (r.kind == QLatin1String("terminate"))
        return QStringLiteral("std::terminate: ") + (r.what.isEmpty() ? QStringLiteral("no error text") : r.what);
    if (r.kind == QLatin1String("signal"))
        return QStringLiteral("fatal signal %1 (%2)").arg(r.name.isEmpty() ? QStringLiteral("?") : r.name).arg(r.code);
    return QStringLiteral("unhandled exception %1 (0x%2)")
        .arg(r.name.isEmpty() ? QStringLiteral("?") : r.name)
        .arg(quint32(r.code), 8, 16, QLatin1Char('0'));
}

QSet<QString>& filesBeingSent()
{
    static QSet<QString> paths;
    return paths;
}

} // namespace

QString maskReportText(const QString& text)
{
    QString out = maskText(maskText(text), phoneKeys());
    static const QRegularExpression mobile(QStringLiteral("(?<![0-9])(?:\\+?86[- ]?)?1[3-9][0-9]{9}(?![0-9])"));
    out.replace(mobile, QLatin1String(kMaskedValue));
    for (const QString& secret : knownSecrets()) out.replace(secret, QLatin1String(kMaskedValue));
    return out;
}

QByteArray buildEnvelope(const QString& error, const Json& message)
{
    Event e;
    e.value = error;
    e.message = message;
    e.release = g_state.release;
    return envelopeOf(e);
}

void captureException(const QString& error, const Json& message)
{
    if (!g_state.enabled) return;
    try {
        const size_t key = reportKey(error, message);
        const qint64 now = timing::now();
        if (sentLately(key, now)) return;
        if (post(buildEnvelope(error, message))) rememberSent(key, now);
    } catch (...) {
        qWarning() << "crash report not sent: could not be built";
    }
}

void reportError(const QString& error, const Json& message)
{
    Log::error(error);
    captureException(error, message);
}

QString errorText(std::exception_ptr error)
{
    if (!error) return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an error that is not a std::exception");
    }
}

void captureUnhandled(const QString& where, std::exception_ptr error)
{
    try {
        const QString text = errorText(error);
        Log::error(QStringLiteral("unhandled error in ") + where + QStringLiteral(": ") + text);
        captureException(text, Json(toStd(QStringLiteral("unhandled error in ") + where)));
    } catch (...) {
        qWarning() << "an unhandled error could not be reported";
    }
}

QString reportFolder()
{
    return QFileInfo(SettingsStore::instance().filePath()).absoluteDir().filePath(QStringLiteral("crash-reports"));
}

void start(const QString& dsn, const QString& release, double tracesSampleRate)
{
    init(dsn, release, tracesSampleRate);
    const QString folder = reportFolder();
    if (!crashhooks::install(folder, release))
        Log::error(QStringLiteral("crash reports of a crash cannot be kept: no folder ") + folder, false);
    sendPendingReports(folder);
}

void sendPendingReports(const QString& folder)
{
    // What a process left that ended while it wrote its report: not a report.
    const QString parts = QLatin1String(crashhooks::kFilePrefix) + QLatin1Char('*') + QLatin1String(crashhooks::kPartSuffix);
    for (const QFileInfo& part : QDir(folder).entryInfoList({parts}, QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        QFile::remove(part.absoluteFilePath());
        Log::info(QStringLiteral("crash report left half-written, deleted: ") + part.fileName(), {.isReport = false});
    }
    const QString pattern = QLatin1String(crashhooks::kFilePrefix) + QLatin1Char('*') + QLatin1String(crashhooks::kFileSuffix);
    // The names begin with the time of the crash: by name is oldest first.
    QFileInfoList files = QDir(folder).entryInfoList({pattern}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    while (files.size() > kKeptReports) {
        const QFileInfo old = files.takeFirst();
        QFile::remove(old.absoluteFilePath());
        Log::info(QStringLiteral("crash report deleted unsent, only the newest %1 are kept: ").arg(kKeptReports) + old.fileName(),
                  {.isReport = false});
    }
    for (const QFileInfo& info : files) {
        const QString path = info.absoluteFilePath();
        if (filesBeingSent().contains(path)) continue;
        QFile file(path);
        if (info.size() > crashhooks::kMaxFileBytes || !file.open(QIODevice::ReadOnly)) {
            QFile::remove(path);
            Log::error(QStringLiteral("crash report deleted unsent, larger than %1 bytes or unreadable: ").arg(crashhooks::kMaxFileBytes)
                           + info.fileName(),
                       false);
            continue;
        }
        const QByteArray bytes = file.read(crashhooks::kMaxFileBytes + 1);
        file.close();
        const auto report = crashhooks::parse(bytes);
        if (!report) {
            QFile::remove(path);
            Log::error(QStringLiteral("crash report deleted unsent, damaged: ") + info.fileName(), false);
            continue;
        }
        if (!g_state.enabled) continue;  // kept for a run that has an endpoint
        Event e;
        e.type = report->name.isEmpty() ? report->kind : report->name;
        e.value = fatalText(*report);
        e.message = Json(toStd(QStringLiteral("the process ended: ") + fatalText(*report)));
        e.level = QStringLiteral("fatal");
        e.release = report->release;
        e.when = QDateTime::fromSecsSinceEpoch(report->time, Qt::UTC);
        e.extra = Json{{"kind", toStd(report->kind)}, {"pid", report->pid}};
        filesBeingSent().insert(path);
        try {
            const bool queued = post(envelopeOf(e), [path](int status) {
                filesBeingSent().remove(path);
                if (!keepsReportAfter(status)) QFile::remove(path);
            });
            if (!queued) filesBeingSent().remove(path);  // a full queue leaves it for the next start
        } catch (...) {
            filesBeingSent().remove(path);
            qWarning() << "crash report not sent: could not be built";
        }
    }
}

bool keepsReportAfter(int httpStatus)
{
    if (httpStatus >= 200 && httpStatus <= 299) return false;
    // Refused for good; but 408 and 429 say "not now".
    if (httpStatus >= 400 && httpStatus <= 499) return httpStatus == 408 || httpStatus == 429;
    return true;  // no answer, 5xx, or an answer that is neither
}

int droppedSinceNote()
{
    return envelopeUploads().droppedSinceNote();
}

int inFlight()
{
    return envelopeUploads().waiting();
}

} // namespace quma::crash
