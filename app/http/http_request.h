#pragma once
// Every HTTP(S) request of the client is made here, so that what it reads of any
// reply stays bounded whatever protocol the server offers.
#include <QNetworkRequest>

class QUrl;

namespace quma::request {

// Makes request go over HTTP/1.1 and not follow redirects (a redirect is an answer
// of its own). HTTP/2 is not offered: Qt's HTTP/2 handler gives the server more
// window as DATA frames arrive, whatever the reply's read buffer size, so a reply
// the UI thread falls behind on is read into memory without bound. Over HTTP/1.1
// the network thread stops reading the connection at the read buffer's size.
void keepBounded(QNetworkRequest& request);

// A request for url, kept bounded as above.
QNetworkRequest boundedRequest(const QUrl& url);

} // namespace quma::request
