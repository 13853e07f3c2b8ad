#pragma once
// A real WebSocket server for tests (ws_peer.py beside this file, on
// python3-websockets), ws or wss on 127.0.0.1: it records each connection's opening
// (path, headers), the texts it gets and its close code, and sends texts, fragmented
// texts, pings and close frames when told to.
#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <vector>

namespace quma::test {

struct TestCertificate;

class WsPeer {
public:
    struct Connection {
        QString path;  // with the query, as sent
        QMap<QString, QString> headers;  // names in lower case
        QStringList texts;
        int pongs = 0;
        bool closed = false;
        int closeCode = -1;
    };

    // ws, or wss with certificate (its files go into folder).
    WsPeer();
    WsPeer(const QString& folder, const TestCertificate& certificate);
    ~WsPeer();
    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;

    // Whether this build can start the peer: a Windows build under Wine can start
    // no Linux process to talk to through pipes.
    static bool canRun();
    // Why it cannot, for the skip line.
    static constexpr const char* kCannotRun = "the python3-websockets peer is a Linux process, out of reach of a Windows build";

    bool running() const;
    quint16 port() const { return port_; }
    QString url(const QString& pathAndQuery = QStringLiteral("/")) const;

    int count() const { return int(connections_.size()); }
    const Connection& at(int i) const { return connections_.at(size_t(i)); }
    int openCount() const;

    // Each returns once the server has carried the command out. id -1: the latest.
    bool setEcho(bool on);
    bool setQuiet(bool on);  // texts are no longer reported (a benchmark's echoes)
    bool send(const QString& text, int id = -1);
    bool sendFilled(QChar c, int size, int id = -1);  // a text of size times c
    bool sendFragments(const QStringList& parts, int id = -1);
    bool ping(int id = -1);
    bool close(int code, int id = -1);

private:
    void start(const QStringList& arguments);
    bool command(QJsonObject c);
    void readLines();

    QProcess process_;
    QString scheme_;
    quint16 port_ = 0;
    int seq_ = 0;
    int acked_ = -1;
    std::vector<Connection> connections_;
};

} // namespace quma::test
