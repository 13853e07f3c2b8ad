#include "http/request_transfer.h"

#include "platform/timer/timer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

namespace quma::request {

QCoro::Task<TransferResult> transfer(QNetworkAccessManager* client, QNetworkRequest request,
                                     QByteArray verb, QByteArray body, int connectMs, int receiveMs)
{
    TransferResult result;
    // A redirect is an answer of its own here, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QPointer<QNetworkReply> reply = verb == "POST" ? client->post(request, body) : client->get(request);
    if (!reply) {
        result.failed = true;
        result.error = QStringLiteral("the request could not be issued");
        co_return result;
    }

    // Receiver of every connection below: they end with this frame.
    QObject context;
    Timer connectTimer;
    Timer receiveTimer;
    QString timeoutReason;
    auto expire = [&](const QString& reason) {
        if (!reply || reply->isFinished()) return;
        timeoutReason = reason;
        reply->abort();
    };
    QObject::connect(&connectTimer, &Timer::timeout, &context,
                     [&] { expire(QStringLiteral("connect time-out after %1 ms").arg(connectMs)); });
    QObject::connect(&receiveTimer, &Timer::timeout, &context,
                     [&] { expire(QStringLiteral("receive time-out after %1 ms").arg(receiveMs)); });
    // Connected and written: from now on the receive time-out watches for silence.
    QObject::connect(reply, &QNetworkReply::requestSent, &context, [&] {
        connectTimer.stop();
        receiveTimer.start(receiveMs);
    });
    auto progressed = [&] {
        if (receiveTimer.isActive()) receiveTimer.start(receiveMs);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, progressed);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &context, progressed);
    connectTimer.start(connectMs);

    co_await qCoro(reply.data()).waitForFinished();
    connectTimer.stop();
    receiveTimer.stop();
    if (!reply) {
        result.failed = true;
        result.error = QStringLiteral("the request was dropped");
        co_return result;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : 0;
    result.timedOut = !timeoutReason.isEmpty();
    if (result.timedOut) {
        result.failed = true;
        result.error = timeoutReason;
    } else if (reply->error() != QNetworkReply::NoError) {
        result.failed = true;
        result.error = reply->errorString();
    }
    result.body = reply->readAll();
    reply->deleteLater();
    co_return result;
}

} // namespace quma::request
