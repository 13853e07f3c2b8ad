#pragma once
// An https server on 127.0.0.1 inside the test process, on the Qt event loop: TLS
// by OpenSSL over memory buffers, HTTP/1.1 only. For tests that must not depend on
// a server process of their own, as under Wine, where a Linux server can be started
// but not talked to through pipes. It serves the certificate it is given
// (makeTestCertificate() of tls_h2_server.h).
#include "support/tls_h2_server.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <memory>
#include <vector>

namespace quma::test {

class TlsServer : public QObject {
public:
    enum class Answer {
        Json,     // 200, {"ret":{"code":0},"body":{"ok":1}} with its length
        Endless,  // 200, a body without a length that never ends, as fast as it is taken
        Raw,      // the bytes of setRawAnswer(), then the end it names
    };

    explicit TlsServer(const TestCertificate& certificate);
    ~TlsServer() override;

    bool listening() const { return listening_; }
    QString url(const QString& path) const;
    void setAnswer(Answer answer) { answer_ = answer; }
    // Answers every request with bytes as they stand (head and body), then closes the
    // connection: after TLS close_notify, or with a bare TCP close without it.
    void setRawAnswer(QByteArray bytes, bool closeNotify)
    {
        answer_ = Answer::Raw;
        raw_ = std::move(bytes);
        closeNotify_ = closeNotify;
    }

    int handshakes() const { return handshakes_; }              // completed
    int failedHandshakes() const { return failedHandshakes_; }  // connections that ended before it
    int requests() const { return requests_; }                   // heads read whole
    qint64 endlessBytesSent() const { return endlessSent_; }     // plain body bytes
    int openConnections() const { return int(connections_.size()); }
    QByteArray lastHead() const { return lastHead_; }  // the last request's head, as sent

private:
    struct Connection;
    void accept();
    void pump(Connection* c);
    void flush(Connection* c);
    void feedEndless(Connection* c);
    void drop(Connection* c);

    QTcpServer listener_;
    bool listening_ = false;
    void* context_ = nullptr;  // SSL_CTX
    Answer answer_ = Answer::Json;
    QByteArray raw_;
    bool closeNotify_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
    int handshakes_ = 0;
    int failedHandshakes_ = 0;
    int requests_ = 0;
    qint64 endlessSent_ = 0;
    QByteArray lastHead_;
};

} // namespace quma::test
