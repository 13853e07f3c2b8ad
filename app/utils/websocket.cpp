#include "utils/websocket.h"

#include "http/api.h"
#include "http/config.h"
#include "platform/timer/timer.h"
#include "utils/json.h"
#include "utils/log.h"
#include "utils/mask.h"
#include "utils/pub.h"
#include "utils/storeage.h"
#include "utils/ws_limits.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>
#include <utility>

namespace quma {

namespace {

// How long a forgotten channel may take to finish its closing handshake
// before its connection is dropped.
constexpr int kRetireBoundMs = 5000;
constexpr const char* kClosedByUs = "quma_closed_by_us";

struct Channel {
    QPointer<QWebSocket> socket;   // the open (or opening) channel, or none
    bool connectOk = false;
    QPointer<Timer> reconnectTimer;
    QString uri = apiPath("websocket");  // the bare path until the first start
    // Each opened socket gets the next number; only the newest one's events count,
    // so a replaced socket ending late never tears down its successor.
    quint64 newest = 0;
    int unansweredPings = 0;
};

Channel& channel()
{
    static Channel c;
    return c;
}

// Owner of the sockets and timers: let go by dispose(), else dies with the application.
QPointer<QObject>& ownerSlot()
{
    static QPointer<QObject> o;
    return o;
}

QObject* owner()
{
    QPointer<QObject>& o = ownerSlot();
    if (!o) o = new QObject(QCoreApplication::instance());
    return o;
}

QString loggedUri()
{
    return maskUrl(channel().uri);
}

qint64 storedUid()
{
    return SettingsStore::instance().getInt(QStringLiteral("uid")).value_or(0);
}

void reconnect(qint64 uid);

// A socket that is no longer the channel: gone once it has ended, or after a bound.
void retire(QWebSocket* socket)
{
    if (!socket) return;
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    Timer::singleShot(kRetireBoundMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

// The opening failed (refused, unreachable, handshake rejected). While a user is
// stored the periodic reconnect keeps trying; a running one is left to its next tick.
void onOpenFailed(QWebSocket* socket)
{
    // An opening that we cancelled ourselves (close before ready) is no failure.
    if (socket->property(kClosedByUs).toBool()) return;
    const QString error = socket->errorString();
    Log::error(QStringLiteral("【WebSocket】 onError ---->: ") + error);
    const qint64 uid = storedUid();
    Channel& c = channel();
    if (uid > 0 && !(c.reconnectTimer && c.reconnectTimer->isActive())) reconnect(uid);
}

void onReady(QWebSocket* socket)
{
    Channel& c = channel();
    Log::info(QStringLiteral("【WebSocket】 READY >>> URI: ") + loggedUri() + QStringLiteral(" >>> "));
    WebSocket::send();
    c.connectOk = true;
    if (c.reconnectTimer) c.reconnectTimer->stop();

    // The platform socket pings only on request: keep the server seeing us every 5 s.
    // A server that answers none of three pings is gone even if the connection looks
    // open (a KICK or SHUTDOWN could never arrive): drop it, and its end rebuilds it.
    c.unansweredPings = 0;
    auto* ping = new Timer(socket);
    ping->setPeriodic(true);
    QObject::connect(ping, &Timer::timeout, socket, [socket, ping] {
        Channel& ch = channel();
        if (ch.socket != socket) return;
        if (ch.unansweredPings >= WebSocket::kMaxUnansweredPings) {
            ping->stop();
            Log::error(QStringLiteral("【WebSocket】 no answer to %1 pings, the channel is lost").arg(ch.unansweredPings));
            socket->abort();
            return;
        }
        ++ch.unansweredPings;
        socket->ping();
    });
    QObject::connect(socket, &QWebSocket::disconnected, ping, &Timer::stop);
    ping->start(WebSocket::kPingIntervalMs);
}

void onDone()
{
    const qint64 uid = storedUid();
    channel().connectOk = false;
    Log::info(QStringLiteral("【WebSocket】 onDone ----> uid: ") + QString::number(uid) + QStringLiteral(" "));
    if (uid > 0) reconnect(uid);
}

// Waits for the channel to be ready, greets and listens: all through the socket's signals.
void connectChannel(QWebSocket* socket, quint64 number)
{
    auto ready = std::make_shared<bool>(false);
    auto failed = std::make_shared<bool>(false);
    auto current = [number] { return channel().newest == number; };

    QObject::connect(socket, &QWebSocket::connected, socket, [socket, ready, current] {
        // A socket already forgotten (closed while opening) never becomes the channel.
        if (!current() || channel().socket != socket) return;
        *ready = true;
        onReady(socket);
    });
    QObject::connect(socket, &QWebSocket::pong, socket, [current](quint64, const QByteArray&) {
        if (current()) channel().unansweredPings = 0;
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [current](const QByteArray&) {
        if (current()) channel().unansweredPings = 0;
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [current](const QString& text) {
        if (!current()) return;
        channel().unansweredPings = 0;
        Log::info(QStringLiteral("【WebSocket】 msg: ") + text);
        pub::publish(QStringLiteral("WsMsg"), Json(toStd(text)));
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [socket, ready, failed, current](QAbstractSocket::SocketError) {
                         if (!current()) return;
                         if (*ready) {
                             Log::error(QStringLiteral("【WebSocket】 onError ---->: ") + socket->errorString());
                         } else if (!*failed) {
                             *failed = true;
                             onOpenFailed(socket);
                         }
                     });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [socket, ready, failed, current] {
        if (!current()) return;
        if (*ready) {
            *ready = false;  // one end per channel
            onDone();
        } else if (!*failed) {
            *failed = true;
            onOpenFailed(socket);
        }
    });
}

void reconnect(qint64 uid)
{
    Channel& c = channel();
    if (!c.reconnectTimer) {
        c.reconnectTimer = new Timer(owner());
        c.reconnectTimer->setPeriodic(true);
    }
    c.reconnectTimer->disconnect();
    QObject::connect(c.reconnectTimer, &Timer::timeout, owner(), [uid] {
        Log::info("【WebSocket】 尝试重新连接 ---->");
        WebSocket::close();
        WebSocket::clear();
        WebSocket::init(uid);
    });
    c.reconnectTimer->start(WebSocket::kReconnectIntervalMs);
}

} // namespace

void WebSocket::init(qint64 uid)
{
    Channel& c = channel();
    if (c.connectOk) {
        Log::info(QStringLiteral("【WebSocket】 isConnectOk = true, return >>> ") + loggedUri());
        return;
    }
    try {
        const Json cfg = config::getConfigInfo();
        SettingsStore& store = SettingsStore::instance();
        const QString machineId = store.getText(QStringLiteral("machine_id")).value_or(QString());
        const QString token = store.getText(QStringLiteral("token")).value_or(QString());
        c.uri = jsonText(cfg, "ws_url") + apiPath("websocket") + QString::number(uid) + QStringLiteral("&machineid=")
                + machineId + QStringLiteral("&accessKey=") + jsonText(cfg, "access_key");

        // At most one channel: an earlier one still held is replaced.
        if (c.socket) {
            QWebSocket* old = c.socket;
            c.socket = nullptr;
            old->setProperty(kClosedByUs, true);
            old->close(QWebSocketProtocol::CloseCodeGoingAway);
            retire(old);
        }
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, owner());
        capIncoming(*socket);
        const quint64 number = ++c.newest;
        c.socket = socket;
        connectChannel(socket, number);

        // The token on the handshake lets the server refuse a stranger who only knows a uid.
        QNetworkRequest request{QUrl(c.uri)};
        request.setRawHeader("Authorization", token.toUtf8());
        socket->open(request);
        Log::info(QStringLiteral("【WebSocket】 INIT >>> URI: ") + loggedUri() + QStringLiteral(" >>> "));
        // The opening completes on the event loop; connectChannel's handlers take it from there.
        Log::info(QStringLiteral("【WebSocket】 CONNECT >>> URI: ") + loggedUri() + QStringLiteral(" >>> "));
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("【WebSocket】 onError ---->: ") + QString::fromUtf8(e.what()));
    }
}

void WebSocket::send()
{
    Channel& c = channel();
    if (!c.socket) return;
    Log::info(QStringLiteral("【WebSocket】 send: ") + QString::fromUtf8(kGreeting));
    c.socket->sendTextMessage(QString::fromUtf8(kGreeting));
}

void WebSocket::close()
{
    Channel& c = channel();
    Log::info(QStringLiteral("【WebSocket】 close >>> ") + loggedUri());
    if (c.socket) {
        c.socket->setProperty(kClosedByUs, true);
        c.socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
    c.connectOk = false;
}

void WebSocket::clear()
{
    Channel& c = channel();
    Log::info(QStringLiteral("【WebSocket】 clear >>> ") + loggedUri());
    QWebSocket* socket = c.socket;
    c.socket = nullptr;
    retire(socket);
}

void WebSocket::cancelReconnect()
{
    if (channel().reconnectTimer) channel().reconnectTimer->stop();
}

void WebSocket::dispose()
{
    Channel& c = channel();
    ++c.newest;  // the end of the socket closed below starts no reconnect
    cancelReconnect();
    close();
    clear();
    // Sockets, their timers and the reconnect timer go with the next deferred
    // deletions (at the latest when the event loop has ended), not inside the
    // application's own destructor; a later init() starts afresh.
    c.reconnectTimer = nullptr;
    if (QObject* o = std::exchange(ownerSlot(), nullptr)) o->deleteLater();
}

bool WebSocket::isConnectOk()
{
    return channel().connectOk;
}

int WebSocket::unansweredPings()
{
    return channel().unansweredPings;
}

bool WebSocket::isReconnecting()
{
    const Channel& c = channel();
    return c.reconnectTimer && c.reconnectTimer->isActive();
}

QString WebSocket::uri()
{
    return channel().uri;
}

} // namespace quma
