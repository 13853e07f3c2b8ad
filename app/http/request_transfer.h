#pragma once
// One HTTP exchange with the two time-outs of the request layer: connecting
// (until the request has been written) and receiving (the longest silence while
// the reply is awaited or read). Redirects are not followed and TLS errors are
// never ignored, so a 3xx or a bad certificate ends the exchange as it is.
#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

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

// verb is "GET" or "POST"; body is sent only for POST.
QCoro::Task<TransferResult> transfer(QNetworkAccessManager* client, QNetworkRequest request,
                                     QByteArray verb, QByteArray body, int connectMs, int receiveMs);

} // namespace quma::request
