// What the transfer engine takes of an address: the form curl is given, the host key
// that decides which transfers share connections, and whether it may go out at all;
// and that the few addresses it keeps worked out never answer for another one.
#include "net/address_memo.h"

#include <gtest/gtest.h>

using namespace quma;

namespace {

struct AddressCase {
    const char* url;
    bool http;
    const char* encoded;  // empty when not http
    const char* hostKey;
    bool loopback;
};

TEST(NetAddress, EachAddressGivesItsFormHostKeyAndKind)
{
    const AddressCase cases[] = {
        {"http://127.0.0.1:18080/a?x=1", true, "http://127.0.0.1:18080/a?x=1", "http://127.0.0.1:18080", true},
        // The default port, written or not, is one host: their transfers share connections.
        {"http://example.com/a", true, "http://example.com/a", "http://example.com:80", false},
        {"http://example.com:80/b", true, "http://example.com:80/b", "http://example.com:80", false},
        {"https://Example.COM/c", true, "https://example.com/c", "https://example.com:443", false},
        {"https://example.com:8443/", true, "https://example.com:8443/", "https://example.com:8443", false},
        {"http://localhost/x y", true, "http://localhost/x%20y", "http://localhost:80", true},
        {"http://[::1]:9/", true, "http://[::1]:9/", "http://::1:9", true},
        {"ftp://example.com/f", false, "", "", false},
        {"http:///nohost", false, "", "", false},
        {"file:///etc/passwd", false, "", "", false},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.url);
        const net::Address a = net::addressOf(QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(a.http, c.http);
        EXPECT_EQ(a.encoded, QByteArray(c.encoded));
        EXPECT_EQ(a.hostKey, QByteArray(c.hostKey));
        if (c.http) EXPECT_EQ(a.loopback, c.loopback);
    }
}

// More addresses than it keeps, asked in turn and then again in another order: each
// answer is that address's own, also for addresses that differ in one part only.
TEST(NetAddress, TheKeptAddressesNeverAnswerForAnotherOne)
{
    QList<QUrl> urls;
    for (int i = 0; i < 12; ++i) {
        urls << QUrl(QStringLiteral("http://127.0.0.1:18080/p%1").arg(i))
             << QUrl(QStringLiteral("http://127.0.0.1:18080/p%1?q").arg(i))
             << QUrl(QStringLiteral("https://127.0.0.1:18080/p%1").arg(i))
             << QUrl(QStringLiteral("http://127.0.0.1:%1/p").arg(18000 + i));
    }
    net::AddressMemo memo;
    for (int round = 0; round < 3; ++round) {
        for (qsizetype i = 0; i < urls.size(); ++i) {
            const QUrl& url = urls[round == 1 ? urls.size() - 1 - i : i];
            // Asked twice in a row (the second from what it keeps), and as a copy made anew.
            for (const QUrl& asked : {url, url, QUrl(url.toString())}) {
                const net::Address& a = memo.of(asked);
                ASSERT_EQ(a.encoded, url.toEncoded()) << url.toString().toStdString();
                ASSERT_EQ(a.hostKey, net::addressOf(url).hostKey);
                ASSERT_EQ(a.https, url.scheme() == QLatin1String("https"));
            }
        }
    }
}

} // namespace
