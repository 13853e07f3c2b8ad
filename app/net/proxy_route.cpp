/*
 * Picks the proxy for a URL out of environment variables. The lookup goes through a
 * caller-supplied function, so the choice can be made without the real process environment; the
 * two-argument overload passes qgetenv. A proxy is looked up first, and the no_proxy list is
 * matched against the URL's host only if one was found. An empty ProxyRoute means a direct
 * connection.
 */
#include "net/proxy_route.h"

#include <QHostAddress>

namespace quma::net {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The first of the names that is set and not empty.
QByteArray firstSet(const Environment& environment, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (QByteArray value = environment(name); !value.isEmpty()) return value;
    return {};
}

bool namesHost(QByteArrayView entry, const QString& host)
{
    QByteArray name = host.toUtf8().toLower();
    if (name.endsWith('.')) name.chop(1);
    QByteArray pattern = entry.toByteArray().toLower();
    if (pattern.endsWith('.')) pattern.chop(1);
    if (pattern.startsWith('.')) pattern.remove(0, 1);
    // The entries "." and ".." end up empty here and name no host.
    if (pattern.isEmpty()) return false;
    if (pattern == name) return true;
    // The dot check keeps the match on a label boundary: for "example.com", "a.example.com" has
    // '.' at index 13 - 11 - 1 = 1 and matches, while "myexample.com" has 'y' there and does not.
    return name.size() > pattern.size() && name.endsWith(pattern) && name[name.size() - pattern.size() - 1] == '.';
}

bool namesAddress(QByteArrayView entry, const QHostAddress& address)
{
    const QString text = QString::fromLatin1(entry);
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QHostAddress network(slash < 0 ? text : text.left(slash));
    // Null when the entry is a host name; an IPv4 entry never names an IPv6 address, nor the
    // reverse.
    if (network.isNull() || network.protocol() != address.protocol()) return false;
    if (slash < 0) return network == address;
    bool ok = false;
    const int bits = text.mid(slash + 1).toInt(&ok);
    const int width = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    if (!ok || bits < 0 || bits > width) return false;
    return address.isInSubnet(network, bits);
}

} // namespace

bool noProxyNames(QByteArrayView noProxy, const QString& host)
{
    if (host.isEmpty() || noProxy.isEmpty()) return false;
    if (noProxy == "*") return true;
    const QHostAddress address(host);
    for (qsizetype i = 0; i < noProxy.size();) {
        while (i < noProxy.size() && (isBlank(noProxy[i]) || noProxy[i] == ',')) ++i;
        const qsizetype start = i;
        while (i < noProxy.size() && !isBlank(noProxy[i]) && noProxy[i] != ',') ++i;
        const QByteArrayView entry = noProxy.sliced(start, i - start);
        // Empty only when separators end the list, as in "a, ".
        if (entry.isEmpty()) continue;
        if (address.isNull() ? namesHost(entry, host) : namesAddress(entry, address)) return true;
    }
    return false;
}

ProxyRoute proxyRouteOf(const QUrl& url, bool loopback, const Environment& environment)
{
    if (loopback) return {};
    const bool https = url.scheme() == QLatin1String("https");
    QByteArray proxy = https ? firstSet(environment, {"https_proxy", "HTTPS_PROXY"}) : environment("http_proxy");
    if (proxy.isEmpty()) proxy = firstSet(environment, {"all_proxy", "ALL_PROXY"});
    if (proxy.isEmpty() || noProxyNames(firstSet(environment, {"no_proxy", "NO_PROXY"}), url.host())) return {};

    ProxyRoute route;
    route.proxy = proxy;
    // Without a scheme, "localhost:3128" would parse with "localhost" as its scheme. The prefix
    // serves this parse only; route.proxy keeps the text as set.
    const QUrl parsed = QUrl::fromEncoded(proxy.contains("://") ? proxy : "http://" + proxy);
    const QString scheme = parsed.scheme().toLower();
    const bool httpProxy = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!https && httpProxy) {
        // curl's own default port for a proxy that names none.
        const int port = parsed.port(scheme == QLatin1String("https") ? 443 : 1080);
        route.countKey = "proxy " + scheme.toLatin1() + "://" + parsed.host().toUtf8().toLower() + ':'
                         + QByteArray::number(port);
    }
    return route;
}

ProxyRoute proxyRouteOf(const QUrl& url, bool loopback)
{
    return proxyRouteOf(url, loopback, [](const char* name) { return qgetenv(name); });
}

} // namespace quma::net
