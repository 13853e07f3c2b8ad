/*
 * Accepts WebSocket clients and sends each text or binary message back unchanged, at once or after
 * delayMs_, while keeping a bounded record of what the connections asked for and sent.
 * onNewConnection hooks every socket to lambdas that share the counters, clients_ and log_.
 * Everything runs from Qt's event loop, and port and url are useful only once listen has
 * succeeded.
 */
#include "echo_server.h"

#include <QTimer>

namespace fake {

EchoServer::EchoServer(int zoneId, QObject* parent)
    : QObject(parent), zoneId_(zoneId),
      server_(QStringLiteral("fake-echo-%1").arg(zoneId), QWebSocketServer::NonSecureMode)
{
    connect(&server_, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
}

EchoServer::~EchoServer()
{
    for (const auto& client : clients_)
        if (client) client->abort();
}

bool EchoServer::listen(const QHostAddress& address, quint16 port)
{
    // With port 0 the system picks a free port, which port() then reports.
    return server_.listen(address, port);
}

quint16 EchoServer::port() const { return server_.serverPort(); }

QString EchoServer::url() const
{
    const QHostAddress address = server_.serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("ws://%1:%2").arg(host).arg(port());
}

void EchoServer::onNewConnection()
{
    while (QWebSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        clients_.append(socket);
        log_.append({socket->requestUrl().query(QUrl::FullyDecoded), {}, false});
        if (log_.size() > kKeptConnections) log_.removeFirst();
        const quint64 serial = logged_++;
        // The entry of this connection while it is still kept.
        auto entry = [this, serial]() -> ConnectionLog* {
            // Older entries shift when the first is dropped, so the index is computed afresh: with
            // 205 seen and 200 kept, serial 7 is at index 2, and serial 3 gives -2, so null.
            const qint64 index = qint64(serial) - qint64(logged_ - quint64(log_.size()));
            return index >= 0 && index < log_.size() ? &log_[index] : nullptr;
        };
        auto echo = [this, socket, entry](const auto& message) {
            ++receivedCount_;
            if (ConnectionLog* e = entry(); e && e->texts.size() < kKeptTexts) {
                if constexpr (std::is_same_v<std::decay_t<decltype(message)>, QString>)
                    e->texts << message;
                else
                    e->texts << QString::fromUtf8(message.toBase64());
            }
            // A negative delay still counts and records the message, but sends nothing.
            if (delayMs_ < 0) return;
            // The socket may be deleted while a delayed echo waits; the guard then reads null and
            // the echo is dropped.
            QPointer<QWebSocket> guard(socket);
            auto send = [this, guard, message] {
                if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
                ++echoCount_;
                if constexpr (std::is_same_v<std::decay_t<decltype(message)>, QString>)
                    guard->sendTextMessage(message);
                else
                    guard->sendBinaryMessage(message);
            };
            if (delayMs_ == 0)
                send();
            else
                QTimer::singleShot(delayMs_, this, send);
        };
        connect(socket, &QWebSocket::textMessageReceived, this, [echo](const QString& m) { echo(m); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [echo](const QByteArray& m) { echo(m); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket, entry] {
            if (ConnectionLog* e = entry()) e->closed = true;
            clients_.removeAll(socket);
            // Deletion waits for the event loop, because the socket is still emitting this signal.
            socket->deleteLater();
        });
    }
}

} // namespace fake
