/*
 * Accepts connections on a loopback port, gathers each one's bytes until a request is complete,
 * records it and sends the answer the test laid down for its path. Data goes from onReadyRead() to
 * tryParse(), which picks the answer through responseFor() and hands it to answer(), at once or
 * after a delay. The per-socket entry in pending_ holds the unparsed bytes and a done flag that
 * stops further parsing until a kept-open connection has been answered. Sockets are served by
 * signals, so the event loop of the server's thread must run.
 */
#include "support/http_server.h"

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace quma::test {

bool resetsReachThePeer()
{
#if defined(_WIN32)
    // Wine's ntdll exports wine_get_version and that of Windows does not, so finding the symbol
    // tells the two apart at run time.
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr;
#else
    return true;
#endif
}

// ---- RecordedRequest ----------------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    // The first header of that name wins. An absent header and one with an empty value both give
    // an empty result; hasHeader() tells them apart.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QString RecordedRequest::queryValue(const QString& key) const
{
    // Percent escapes are decoded, so "a%20b" gives "a b", but a '+' stays a plus. A missing key
    // gives an empty string.
    return QUrlQuery(query).queryItemValue(key, QUrl::FullyDecoded);
}

// ---- ScriptedResponse -------------------------------------------------------------------

ScriptedResponse ScriptedResponse::json(int status, const QByteArray& body)
{
    return text(status, body, "application/json");
}

ScriptedResponse ScriptedResponse::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    ScriptedResponse r;
    r.status = status;
    r.body = body;
    r.headers = {{"Content-Type", contentType}};
    return r;
}

ScriptedResponse ScriptedResponse::hanging()
{
    ScriptedResponse r;
    r.hang = true;
    return r;
}

ScriptedResponse ScriptedResponse::resetting()
{
    ScriptedResponse r;
    r.reset = true;
    return r;
}

ScriptedResponse ScriptedResponse::rawBytes(const QByteArray& bytes)
{
    ScriptedResponse r;
    r.raw = bytes;
    return r;
}

// ---- HttpServer -------------------------------------------------------------------------

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Decodes a chunked body; false while it is incomplete.
bool dechunk(const QByteArray& data, QByteArray& out)
{
    // Decoding starts afresh on each call, because the caller passes the whole body so far
    // whenever more bytes come in. For "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1,
    // the data starts at 3 and the next size line at 10; the zero chunk then needs the line end at
    // 13.
    out.clear();
    qsizetype pos = 0;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0) return false;
        bool ok = false;
        // The size is hexadecimal and may be followed by an extension after ';': "1a;x=1" means 26
        // bytes.
        const qsizetype size = data.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok) return true;  // malformed: take what we have
        pos = lineEnd + 2;
        if (size == 0) return data.indexOf("\r\n", pos) >= 0;
        // The 2 is for the line end that closes the chunk's data; without waiting for it, pos
        // could land past the end of what has arrived.
        if (data.size() < pos + size + 2) return false;
        out += data.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace

HttpServer::HttpServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this))
{
    default_ = ScriptedResponse::text(404, {});
    connect(server_, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    server_->listen(QHostAddress::LocalHost, 0);
}

HttpServer::~HttpServer()
{
    const QList<QTcpSocket*> open = pending_.keys();  // abort() edits pending_ through disconnected
    for (QTcpSocket* socket : open) {
        // Cut off first, so that the disconnected signal abort() sends does not run the handler
        // that edits pending_ while the server is being taken down.
        socket->disconnect(this);
        socket->abort();
    }
    pending_.clear();
    server_->close();
}

bool HttpServer::isListening() const
{
    return server_->isListening();
}

quint16 HttpServer::port() const
{
    return server_->serverPort();
}

QString HttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString HttpServer::url(const QString& path) const
{
    return baseUrl() + path;
}

void HttpServer::setResponse(const QString& path, const ScriptedResponse& response)
{
    fixed_[path] = response;
}

void HttpServer::enqueueResponse(const QString& path, const ScriptedResponse& response)
{
    queued_[path].push_back(response);
}

void HttpServer::setHandler(const QString& path, std::function<ScriptedResponse(const RecordedRequest&)> handler)
{
    handlers_[path] = std::move(handler);
}

void HttpServer::setDefaultResponse(const ScriptedResponse& response)
{
    default_ = response;
}

std::vector<RecordedRequest> HttpServer::requestsTo(const QString& path) const
{
    // Paths are compared without their query, so a request for "/a?x=1" is found under "/a".
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

int HttpServer::requestCount(const QString& path) const
{
    return int(requestsTo(path).size());
}

bool HttpServer::waitForRequests(int n, int boundMs)
{
    return waitFor([&] { return requestCount() >= n; }, boundMs);
}

bool HttpServer::waitForRequests(const QString& path, int n, int boundMs)
{
    // n is a total that includes requests recorded before the call: to wait for one more, pass the
    // present count plus one.
    return waitFor([&] { return requestCount(path) >= n; }, boundMs);
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        ++connections_;
        pending_.insert(socket, Pending{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending_.remove(socket);
            // Deleted later, not here, because the socket is still in the middle of sending this
            // signal.
            socket->deleteLater();
        });
        // Bytes that arrived before readyRead was connected may bring no further signal, so they
        // are taken up here.
        if (socket->bytesAvailable() > 0) onReadyRead(socket);
    }
}

void HttpServer::onReadyRead(QTcpSocket* socket)
{
    auto it = pending_.find(socket);
    if (it == pending_.end() || it->done) {
        socket->readAll();  // one request per connection: the rest is ignored
        return;
    }
    it->buffer += socket->readAll();
    tryParse(socket, *it);
}

bool HttpServer::tryParse(QTcpSocket* socket, Pending& pending)
{
    // Returning false leaves the buffer as it is, and the next readyRead parses again from the
    // start; nothing is recorded until head and body are whole.
    const qsizetype headerEnd = pending.buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return false;
    const QList<QByteArray> lines = pending.buffer.left(headerEnd).split('\n');
    RecordedRequest req;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    req.method = requestLine.value(0);
    req.target = requestLine.value(1);
    // "/a?b=1" becomes path "/a" and query "b=1", while target keeps both as sent.
    const qsizetype q = req.target.indexOf('?');
    req.path = QString::fromUtf8(q < 0 ? req.target : req.target.left(q));
    req.query = q < 0 ? QString() : QString::fromUtf8(req.target.mid(q + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Drops lines without a colon and lines with nothing before it.
        if (colon <= 0) continue;
        req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const QByteArray rest = pending.buffer.mid(headerEnd + 4);
    if (req.header("Transfer-Encoding").toLower().contains("chunked")) {
        if (!dechunk(rest, req.body)) return false;
    } else {
        // Without a Content-Length the conversion yields 0, so the request is complete with its
        // head and has an empty body.
        const qsizetype length = req.header("Content-Length").toLongLong();
        if (rest.size() < length) return false;
        req.body = rest.left(length);
        pending.buffer = rest.mid(length);  // the start of a next request, on a connection kept open
    }
    // Set before answering: while it holds, onReadyRead() throws away what the client sends.
    pending.done = true;
    requests_.push_back(req);
    // The answer is chosen after the request is recorded, so a handler finds it among the
    // requests, and before the signal, so a slot that changes the script affects later requests
    // only.
    const ScriptedResponse response = responseFor(req);
    emit requestReceived(req);

    if (response.delayMs > 0) {
        // The client may leave during the delay, and the socket is then deleted; the guard turns
        // null and the answer is dropped.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(response.delayMs, this, [this, guard, response] {
            if (guard) answer(guard, response);
        });
    } else {
        // This can end the connection and remove the entry that pending refers to, so pending must
        // not be touched afterwards.
        answer(socket, response);
    }
    return true;
}

ScriptedResponse HttpServer::responseFor(const RecordedRequest& request)
{
    auto queued = queued_.find(request.path);
    // Queued answers serve one request each, in order, and go before a handler, which goes before
    // a fixed answer. A used-up queue stays in the map, hence the test for empty.
    if (queued != queued_.end() && !queued->empty()) {
        ScriptedResponse r = queued->front();
        queued->pop_front();
        return r;
    }
    auto handler = handlers_.find(request.path);
    if (handler != handlers_.end()) return (*handler)(request);
    auto fixed = fixed_.find(request.path);
    if (fixed != fixed_.end()) return *fixed;
    return default_;
}

void HttpServer::answer(QTcpSocket* socket, const ScriptedResponse& response)
{
    if (response.hang) {
        hanging_.append(socket);  // kept open until the client gives up or the server dies
        return;
    }
    if (response.reset) {
        // Linger 0 makes the close send RST instead of FIN. Where a reset reaches the
        // peer only as an end (Wine), a plain close is sent instead: the peer sees the
        // same, and it sees it also on a socket between two notifications.
        if (resetsReachThePeer()) {
            const linger noLinger{1, 0};
#if defined(_WIN32)
            ::setsockopt(SOCKET(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                         reinterpret_cast<const char*>(&noLinger), sizeof noLinger);
#else
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
#endif
        }
        // Drops the connection at once, and its disconnected handler removes the pending_ entry
        // before this call returns.
        socket->abort();
        return;
    }
    socket->write(response.raw.isEmpty() ? serialize(response) : response.raw);
    if (!response.keepOpen) {
        socket->disconnectFromHost();  // after the bytes are written
        return;
    }
    // Looked up again, since the entry is gone if the connection ended meanwhile.
    auto it = pending_.find(socket);
    if (it == pending_.end()) return;
    it->done = false;
    // Bytes already moved into the buffer raise no new readyRead, so a request waiting there is
    // parsed now.
    if (!it->buffer.isEmpty()) tryParse(socket, *it);
}

QByteArray HttpServer::serialize(const ScriptedResponse& r)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + (r.reason.isEmpty() ? reasonPhrase(r.status) : r.reason) + "\r\n";
    bool hasLength = false;
    for (const auto& [key, value] : r.headers) {
        // A length given by the test goes out unchanged, even if it differs from the body's size,
        // and no second one is added.
        if (key.compare("Content-Length", Qt::CaseInsensitive) == 0) hasLength = true;
        out += key + ": " + value + "\r\n";
    }
    if (!hasLength) out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    out += r.keepOpen ? "\r\n" : "Connection: close\r\n\r\n";
    out += r.body;
    return out;
}

} // namespace quma::test
