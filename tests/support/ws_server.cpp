/*
 * Accepts WebSocket clients through Qt and keeps a record of each for as long as the server lives,
 * also after it has closed. onNewConnection() copies the handshake into the record and connects
 * the socket, whose signals then add texts and mark the close. A connection's index is its place
 * in arrival order and never changes, so the senders, the waits and the textReceived() signal all
 * use it. The waits run the event loop until the records show what was asked for.
 */
#include "support/ws_server.h"

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace quma::test {

QByteArray WsServer::Connection::header(const QByteArray& name) const
{
    // The first of several equal names wins, and a missing one gives a null array.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

QString WsServer::Connection::queryValue(const QString& key) const
{
    // The query is split while still encoded, so an escaped separator stays in its value:
    // "a=1%262" gives "1&2" for a.
    return QUrlQuery(query).queryItemValue(key, QUrl::FullyDecoded);
}

WsServer::WsServer(QObject* parent)
    : QObject(parent), server_(new QWebSocketServer(QStringLiteral("test"), QWebSocketServer::NonSecureMode, this))
{
    connect(server_, &QWebSocketServer::newConnection, this, &WsServer::onNewConnection);
    server_->listen(QHostAddress::LocalHost, 0);
}

WsServer::WsServer(const TestCertificate& certificate, QObject* parent)
    : QObject(parent), server_(new QWebSocketServer(QStringLiteral("test"), QWebSocketServer::SecureMode, this)),
      secure_(true)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certificate.cert, QSsl::Pem));
    // The key is read as an elliptic curve key, so a certificate with an RSA key would not work
    // here.
    config.setPrivateKey(QSslKey(certificate.key, QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_->setSslConfiguration(config);
    connect(server_, &QWebSocketServer::newConnection, this, &WsServer::onNewConnection);
    server_->listen(QHostAddress::LocalHost, 0);
}

WsServer::~WsServer()
{
    for (auto& c : connections_) {
        if (!c.socket) continue;
        // abort() can emit disconnected(), whose handler would write to records that are being
        // torn down.
        c.socket->disconnect(this);
        c.socket->abort();
    }
    server_->close();
}

bool WsServer::isListening() const
{
    return server_->isListening();
}

quint16 WsServer::port() const
{
    return server_->serverPort();
}

QString WsServer::url(const QString& pathAndQuery) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(secure_ ? "wss" : "ws").arg(port()) + pathAndQuery;
}

void WsServer::setAutoReply(std::function<QString(const QString&)> reply)
{
    reply_ = std::move(reply);
}

// Shares reply_ with setAutoReply(): either call replaces what the other set, and setEcho(false)
// removes a custom reply too.
void WsServer::setEcho(bool on)
{
    if (on) reply_ = [](const QString& text) { return text; };
    else reply_ = nullptr;
}

QStringList WsServer::texts() const
{
    return allTexts_;
}

int WsServer::openCount() const
{
    int n = 0;
    for (const auto& c : connections_) n += c.closed ? 0 : 1;
    return n;
}

bool WsServer::waitForConnections(int n, int boundMs)
{
    return waitFor([&] { return connectionCount() >= n; }, boundMs);
}

bool WsServer::waitForTexts(int n, int boundMs)
{
    return waitFor([&] { return allTexts_.size() >= n; }, boundMs);
}

bool WsServer::waitForClosed(int index, int boundMs)
{
    // The index is checked first because connection() throws for one that does not exist yet.
    return waitFor([&] { return index < connectionCount() && connection(index).closed; }, boundMs);
}

WsServer::Connection* WsServer::at(int index)
{
    // With three connections -1 becomes 2. With none it stays -1 and gives a null pointer, so
    // sending or closing does nothing.
    if (index < 0) index = connectionCount() - 1;
    if (index < 0 || index >= connectionCount()) return nullptr;
    // Good only until the next connection, which may move the records.
    return &connections_[size_t(index)];
}

void WsServer::sendText(const QString& text, int index)
{
    if (Connection* c = at(index); c && c->socket) c->socket->sendTextMessage(text);
}

void WsServer::close(int index, QWebSocketProtocol::CloseCode code, const QString& reason)
{
    if (Connection* c = at(index); c && c->socket) c->socket->close(code, reason);
}

void WsServer::closeAll(QWebSocketProtocol::CloseCode code)
{
    // Only starts each close. A record is marked closed when its socket reports disconnected().
    for (int i = 0; i < connectionCount(); ++i) close(i, code);
}

void WsServer::onNewConnection()
{
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        // The handlers keep the index, not a reference, since push_back() may move the records.
        const int index = connectionCount();
        Connection c;
        c.socket = socket;
        const QNetworkRequest handshake = socket->request();
        c.path = handshake.url().path();
        c.query = handshake.url().query(QUrl::FullyEncoded);
        for (const QByteArray& name : handshake.rawHeaderList()) c.headers.append({name, handshake.rawHeader(name)});
        connections_.push_back(c);

        connect(socket, &QWebSocket::textMessageReceived, this, [this, index, socket](const QString& text) {
            connections_[size_t(index)].texts << text;
            allTexts_ << text;
            emit textReceived(index, text);
            if (reply_) {
                const QString answer = reply_(text);
                // An empty but non-null answer is still sent, as an empty text.
                if (!answer.isNull()) socket->sendTextMessage(answer);
            }
        });
        connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
            connections_[size_t(index)].closed = true;
            // Deferred because the socket is still emitting. Once it is gone the record's QPointer
            // is null, which the senders check.
            socket->deleteLater();
        });
    }
}

} // namespace quma::test
