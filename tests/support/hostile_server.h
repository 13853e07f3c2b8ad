#pragma once
// A raw HTTP/1.1 server on 127.0.0.1 that answers as a faulty or hostile one does
// (hostile_server.py beside this file says how), over plain TCP or TLS, in a process
// of its own: what it writes does not wait for the client's event loop.
#include "support/tls_h2_server.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace quma::test {

class HostileServer {
public:
    // Plain http; with a certificate, https with it (written into folder).
    HostileServer();
    HostileServer(const QString& folder, const TestCertificate& certificate);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    bool running() const { return port_ != 0 && process_.state() == QProcess::Running; }
    QString url(const QString& path) const;
    // The answer to every request from now on ("flood", "bomb gzip", ...). False when not acknowledged.
    bool setMode(const QByteArray& line);
    // One byte more to every dripping answer; true once the server has written it.
    bool drip();
    // Body bytes the kernel took from every answer so far; -1 without an answer.
    qint64 written();
    int requests() const { return requests_; }
    int closed() const { return closed_; }  // connections over that carried a request
    QStringList paths() const { return paths_; }

private:
    void start(const QStringList& arguments);
    void readLines();

    QProcess process_;
    quint16 port_ = 0;
    bool tls_ = false;
    QString modeAck_;
    int dripped_ = 0;
    int drips_ = 0;
    qint64 written_ = -1;
    int requests_ = 0;
    int closed_ = 0;
    QStringList paths_;
};

} // namespace quma::test
