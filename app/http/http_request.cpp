#include "http/http_request.h"

#include <QNetworkReply>
#include <QUrl>

namespace quma::request {

void keepBounded(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

QNetworkRequest boundedRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    keepBounded(request);
    return request;
}

void limitReadAhead(QNetworkReply* reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    // Queued behind the reply's own start, which connects it to the network thread.
    QMetaObject::invokeMethod(reply, [reply, bytes] { reply->setReadBufferSize(bytes); }, Qt::QueuedConnection);
}

} // namespace quma::request
