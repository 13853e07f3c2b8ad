#pragma once
// An in-process scriptable HTTP/1.1 server for tests, on 127.0.0.1 and a free port.
// Per path it answers a scripted response (status, headers, raw body, delay, hang,
// connection reset, or raw bytes), and it records every request it receives.
// One request per connection: the answer carries "Connection: close", unless it
// is scripted to keep the connection open for the next request.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace quma::test {

struct RecordedRequest {
    QByteArray method;
    QString path;    // without the query
    QString query;   // after "?", still percent-encoded; "" when none
    QByteArray target;  // the request line's target as sent
    QList<QPair<QByteArray, QByteArray>> headers;  // in the order sent
    QByteArray body;

    // The first value of a header (name compared without case); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    QString queryValue(const QString& key) const;  // decoded
};

// Whether a TCP reset reaches the peer as a reset. Under Wine 8 a close with a zero
// linger is told to the peer as an orderly end (its recv gives 0 bytes, FD_CLOSE comes
// without an error: curl says "Empty reply from server"), and, unlike an orderly end,
// it is never told at all to a socket that Qt's Windows dispatcher has deselected at
// that moment (from each notification, and each change of its notifiers, until a later
// turn of the loop). There resetting() ends the connection with a plain close.
bool resetsReachThePeer();

struct ScriptedResponse {
    int status = 200;
    QByteArray reason;  // "" gives the standard phrase
    QList<QPair<QByteArray, QByteArray>> headers;  // Content-Length is added unless given
    QByteArray body;
    int delayMs = 0;     // wait (real time) before answering
    bool hang = false;   // never answer; the connection stays open
    bool reset = false;  // drop the connection with a TCP reset instead of answering (see resetsReachThePeer)
    QByteArray raw;      // when set, exactly these bytes are sent as the whole answer
    bool keepOpen = false;  // no "Connection: close": the connection takes another request

    static ScriptedResponse json(int status, const QByteArray& body);
    static ScriptedResponse text(int status, const QByteArray& body, const QByteArray& contentType = "text/plain");
    static ScriptedResponse hanging();
    static ScriptedResponse resetting();
    static ScriptedResponse rawBytes(const QByteArray& bytes);
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(QObject* parent = nullptr);  // listens at once; check isListening()
    ~HttpServer() override;

    bool isListening() const;
    quint16 port() const;
    QString baseUrl() const;                 // "http://127.0.0.1:<port>"
    QString url(const QString& path) const;  // baseUrl() + path

    // The answer for a path (matched without the query). Queued answers are used
    // first, one per request, then the fixed one; a handler decides per request.
    void setResponse(const QString& path, const ScriptedResponse& response);
    void enqueueResponse(const QString& path, const ScriptedResponse& response);
    void clearQueuedResponses() { queued_.clear(); }  // answers a test queued and did not use
    void setHandler(const QString& path, std::function<ScriptedResponse(const RecordedRequest&)> handler);
    // Answer for paths with nothing scripted (404 with an empty body unless set).
    void setDefaultResponse(const ScriptedResponse& response);

    const std::vector<RecordedRequest>& requests() const { return requests_; }
    std::vector<RecordedRequest> requestsTo(const QString& path) const;
    int requestCount() const { return int(requests_.size()); }
    int requestCount(const QString& path) const;
    void clearRequests() { requests_.clear(); }

    // Runs the event loop until at least n requests in all (or to path) arrived,
    // or the bound passed; true when they did.
    bool waitForRequests(int n, int boundMs = 10000);
    bool waitForRequests(const QString& path, int n, int boundMs = 10000);

    // Connections accepted so far (also those that never sent a full request).
    int connectionCount() const { return connections_; }

signals:
    void requestReceived(const quma::test::RecordedRequest& request);

private:
    struct Pending {
        QByteArray buffer;
        bool done = false;
    };
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    bool tryParse(QTcpSocket* socket, Pending& pending);
    ScriptedResponse responseFor(const RecordedRequest& request);
    void answer(QTcpSocket* socket, const ScriptedResponse& response);
    static QByteArray serialize(const ScriptedResponse& response);

    QTcpServer* server_ = nullptr;
    QMap<QTcpSocket*, Pending> pending_;
    QList<QPointer<QTcpSocket>> hanging_;
    QMap<QString, ScriptedResponse> fixed_;
    QMap<QString, std::deque<ScriptedResponse>> queued_;
    QMap<QString, std::function<ScriptedResponse(const RecordedRequest&)>> handlers_;
    ScriptedResponse default_;
    std::vector<RecordedRequest> requests_;
    int connections_ = 0;
};

} // namespace quma::test
