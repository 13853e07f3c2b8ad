#include "http/delay_probe.h"

#include "net/websocket_client.h"
#include "platform/timer/timer.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/mask.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>
#include <deque>

#include <qcoro/qcorosignal.h>

namespace quma {

namespace {
int g_liveProbes = 0;
int g_openSockets = 0;
const QString kProbeText = QStringLiteral("1");
// How long a released connection may take to finish its closing handshake.
constexpr int kCloseBoundMs = 5000;

// At most kMaxConnections probes hold a connection; the others wait their turn
// in the order they were started. A probe that has reported 99999 and only waits
// for a late first echo gives its connection up as soon as another one waits.
int g_connections = 0;
std::deque<QPointer<SpeedProbe>>& waiting()
{
    static std::deque<QPointer<SpeedProbe>> queue;
    return queue;
}
std::deque<QPointer<SpeedProbe>>& late()
{
    static std::deque<QPointer<SpeedProbe>> probes;
    return probes;
}
void dropFrom(std::deque<QPointer<SpeedProbe>>& queue, const SpeedProbe* probe)
{
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [probe](const QPointer<SpeedProbe>& p) { return p.isNull() || p == probe; }),
                queue.end());
}
} // namespace

namespace testSpeedWs {

QString generateRandomString()
{
    static const QString chars = QStringLiteral("AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz0123456789");
    QString out;
    out.reserve(6);
    for (int i = 0; i < 6; ++i) out += chars.at(int(QRandomGenerator::global()->bounded(quint32(chars.size()))));
    return out;
}

QString probeAddress(const QString& rttWsUrl, const QString& zoneId)
{
    return rttWsUrl + QStringLiteral("?flow_id=") + zoneId + QLatin1Char('-') + generateRandomString()
           + QStringLiteral("&X-Real_IP=127.0.0.1");
}

int liveProbeCount() { return g_liveProbes; }
int openProbeSocketCount() { return g_openSockets; }
int probeConnectionCount() { return g_connections; }
int waitingProbeCount()
{
    dropFrom(waiting(), nullptr);
    return int(waiting().size());
}

void testSdWs(const QString& rttWsUrl, const QString& zoneId, const Json& zone, Callback callback)
{
    if (index::isEmpty(rttWsUrl)) {
        if (callback) callback(zoneId, kNoAddress, zone);
        return;
    }
    auto* probe = new SpeedProbe(probeAddress(rttWsUrl, zoneId), zoneId, zone);
    if (callback) QObject::connect(probe, &SpeedProbe::reported, probe, callback);
    probe->start();
}

QCoro::Task<SpeedTestResult> testSdWsTask(QString rttWsUrl, QString zoneId, Json zone, Callback callback)
{
    if (index::isEmpty(rttWsUrl)) {
        if (callback) callback(zoneId, kNoAddress, zone);
        co_return SpeedTestResult{zoneId, kNoAddress, zone};
    }
    auto* probe = new SpeedProbe(probeAddress(rttWsUrl, zoneId), zoneId, zone);
    if (callback) QObject::connect(probe, &SpeedProbe::reported, probe, callback);
    probe->start();  // ends at the earliest on a later turn of the event loop
    const SpeedTestResult last = co_await qCoro(probe, &SpeedProbe::finished);
    co_return last;
}

} // namespace testSpeedWs

SpeedProbe::SpeedProbe(QString address, QString zoneId, Json zone)
    : address_(std::move(address)),
      last_{std::move(zoneId), testSpeedWs::kNoAddress, std::move(zone)},
      firstEchoTimer_(new Timer(this)),
      silenceTimer_(new Timer(this))
{
    ++g_liveProbes;
    connect(firstEchoTimer_, &Timer::timeout, this, &SpeedProbe::onFirstEchoTimeout);
    connect(silenceTimer_, &Timer::timeout, this, [this] {
        releaseSocket();
        finish();
    });
}

SpeedProbe::~SpeedProbe()
{
    dropFrom(waiting(), this);
    releaseSocket();
    --g_liveProbes;
}

void SpeedProbe::start()
{
    const QUrl url(address_);
    if (!url.isValid() || (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss"))) {
        // The set-up fails at once: nothing to wait for.
        report(testSpeedWs::kNoAnswer);
        finish();
        return;
    }
    // Earlier probes that wait go first, also to a connection that was just given up.
    if (g_connections < testSpeedWs::kMaxConnections && testSpeedWs::waitingProbeCount() == 0) {
        open();
        return;
    }
    waiting().push_back(this);
    // A probe that only waits for a late echo makes room.
    dropFrom(late(), nullptr);
    if (!late().empty()) {
        SpeedProbe* yielding = late().front();
        late().pop_front();
        yielding->releaseSocket();
        yielding->finish();
    }
}

void SpeedProbe::startNextWaiting()
{
    while (g_connections < testSpeedWs::kMaxConnections && !waiting().empty()) {
        QPointer<SpeedProbe> next = waiting().front();
        waiting().pop_front();
        if (next) next->open();
    }
}

void SpeedProbe::open()
{
    firstEchoTimer_->start(testSpeedWs::kFirstEchoTimeoutMs);
    silenceTimer_->start(testSpeedWs::kSilenceBoundMs);
    ++g_connections;
    holdsConnection_ = true;
    socket_ = new net::WebSocketClient(this);
    ++g_openSockets;
    connect(socket_, &QObject::destroyed, [] { --g_openSockets; });
    // Every message is an echo, whatever its content; errors only end the connection.
    connect(socket_, &net::WebSocketClient::textReceived, this, [this](const QByteArray&) { onEcho(); });
    connect(socket_, &net::WebSocketClient::binaryReceived, this, [this](const QByteArray&) { onEcho(); });
    connect(socket_, &net::WebSocketClient::openFailed, this, &SpeedProbe::onOpenFailed);
    connect(socket_, &net::WebSocketClient::ended, this, &SpeedProbe::onConnectionEnded);
    connect(socket_, &net::WebSocketClient::opened, this, [this] {
        sentAtMs_ = timing::now();
        if (!socket_->sendText(kProbeText.toUtf8())) {
            firstEchoTimer_->stop();
            report(testSpeedWs::kNoAnswer);
            releaseSocket();
            finish();
        }
    });
    socket_->open(QUrl(address_));
}

void SpeedProbe::report(int delayMs)
{
    last_.delay = delayMs;
    emit reported(last_.zoneId, delayMs, last_.zone);
}

void SpeedProbe::onEcho()
{
    if (!socket_ || finishing_) return;
    if (echoes_ == testSpeedWs::kEchoes - 1) {
        const qint64 shortest = *std::min_element(roundTripsMs_.cbegin(), roundTripsMs_.cend());
        echoes_ = 0;
        releaseSocket();
        report(int(shortest / 2));
        finish();
        return;
    }
    const qint64 now = timing::now();
    if (echoes_ == 0) {
        firstEchoTimer_->stop();  // the first round trip includes the connection set-up
        dropFrom(late(), this);   // measuring now: no longer a connection to give up
    } else
        roundTripsMs_.append(now - sentAtMs_);
    sentAtMs_ = now;
    ++echoes_;
    socket_->sendText(kProbeText.toUtf8());
    silenceTimer_->start(testSpeedWs::kSilenceBoundMs);
}

void SpeedProbe::onOversized()
{
    // An answer over the cap is no echo: the probe has failed, whatever came before.
    firstEchoTimer_->stop();
    releaseSocket();
    report(testSpeedWs::kNoAnswer);
    finish();
}

void SpeedProbe::onConnectionEnded()
{
    if (socket_ && socket_->closeCodeSent() == 1009) {
        onOversized();
        return;
    }
    releaseSocket();
    // A refused or failed connection still reports 99999 when the first-echo time is up.
    if (!firstEchoTimer_->isActive()) finish();
}

void SpeedProbe::onOpenFailed(const QString& why)
{
    // Once per opening, in the local log only: a zone list refresh must not flood the reports.
    Log::error(QStringLiteral("testSdWs open failed ") + maskUrl(address_) + QStringLiteral(": ") + why, false);
    onConnectionEnded();
}

void SpeedProbe::onFirstEchoTimeout()
{
    report(testSpeedWs::kNoAnswer);
    if (socket_ && testSpeedWs::waitingProbeCount() > 0) releaseSocket();  // others wait for the connection
    if (!socket_) {
        finish();
        return;
    }
    late().push_back(this);  // the connection stays: a late first echo still counts
}

void SpeedProbe::releaseSocket()
{
    if (!socket_) return;
    net::WebSocketClient* socket = socket_;
    socket_ = nullptr;
    dropFrom(late(), this);
    if (holdsConnection_) {
        holdsConnection_ = false;
        --g_connections;
        // On a later turn: the released socket's own handlers may still be running.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { startNextWaiting(); }, Qt::QueuedConnection);
    }
    socket->disconnect(this);
    socket->setParent(nullptr);  // may outlive the probe while its closing handshake runs
    socket->close(1000);
    if (socket->hasLetGo()) {
        socket->deleteLater();
        return;
    }
    connect(socket, &net::WebSocketClient::released, socket, &QObject::deleteLater);
    Timer::singleShot(kCloseBoundMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void SpeedProbe::finish()
{
    if (finishing_) return;
    finishing_ = true;
    firstEchoTimer_->stop();
    silenceTimer_->stop();
    // Announced on a later turn, so an awaiting caller is always listening by then.
    QMetaObject::invokeMethod(
        this, [this] {
            emit finished(last_);
            // An awaiter resumes through a call queued to this object, which a deletion
            // posted now could overtake (a loop may deliver deferred deletions first, and
            // the call would be dropped): the deletion is queued behind it.
            QMetaObject::invokeMethod(this, &QObject::deleteLater, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace quma
