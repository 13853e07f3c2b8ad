#pragma once
// One HTTP(S) exchange on libcurl, driven from the Qt event loop, with every bound
// of the client in one place: the answer's head (status line and header lines), its
// body in decoded bytes, the time to connect, the longest silence, a minimum rate
// and an overall deadline. Whatever the server sends and however long the UI thread
// is held, what the client reads of it stays within these bounds. Redirects are not
// followed (a 3xx is an answer like any other) and certificates are always verified
// against the system's store.
//
// Transfers to one host wait in a queue of the engine for a free connection, and
// none of their time limits runs while they wait: each counts from its turn.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

#include <qcoro/qcorotask.h>

namespace quma::net {

struct Limits {
    int connectMs = 10000;  // from its turn until connected (TCP and TLS) and ready to send
    int stallMs = 10000;    // the longest silence, either way, once connected
    int totalMs = 30000;    // from its turn to the answer's last byte
    qint64 maxBodyBytes = 4 * 1024 * 1024;  // the body as decoded (Content-Encoding undone)
    qint64 maxHeadBytes = 64 * 1024;        // the status lines and header lines of every head
    // At least minBytes of body in every window of rateWindowMs once the body began
    // (0 for none): a download that trickles fails instead of holding on for ever.
    qint64 minBytes = 0;
    int rateWindowMs = 0;
};

using Header = std::pair<QByteArray, QByteArray>;

struct Request {
    QByteArray method = QByteArrayLiteral("GET");  // "GET" or "POST"
    QUrl url;                   // http or https; anything else fails at once
    QList<Header> headers;      // sent as given, in this order
    QByteArray body;            // sent with POST
    Limits limits;
    // Reaches the server at most once: on a new connection of its own, closed after
    // the exchange, and never sent again when that connection is lost.
    bool sendOnce = false;
};

// The final head of the answer (a 1xx head before it is skipped).
struct Head {
    int status = 0;  // 0 until a status line has arrived
    QList<Header> headers;
    // The last value of the header name (any letter case); empty when absent.
    QByteArray value(QByteArrayView name) const;
    // Content-Length when it is given and well formed, else -1.
    qint64 contentLength() const;
    static qint64 lengthOf(const QByteArray& contentLength);  // that value's length, or -1
};

enum class Outcome {
    Complete,   // the whole answer arrived and the exchange ended cleanly
    Failed,     // connection, TLS or protocol failure, or an answer cut short
    TimedOut,   // connect, silence, rate or overall deadline
    TooLarge,   // the head or the body passed its cap
    Refused,    // the caller's head check or body receiver refused the answer
    Cancelled,  // cancel() or the transfer's destruction
};

// Which time limit ended a TimedOut transfer.
enum class Timeout { None, Connect, Silence, Rate, Deadline };

struct Response {
    Outcome outcome = Outcome::Failed;
    Timeout timeout = Timeout::None;
    Head head;          // what arrived of the final head (status 0 when nothing did)
    bool headComplete = false;  // the final head arrived whole (its blank line came)
    QByteArray body;    // the decoded body, unless a receiver took it
    qint64 bodyBytes = 0;  // decoded body bytes that arrived
    QString error;      // why it is not Complete; empty when it is
    bool ok() const { return outcome == Outcome::Complete; }
    int status() const { return head.status; }
};

class CurlEngine;
struct Run;  // the engine's state of one transfer

class Transfer : public QObject {
    Q_OBJECT
public:
    explicit Transfer(Request request, QObject* parent = nullptr);
    // Ends a transfer still under way as cancel() does, without finished().
    ~Transfer() override;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Called once the final head is complete, before any of the body is taken: an
    // answer it gives a non-empty reason for ends as Refused with that reason.
    void setHeadCheck(std::function<QString(const Head&)> check);
    // Takes the body as it arrives (decoded, never past maxBodyBytes) instead of
    // keeping it in the response: a non-empty answer from it is the reason the
    // transfer then ends as Refused.
    void setBodyReceiver(std::function<QString(QByteArrayView piece)> take);

    // Queues the transfer for its turn. finished() always comes from the event loop,
    // after start() has returned, exactly once.
    void start();
    // Ends it at once (a connection it was on is closed) as Cancelled with why;
    // finished() follows from the event loop. Nothing once it has finished.
    void cancel(const QString& why = QStringLiteral("cancelled"));

    bool isFinished() const { return finished_; }
    const Response& response() const { return response_; }
    const Request& request() const { return request_; }

signals:
    void turnTaken();  // left the engine's queue: its time limits run from now
    // Body bytes arrived; total is the announced length, or -1.
    void progress(qint64 received, qint64 total);
    void finished();

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    friend class CurlEngine;
    friend struct Run;
    Request request_;
    Response response_;
    std::function<QString(const Head&)> headCheck_;
    std::function<QString(QByteArrayView)> bodyReceiver_;
    void finishWith(Response response);
    bool started_ = false;
    bool finished_ = false;
    bool turnWatched_ = false;  // turnTaken() has a receiver
    bool progressWatched_ = false;  // progress() has one
    bool announcing_ = false;   // finished, in the engine's list of those to tell
    Run* run_ = nullptr;  // while queued or on the wire
};

// One whole exchange with its body kept in the response.
QCoro::Task<Response> fetch(Request request);

// "GET" of url, or "POST" of body, with the given limits: the common cases.
Request get(const QUrl& url, Limits limits = {});
Request post(const QUrl& url, QByteArray body, QByteArray contentType, Limits limits = {});

namespace testing {
// Trusts the certificates in pem (PEM text) instead of the system's store, for this
// process's transfers from now on; an empty pem goes back to the system's store.
// Verification stays on: only the set of trusted authorities changes. Tests only.
void trustOnly(QByteArray pem);
// Puts folder (hashed certificates, as in /etc/ssl/certs) in the place of the
// system's folder of trusted certificates; empty: the system's again. Tests only.
void useCaFolder(QByteArray folder);
// Transfers under way or waiting for their turn.
int transfersInFlight();
} // namespace testing

} // namespace quma::net
