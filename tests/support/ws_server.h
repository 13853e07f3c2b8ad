#pragma once
// A small WebSocket server for tests on 127.0.0.1 and a free port: it records each
// connection's handshake (path, query, headers) and the texts it receives, and can
// send texts, echo them, and close connections with a code. Given a certificate it
// speaks wss, on Qt's TLS of the process.
#include "support/tls_h2_server.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWebSocketProtocol>
#include <functional>
#include <vector>

class QWebSocket;
class QWebSocketServer;

namespace quma::test {

class WsServer : public QObject {
    Q_OBJECT
public:
    struct Connection {
        QPointer<QWebSocket> socket;
        QString path;
        QString query;  // still percent-encoded
        QList<QPair<QByteArray, QByteArray>> headers;
        QStringList texts;
        bool closed = false;
        QByteArray header(const QByteArray& name) const;  // name compared without case
        QString queryValue(const QString& key) const;      // decoded
    };

    explicit WsServer(QObject* parent = nullptr);  // listens at once
    explicit WsServer(const TestCertificate& certificate, QObject* parent = nullptr);  // wss
    ~WsServer() override;

    bool isListening() const;
    quint16 port() const;
    // "ws://127.0.0.1:<port>" (wss given a certificate) + it
    QString url(const QString& pathAndQuery = QStringLiteral("/")) const;

    // Each received text is answered with reply(text) unless it gives a null QString.
    void setAutoReply(std::function<QString(const QString&)> reply);
    void setEcho(bool on);  // the same text back

    int connectionCount() const { return int(connections_.size()); }
    const Connection& connection(int index) const { return connections_.at(size_t(index)); }
    QStringList texts() const;  // every text received, in arrival order
    int openCount() const;

    bool waitForConnections(int n, int boundMs = 10000);
    bool waitForTexts(int n, int boundMs = 10000);
    bool waitForClosed(int index, int boundMs = 10000);

    // index -1: the latest connection.
    void sendText(const QString& text, int index = -1);
    void close(int index = -1, QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
               const QString& reason = {});
    void closeAll(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);

signals:
    void textReceived(int index, const QString& text);

private:
    void onNewConnection();
    Connection* at(int index);

    QWebSocketServer* server_ = nullptr;
    bool secure_ = false;
    std::vector<Connection> connections_;
    QStringList allTexts_;
    std::function<QString(const QString&)> reply_;
};

} // namespace quma::test
