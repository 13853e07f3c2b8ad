#pragma once
// A zone's delay-probe echo service: a WebSocket server on 127.0.0.1 that
// answers every message with the same message after an added delay.
#include <QList>
#include <QObject>
#include <QStringList>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace fake {

class EchoServer : public QObject {
    Q_OBJECT
public:
    explicit EchoServer(int zoneId, QObject* parent = nullptr);
    ~EchoServer() override;

    bool listen(const QHostAddress& address, quint16 port = 0);
    quint16 port() const;
    int zoneId() const { return zoneId_; }
    QString url() const;  // "ws://127.0.0.1:<port>"

    // Added delay of every echo in milliseconds; negative: never answer.
    void setDelayMs(int ms) { delayMs_ = ms; }
    int delayMs() const { return delayMs_; }
    int receivedCount() const { return receivedCount_; }
    int echoCount() const { return echoCount_; }
    int connectionCount() const { return int(clients_.size()); }

    // What each connection asked for and sent (the latest kKeptConnections,
    // each with its first kKeptTexts texts).
    struct ConnectionLog {
        QString query;  // decoded, such as "flow_id=4-1-aB3xYz&X-Real_IP=127.0.0.1"
        QStringList texts;
        bool closed = false;
    };
    static constexpr int kKeptConnections = 200;
    static constexpr int kKeptTexts = 20;
    const QList<ConnectionLog>& connectionLog() const { return log_; }

private:
    void onNewConnection();

    int zoneId_;
    int delayMs_ = 0;
    int receivedCount_ = 0;
    int echoCount_ = 0;
    QWebSocketServer server_;
    QList<QPointer<QWebSocket>> clients_;
    QList<ConnectionLog> log_;
    quint64 logged_ = 0;  // connections seen, also those dropped from log_
};

} // namespace fake
