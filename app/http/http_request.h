#pragma once
// What the two transfers still made on Qt's HTTP client need to stay bounded: the
// update download (utils/download_updater.cpp) and the pictures (widget/net_image.cpp).
// Every other request goes through the transfer engine (net/http_transfer.h); this
// goes away with the last of those two.
#include <QNetworkRequest>

class QNetworkReply;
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

// Bounds how far the network thread reads ahead of what the caller has taken from
// the reply: past that it stops reading the connection, so a server that writes
// faster than it is read only fills the socket buffers. Qt passes the bound to its
// network thread by a signal, which a reply whose start is still queued would miss:
// it is given now and again once the reply has started.
void limitReadAhead(QNetworkReply* reply, qint64 bytes);

} // namespace quma::request
