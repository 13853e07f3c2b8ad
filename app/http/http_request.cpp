#include "http/http_request.h"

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

} // namespace quma::request
