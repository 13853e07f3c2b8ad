#include "http/request_transfer.h"

#include "http/http_request.h"
#include "platform/timer/timer.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <cstring>
#include <memory>

#include <qcoro/qcoronetworkreply.h>

namespace quma::request {

namespace {

constexpr qint64 kReadAheadPastCap = 1024 * 1024;

// A request body that can be read once. Before the HTTP client sends a request
// again on a new connection it rewinds the body; this one refuses, which ends the
// exchange with an error instead of a second delivery. It must not be a QBuffer:
// Qt reads a QBuffer's bytes directly and can always rewind them.
class OneShotBody : public QIODevice {
public:
    OneShotBody(QByteArray data, QObject* parent) : QIODevice(parent), data_(std::move(data))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool atEnd() const override { return pos_ >= data_.size(); }
    qint64 bytesAvailable() const override { return data_.size() - pos_; }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = qMin(max, qint64(data_.size()) - pos_);
        if (n <= 0) return pos_ >= data_.size() ? -1 : 0;
        std::memcpy(out, data_.constData() + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 pos_ = 0;
};

// A client of its own for one send-once exchange: no connection of the shared
// client's pool (which the server may have closed meanwhile) is ever reused.
std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> ownClient()
{
    auto* m = new QNetworkAccessManager();
    m->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Deleted from the event loop: the reply it owns may still be in a signal. Its
    // network thread is idle by then (the exchange is over, its connection closed),
    // so the wait for that thread which deleting a manager makes is over at once.
    return {m, [](QNetworkAccessManager* p) { p->deleteLater(); }};
}

QNetworkReply* issue(QNetworkAccessManager* client, QNetworkRequest& request, const QByteArray& verb,
                     const QByteArray& body, bool sendOnce)
{
    if (verb != "POST") return client->get(request);
    if (!sendOnce) return client->post(request, body);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* device = new OneShotBody(body, nullptr);
    QNetworkReply* reply = client->post(request, device);
    if (reply) device->setParent(reply);
    else delete device;
    return reply;
}

} // namespace

void limitReadAhead(QNetworkReply* reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    // Queued behind the reply's own start, which connects it to the network thread.
    QMetaObject::invokeMethod(reply, [reply, bytes] { reply->setReadBufferSize(bytes); }, Qt::QueuedConnection);
}

namespace {
constexpr char kTooLarge[] = "quma_body_too_large";
constexpr qint64 kDropReadAhead = 64 * 1024;
} // namespace

void dropBody(QNetworkReply* reply, qint64 maxBytes)
{
    limitReadAhead(reply, kDropReadAhead);
    auto seen = std::make_shared<qint64>(0);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, seen, maxBytes] {
        *seen += reply->skip(reply->bytesAvailable());
        if (*seen <= maxBytes || bodyTooLarge(reply)) return;
        reply->setProperty(kTooLarge, true);
        reply->abort();
    });
}

bool bodyTooLarge(const QNetworkReply* reply)
{
    return reply->property(kTooLarge).toBool();
}

namespace {
constexpr char kPastDeadline[] = "quma_past_deadline";
} // namespace

void endAtDeadline(QNetworkReply* reply, int totalMs)
{
    // The reply's own: it goes with the reply, and stops when the answer is complete,
    // so nothing stays armed for an exchange that is over.
    auto* deadline = new Timer(reply);
    QObject::connect(deadline, &Timer::timeout, reply, [reply] {
        if (reply->isFinished()) return;
        reply->setProperty(kPastDeadline, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, deadline, &Timer::stop);
    deadline->start(totalMs);
}

bool pastDeadline(const QNetworkReply* reply)
{
    return reply->property(kPastDeadline).toBool();
}

QCoro::Task<TransferResult> transfer(QNetworkAccessManager* client, QNetworkRequest request,
                                     QByteArray verb, QByteArray body, TransferLimits limits)
{
    TransferResult result;
    keepBounded(request);

    auto own = limits.sendOnce ? ownClient() : decltype(ownClient())(nullptr, [](QNetworkAccessManager*) {});
    QPointer<QNetworkReply> reply = issue(own ? own.get() : client, request, verb, body, limits.sendOnce);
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
    QString tooLarge;
    auto expire = [&](const QString& reason) {
        if (!reply || reply->isFinished()) return;
        timeoutReason = reason;
        reply->abort();
    };
    auto refuse = [&](qint64 bytes) {
        if (!reply || reply->isFinished() || !tooLarge.isEmpty()) return;
        tooLarge = QStringLiteral("the reply is larger than %1 bytes (%2 announced or received)")
                       .arg(limits.maxReplyBytes).arg(bytes);
        reply->abort();
    };
    QObject::connect(&connectTimer, &Timer::timeout, &context,
                     [&] { expire(QStringLiteral("connect time-out after %1 ms").arg(limits.connectMs)); });
    QObject::connect(&receiveTimer, &Timer::timeout, &context,
                     [&] { expire(QStringLiteral("receive time-out after %1 ms").arg(limits.receiveMs)); });
    // Connected and written: from now on the receive time-out watches for silence.
    QObject::connect(reply, &QNetworkReply::requestSent, &context, [&] {
        connectTimer.stop();
        receiveTimer.start(limits.receiveMs);
    });
    auto progressed = [&] {
        if (receiveTimer.isActive()) receiveTimer.start(limits.receiveMs);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [&] {
        progressed();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxReplyBytes) refuse(length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &context, [&](qint64 received, qint64) {
        progressed();
        if (received > limits.maxReplyBytes) refuse(received);
    });
    // Progress is reported at most every so often, and Qt holds back readyRead while
    // more data is on its way: only a bound on the read-ahead lets the check below see
    // the cap passed. Qt's network thread stops short of that bound by up to one block
    // of the socket's buffer (64 KiB), so it lies a few such blocks past the cap.
    limitReadAhead(reply, limits.maxReplyBytes + kReadAheadPastCap);
    QObject::connect(reply, &QNetworkReply::readyRead, &context, [&] {
        progressed();
        if (reply->bytesAvailable() > limits.maxReplyBytes) refuse(reply->bytesAvailable());
    });
    connectTimer.start(limits.connectMs);
    endAtDeadline(reply, limits.totalMs);

    co_await qCoro(reply.data()).waitForFinished();
    connectTimer.stop();
    receiveTimer.stop();
    if (!reply) {
        result.failed = true;
        result.error = QStringLiteral("the request was dropped");
        co_return result;
    }
    if (timeoutReason.isEmpty() && pastDeadline(reply))
        timeoutReason = QStringLiteral("no complete reply within %1 ms (time-out)").arg(limits.totalMs);

    // The reply may have ended before its progress was seen: the cap holds all the same.
    if (tooLarge.isEmpty() && timeoutReason.isEmpty() && reply->bytesAvailable() > limits.maxReplyBytes)
        tooLarge = QStringLiteral("the reply is larger than %1 bytes (%2 received)")
                       .arg(limits.maxReplyBytes).arg(reply->bytesAvailable());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : 0;
    result.timedOut = !timeoutReason.isEmpty();
    if (result.timedOut) {
        result.failed = true;
        result.error = timeoutReason;
    } else if (!tooLarge.isEmpty()) {
        result.failed = true;
        result.error = tooLarge;
    } else if (reply->error() == QNetworkReply::ContentReSendError) {
        result.failed = true;
        result.error = QStringLiteral("the connection was lost before the answer; the request is not sent again");
    } else if (reply->error() != QNetworkReply::NoError) {
        result.failed = true;
        result.error = reply->errorString();
    }
    if (!result.timedOut && tooLarge.isEmpty()) result.body = reply->readAll();
    reply->deleteLater();
    co_return result;
}

} // namespace quma::request
