#include "utils/websocket.h"

#include "http/api.h"
#include "http/config.h"
#include "platform/timer/timer.h"
#include "utils/json.h"
#include "utils/log.h"
#include "utils/mask.h"
#include "utils/pub.h"
#include "utils/storeage.h"

#include "net/websocket_client.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <utility>

namespace quma {

namespace {

using net::WebSocketClient;

// How long a forgotten channel may take to finish its closing handshake
// before its connection is dropped (the client's own bound, and a margin).
constexpr int kRetireBoundMs = 6000;

struct Channel {
    QPointer<WebSocketClient> socket;   // the open (or opening) channel, or none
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
void retire(WebSocketClient* socket)
{
    if (!socket) return;
    if (socket->hasLetGo() || socket->state() == WebSocketClient::State::Idle) {
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &WebSocketClient::released, socket, &QObject::deleteLater);
    Timer::singleShot(kRetireBoundMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

// The opening failed (refused, unreachable, no valid answer in time). While a user is
// stored the periodic reconnect keeps trying; a running one is left to its next tick.
void onOpenFailed(const QString& why)
{
    Log::error(QStringLiteral("【WebSocket】 onError ---->: ") + why);
    const qint64 uid = storedUid();
    Channel& c = channel();
    if (uid > 0 && !(c.reconnectTimer && c.reconnectTimer->isActive())) reconnect(uid);
}

void onDone();

void onReady(WebSocketClient* socket, const std::shared_ptr<bool>& ready)
{
    Channel& c = channel();
    Log::info(QStringLiteral("【WebSocket】 READY >>> URI: ") + loggedUri() + QStringLiteral(" >>> "));
    WebSocket::send();
    c.connectOk = true;
    if (c.reconnectTimer) c.reconnectTimer->stop();

    // Keep the server seeing us every 5 s. A server that answers none of three pings
    // is gone even if the connection looks open (a KICK or SHUTDOWN could never
    // arrive): drop it, and its end rebuilds it.
    c.unansweredPings = 0;
    auto* ping = new Timer(socket);
    ping->setPeriodic(true);
    QObject::connect(ping, &Timer::timeout, socket, [socket, ping, ready] {
        Channel& ch = channel();
        if (ch.socket != socket) return;
        if (ch.unansweredPings >= WebSocket::kMaxUnansweredPings) {
            ping->stop();
            Log::error(QStringLiteral("【WebSocket】 no answer to %1 pings, the channel is lost").arg(ch.unansweredPings));
            socket->abort();
            if (std::exchange(*ready, false)) onDone();
            return;
        }
        ++ch.unansweredPings;
        socket->ping();
    });
    QObject::connect(socket, &WebSocketClient::ended, ping, &Timer::stop);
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
void connectChannel(WebSocketClient* socket, quint64 number)
{
    auto ready = std::make_shared<bool>(false);
    auto current = [number] { return channel().newest == number; };

    QObject::connect(socket, &WebSocketClient::opened, socket, [socket, ready, current] {
        // A socket already forgotten never becomes the channel.
        if (!current() || channel().socket != socket) return;
        *ready = true;
        onReady(socket, ready);
    });
    QObject::connect(socket, &WebSocketClient::openFailed, socket, [current](const QString& why) {
        if (current()) onOpenFailed(why);
    });
    QObject::connect(socket, &WebSocketClient::pongReceived, socket, [current] {
        if (current()) channel().unansweredPings = 0;
    });
    QObject::connect(socket, &WebSocketClient::binaryReceived, socket, [current](const QByteArray&) {
        if (current()) channel().unansweredPings = 0;
    });
    QObject::connect(socket, &WebSocketClient::textReceived, socket, [current](const QByteArray& utf8) {
        if (!current()) return;
        channel().unansweredPings = 0;
        const QString text = QString::fromUtf8(utf8);
        Log::info(QStringLiteral("【WebSocket】 msg: ") + text);
        pub::publish(QStringLiteral("WsMsg"), Json(toStd(text)));
    });
    QObject::connect(socket, &WebSocketClient::errorOccurred, socket, [current](const QString& what) {
        if (current()) Log::error(QStringLiteral("【WebSocket】 onError ---->: ") + what);
    });
    QObject::connect(socket, &WebSocketClient::ended, socket, [ready, current] {
        if (!current()) return;
        if (std::exchange(*ready, false)) onDone();  // one end per channel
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
            WebSocketClient* old = c.socket;
            c.socket = nullptr;
            old->close(1001);
            retire(old);
        }
        auto* socket = new WebSocketClient(owner());
        const quint64 number = ++c.newest;
        c.socket = socket;
        connectChannel(socket, number);

        // The token on the opening lets the server refuse a stranger who only knows a uid.
        socket->open(QUrl(c.uri), {{QByteArrayLiteral("Authorization"), token.toUtf8()}});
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
    c.socket->sendText(QByteArray(kGreeting));
}

void WebSocket::close()
{
    Channel& c = channel();
    Log::info(QStringLiteral("【WebSocket】 close >>> ") + loggedUri());
    // An opening given up here is no failure: the client reports nothing of it.
    if (c.socket) c.socket->close(1001);
    c.connectOk = false;
}

void WebSocket::clear()
{
    Channel& c = channel();
    Log::info(QStringLiteral("【WebSocket】 clear >>> ") + loggedUri());
    WebSocketClient* socket = c.socket;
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
