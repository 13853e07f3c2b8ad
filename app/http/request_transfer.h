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

// verb is "GET" or "POST"; body is sent only for POST.
// A reply this layer ended early (over the size cap, or out of time) can leave the
// manager's connection reading the rest of an endless or dripping answer. Such a
// manager is retired: its owner makes a fresh one for the next request, and the
// retired one is deleted, closing its connections, once none of its replies runs.
void retire(QNetworkAccessManager* manager);
bool isRetired(const QNetworkAccessManager* manager);

QCoro::Task<TransferResult> transfer(QNetworkAccessManager* client, QNetworkRequest request,
                                     QByteArray verb, QByteArray body, TransferLimits limits);

} // namespace quma::request
