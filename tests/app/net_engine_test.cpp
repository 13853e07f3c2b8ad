// The transfer engine's own rules under a caller that reacts from its signals: a
// slot that cancels or deletes its transfer or starts another, a transfer dropped
// while it waits for its turn, sockets closed and their numbers reused, a handle
// that carries nothing of one transfer into the next, and a send-once request
// against a server that drops a reused connection.
#include "net/http_transfer.h"

#include "support/hostile_server.h"
#include "support/http_server.h"
#include "support/wait.h"

#include <QPointer>
#include <functional>
#include <numeric>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace quma;
using quma::test::HostileServer;
using quma::test::HttpServer;
using quma::test::ScriptedResponse;

namespace {

enum class Reaction { Cancel, Delete, StartAnother };

struct ReentryCase {
    const char* name;
    const char* signal;  // "progress", "turnTaken" or "finished"
    Reaction reaction;
};

// Each signal of a transfer, with each thing a slot may do to it from there.
TEST(NetEngine, ASlotMayCancelOrDeleteItsTransferOrStartAnother)
{
    HostileServer flood;
    ASSERT_TRUE(flood.setMode("flood"));
    HttpServer plain;
    plain.setResponse("/next", ScriptedResponse::text(200, "next"));
    const ReentryCase cases[] = {
        {"progress cancels", "progress", Reaction::Cancel},
        {"progress deletes", "progress", Reaction::Delete},
        {"progress starts another", "progress", Reaction::StartAnother},
        {"turnTaken cancels", "turnTaken", Reaction::Cancel},
        {"turnTaken deletes", "turnTaken", Reaction::Delete},
        {"turnTaken starts another", "turnTaken", Reaction::StartAnother},
        {"finished deletes", "finished", Reaction::Delete},
        {"finished starts another", "finished", Reaction::StartAnother},
    };
    for (const ReentryCase& c : cases) {
        SCOPED_TRACE(c.name);
        net::Limits limits;
        limits.maxBodyBytes = 256 * 1024;  // a finished flood is over at the cap
        QPointer<net::Transfer> t = new net::Transfer(net::get(QUrl(flood.url(QStringLiteral("/f"))), limits));
        std::unique_ptr<net::Transfer> another;
        int reactions = 0;
        auto react = [&] {
            if (reactions++ > 0 || !t) return;
            switch (c.reaction) {
            case Reaction::Cancel: t->cancel(QStringLiteral("from a slot")); break;
            case Reaction::Delete: delete t.data(); break;
            case Reaction::StartAnother:
                another = std::make_unique<net::Transfer>(net::get(QUrl(plain.url(QStringLiteral("/next")))));
                another->start();
                break;
            }
        };
        if (QByteArrayView(c.signal) == "progress") QObject::connect(t, &net::Transfer::progress, react);
        if (QByteArrayView(c.signal) == "turnTaken") QObject::connect(t, &net::Transfer::turnTaken, react);
        if (QByteArrayView(c.signal) == "finished") QObject::connect(t, &net::Transfer::finished, react);
        int finished = 0;
        QObject::connect(t, &net::Transfer::finished, [&] { ++finished; });
        t->start();
        ASSERT_TRUE(test::waitFor([&] { return reactions > 0; }));
        if (c.reaction == Reaction::Cancel) {
            ASSERT_TRUE(test::waitFor([&] { return finished == 1; }));
            EXPECT_EQ(t->response().outcome, net::Outcome::Cancelled);
            EXPECT_EQ(t->response().error, "from a slot");
        }
        if (c.reaction == Reaction::StartAnother) {
            ASSERT_TRUE(test::waitFor([&] { return another->isFinished(); }));
            EXPECT_TRUE(another->response().ok()) << another->response().error.toStdString();
            EXPECT_EQ(another->response().body, "next");
            if (t) t->cancel();
        }
        EXPECT_TRUE(test::waitFor([] { return net::testing::transfersInFlight() == 0; }));
        // Every connection that carried a request is over, this case's and any an earlier
        // case's server told of late (one cancelled at its turn may end before its
        // request is out, or its request reach the server after that case's check).
        EXPECT_TRUE(test::waitFor([&] { return flood.closed() == flood.requests(); })) << "its connection is let go";
        QCoreApplication::processEvents();
        EXPECT_LE(finished, 1);
        delete t.data();
    }
}

// Transfers a slot ends while the engine is telling of another one are told of in
// the same turn; deleting one of them before its turn to be told, or while the one
// before it is told, takes it out of that round.
TEST(NetEngine, ATransferEndedAndDeletedFromAnotherOnesFinishedIsNeverToldOf)
{
    HttpServer server;
    server.setResponse("/quick", ScriptedResponse::text(200, "quick"));
    server.setResponse("/hang", ScriptedResponse::hanging());
    auto quick = std::make_unique<net::Transfer>(net::get(QUrl(server.url(QStringLiteral("/quick")))));
    std::vector<std::unique_ptr<net::Transfer>> hanging;
    for (int i = 0; i < 3; ++i) {
        hanging.push_back(std::make_unique<net::Transfer>(net::get(QUrl(server.url(QStringLiteral("/hang"))))));
        hanging.back()->start();
    }
    ASSERT_TRUE(server.waitForRequests("/hang", 3));
    std::vector<QString> told;
    for (int i = 0; i < 3; ++i)
        QObject::connect(hanging[size_t(i)].get(), &net::Transfer::finished, [&, i] {
            told.push_back(QStringLiteral("hanging %1").arg(i));
            if (i == 1) hanging[2].reset();  // ended in the same round as this one
        });
    QObject::connect(quick.get(), &net::Transfer::finished, [&] {
        told.push_back(QStringLiteral("quick"));
        for (auto& t : hanging) t->cancel(QStringLiteral("from quick"));
        hanging[0].reset();  // ended in this turn, not told yet
    });
    quick->start();
    ASSERT_TRUE(test::waitFor([&] { return told.size() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(told, (std::vector<QString>{QStringLiteral("quick"), QStringLiteral("hanging 1")}));
    ASSERT_TRUE(hanging[1]);
    EXPECT_EQ(hanging[1]->response().outcome, net::Outcome::Cancelled);
    EXPECT_EQ(hanging[1]->response().error, "from quick");
    EXPECT_TRUE(test::waitFor([] { return net::testing::transfersInFlight() == 0; }));
}

// A chain of transfers each started from the one before's finished() and ended at
// once (an address that is not http) outlasts the rounds one turn of the loop tells
// of; each link also starts one more and deletes it before it is told. Every link is
// told of once and in order, those deleted never, wherever the turn stops.
TEST(NetEngine, ALongChainOfTransfersEndedFromFinishedIsToldOfOnceEachInOrder)
{
    HttpServer server;
    server.setResponse("/first", ScriptedResponse::text(200, "first"));
    constexpr int kLinks = 200;
    std::vector<std::unique_ptr<net::Transfer>> links;
    std::vector<int> told;
    int deletedTold = 0;
    std::function<void(int)> startLink = [&](int i) {
        const QString url = i == 0 ? server.url(QStringLiteral("/first")) : QStringLiteral("ftp://127.0.0.1/%1").arg(i);
        links.push_back(std::make_unique<net::Transfer>(net::get(QUrl(url))));
        QObject::connect(links.back().get(), &net::Transfer::finished, [&, i] {
            told.push_back(i);
            auto deleted = std::make_unique<net::Transfer>(net::get(QUrl(QStringLiteral("ftp://127.0.0.1/gone"))));
            QObject::connect(deleted.get(), &net::Transfer::finished, [&] { ++deletedTold; });
            deleted->start();
            deleted.reset();
            if (i + 1 < kLinks) startLink(i + 1);
        });
        links.back()->start();
    };
    startLink(0);
    ASSERT_TRUE(test::waitFor([&] { return told.size() == size_t(kLinks); }));
    QCoreApplication::processEvents();
    std::vector<int> inOrder(kLinks);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    EXPECT_EQ(told, inOrder);
    EXPECT_EQ(deletedTold, 0);
    EXPECT_EQ(links.back()->response().outcome, net::Outcome::Failed);
    EXPECT_TRUE(test::waitFor([] { return net::testing::transfersInFlight() == 0; }));
}

TEST(NetEngine, ATransferDroppedWhileQueuedNeverReachesTheServerAndFreesItsPlace)
{
    HttpServer server;
    server.setResponse("/hang", ScriptedResponse::hanging());
    server.setResponse("/dropped", ScriptedResponse::text(200, "no"));
    server.setResponse("/ok", ScriptedResponse::text(200, "ok"));
    std::vector<std::unique_ptr<net::Transfer>> hanging;
    for (int i = 0; i < 6; ++i) {
        hanging.push_back(std::make_unique<net::Transfer>(net::get(QUrl(server.url(QStringLiteral("/hang"))))));
        hanging.back()->start();
    }
    auto dropped = std::make_unique<net::Transfer>(net::get(QUrl(server.url(QStringLiteral("/dropped")))));
    dropped->start();
    net::Transfer last(net::get(QUrl(server.url(QStringLiteral("/ok")))));
    last.start();
    ASSERT_TRUE(server.waitForRequests("/hang", 6));
    EXPECT_EQ(net::testing::transfersInFlight(), 8);
    dropped.reset();
    EXPECT_EQ(net::testing::transfersInFlight(), 7);
    hanging.front().reset();  // dropped on the wire: its connection closes, the queue moves
    ASSERT_TRUE(test::waitFor([&] { return last.isFinished(); }));
    EXPECT_TRUE(last.response().ok()) << last.response().error.toStdString();
    EXPECT_EQ(server.requestCount("/dropped"), 0);
    hanging.clear();
    EXPECT_TRUE(test::waitFor([] { return net::testing::transfersInFlight() == 0; }));
}

// Every send-once transfer opens a socket and closes it after: the system hands the
// same numbers out again, and each new socket must get watchers of its own.
TEST(NetEngine, SocketsClosedAndTheirNumbersReusedKeepWorking)
{
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg) warnings << text;
    });
    HttpServer server;
    server.setResponse("/n", ScriptedResponse::text(200, "n"));
    for (int i = 0; i < 40; ++i) {
        net::Request r = net::get(QUrl(server.url(QStringLiteral("/n"))));
        r.sendOnce = true;
        const net::Response out = test::runTask(net::fetch(r));
        ASSERT_TRUE(out.ok()) << i << ": " << out.error.toStdString();
        ASSERT_EQ(out.body, "n");
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(server.connectionCount(), 40);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// The engine keeps finished handles for later transfers: each one goes out as its own
// request says, whatever the one before it on that handle was (a POST and its body, a
// large upload watched for progress, a send-once on a connection of its own, headers).
TEST(NetEngine, AReusedHandleCarriesNothingOfTheTransferBefore)
{
    HttpServer server;
    ScriptedResponse kept = ScriptedResponse::text(200, "ok");
    kept.keepOpen = true;
    server.setDefaultResponse(kept);
    struct Step {
        const char* name;
        net::Request request;
        bool freshConnection;  // a connection of its own, closed after
        bool marked = false;   // carries X-Only-Here
    };
    const QUrl base(server.url(QStringLiteral("/")));
    auto at = [&](const char* path) { return base.resolved(QUrl(QString::fromLatin1(path))); };
    net::Request once = net::post(at("/once"), "{\"once\":1}", "application/json");
    once.sendOnce = true;
    net::Request withHeader = net::get(at("/header"));
    withHeader.headers.append(net::Header{"X-Only-Here", "1"});
    const Step steps[] = {
        {"first GET", net::get(at("/a")), true},
        {"POST with a body", net::post(at("/post"), "{\"k\":1}", "application/json"), false},
        {"GET after the POST", net::get(at("/after-post")), false},
        {"large upload", net::post(at("/upload"), QByteArray(200 * 1024, 'u'), "application/octet-stream"), false},
        {"GET after the upload", net::get(at("/after-upload")), false},
        {"send-once POST", once, true},
        {"GET after the send-once", net::get(at("/after-once")), false},
        {"GET with a header", withHeader, false, true},
        {"GET without it", net::get(at("/plain")), false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int connectionsBefore = server.connectionCount();
        const net::Response out = test::runTask(net::fetch(step.request));
        ASSERT_TRUE(out.ok()) << out.error.toStdString();
        ASSERT_FALSE(server.requests().empty());
        const test::RecordedRequest& seen = server.requests().back();
        EXPECT_EQ(seen.target, step.request.url.path().toLatin1());
        EXPECT_EQ(seen.method, step.request.method);
        EXPECT_EQ(seen.body, step.request.method == "POST" ? step.request.body : QByteArray());
        EXPECT_EQ(seen.hasHeader("X-Only-Here"), step.marked);
        EXPECT_EQ(server.connectionCount() - connectionsBefore, step.freshConnection ? 1 : 0);
    }
}

// The server answers the first request of a connection and drops the connection
// when the next one comes on it. curl sends a request again on a fresh connection
// when a reused one dies before any answer: a send-once request must never be that.
TEST(NetEngine, SendOnceIsNeverSentAgainWhenAReusedConnectionDrops)
{
    HostileServer server;
    ASSERT_TRUE(server.setMode("keepalive-then-drop"));
    const auto send = [&](const char* path, bool once) {
        net::Request r = net::post(QUrl(server.url(QString::fromLatin1(path))), "{}", "application/json");
        r.sendOnce = once;
        return test::runTask(net::fetch(r));
    };
    ASSERT_TRUE(send("/first", false).ok());  // leaves its connection open for the next one
    const net::Response again = send("/again", false);
    EXPECT_TRUE(again.ok()) << again.error.toStdString();
    EXPECT_EQ(server.paths().count(QStringLiteral("/again")), 2) << "sent on the reused connection, then on a fresh one";

    ASSERT_TRUE(send("/keep", false).ok());
    const net::Response once = send("/once", true);
    EXPECT_TRUE(once.ok()) << "on a connection of its own: " << once.error.toStdString();
    EXPECT_EQ(server.paths().count(QStringLiteral("/once")), 1);

    // On a fresh connection that the server drops after reading it: failed, sent once.
    ASSERT_TRUE(server.setMode("drop"));
    const net::Response dropped = send("/dropped", true);
    EXPECT_EQ(dropped.outcome, net::Outcome::Failed);
    EXPECT_EQ(server.paths().count(QStringLiteral("/dropped")), 1);
}

// Whatever proxy the environment names, this machine's own addresses are reached
// directly (as Qt's network access did); other hosts would go through it.
TEST(NetEngine, LoopbackIsNeverSentThroughAProxy)
{
    HttpServer server;
    server.setResponse("/direct", ScriptedResponse::text(200, "direct"));
    QTcpServer dead;  // a proxy that is not there: a port nothing listens on
    ASSERT_TRUE(dead.listen(QHostAddress::LocalHost));
    const QByteArray port = QByteArray::number(dead.serverPort());
    const QByteArray proxy = "http://127.0.0.1:" + port;
    dead.close();
    const QByteArray names[] = {"http_proxy", "https_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    std::vector<std::pair<QByteArray, QByteArray>> saved;
    for (const QByteArray& name : names) saved.emplace_back(name, qgetenv(name.constData()));
    for (const char* name : {"http_proxy", "https_proxy", "ALL_PROXY"}) qputenv(name, proxy);
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    const net::Response direct = test::runTask(net::fetch(net::get(QUrl(server.url(QStringLiteral("/direct"))))));
    const net::Response other =
        test::runTask(net::fetch(net::get(QUrl(QStringLiteral("http://quma-proxy-check.invalid/")))));
    for (const auto& [name, value] : saved) {
        if (value.isNull()) qunsetenv(name.constData());
        else qputenv(name.constData(), value);
    }
    EXPECT_TRUE(direct.ok()) << direct.error.toStdString();
    EXPECT_EQ(direct.body, "direct");
    EXPECT_EQ(other.outcome, net::Outcome::Failed);
    EXPECT_TRUE(other.error.contains(QStringLiteral("127.0.0.1 port ") + QString::fromLatin1(port)))
        << "another host goes to the proxy: " << other.error.toStdString();
}

} // namespace
