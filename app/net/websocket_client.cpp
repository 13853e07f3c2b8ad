#include "net/websocket_client.h"

#include "platform/timer/timer.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <cstring>

#include <wslay/wslay.h>

namespace quma::net {

namespace {

constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// What the socket may hold before we read it: with the per-turn budget this is
// all the client keeps of a fast peer's bytes at any time.
constexpr qint64 kSocketBufferBytes = 64 * 1024;
// Frames handed to the socket but not yet written; beyond it wslay keeps them.
constexpr qint64 kWriteBufferBytes = 64 * 1024;

int g_alive = 0;  // client objects

QByteArray& trustedPem()
{
    static QByteArray pem;
    return pem;
}

QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i) out[i] = char(QRandomGenerator::system()->bounded(256));
    return out;
}

QByteArray acceptFor(const QByteArray& key)
{
    return QCryptographicHash::hash(key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
}

// True when the comma-separated header value holds token (compared without case).
bool hasToken(const QByteArray& value, const QByteArray& token)
{
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QString printable(const QByteArray& line)
{
    QByteArray cut = line.left(120);
    for (char& c : cut)
        if (uchar(c) < 0x20 || uchar(c) > 0x7e) c = '?';
    return QString::fromLatin1(cut);
}

} // namespace

// libwslay's callbacks: they only move bytes and collect messages; what a message
// means is handed out after wslay_event_recv() has returned.
struct WslayGlue {
    static ssize_t recv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user)
    {
        auto* self = static_cast<WebSocketClient*>(user);
        if (self->budget_ <= 0 || self->inbox_.size() >= self->limits_.messagesPerTurn || !self->socket_) {
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        const qint64 want = std::min<qint64>(qint64(len), self->budget_);
        qint64 n = 0;
        if (!self->leftover_.isEmpty()) {
            n = std::min<qint64>(want, self->leftover_.size());
            std::memcpy(buf, self->leftover_.constData(), size_t(n));
            self->leftover_.remove(0, n);
        } else {
            n = self->socket_->read(reinterpret_cast<char*>(buf), want);
            // -1: the socket has ended and its buffer is empty, so nothing more comes.
            // Its end is handled where the socket reports it (onSocketGone), which may be
            // before the bytes that came ahead of the end were read.
            if (n < 0) n = 0;
            self->bytesRead_ += n;
        }
        if (n == 0) {
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        self->budget_ -= n;
        return ssize_t(n);
    }

    static ssize_t send(wslay_event_context_ptr ctx, const uint8_t* data, size_t len, int, void* user)
    {
        auto* self = static_cast<WebSocketClient*>(user);
        if (!self->socket_ || self->socket_->state() != QAbstractSocket::ConnectedState
            || self->socket_->bytesToWrite() >= kWriteBufferBytes) {
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        const qint64 n = self->socket_->write(reinterpret_cast<const char*>(data), qint64(len));
        if (n <= 0) {
            wslay_event_set_error(ctx, n < 0 ? WSLAY_ERR_CALLBACK_FAILURE : WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        return ssize_t(n);
    }

    static int genmask(wslay_event_context_ptr, uint8_t* buf, size_t len, void*)
    {
        for (size_t i = 0; i < len; ++i) buf[i] = uint8_t(QRandomGenerator::system()->bounded(256));
        return 0;
    }

    static void message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg, void* user)
    {
        auto* self = static_cast<WebSocketClient*>(user);
        // Pings are answered by wslay, close frames read back through its status.
        if (arg->opcode == WSLAY_PING || arg->opcode == WSLAY_CONNECTION_CLOSE) return;
        self->inbox_.append({arg->opcode, QByteArray(reinterpret_cast<const char*>(arg->msg), qsizetype(arg->msg_length))});
    }
};

WebSocketClient::WebSocketClient(QObject* parent, WebSocketLimits limits)
    : QObject(parent), limits_(limits), openTimer_(new Timer(this)), closeTimer_(new Timer(this))
{
    ++g_alive;
    connect(openTimer_, &Timer::timeout, this, [this] {
        failOpening(QStringLiteral("no answer to the opening within %1 ms").arg(limits_.openMs));
    });
    connect(closeTimer_, &Timer::timeout, this, [this] {
        // The peer did not finish the closing handshake (or kept sending): let it go.
        draining_ = false;
        if (socket_) socket_->abort();
        endChannel();
        maybeReleased();
    });
}

WebSocketClient::~WebSocketClient()
{
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    --g_alive;
    if (ctx_) wslay_event_context_free(ctx_);
}

void WebSocketClient::open(const QUrl& url, const QList<Header>& headers)
{
    if (state_ != State::Idle) return;
    state_ = State::Opening;
    url_ = url;
    headers_ = headers;
    const QString scheme = url.scheme().toLower();
    const bool tls = scheme == QLatin1String("wss");
    if (!url.isValid() || (!tls && scheme != QLatin1String("ws")) || url.host().isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this] { failOpening(QStringLiteral("not a WebSocket address")); }, Qt::QueuedConnection);
        return;
    }
    openTimer_->start(limits_.openMs);

    QSslSocket* ssl = nullptr;
    if (tls) {
        ssl = new QSslSocket(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!trustedPem().isEmpty()) config.setCaCertificates(QSslCertificate::fromData(trustedPem(), QSsl::Pem));
        ssl->setSslConfiguration(config);
        socket_ = ssl;
    } else {
        socket_ = new QTcpSocket(this);
    }
    socket_->setReadBufferSize(kSocketBufferBytes);
    connect(socket_, &QAbstractSocket::readyRead, this, &WebSocketClient::schedulePump);
    connect(socket_, &QAbstractSocket::bytesWritten, this, [this] {
        flush();
        checkFinished();
    });
    connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { onSocketGone(); });
    connect(socket_, &QAbstractSocket::disconnected, this, [this] {
        socketGone_ = true;
        onSocketGone();
    });
    // A TLS socket closed by us may end without a disconnected().
    connect(socket_, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState now) {
        if (now != QAbstractSocket::UnconnectedState || state_ == State::Opening) return;
        socketGone_ = true;
        onSocketGone();
    });

    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (ssl) {
        connect(ssl, &QSslSocket::encrypted, this, &WebSocketClient::sendOpeningRequest);
        ssl->connectToHostEncrypted(url.host(), port);
    } else {
        connect(socket_, &QAbstractSocket::connected, this, &WebSocketClient::sendOpeningRequest);
        socket_->connectToHost(url.host(), port);
    }
}

void WebSocketClient::sendOpeningRequest()
{
    if (state_ != State::Opening) return;
    // Small frames each way, answered at once: Nagle's wait would only add delay.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    key_ = randomBytes(16).toBase64();
    QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url_.hasQuery()) target += '?' + url_.query(QUrl::FullyEncoded).toLatin1();
    const bool tls = url_.scheme().toLower() == QLatin1String("wss");
    QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    if (url_.port() != -1 && url_.port() != (tls ? 443 : 80)) host += ':' + QByteArray::number(url_.port());

    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host
                         + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_
                         + "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [name, value] : headers_) request += name + ": " + value + "\r\n";
    request += "\r\n";
    socket_->write(request);
}

void WebSocketClient::schedulePump()
{
    if (pumpScheduled_) return;
    pumpScheduled_ = true;
    // Always on a turn of its own: handlers of ours never run inside the socket's signal.
    QMetaObject::invokeMethod(this, &WebSocketClient::pump, Qt::QueuedConnection);
}

void WebSocketClient::pump()
{
    pumpScheduled_ = false;
    if (!socket_) return;
    if (draining_) {
        // A peer that was refused: what it still sends is read and dropped, a turn at a time.
        const qint64 skipped = socket_->skip(limits_.readPerTurnBytes);  // -1 once it has ended
        if (skipped > 0) bytesRead_ += skipped;
        if (socket_ && socket_->bytesAvailable() > 0) schedulePump();
        return;
    }
    if (state_ == State::Opening) {
        readHead();
        return;
    }
    if ((state_ != State::Open && state_ != State::Closing) || !ctx_) return;

    budget_ = limits_.readPerTurnBytes;
    if (wslay_event_want_read(ctx_) && wslay_event_recv(ctx_) != 0) {
        // Out of memory or a broken socket: nothing sensible can follow.
        socket_->abort();
        endChannel(QStringLiteral("the connection broke while reading"));
        return;
    }
    if (!deliverInbox()) return;
    if (state_ == State::Ended) return;
    flush();
    checkFinished();
    if (state_ == State::Ended || !socket_) return;
    if (ctx_ && wslay_event_want_read(ctx_) && (socket_->bytesAvailable() > 0 || !leftover_.isEmpty())) schedulePump();
}

bool WebSocketClient::deliverInbox()
{
    QPointer<WebSocketClient> self(this);
    const QList<Inbound> inbox = std::exchange(inbox_, {});
    for (const Inbound& m : inbox) {
        if (state_ != State::Open) break;  // closed by a handler: nothing more is handed out
        switch (m.opcode) {
        case WSLAY_TEXT_FRAME: emit textReceived(m.data); break;
        case WSLAY_BINARY_FRAME: emit binaryReceived(m.data); break;
        case WSLAY_PONG: emit pongReceived(); break;
        default: break;
        }
        if (!self) return false;
    }
    return true;
}

void WebSocketClient::readHead()
{
    // Up to one byte past the cap: enough to know the head is too long.
    const qint64 room = limits_.maxHeadBytes + 1 - head_.size();
    const QByteArray chunk = socket_->read(std::min(room, limits_.readPerTurnBytes));
    bytesRead_ += chunk.size();
    const qsizetype from = std::max<qsizetype>(0, head_.size() - 3);
    head_ += chunk;
    const qsizetype end = head_.indexOf("\r\n\r\n", from);
    if (end < 0 || end + 4 > limits_.maxHeadBytes) {
        if (head_.size() > limits_.maxHeadBytes) {
            failOpening(QStringLiteral("the answer's head passes %1 bytes").arg(limits_.maxHeadBytes));
            return;
        }
        if (socket_->bytesAvailable() > 0) schedulePump();
        return;
    }
    leftover_ = head_.mid(end + 4);
    head_.truncate(end);
    const QString problem = checkHead(head_);
    if (!problem.isEmpty()) {
        failOpening(problem);
        return;
    }
    head_.clear();

    wslay_event_callbacks callbacks{};
    callbacks.recv_callback = &WslayGlue::recv;
    callbacks.send_callback = &WslayGlue::send;
    callbacks.genmask_callback = &WslayGlue::genmask;
    callbacks.on_msg_recv_callback = &WslayGlue::message;
    if (wslay_event_context_client_init(&ctx_, &callbacks, this) != 0) {
        ctx_ = nullptr;
        failOpening(QStringLiteral("out of memory"));
        return;
    }
    wslay_event_config_set_max_recv_msg_length(ctx_, uint64_t(limits_.maxMessageBytes));
    openTimer_->stop();
    state_ = State::Open;
    QPointer<WebSocketClient> self(this);
    emit opened();
    if (!self || state_ != State::Open) return;
    // Frames that came with the head, or behind it.
    if (!leftover_.isEmpty() || socket_->bytesAvailable() > 0) schedulePump();
}

QString WebSocketClient::checkHead(const QByteArray& head) const
{
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray status = lines.value(0).trimmed();
    const QList<QByteArray> parts = status.split(' ');
    if (parts.size() < 2 || parts[0] != "HTTP/1.1" || parts[1] != "101")
        return QStringLiteral("the answer is not 101 Switching Protocols: ") + printable(status);
    QByteArray upgrade, connection, accept;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return QStringLiteral("a header line of the answer is malformed: ") + printable(line);
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") upgrade = value;
        else if (name == "connection") connection += (connection.isEmpty() ? "" : ",") + value;
        else if (name == "sec-websocket-accept") accept = value;
        else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol")
            return QStringLiteral("the answer names %1, which was not offered").arg(QString::fromLatin1(name));
    }
    if (!hasToken(upgrade, "websocket")) return QStringLiteral("the answer does not upgrade to websocket");
    if (!hasToken(connection, "upgrade")) return QStringLiteral("the answer's Connection does not name Upgrade");
    if (accept != acceptFor(key_)) return QStringLiteral("the answer's Sec-WebSocket-Accept does not match the key");
    return {};
}

bool WebSocketClient::sendText(const QByteArray& utf8)
{
    if (state_ != State::Open || !ctx_) return false;
    wslay_event_msg msg{WSLAY_TEXT_FRAME, reinterpret_cast<const uint8_t*>(utf8.constData()), size_t(utf8.size())};
    if (wslay_event_queue_msg(ctx_, &msg) != 0) return false;
    flush();
    return true;
}

bool WebSocketClient::ping()
{
    if (state_ != State::Open || !ctx_) return false;
    wslay_event_msg msg{WSLAY_PING, nullptr, 0};
    if (wslay_event_queue_msg(ctx_, &msg) != 0) return false;
    flush();
    return true;
}

void WebSocketClient::close(quint16 code)
{
    if (state_ == State::Opening) {
        // Given up before it was ready: no signal, nothing more of this connection.
        openTimer_->stop();
        state_ = State::Ended;  // first: the abort below reports its end at once
        ended_ = true;
        if (socket_) socket_->abort();
        maybeReleased();
        return;
    }
    if (state_ != State::Open || !ctx_) return;
    state_ = State::Closing;
    closeRequested_ = true;
    closeTimer_->start(limits_.closeMs);
    wslay_event_queue_close(ctx_, code, nullptr, 0);
    flush();
    checkFinished();
}

void WebSocketClient::abort()
{
    openTimer_->stop();
    closeTimer_->stop();
    ended_ = true;
    state_ = State::Ended;
    draining_ = false;
    if (socket_) socket_->abort();
    maybeReleased();
}

quint16 WebSocketClient::closeCodeSent() const
{
    return ctx_ && wslay_event_get_close_sent(ctx_) ? wslay_event_get_status_code_sent(ctx_) : 0;
}

quint16 WebSocketClient::closeCodeReceived() const
{
    if (!ctx_ || !wslay_event_get_close_received(ctx_)) return 0;
    const quint16 code = wslay_event_get_status_code_received(ctx_);
    return code ? code : 1005;
}

void WebSocketClient::flush()
{
    if (!ctx_ || !socket_ || (state_ != State::Open && state_ != State::Closing && !draining_)) return;
    while (wslay_event_want_write(ctx_)) {
        const qint64 before = socket_->bytesToWrite();
        if (wslay_event_send(ctx_) != 0) {
            socket_->abort();
            endChannel(QStringLiteral("the connection broke while writing"));
            return;
        }
        if (socket_->bytesToWrite() == before) break;  // would block: bytesWritten calls again
    }
    socket_->flush();  // to the kernel now rather than on the next turn of the loop
    if (qint64(wslay_event_get_queued_msg_length(ctx_)) > limits_.maxUnsentBytes) {
        // A peer that sends (pings) and never reads what we answer.
        socket_->abort();
        endChannel(QStringLiteral("the peer does not read what is sent"));
    }
}

void WebSocketClient::checkFinished()
{
    if (!ctx_ || !socket_ || ended_) return;
    if (state_ != State::Open && state_ != State::Closing) return;
    if (wslay_event_want_read(ctx_) || wslay_event_want_write(ctx_)) return;
    // Both close frames are through, or wslay refused the peer (a message over the
    // cap, a protocol error) and queued its own close frame.
    if (wslay_event_get_close_received(ctx_)) {
        // Our close answered: the peer has all we sent, and a TLS peer may wait for
        // us to drop the connection. The peer's close answered: ours goes out first.
        if (closeRequested_) socket_->abort();
        else socket_->disconnectFromHost();
        QPointer<WebSocketClient> self(this);
        endChannel();
        if (self) maybeReleased();
        return;
    }
    drainAndDrop();
    endChannel();
}

void WebSocketClient::drainAndDrop()
{
    // The refused peer still sends: read and drop its bytes until it closes (after
    // reading our close frame), at most the closing bound, so that an abrupt close
    // does not lose our close frame on its way.
    draining_ = true;
    closeTimer_->start(limits_.closeMs);
    schedulePump();
}

void WebSocketClient::onSocketGone()
{
    if (!socket_) return;
    if (state_ == State::Opening) {
        // The answer, and frames behind it, may have come before the end: they count first
        // (readHead reads a bounded amount a call and gives up past the head's cap).
        QPointer<WebSocketClient> self(this);
        while (state_ == State::Opening && socket_->bytesAvailable() > 0) {
            readHead();
            if (!self) return;
        }
        if (state_ == State::Opening) {
            failOpening(socket_->errorString());
            return;
        }
    }
    if (state_ != State::Open && state_ != State::Closing) {
        maybeReleased();
        return;
    }
    if (handlingGone_) return;  // the abort below reports the end once more
    handlingGone_ = true;
    // The peer went (a reset, a TLS failure, a plain close): what it sent before
    // going is still read, a close frame among it included.
    const bool wasOpen = state_ == State::Open;
    for (int turn = 0; turn < 1024 && ctx_ && wslay_event_want_read(ctx_)
                       && (socket_->bytesAvailable() > 0 || !leftover_.isEmpty());
         ++turn) {
        budget_ = limits_.readPerTurnBytes;
        const bool broke = wslay_event_recv(ctx_) != 0;
        // Messages that came whole before a failure are the peer's all the same.
        if (!deliverInbox()) return;
        if (state_ == State::Ended) return;
        if (broke) break;
    }
    const bool clean = ctx_ && wslay_event_get_close_received(ctx_);
    const QString error = socket_->errorString();
    // The peer has gone: nothing is left to say, and a TLS socket that saw the peer's
    // close alert may otherwise keep the connection half open.
    if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
    QPointer<WebSocketClient> self(this);
    endChannel(wasOpen && !clean ? error : QString());
    if (self) maybeReleased();
}

void WebSocketClient::failOpening(const QString& why)
{
    if (state_ != State::Opening) return;
    openTimer_->stop();
    state_ = State::Ended;
    ended_ = true;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    QPointer<WebSocketClient> self(this);
    emit openFailed(why);
    if (self) maybeReleased();
}

void WebSocketClient::endChannel(const QString& error)
{
    if (ended_) return;
    ended_ = true;
    state_ = State::Ended;
    // The socket is let go at the latest after the closing bound.
    if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState && !closeTimer_->isActive())
        closeTimer_->start(limits_.closeMs);
    QPointer<WebSocketClient> self(this);
    if (!error.isEmpty()) emit errorOccurred(error);
    if (!self) return;
    emit ended();
    if (self) maybeReleased();
}

void WebSocketClient::maybeReleased()
{
    if (released_ || state_ != State::Ended) return;
    if (socket_ && !socketGone_ && socket_->state() != QAbstractSocket::UnconnectedState) return;
    released_ = true;
    draining_ = false;
    closeTimer_->stop();
    emit released();
}

namespace testing {

void webSocketTrustOnly(QByteArray pem)
{
    trustedPem() = std::move(pem);
}

int webSocketClientsAlive()
{
    return g_alive;
}

} // namespace testing

} // namespace quma::net
