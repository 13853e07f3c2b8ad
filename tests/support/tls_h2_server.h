#pragma once
// An https server on 127.0.0.1 that speaks HTTP/2 to a client that offers it by ALPN
// and HTTP/1.1 to the others (tls_h2_server.py beside this file, on the h2 library),
// and the certificate it serves: made at run time and trusted by this process alone
// (the transfer engine through net::testing::trustOnly).
#include <QByteArray>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace quma::test {

// A self-signed certificate for 127.0.0.1 (its address, and by default its name), in PEM.
struct TestCertificate {
    QByteArray cert;
    QByteArray key;
};
TestCertificate makeTestCertificate(const char* commonName = "127.0.0.1");

// What the server said of one request: that it had read it whole, and when its
// answer was over.
struct ServedExchange {
    int id = 0;
    QString protocol;  // "h2" or "http/1.1"
    QString path;
    qint64 sent = -1;  // body bytes the kernel took; -1 while the answer goes on
    QString how;       // done, reset or closed
    qint64 sendBuffer = -1;  // the server's send buffer at the end (SO_SNDBUF), -1 unknown
};

class TlsH2Server {
public:
    // Writes the certificate and key into folder and starts the server; with
    // http1Only it offers no HTTP/2.
    TlsH2Server(const QString& folder, const TestCertificate& certificate, bool http1Only = false);
    ~TlsH2Server();
    TlsH2Server(const TlsH2Server&) = delete;
    TlsH2Server& operator=(const TlsH2Server&) = delete;

    bool running() const;
    QString url(const QString& path) const;
    // The answer to every request from now on: "endless", "json", "bytes N" or
    // "file PATH" (tls_h2_server.py says what each is). False when not acknowledged.
    bool setMode(const QByteArray& line);

    // The requests read so far, in order; a mark is a count of them.
    int mark() const { return int(exchanges_.size()); }
    // The first request since mark whose path starts with path.
    std::optional<ServedExchange> startedSince(int mark, const QString& path) const;
    const ServedExchange* find(int id) const;
    QStringList protocolsSince(int mark) const;

private:
    void readLines();

    QProcess process_;
    quint16 port_ = 0;
    QString modeAck_;
    std::vector<ServedExchange> exchanges_;
};

} // namespace quma::test
