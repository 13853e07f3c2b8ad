#include "net/websocket_client.h"

#include "net/header_lines.h"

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
// Read from the socket at once and handed to wslay in slices.
constexpr qint64 kStageBytes = 4096;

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
    return net::printable(line, 120);
}

// Why these header lines cannot go into the request as given; empty when they can. A
// line break would end the line early and start one of the caller's choosing. Values
// (a token among them) are never repeated.
QString headerProblem(const QList<WebSocketClient::Header>& headers)
{
    for (const auto& [name, value] : headers) {
        if (name.isEmpty()) return QStringLiteral("a header name is empty");
        for (char c : name)
            if (uchar(c) <= 0x20 || uchar(c) >= 0x7f || c == ':')
                return QStringLiteral("the header name %1 is not a token").arg(printable(name));
        if (breaksALine(value))
            return QStringLiteral("the value of the header %1 holds CR, LF or NUL").arg(printable(name));
    }
    return {};
}

bool isControl(uint8_t opcode)
{
    return (opcode & 0x8) != 0;
}

} // namespace

// libwslay's callbacks: they only move bytes and collect messages; what a message
// means is handed out after wslay_event_recv() has returned. Frames come through the
// frame callbacks (wslay keeps no data message of its own): a message is put together
// in one buffer, whatever the count of its fragments. wslay still checks the frames
// (order of fragments, control frames, RSV bits, masking, UTF-8 of texts and close
// reasons), answers pings and reads close frames.
struct WslayGlue {
    static ssize_t recv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user)
    {
        auto* self = static_cast<WebSocketClient*>(user);
        // Each frame takes two bytes at least: handing over no more than twice the frames
        // still allowed this turn (beyond the payload of the frame under way) keeps the
        // counts within their bounds, whatever wslay parses of one buffer.
        qint64 frames = std::min<qint64>(qint64(self->limits_.controlFramesPerTurn) - self->controlFrames_,
                                         qint64(self->limits_.messagesPerTurn) - self->inbox_.size());
        // Each ping queues a pong. (Once a close frame is queued wslay drops the pongs
        // still waiting without counting them off, and queues no more.)
        if (self->state_ == WebSocketClient::State::Open)
            frames = std::min<qint64>(frames, qint64(self->limits_.maxUnsentFrames)
                                                  - qint64(wslay_event_get_queued_msg_count(ctx)));
        if (self->budget_ <= 0 || frames <= 0 || !self->refusal_.isEmpty() || !self->socket_) {
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        const qint64 want = std::min<qint64>({qint64(len), self->budget_, self->payloadLeft_ + 2 * frames});
        if (self->stageAt_ == self->stage_.size()) {
            // One read of the socket for many small hand-overs.
            self->stage_.resize(qsizetype(std::min<qint64>(self->budget_, kStageBytes)));
            self->stageAt_ = 0;
            // -1: the socket has ended and its buffer is empty, so nothing more comes.
            // Its end is handled where the socket reports it (onSocketGone), which may be
            // before the bytes that came ahead of the end were read.
            const qint64 got = std::max<qint64>(0, self->socket_->read(self->stage_.data(), self->stage_.size()));
            self->stage_.resize(qsizetype(got));  // keeps its capacity
            self->bytesRead_ += got;
        }
        const qint64 n = std::min<qint64>(want, self->stage_.size() - self->stageAt_);
        std::memcpy(buf, self->stage_.constData() + self->stageAt_, size_t(n));
        self->stageAt_ += n;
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

    // A frame's header passed wslay's checks.
    static void frameStart(wslay_event_context_ptr, const wslay_event_on_frame_recv_start_arg* arg, void* user)
    {
        auto* self = static_cast<WebSocketClient*>(user);
        self->payloadLeft_ = qint64(std::min<uint64_t>(arg->payload_length, uint64_t(self->limits_.maxMessageBytes) + 1));
        self->frameIsControl_ = isControl(arg->opcode);
        if (self->frameIsControl_) {
            ++self->controlFrames_;
            return;
        }
        if (arg->opcode != WSLAY_CONTINUATION_FRAME) {
            self->messageOpcode_ = arg->opcode;
            self->message_.clear();
        }
        // wslay checks each frame against the cap; the message as a whole is ours to check.
        if (arg->payload_length > uint64_t(self->limits_.maxMessageBytes - self->message_.size()))
            self->refuse(1009, QStringLiteral("a message passes %1 bytes").arg(self->limits_.maxMessageBytes));
    }

    static void frameChunk(wslay_event_context_ptr, const wslay_event_on_frame_recv_chunk_arg* arg, void* user)
    {
        auto* self = static_cast<WebSocketClient*>(user);
        self->payloadLeft_ -= qint64(arg->data_length);
        if (self->frameIsControl_ || !self->refusal_.isEmpty() || arg->data_length == 0) return;
        self->message_.append(reinterpret_cast<const char*>(arg->data), qsizetype(arg->data_length));
    }

    static void message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg, void* user)
    {
        auto* self = static_cast<WebSocketClient*>(user);
        if (!self->refusal_.isEmpty()) return;
        switch (arg->opcode) {
        // Pings are answered by wslay, close frames read back through its status.
        case WSLAY_PING:
        case WSLAY_CONNECTION_CLOSE: return;
        case WSLAY_PONG: self->inbox_.append(WebSocketClient::Inbound{WSLAY_PONG, QByteArray()}); return;
        default:
            // A data message: its fragments are in message_ (wslay hands out none of it here).
            self->inbox_.append(WebSocketClient::Inbound{self->messageOpcode_, std::exchange(self->message_, {})});
        }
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
        // The peer did not finish the closing handshake, kept sending while drained, or
        // did not read the close frame that refused it: let it go.
        QPointer<WebSocketClient> self(this);
        if (state_ == State::Open && ctx_ && !wslay_event_get_close_received(ctx_)) endChannel(refusalReason());
        else endChannel();
        if (self) letGo();
    });
}

WebSocketClient::~WebSocketClient()
{
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        // This may run inside one of the socket's own signals (a handler of ended()
        // deleting the client): the socket goes once it has returned.
        socket_->setParent(nullptr);
        socket_->deleteLater();
        socket_ = nullptr;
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
    QString problem = headerProblem(headers);
    if (!url.isValid() || (!tls && scheme != QLatin1String("ws")) || url.host().isEmpty())
        problem = QStringLiteral("not a WebSocket address");
    if (!problem.isEmpty()) {
        QMetaObject::invokeMethod(this, [this, problem] { failOpening(problem); }, Qt::QueuedConnection);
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
        // Whatever flush() met, and the end of the closing handshake (nothing left to
        // read), on a turn of its own; an open channel's writes need no turn of their own.
        if (!broken_.isEmpty() || unsentAtBound() || (ctx_ && !wslay_event_want_read(ctx_))) schedulePump();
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
        drain();
        return;
    }
    if (state_ == State::Opening) {
        readHead();
        return;
    }
    if ((state_ != State::Open && state_ != State::Closing) || !ctx_) return;
    if (!broken_.isEmpty()) {
        breakOff(broken_);
        return;
    }

    budget_ = limits_.readPerTurnBytes;
    controlFrames_ = 0;
    const int read = wslay_event_want_read(ctx_) ? wslay_event_recv(ctx_) : 0;
    // Messages that came whole before anything went wrong are the peer's all the same.
    if (!deliverInbox()) return;
    if (state_ == State::Ended) return;
    if (read == WSLAY_ERR_NOMEM) {
        breakOff(QStringLiteral("out of memory"));
        return;
    }
    // wslay refused a frame it could not parse and queued a close frame without a code.
    if (read != 0 && refusal_.isEmpty()) refusal_ = QStringLiteral("the peer sent a malformed frame");
    if (!refusal_.isEmpty()) wslay_event_shutdown_read(ctx_);
    // A refusal (or the peer's close) waits for our close frame to go out: for a time only.
    if (!wslay_event_get_read_enabled(ctx_) && !closeTimer_->isActive()) closeTimer_->start(limits_.closeMs);
    flush();
    if (!broken_.isEmpty()) {
        breakOff(broken_);
        return;
    }
    if (state_ == State::Open && wslay_event_get_read_enabled(ctx_) && unsentAtBound()) {
        // A peer that sends (pings) and does not read what we answer: read no further.
        breakOff(QStringLiteral("the peer does not read what is sent: %1 frames, %2 bytes wait")
                     .arg(wslay_event_get_queued_msg_count(ctx_))
                     .arg(wslay_event_get_queued_msg_length(ctx_)));
        return;
    }
    QPointer<WebSocketClient> self(this);
    checkFinished();
    if (!self || state_ == State::Ended || !socket_ || !ctx_) return;
    if (wslay_event_want_read(ctx_) && (socket_->bytesAvailable() > 0 || hasStaged())) schedulePump();
}

void WebSocketClient::drain()
{
    // A peer that was refused: what it still sends is read and dropped, a turn at a
    // time, up to the drain's bound.
    const qint64 skipped = socket_->skip(std::min(limits_.readPerTurnBytes, limits_.maxDrainBytes - drained_));
    if (skipped > 0) {
        bytesRead_ += skipped;
        drained_ += skipped;
    }
    // A TLS peer's close alert leaves the socket connected until we drop it.
    const bool peerEnded = socket_->error() == QAbstractSocket::RemoteHostClosedError && socket_->bytesAvailable() == 0;
    if (drained_ >= limits_.maxDrainBytes || peerEnded) {
        letGo();
        return;
    }
    if (socket_->bytesAvailable() > 0) schedulePump();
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
    stage_ = head_.mid(end + 4);
    stageAt_ = 0;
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
    callbacks.on_frame_recv_start_callback = &WslayGlue::frameStart;
    callbacks.on_frame_recv_chunk_callback = &WslayGlue::frameChunk;
    callbacks.on_msg_recv_callback = &WslayGlue::message;
    if (wslay_event_context_client_init(&ctx_, &callbacks, this) != 0) {
        ctx_ = nullptr;
        failOpening(QStringLiteral("out of memory"));
        return;
    }
    // wslay would keep a chunk and a queue cell for every fragment: the frames come to us.
    wslay_event_config_set_no_buffering(ctx_, 1);
    wslay_event_config_set_max_recv_msg_length(ctx_, uint64_t(limits_.maxMessageBytes));
    openTimer_->stop();
    state_ = State::Open;
    QPointer<WebSocketClient> self(this);
    emit opened();
    if (!self || state_ != State::Open) return;
    // Frames that came with the head, or behind it.
    if (hasStaged() || socket_->bytesAvailable() > 0) schedulePump();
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
    return queueFrame({WSLAY_TEXT_FRAME, reinterpret_cast<const uint8_t*>(utf8.constData()), size_t(utf8.size())});
}

bool WebSocketClient::ping()
{
    return queueFrame({WSLAY_PING, nullptr, 0});
}

bool WebSocketClient::queueFrame(const wslay_event_msg& msg)
{
    if (state_ != State::Open || !ctx_) return false;
    if (unsentAtBound()) {
        schedulePump();  // which ends the channel
        return false;
    }
    if (wslay_event_queue_msg(ctx_, &msg) != 0) return false;
    flush();
    if (unsentAtBound() || !broken_.isEmpty()) schedulePump();
    return true;
}

bool WebSocketClient::unsentAtBound() const
{
    return ctx_
           && (qint64(wslay_event_get_queued_msg_count(ctx_)) >= limits_.maxUnsentFrames
               || qint64(wslay_event_get_queued_msg_length(ctx_)) > limits_.maxUnsentBytes);
}

void WebSocketClient::close(quint16 code)
{
    if (state_ == State::Opening) {
        // Given up before it was ready: no signal, nothing more of this connection.
        openTimer_->stop();
        state_ = State::Ended;  // first: the abort below reports its end at once
        ended_ = true;
        letGo();
        return;
    }
    if (state_ != State::Open || !ctx_) return;
    state_ = State::Closing;
    closeRequested_ = true;
    closeTimer_->start(limits_.closeMs);
    wslay_event_queue_close(ctx_, code, nullptr, 0);
    flush();
    // The peer's answer, or what flush() met, on a turn of its own.
    schedulePump();
}

void WebSocketClient::abort()
{
    openTimer_->stop();
    closeTimer_->stop();
    ended_ = true;
    state_ = State::Ended;
    letGo();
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
    while (broken_.isEmpty() && wslay_event_want_write(ctx_)) {
        const qint64 before = socket_->bytesToWrite();
        if (wslay_event_send(ctx_) != 0) {
            broken_ = QStringLiteral("the connection broke while writing");
            return;
        }
        if (socket_->bytesToWrite() == before) break;  // would block: bytesWritten calls again
    }
    socket_->flush();  // to the kernel now rather than on the next turn of the loop
}

void WebSocketClient::checkFinished()
{
    if (!ctx_ || !socket_ || ended_) return;
    if (state_ != State::Open && state_ != State::Closing) return;
    if (wslay_event_want_read(ctx_) || wslay_event_want_write(ctx_)) return;
    // Both close frames are through, or wslay refused the peer (a message over the
    // cap, a protocol error) and queued its own close frame.
    // First: the socket may report its end (and a handler delete this) at once.
    QPointer<WebSocketClient> self(this);
    if (wslay_event_get_close_received(ctx_)) {
        // Our close answered: the peer has all we sent, and a TLS peer may wait for
        // us to drop the connection. The peer's close answered: ours goes out first.
        if (closeRequested_) socket_->abort();
        else socket_->disconnectFromHost();
        if (!self) return;
        endChannel();
        if (self) maybeReleased();
        return;
    }
    drainAndDrop();
    endChannel(refusalReason());
}

QString WebSocketClient::refusalReason() const
{
    const quint16 code = closeCodeSent();
    if (!refusal_.isEmpty())
        return code ? QStringLiteral("%1 (closed with %2)").arg(refusal_).arg(code)
                    : QStringLiteral("%1 (and the peer does not read the close frame)").arg(refusal_);
    switch (code) {
    case 1002: return QStringLiteral("the peer broke the WebSocket protocol (closed with 1002)");
    case 1007: return QStringLiteral("a text of the peer is not UTF-8 (closed with 1007)");
    case 1009: return QStringLiteral("a message passes %1 bytes (closed with 1009)").arg(limits_.maxMessageBytes);
    case 0: return QStringLiteral("the peer was refused and does not read the close frame");
    default: return QStringLiteral("the peer was refused (closed with %1)").arg(code);
    }
}

void WebSocketClient::refuse(quint16 code, const QString& why)
{
    if (!refusal_.isEmpty()) return;
    refusal_ = why;
    // Read no further: the close frame goes out, then the drain.
    wslay_event_queue_close(ctx_, code, nullptr, 0);
    wslay_event_shutdown_read(ctx_);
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

void WebSocketClient::letGo()
{
    draining_ = false;
    QPointer<WebSocketClient> self(this);
    if (socket_) socket_->abort();  // its end may be reported (released()) at once
    if (self) maybeReleased();
}

void WebSocketClient::breakOff(const QString& why)
{
    // Told first: the socket's own report of its end then finds the channel ended.
    QPointer<WebSocketClient> self(this);
    endChannel(why);
    if (self) letGo();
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
        if (draining_) schedulePump();  // what is left is read and dropped, then it is let go
        maybeReleased();
        return;
    }
    if (handlingGone_) return;  // the abort below reports the end once more
    handlingGone_ = true;
    // The peer went (a reset, a TLS failure, a plain close): what it sent before
    // going is still read, a close frame among it included.
    const bool wasOpen = state_ == State::Open;
    for (int turn = 0; turn < 1024 && ctx_ && wslay_event_want_read(ctx_)
                       && (socket_->bytesAvailable() > 0 || hasStaged());
         ++turn) {
        budget_ = limits_.readPerTurnBytes;
        controlFrames_ = 0;
        const bool broke = wslay_event_recv(ctx_) != 0;
        // Messages that came whole before a failure are the peer's all the same.
        if (!deliverInbox()) return;
        if (state_ == State::Ended) return;
        if (broke) break;
    }
    const bool clean = ctx_ && wslay_event_get_close_received(ctx_);
    const QString error = socket_->errorString();
    QPointer<WebSocketClient> self(this);
    // The peer has gone: nothing is left to say, and a TLS socket that saw the peer's
    // close alert may otherwise keep the connection half open.
    if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
    if (!self) return;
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
