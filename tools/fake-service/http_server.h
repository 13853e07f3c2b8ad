#pragma once
// The fake service's one HTTP port: the API under "/v1/quma/client/", the
// update information, the event, flow and crash reports, agreement pages,
// pictures, the control path "/control/..." and, through the WebSocket
// upgrade on the same port, the push channel "/v1/quma/clientws/ws".
#include "scenario.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QList>
#include <QPointer>
#include <QWebSocket>

#include <functional>

namespace fake {

class EchoServer;

class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit HttpServer(Scenario& scenario, QObject* parent = nullptr);

    void setVerbose(bool verbose) { verbose_ = verbose; }
    void setEchoServers(QList<EchoServer*> servers) { echoServers_ = std::move(servers); }
    // Where console lines go (stdout in the program, nowhere by default).
    std::function<void(const QString&)> print;

    // Sends a text to every open push channel; answers how many got it.
    int push(const QString& text);
    // The push message of an event type (1 SHUTDOWN, 2 KICK).
    static QString pushMessage(int eventType);
    int openChannelCount() const;

    // What was received (for the control path and in-process tests).
    const Json& requests() const { return requests_; }
    const Json& reports() const { return reports_; }
    const Json& flowReports() const { return flowReports_; }
    const Json& crashReports() const { return crashes_; }
    const Json& channelLog() const { return channelLog_; }

signals:
    void channelOpened();
    void channelTextReceived(const QString& text);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Reply {
        QByteArray body;
        QByteArray mime = "application/json";
        QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok;
    };
    static Reply json(const Json& value,
                      QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok);

    Reply route(const QHttpServerRequest& request, const Json& record);
    Reply control(const QString& action, const QHttpServerRequest& request, const Json& body);
    Reply page(const QString& title, const QString& text) const;
    void onWebSocket();
    void keep(Json& list, Json entry);
    void say(const QString& line) const;

    Scenario& scenario_;
    bool verbose_ = false;
    QList<EchoServer*> echoServers_;
    QList<QPointer<QWebSocket>> channels_;
    Json requests_ = Json::array();
    Json reports_ = Json::array();
    Json flowReports_ = Json::array();
    Json crashes_ = Json::array();
    Json channelLog_ = Json::array();
};

} // namespace fake
