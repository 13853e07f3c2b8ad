/*
 * Works out what a transfer needs to know of its URL, and keeps the last eight results in a ring
 * where a miss overwrites the oldest entry.
 */
#include "net/address_memo.h"

#include "net/proxy_route.h"

#include <algorithm>

namespace quma::net {

namespace {

bool isLoopback(const QString& host)
{
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

} // namespace

Address addressOf(const QUrl& url)
{
    Address a;
    const QString host = url.host();
    const QString scheme = url.scheme();
    a.https = scheme == QLatin1String("https");
    a.http = url.isValid() && !host.isEmpty() && (a.https || scheme == QLatin1String("http"));
    a.loopback = isLoopback(host);
    // Anything but http or https with a host leaves here with its encoded form, proxy and key
    // empty.
    if (!a.http) return a;
    a.encoded = url.toEncoded();
    ProxyRoute route = proxyRouteOf(url, a.loopback);
    a.proxy = std::move(route.proxy);
    if (!route.countKey.isEmpty()) {
        a.hostKey = std::move(route.countKey);
        return a;
    }
    a.hostKey = a.https ? QByteArrayLiteral("https://") : QByteArrayLiteral("http://");
    a.hostKey += host.toUtf8();
    a.hostKey += ':';
    a.hostKey += QByteArray::number(url.port(a.https ? 443 : 80));
    return a;
}

// The reference points into a slot that a later miss may overwrite: copy what must last.
const Address& AddressMemo::of(const QUrl& url)
{
    const size_t hash = qHash(url);
    for (size_t i = 0; i < used_; ++i)
        if (entries_[i].hash == hash && entries_[i].url == url) return entries_[i].address;
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    used_ = std::min(used_ + 1, entries_.size());
    e = Entry{hash, url, addressOf(url)};
    return e.address;
}

} // namespace quma::net
