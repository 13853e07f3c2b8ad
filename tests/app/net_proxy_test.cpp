// Transfers through a proxy the environment names: the proxy is the one curl would
// take, and the engine's queue counts the connections curl counts, so that no
// transfer takes its turn and then waits inside curl with its time limits running.
#include "net/proxy_route.h"
#include "net/http_transfer.h"

#include "support/wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

using namespace quma;

namespace {

// One row of the route table: a URL, the variables set for it and the two results expected. The
// environment is the row's own map, so what the machine running the tests has set does not matter.
struct RouteCase {
    const char* name;
    const char* url;
    std::map<std::string, QByteArray> environment;
    QByteArray proxy;     // what curl is given
    QByteArray countKey;  // empty: counted by the host
};

const RouteCase kRoutes[] = {
    {"NoProxy", "http://a.example/", {}, "", ""},
    {"HttpProxyForHttp", "http://a.example/", {{"http_proxy", "http://p.example:3128"}}, "http://p.example:3128",
     "proxy http://p.example:3128"},
    {"UpperCaseHttpProxyIsNotRead", "http://a.example/", {{"HTTP_PROXY", "http://p.example:3128"}}, "", ""},
    {"ProxyWithoutSchemeOrPort", "http://a.example/", {{"http_proxy", "P.example"}}, "P.example",
     "proxy http://p.example:1080"},
    {"HttpsProxyForPlainHttp", "http://a.example/", {{"http_proxy", "https://p.example"}}, "https://p.example",
     "proxy https://p.example:443"},
    {"HttpsIsTunnelledAndCountedByItsHost", "https://a.example/", {{"https_proxy", "http://p.example:3128"}},
     "http://p.example:3128", ""},
    {"UpperCaseHttpsProxy", "https://a.example/", {{"HTTPS_PROXY", "http://p.example:3128"}}, "http://p.example:3128", ""},
    {"AllProxyWhenNoOther", "http://a.example/", {{"ALL_PROXY", "http://p.example:8080"}}, "http://p.example:8080",
     "proxy http://p.example:8080"},
    {"SchemeProxyBeforeAllProxy", "http://a.example/",
     {{"http_proxy", "http://one.example:1"}, {"all_proxy", "http://two.example:2"}}, "http://one.example:1",
     "proxy http://one.example:1"},
    {"SocksCountsByTheHost", "http://a.example/", {{"all_proxy", "socks5h://p.example:1080"}}, "socks5h://p.example:1080", ""},
    {"EmptyIsUnset", "http://a.example/", {{"http_proxy", ""}, {"all_proxy", "http://p.example:1"}}, "http://p.example:1",
     "proxy http://p.example:1"},
    {"NoProxyNamesTheHost", "http://a.example/", {{"http_proxy", "http://p.example:1"}, {"no_proxy", "a.example"}}, "", ""},
    {"NoProxyNamesTheDomain", "http://b.a.example/", {{"http_proxy", "http://p.example:1"}, {"NO_PROXY", ".a.example"}}, "",
     ""},
    {"NoProxyIsNoSubstring", "http://ba.example/", {{"http_proxy", "http://p.example:1"}, {"no_proxy", "a.example"}},
     "http://p.example:1", "proxy http://p.example:1"},
    {"NoProxyStar", "http://a.example/", {{"http_proxy", "http://p.example:1"}, {"no_proxy", "*"}}, "", ""},
    {"NoProxyList", "http://c.example/", {{"http_proxy", "http://p.example:1"}, {"no_proxy", "x.example, c.example"}}, "",
     ""},
    {"NoProxyNetwork", "http://10.1.2.3/", {{"http_proxy", "http://p.example:1"}, {"no_proxy", "10.0.0.0/8"}}, "", ""},
    {"NoProxyOtherNetwork", "http://11.1.2.3/", {{"http_proxy", "http://p.example:1"}, {"no_proxy", "10.0.0.0/8"}},
     "http://p.example:1", "proxy http://p.example:1"},
};

class NetProxyRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(NetProxyRoute, IsTheOneCurlWouldTake)
{
    const RouteCase& c = GetParam();
    const net::ProxyRoute route = net::proxyRouteOf(QUrl(QString::fromLatin1(c.url)), false, [&c](const char* name) {
        // Names match by exact letter case, which the HTTP_PROXY and HTTPS_PROXY rows depend on. A
        // name the row leaves out gives an empty value, the same as one set to nothing.
        auto it = c.environment.find(name);
        return it == c.environment.end() ? QByteArray() : it->second;
    });
    EXPECT_EQ(route.proxy, c.proxy);
    EXPECT_EQ(route.countKey, c.countKey);
}

INSTANTIATE_TEST_SUITE_P(Environments, NetProxyRoute, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetProxyRouteLoopback, ThisMachineIsNeverProxied)
{
    // Whatever name is asked for gets a proxy, so an empty route cannot come from an unset
    // variable. Asked for no_proxy it gives the same text, which does not name 127.0.0.1.
    const auto everything = [](const char*) { return QByteArray("http://p.example:1"); };
    EXPECT_TRUE(net::proxyRouteOf(QUrl("http://127.0.0.1:8080/"), true, everything).proxy.isEmpty());
}

// A proxy that takes every connection and never answers.
class SilentProxy {
public:
    SilentProxy()
    {
        QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this] {
            while (QTcpSocket* socket = listener_.nextPendingConnection()) {
                socket->setParent(&listener_);
                ++accepted_;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray& head = heads_[socket];
                    head += socket->readAll();
                    // A head may come in pieces, so they are gathered until the blank line. The
                    // exchange marks the connection at its first whole head and gives back the old
                    // mark, false for a new socket, so a connection adds at most one to the count
                    // however much follows.
                    if (head.contains("\r\n\r\n") && !std::exchange(counted_[socket], true)) ++heads_read_;
                });
            }
        });
        listener_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }
    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(listener_.serverPort()); }
    int accepted() const { return accepted_; }
    int requestsRead() const { return heads_read_; }

private:
    QTcpServer listener_;
    int accepted_ = 0;
    int heads_read_ = 0;
    QHash<QTcpSocket*, QByteArray> heads_;
    QHash<QTcpSocket*, bool> counted_;
};

// The environment names the proxy for the test's length.
class ProxyEnvironment {
public:
    // The variable is set for the whole process. Only the pointer to its name is kept, so the name
    // must outlive this object; the tests pass literals.
    ProxyEnvironment(const char* name, const QByteArray& value) : name_(name) { qputenv(name, value); }
    ~ProxyEnvironment() { qunsetenv(name_); }

private:
    const char* name_;
};

class NetProxyQueue : public ::testing::Test {
protected:
    // Six transfers to one host and then one to another, each told of its turn.
    void startSevenTo(const QString& scheme, const QString& tag)
    {
        // With the tag "plain", transfers 0 to 5 go to one-plain.proxied.test and transfer 6 to
        // two-plain.proxied.test.
        for (int i = 0; i < 7; ++i) {
            const QString host = i < 6 ? QStringLiteral("one-%1.proxied.test").arg(tag) : QStringLiteral("two-%1.proxied.test").arg(tag);
            auto t = std::make_unique<net::Transfer>(net::get(QUrl(QStringLiteral("%1://%2/%3").arg(scheme, host).arg(i))));
            const int index = i;
            QObject::connect(t.get(), &net::Transfer::turnTaken, [this, index] { turns_[index] = true; });
            t->start();
            transfers_.push_back(std::move(t));
        }
    }
    // Fixture members outlive the locals of a test body, the proxy and its variable among them.
    // Both tests therefore cancel every transfer and wait until none is in flight before they
    // return.
    std::vector<std::unique_ptr<net::Transfer>> transfers_;
    bool turns_[7] = {};
};

TEST_F(NetProxyQueue, PlainHttpWaitsForAConnectionToTheProxyBeforeItsTurn)
{
    SilentProxy proxy;
    ProxyEnvironment environment("http_proxy", proxy.address());
    startSevenTo(QStringLiteral("http"), QStringLiteral("plain"));
    // curl counts the connections to the proxy: six at once, whichever the host.
    ASSERT_TRUE(test::waitFor([&] { return proxy.requestsRead() == 6; }));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(turns_[i]) << i;
    // The seventh goes to a host with no other transfer, so a count by host would have let it go
    // at once. Still waiting shows that the count is by proxy.
    EXPECT_FALSE(turns_[6]) << "took its turn while curl had no connection for it";
    EXPECT_EQ(proxy.accepted(), 6);

    // Ending one of the six frees a connection to the proxy. The number of requests read only
    // grows, so the seventh's head brings it to 7 although no more than six transfers are then
    // open.
    transfers_[0]->cancel();
    ASSERT_TRUE(test::waitFor([&] { return turns_[6]; }));
    ASSERT_TRUE(test::waitFor([&] { return proxy.requestsRead() == 7; })) << "the seventh went out once it had its turn";
    EXPECT_FALSE(transfers_[6]->isFinished());
    for (auto& t : transfers_) t->cancel();
    EXPECT_TRUE(test::waitFor([] { return net::testing::transfersInFlight() == 0; }));
}

TEST_F(NetProxyQueue, HttpsIsTunnelledAndCountedByItsHost)
{
    SilentProxy proxy;
    ProxyEnvironment environment("https_proxy", proxy.address());
    // For https the head the proxy reads is curl's CONNECT, which ends in a blank line like any
    // other and so is counted. Six for one host and one for the other stay within six per host, so
    // none has to wait.
    startSevenTo(QStringLiteral("https"), QStringLiteral("tunnel"));
    // Each tunnel is a connection of its own host: the seventh goes at once.
    ASSERT_TRUE(test::waitFor([&] { return proxy.requestsRead() == 7; }));
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(turns_[i]) << i;
    EXPECT_EQ(proxy.accepted(), 7);
    for (auto& t : transfers_) t->cancel();
    EXPECT_TRUE(test::waitFor([] { return net::testing::transfersInFlight() == 0; }));
}

} // namespace
