#pragma once
// One HTTP exchange with the limits of the request layer: connecting (until the
// request has been written), receiving (the longest silence while the reply is
// awaited or read), an overall deadline, and a cap on the reply's size. Redirects
// are not followed and TLS errors are never ignored, so a 3xx or a bad certificate
// ends the exchange as it is.
#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

namespace quma::request {

struct TransferResult {
    int status = 0;        // HTTP status; 0 when no status line arrived
    bool failed = false;   // the client reported an error (also after a status)
    bool timedOut = false;
    QString error;         // what went wrong; empty when nothing did
    QByteArray body;
};

struct TransferLimits {
    int connectMs = 10000;
    int receiveMs = 10000;
    int totalMs = 30000;                   // from issuing the request to the reply's last byte
    qint64 maxReplyBytes = 4 * 1024 * 1024;
    // The request reaches the server at most once: it goes out on a connection of
    // its own, and a connection lost before the answer fails the exchange instead
    // of letting the HTTP client send the request again.
    bool sendOnce = false;
};

// Bounds how far the network thread reads ahead of what the caller has taken from
// the reply: past that it stops reading the connection, so a server that writes
// faster than it is read only fills the socket buffers. Qt passes the bound to its
// network thread by a signal, which a reply whose start is still queued (every POST)
// would miss: it is given now and again once the reply has started.
void limitReadAhead(QNetworkReply* reply, qint64 bytes);

// For an exchange whose answer matters only by its status (the reports): the body is
// read and dropped as it arrives, and one larger than maxBytes aborts the reply,
// which closes its connection. bodyTooLarge() tells that end from a time-out's.
void dropBody(QNetworkReply* reply, qint64 maxBytes);
// The bound for such answers: the services answer a report with a few bytes.
inline constexpr qint64 kMaxStatusAnswerBytes = 1024 * 1024;
bool bodyTooLarge(const QNetworkReply* reply);
// The overall deadline of an exchange (transfer() gives one to each of its own, and
// the reports to theirs): an answer not complete totalMs after the request was
// issued aborts the reply. Qt's transfer time-out starts again with every byte, so
// without it a service that drips a byte every few seconds would hold the exchange
// for ever. pastDeadline() tells that end from the others.
void endAtDeadline(QNetworkReply* reply, int totalMs);
// The reports' deadline.
inline constexpr int kStatusAnswerTotalMs = 30000;
bool pastDeadline(const QNetworkReply* reply);

// verb is "GET" or "POST"; body is sent only for POST. An exchange this layer ends
// (over the size cap, or out of time) is aborted, which closes its connection.
QCoro::Task<TransferResult> transfer(QNetworkAccessManager* client, QNetworkRequest request,
                                     QByteArray verb, QByteArray body, TransferLimits limits);

} // namespace quma::request
