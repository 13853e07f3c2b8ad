#pragma once
// The proxy a transfer goes through, chosen as curl would choose it from the
// environment: http_proxy for http (never the upper-case HTTP_PROXY, which a CGI
// program's caller can set), https_proxy or HTTPS_PROXY for https, else all_proxy or
// ALL_PROXY; none for a host that no_proxy or NO_PROXY names, and none for this
// machine. The engine hands curl this choice itself, so that it knows which
// connections curl counts against its limit per host: for plain http through an
// http(s) proxy curl counts the connections to the proxy, for https (a tunnel through
// it) and socks proxies those to the host.
#include <QByteArray>
#include <QUrl>
#include <functional>

namespace quma::net {

struct ProxyRoute {
    QByteArray proxy;     // as curl takes it (CURLOPT_PROXY); empty: none
    QByteArray countKey;  // the proxy's scheme, host and port where curl counts by the proxy; else empty
};

using Environment = std::function<QByteArray(const char* name)>;

ProxyRoute proxyRouteOf(const QUrl& url, bool loopback, const Environment& environment);
// The same, from this process's environment.
ProxyRoute proxyRouteOf(const QUrl& url, bool loopback);

// Whether no_proxy's list names host, as curl reads it: "*" alone names every host; an
// entry names itself and the names under it (a leading or trailing dot aside); an
// address entry names that address, or a network with "/bits".
bool noProxyNames(QByteArrayView noProxy, const QString& host);

} // namespace quma::net
