#pragma once
// What the transfer engine takes from a transfer's address, worked out once for
// each of the last few addresses: a client asks the same few over and over (the
// service's endpoints, its polls), and encoding a QUrl costs about as much as the
// engine's own bookkeeping of a small exchange.
#include <QByteArray>
#include <QUrl>
#include <array>

namespace quma::net {

struct Address {
    QByteArray encoded;  // as curl takes it
    // The connections curl counts it among: scheme, host and port, or the proxy's for
    // plain http through one.
    QByteArray hostKey;
    QByteArray proxy;    // as curl takes it; empty: none
    bool http = false;   // http or https, with a host
    bool https = false;
    bool loopback = false;  // this machine: never through a proxy
};

// The proxy is the one the environment names now (proxy_route.h).
Address addressOf(const QUrl& url);

class AddressMemo {
public:
    const Address& of(const QUrl& url);

private:
    struct Entry {
        size_t hash = 0;
        QUrl url;
        Address address;
    };
    std::array<Entry, 8> entries_;
    size_t used_ = 0;
    size_t next_ = 0;  // the one replaced next
};

} // namespace quma::net
