/*
 * Measures the delay to a WebSocket service by sending a short text and answering each echo with
 * the next one. The free functions build a SpeedProbe on the heap, connect the callback and start
 * it; the probe deletes itself once it has announced finished. Two timers run from the start: one
 * reports no answer when the first echo is late but keeps the connection, the other ends the probe
 * after too long a silence. A callback can therefore hear no answer first and a measured delay
 * later. Endings meet in finish(), which acts once.
 */
#include "http/speed_test.h"

#include "platform/timer/timer.h"
#include "utils/index.h"

#include <QRandomGenerator>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>

#include <qcoro/qcorosignal.h>

namespace quma {

namespace {
int g_liveProbes = 0;
// Counts released sockets too, until they are destroyed, so it can stay above the number of live
// probes for a while.
int g_openSockets = 0;
const QString kProbeText = QStringLiteral("1");
// How long a released connection may take to finish its closing handshake.
constexpr int kCloseBoundMs = 5000;
} // namespace

namespace testSpeedWs {

QString generateRandomString()
{
    static const QString chars = QStringLiteral("AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz0123456789");
    QString out;
    out.reserve(6);
    // bounded() excludes its upper limit, so with 62 characters the index runs from 0 to 61.
    for (int i = 0; i < 6; ++i) out += chars.at(int(QRandomGenerator::global()->bounded(quint32(chars.size()))));
    return out;
}

QString probeAddress(const QString& rttWsUrl, const QString& zoneId)
{
    // The query starts with its own "?", so rttWsUrl must not carry one. Zone z1 gives, for
    // instance, flow_id=z1-aB3xY9; the random tail tells apart probes of the same zone.
    return rttWsUrl + QStringLiteral("?flow_id=") + zoneId + QLatin1Char('-') + generateRandomString()
           + QStringLiteral("&X-Real_IP=127.0.0.1");
}

int liveProbeCount() { return g_liveProbes; }
int openProbeSocketCount() { return g_openSockets; }

void testSdWs(const QString& rttWsUrl, const QString& zoneId, const Json& zone, Callback callback)
{
    if (index::isEmpty(rttWsUrl)) {
        if (callback) callback(zoneId, kNoAddress, zone);
        return;
    }
    auto* probe = new SpeedProbe(probeAddress(rttWsUrl, zoneId), zoneId, zone);
    // Connected before start(), because an unusable address is reported from inside that call.
    if (callback) QObject::connect(probe, &SpeedProbe::reported, probe, callback);
    probe->start();
}

// The arguments are taken by value so that the coroutine's frame owns them across the wait.
QCoro::Task<SpeedTestResult> testSdWsTask(QString rttWsUrl, QString zoneId, Json zone, Callback callback)
{
    if (index::isEmpty(rttWsUrl)) {
        if (callback) callback(zoneId, kNoAddress, zone);
        co_return SpeedTestResult{zoneId, kNoAddress, zone};
    }
    auto* probe = new SpeedProbe(probeAddress(rttWsUrl, zoneId), zoneId, zone);
    if (callback) QObject::connect(probe, &SpeedProbe::reported, probe, callback);
    probe->start();  // ends at the earliest on a later turn of the event loop
    // The probe deletes itself after this signal, so the result is kept as a copy and the pointer
    // is not used again.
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
    // Ends without a report of its own: last_ keeps the latest reported delay, or kNoAddress if
    // there was none.
    connect(silenceTimer_, &Timer::timeout, this, [this] {
        releaseSocket();
        finish();
    });
}

SpeedProbe::~SpeedProbe()
{
    // Takes the socket out of the probe's children first, so that it can finish closing after the
    // probe is gone.
    releaseSocket();
    --g_liveProbes;
}

void SpeedProbe::start()
{
    const QUrl url(address_);
    firstEchoTimer_->start(testSpeedWs::kFirstEchoTimeoutMs);
    silenceTimer_->start(testSpeedWs::kSilenceBoundMs);
    if (!url.isValid() || (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss"))) {
        // The set-up fails at once: nothing to wait for.
        firstEchoTimer_->stop();
        report(testSpeedWs::kNoAnswer);
        finish();
        return;
    }
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    ++g_openSockets;
    // Has no tie to the probe, so it survives disconnect(this) in releaseSocket() and still counts
    // down after the probe's end.
    connect(socket_, &QObject::destroyed, [] { --g_openSockets; });
    // Every message is an echo, whatever its content; errors only end the connection.
    connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString&) { onEcho(); });
    connect(socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray&) { onEcho(); });
    connect(socket_, &QWebSocket::disconnected, this, &SpeedProbe::onConnectionEnded);
    connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                // A connection that never opened may signal an error without disconnected. While
                // the socket is still in another state, the ending is left to disconnected.
                if (socket_ && socket_->state() == QAbstractSocket::UnconnectedState) onConnectionEnded();
            });
    connect(socket_, &QWebSocket::connected, this, [this] {
        sentAtMs_ = timing::now();
        if (socket_->sendTextMessage(kProbeText) <= 0) {
            firstEchoTimer_->stop();
            report(testSpeedWs::kNoAnswer);
            releaseSocket();
            finish();
        }
    });
    socket_->open(url);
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
        // The first echo is not timed and the last one just triggers this result. If kEchoes were
        // 5, echoes two to four would be timed. It must be at least 3, or the list would be empty
        // here.
        const qint64 shortest = *std::min_element(roundTripsMs_.cbegin(), roundTripsMs_.cend());
        echoes_ = 0;
        releaseSocket();
        // Half the shortest round trip stands for one direction: trips of 40, 37 and 44 ms report
        // 18.
        report(int(shortest / 2));
        finish();
        return;
    }
    const qint64 now = timing::now();
    if (echoes_ == 0)
        firstEchoTimer_->stop();  // the first round trip includes the connection set-up
    else
        roundTripsMs_.append(now - sentAtMs_);
    sentAtMs_ = now;
    ++echoes_;
    socket_->sendTextMessage(kProbeText);
    silenceTimer_->start(testSpeedWs::kSilenceBoundMs);
}

void SpeedProbe::onConnectionEnded()
{
    releaseSocket();
    // A refused or failed connection still reports 99999 when the first-echo time is up.
    if (!firstEchoTimer_->isActive()) finish();
}

void SpeedProbe::onFirstEchoTimeout()
{
    report(testSpeedWs::kNoAnswer);  // the connection stays: a late first echo still counts
    // With the connection already gone no echo can come, and onConnectionEnded() left the ending
    // to this timer.
    if (!socket_) finish();
}

void SpeedProbe::releaseSocket()
{
    if (!socket_) return;
    QWebSocket* socket = socket_;
    // Cleared and disconnected before close(), so that nothing the closing socket signals comes
    // back into the probe.
    socket_ = nullptr;
    socket->disconnect(this);
    socket->setParent(nullptr);  // may outlive the probe while its closing handshake runs
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that never completes the handshake would otherwise keep the socket alive without end.
    Timer::singleShot(kCloseBoundMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close();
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
            deleteLater();
        },
        Qt::QueuedConnection);
}

} // namespace quma
