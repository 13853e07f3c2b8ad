/*
 * Serves HTTP answers over TLS without threads: OpenSSL works on two memory BIOs, and the code
 * carries ciphertext between them and the Qt socket. accept() sets up a Connection per client, and
 * its socket signals lead to pump(), feedEndless() or drop(). pump() feeds what arrived to
 * OpenSSL, finishes the handshake, collects the request head and answers once. Whatever makes
 * OpenSSL produce output must be followed by flush(), or the bytes stay in the out BIO. The signal
 * handlers hold raw Connection pointers, so a socket is disconnected from the server before its
 * Connection is freed.
 */
#include "support/tls_server.h"

#include <QTcpSocket>
#include <algorithm>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace quma::test {

namespace {

constexpr qint64 kEndlessPiece = 64 * 1024;
// What the socket may hold unsent before the endless body waits for it to drain.
constexpr qint64 kSocketBacklog = 256 * 1024;

const QByteArray kJson = QByteArrayLiteral(R"({"ret":{"code":0},"body":{"ok":1}})");

SSL_CTX* contextFor(const TestCertificate& certificate)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    // The BIO reads the PEM text in place, so the certificate's byte arrays must stay unchanged
    // until it is freed.
    BIO* certBio = BIO_new_mem_buf(certificate.cert.constData(), int(certificate.cert.size()));
    BIO* keyBio = BIO_new_mem_buf(certificate.key.constData(), int(certificate.key.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // The context takes references of its own to both, so they are freed below whether or not this
    // succeeds.
    const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

} // namespace

struct TlsServer::Connection {
    QTcpSocket* socket = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;   // ciphertext from the client, read by OpenSSL
    BIO* out = nullptr;  // ciphertext OpenSSL wrote for the client
    bool handshaken = false;
    bool failed = false;  // counted among the failed handshakes
    bool answered = false;
    bool endless = false;
    QByteArray head;
    ~Connection() { SSL_free(ssl); }  // frees both memory BIOs too
};

TlsServer::TlsServer(const TestCertificate& certificate)
{
    context_ = contextFor(certificate);
    connect(&listener_, &QTcpServer::newConnection, this, &TlsServer::accept);
    listening_ = context_ && listener_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
}

TlsServer::~TlsServer()
{
    listener_.close();
    // The sockets are children of this object and outlive the Connections. Without this, a late
    // disconnected() would call drop() on a freed one.
    for (auto& c : connections_) c->socket->disconnect(this);
    connections_.clear();
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

QString TlsServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(listener_.serverPort()).arg(path);
}

void TlsServer::accept()
{
    // One newConnection() can stand for several waiting clients, so the queue is emptied.
    while (QTcpSocket* socket = listener_.nextPendingConnection()) {
        auto c = std::make_unique<Connection>();
        c->socket = socket;
        socket->setParent(this);
        c->ssl = SSL_new(static_cast<SSL_CTX*>(context_));
        c->in = BIO_new(BIO_s_mem());
        c->out = BIO_new(BIO_s_mem());
        // The SSL object owns both BIOs from here on, and in and out are only borrowed.
        SSL_set_bio(c->ssl, c->in, c->out);
        SSL_set_accept_state(c->ssl);
        Connection* raw = c.get();
        connections_.push_back(std::move(c));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { pump(raw); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] { feedEndless(raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] { drop(raw); });
        // A client that resets the connection (as one does that leaves data unread, or
        // under Wine) may bring an error without a disconnected().
        connect(socket, &QTcpSocket::errorOccurred, this, [this, raw] { drop(raw); });
        // Bytes that came before readyRead was connected bring no signal of their own.
        pump(raw);
    }
}

void TlsServer::pump(Connection* c)
{
    const QByteArray cipher = c->socket->readAll();
    if (!cipher.isEmpty()) BIO_write(c->in, cipher.constData(), int(cipher.size()));
    if (!c->handshaken) {
        const int r = SSL_do_handshake(c->ssl);
        // Sent before the result is looked at, because a failing handshake may have left an alert
        // for the client.
        flush(c);
        if (r != 1) {
            const int error = SSL_get_error(c->ssl, r);
            // The handshake takes several rounds. The next readyRead calls pump() again, which
            // carries on where this one stopped.
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
            ERR_clear_error();
            // Set before abort(), which can run drop() at once: drop() then does not count the
            // failure again. It also frees c, so nothing may touch c after the abort.
            c->failed = true;
            ++failedHandshakes_;
            c->socket->abort();
            return;
        }
        c->handshaken = true;
        ++handshakes_;
    }
    char plain[16 * 1024];
    int n = 0;
    while ((n = SSL_read(c->ssl, plain, int(sizeof plain))) > 0) c->head.append(plain, n);
    ERR_clear_error();
    flush(c);
    // One answer per connection: a head may arrive in pieces and is kept until its blank line, and
    // later bytes are read but not answered.
    if (c->answered || !c->head.contains("\r\n\r\n")) return;
    c->answered = true;
    ++requests_;
    lastHead_ = c->head.left(c->head.indexOf("\r\n\r\n") + 4);
    QByteArray answer;
    if (answer_ == Answer::Json) {
        answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(kJson.size()) + "\r\nConnection: close\r\n\r\n" + kJson;
    } else if (answer_ == Answer::Raw) {
        SSL_write(c->ssl, raw_.constData(), int(raw_.size()));
        if (closeNotify_) SSL_shutdown(c->ssl);
        flush(c);
        c->socket->disconnectFromHost();  // once what was written has gone out
        return;
    } else {
        answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        c->endless = true;
    }
    SSL_write(c->ssl, answer.constData(), int(answer.size()));
    flush(c);
    // Does nothing for a Json answer, since endless is false.
    feedEndless(c);
}

void TlsServer::flush(Connection* c)
{
    char cipher[16 * 1024];
    int n = 0;
    while ((n = BIO_read(c->out, cipher, int(sizeof cipher))) > 0) c->socket->write(cipher, n);
}

void TlsServer::feedEndless(Connection* c)
{
    if (!c->endless) return;
    static const QByteArray piece(kEndlessPiece, 'z');
    // With nothing drained, four pieces of 64 KiB plus their TLS overhead pass 256 KiB and end the
    // loop. The next bytesWritten() starts it again.
    while (c->socket->state() == QAbstractSocket::ConnectedState && c->socket->bytesToWrite() < kSocketBacklog) {
        if (SSL_write(c->ssl, piece.constData(), int(piece.size())) <= 0) {
            ERR_clear_error();
            return;
        }
        endlessSent_ += piece.size();
        flush(c);
    }
}

void TlsServer::drop(Connection* c)
{
    // Both errorOccurred() and disconnected() can arrive for one socket. The pointer is only
    // compared until it is found, so a second call ends here without reading freed memory.
    auto it = std::find_if(connections_.begin(), connections_.end(), [c](const auto& p) { return p.get() == c; });
    if (it == connections_.end()) return;
    // A connection that ends before its handshake is done is a failed handshake too,
    // whether the client said why (an alert) or just closed.
    if (!c->handshaken && !c->failed) ++failedHandshakes_;
    c->socket->disconnect(this);
    // Deferred because this runs inside one of the socket's own signals.
    c->socket->deleteLater();
    connections_.erase(it);
}

} // namespace quma::test
