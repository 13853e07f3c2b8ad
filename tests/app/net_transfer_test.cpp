// The transfer engine against a scripted HTTP/1.1 server on loopback: what a
// caller gets back for each kind of answer, and the engine's own rules (no
// redirects, send-once connections, one queue per host, cancel).
#include "net/http_transfer.h"

#include "support/http_server.h"
#include "support/wait.h"

#include <QTcpServer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace quma;
using quma::test::HttpServer;
using quma::test::ScriptedResponse;

namespace {

// Runs the event loop until the fetch has ended, so a test can read the answer on its next line.
net::Response run(net::Request request)
{
    return test::runTask(net::fetch(std::move(request)));
}

TEST(NetTransfer, GetReturnsStatusHeadersAndBody)
{
    HttpServer server;
    ScriptedResponse answer = ScriptedResponse::text(200, "hello");
    answer.headers.append(qMakePair(QByteArray("X-Tag"), QByteArray("one")));
    server.setResponse("/a", answer);
    // The query is no part of the path the server answers by: the request is counted under "/a"
    // and "x=1" is recorded apart from it.
    const net::Response r = run(net::get(QUrl(server.url("/a?x=1"))));
    EXPECT_EQ(r.outcome, net::Outcome::Complete) << r.error.toStdString();
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(r.status(), 200);
    EXPECT_EQ(r.body, "hello");
    // The header was sent as "X-Tag", so finding it under this name shows that the lookup ignores
    // letter case.
    EXPECT_EQ(r.head.value("x-TAG"), "one");
    EXPECT_EQ(r.head.contentLength(), 5);
    ASSERT_EQ(server.requestCount("/a"), 1);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].query, "x=1");
}

TEST(NetTransfer, PostSendsBodyAndHeadersInOrder)
{
    HttpServer server;
    server.setResponse("/p", ScriptedResponse::json(200, "{}"));
    net::Request r = net::post(QUrl(server.url("/p")), "{\"a\":1}", "application/json");
    // An empty value needs care with curl, which takes "Name:" with nothing after it as an order
    // to leave the header out. The checks below want the header to arrive, with an empty value.
    r.headers.append({QByteArray("Authorization"), QByteArray()});
    r.headers.append({QByteArray("Uid"), QByteArray("7")});
    const net::Response out = run(r);
    ASSERT_TRUE(out.ok()) << out.error.toStdString();
    ASSERT_EQ(server.requestCount("/p"), 1);
    const auto& seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "{\"a\":1}");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_TRUE(seen.hasHeader("authorization"));
    EXPECT_EQ(seen.header("authorization"), "");
    EXPECT_EQ(seen.header("uid"), "7");
    // curl can add an Expect header to a POST by itself and then hold the body back for an interim
    // answer; none may be sent here.
    EXPECT_FALSE(seen.hasHeader("expect"));
}

TEST(NetTransfer, RedirectIsAnAnswerOfItsOwn)
{
    HttpServer server;
    ScriptedResponse moved = ScriptedResponse::text(302, "");
    moved.headers.append(qMakePair(QByteArray("Location"), server.url("/elsewhere").toUtf8()));
    server.setResponse("/r", moved);
    const net::Response r = run(net::get(QUrl(server.url("/r"))));
    // ok() speaks of a whole exchange and not of the status, so a 302 passes. Callers that care
    // about the status have to look at it themselves.
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.status(), 302);
    EXPECT_EQ(server.requestCount("/elsewhere"), 0);
}

TEST(NetTransfer, RefusedConnectionFailsWithTheSystemsReason)
{
    // Listening for a moment finds a port that is free; once the listener is closed, a connection
    // to that port is refused. The status stays 0 because no head ever arrived.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const net::Response r = run(net::get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    EXPECT_EQ(r.outcome, net::Outcome::Failed);
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(r.error.contains(QStringLiteral("Connection refused"))) << r.error.toStdString();
}

TEST(NetTransfer, NonHttpAddressFailsWithoutAnyConnection)
{
    // Two addresses have a scheme other than http or https, one has no host and one is empty. Each
    // must still end with a reason and not merely with a failed outcome.
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "http:///nohost", ""}) {
        const net::Response r = run(net::get(QUrl(QString::fromLatin1(url))));
        EXPECT_EQ(r.outcome, net::Outcome::Failed) << url;
        EXPECT_FALSE(r.error.isEmpty()) << url;
    }
}

TEST(NetTransfer, BodyOverTheCapIsRefusedAnnouncedOrNot)
{
    HttpServer server;
    server.setResponse("/big", ScriptedResponse::text(200, QByteArray(5000, 'x')));
    ScriptedResponse unannounced;
    unannounced.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(5000, 'y');
    server.setResponse("/raw", unannounced);
    // Both bodies are 5000 bytes against a cap of 4096. "/big" gives its length in the head, while
    // "/raw" names none and ends by closing, so its size shows only as the bytes come in. The
    // outcome and the reason must be the same for both.
    for (const char* path : {"/big", "/raw"}) {
        net::Limits limits;
        limits.maxBodyBytes = 4096;
        const net::Response r = run(net::get(QUrl(server.url(QString::fromLatin1(path))), limits));
        EXPECT_EQ(r.outcome, net::Outcome::TooLarge) << path;
        EXPECT_TRUE(r.error.contains(QStringLiteral("larger than 4096"))) << r.error.toStdString();
        EXPECT_LE(r.body.size(), 4096) << path;
    }
}

// The length a body is judged by before it is taken is the final head's own, whatever
// the letter case of its name, and an interim head's does not count.
TEST(NetTransfer, TheAnnouncedLengthIsTheFinalHeadsOwn)
{
    struct Case {
        const char* name;
        QByteArray raw;
        net::Outcome outcome;
        const char* body;
    };
    // In the first two rows the 999999 stands in a 100 head and must be forgotten once the 200
    // head begins, or a five-byte body would be refused. In the last two, 5000 is over the cap of
    // 4096 and must be noticed despite the letter case; the identity coding leaves a body as it
    // is, so the announced length still is its size.
    const Case cases[] = {
        {"an interim head announces more than the cap",
         "HTTP/1.1 100 Continue\r\nContent-Length: 999999\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         net::Outcome::Complete, "hello"},
        {"an interim head announces a length, the final one none",
         "HTTP/1.1 100 Continue\r\nContent-Length: 999999\r\n\r\nHTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello",
         net::Outcome::Complete, "hello"},
        {"the name in other letters", "HTTP/1.1 200 OK\r\ncontent-LENGTH: 5000\r\n\r\n" + QByteArray(5000, 'z'),
         net::Outcome::TooLarge, ""},
        {"the encoding named in other letters",
         "HTTP/1.1 200 OK\r\nContent-Encoding: IDENTITY\r\nContent-Length: 5000\r\n\r\n" + QByteArray(5000, 'z'),
         net::Outcome::TooLarge, ""},
    };
    HttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedResponse answer;
        answer.raw = c.raw;
        // The same path is set anew for each row, so one server does for them all.
        server.setResponse("/len", answer);
        net::Limits limits;
        limits.maxBodyBytes = 4096;
        const net::Response r = run(net::get(QUrl(server.url("/len")), limits));
        EXPECT_EQ(r.outcome, c.outcome) << r.error.toStdString();
        EXPECT_EQ(r.body, QByteArray(c.body));
        // No bytes counted shows that the head alone led to the refusal. Had the length been
        // overlooked, the transfer would still end as too large, but only after part of the body
        // had come in.
        if (c.outcome == net::Outcome::TooLarge) {
            EXPECT_TRUE(r.error.contains(QStringLiteral("5000 announced"))) << r.error.toStdString();
            EXPECT_EQ(r.bodyBytes, 0) << "refused before any of the body is taken";
        }
    }
}

TEST(NetTransfer, BodyExactlyAtTheCapIsTaken)
{
    HttpServer server;
    server.setResponse("/fit", ScriptedResponse::text(200, QByteArray(4096, 'x')));
    net::Limits limits;
    // The cap is inclusive: 4096 bytes pass a cap of 4096, and only a larger body is refused.
    limits.maxBodyBytes = 4096;
    const net::Response r = run(net::get(QUrl(server.url("/fit")), limits));
    EXPECT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.body.size(), 4096);
}

TEST(NetTransfer, HeadCheckAndReceiverRefuseAnAnswer)
{
    HttpServer server;
    server.setResponse("/x", ScriptedResponse::text(200, QByteArray(100, 'z')));
    {
        net::Transfer t(net::get(QUrl(server.url("/x"))));
        // An empty string lets the answer through; any other text refuses it and becomes the
        // error. The head stays readable after a refusal, so the status is still 200, but no body
        // is kept.
        t.setHeadCheck([](const net::Head& h) { return h.status == 200 ? QStringLiteral("not wanted") : QString(); });
        t.start();
        ASSERT_TRUE(test::waitFor([&] { return t.isFinished(); }));
        EXPECT_EQ(t.response().outcome, net::Outcome::Refused);
        EXPECT_EQ(t.response().error, "not wanted");
        EXPECT_EQ(t.response().status(), 200);
        EXPECT_TRUE(t.response().body.isEmpty());
    }
    {
        net::Transfer t(net::get(QUrl(server.url("/x"))));
        QByteArray taken;
        // With a receiver set, the body goes to it piece by piece and the response's own body
        // stays empty. The text it returns works as in the head check: a non-empty one ends the
        // transfer with that reason. The piece is a view, so what is to be kept is copied out of
        // it.
        t.setBodyReceiver([&](QByteArrayView piece) {
            taken += piece.toByteArray();
            return QStringLiteral("disk full");
        });
        t.start();
        ASSERT_TRUE(test::waitFor([&] { return t.isFinished(); }));
        EXPECT_EQ(t.response().outcome, net::Outcome::Refused);
        EXPECT_EQ(t.response().error, "disk full");
        EXPECT_FALSE(taken.isEmpty());
        EXPECT_TRUE(t.response().body.isEmpty());
    }
}

TEST(NetTransfer, FinishedComesOnceFromTheLoopEvenForAnImmediateFailure)
{
    net::Transfer t(net::get(QUrl(QStringLiteral("gopher://127.0.0.1/"))));
    int finished = 0;
    QObject::connect(&t, &net::Transfer::finished, [&] { ++finished; });
    t.start();
    // The scheme is refused without any network traffic, yet start() must return before the signal
    // comes. A caller may therefore connect to the signal after start() without missing it.
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(test::waitFor([&] { return finished == 1; }));
    // A cancel after the end must change nothing. Events are run once more so that a second
    // signal, if one had been queued, would be counted.
    t.cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
}

// The list is taken by value because a coroutine keeps its parameters in its own frame: it then
// stays valid across each wait. The output is only pointed to, so it must outlive the coroutine.
QCoro::Task<> fetchInTurn(QList<QUrl> urls, QList<net::Response>* out)
{
    for (const QUrl& url : urls) out->append(co_await net::fetch(net::get(url)));
}

// fetch() resumes its caller from the loop once its exchange ended, never inside the
// call, also when it fails at once; callers that go on from there one after another
// each get their own answer.
TEST(NetTransfer, FetchResumesItsCallerFromTheLoopOnly)
{
    HttpServer server;
    server.setResponse("/a", ScriptedResponse::text(200, "a"));
    server.setResponse("/b", ScriptedResponse::text(200, "b"));
    const QUrl a(server.url("/a")), b(server.url("/b")), gopher(QStringLiteral("gopher://127.0.0.1/"));
    // The long row puts failures that come at once between real fetches, and repeats one address
    // back to back. Its bodies must come out as "a", empty, "b", "b", empty, "a", so an answer
    // given to the wrong caller would show.
    const QList<QList<QUrl>> cases = {{a}, {gopher}, {a, gopher, b, b, gopher, a}};
    for (const QList<QUrl>& urls : cases) {
        QList<net::Response> out;
        // The coroutine starts running at this call and goes as far as its first wait, so the
        // first fetch is already under way when the output is checked for being empty.
        QCoro::Task<> caller = fetchInTurn(urls, &out);
        EXPECT_TRUE(out.isEmpty()) << "resumed inside the call";
        ASSERT_TRUE(test::waitFor([&] { return out.size() == urls.size(); }));
        for (qsizetype i = 0; i < urls.size(); ++i) {
            SCOPED_TRACE(urls[i].toString().toStdString());
            const bool http = urls[i] != gopher;
            EXPECT_EQ(out[i].ok(), http) << out[i].error.toStdString();
            // The server answers each path with its own letter, so "/a" without its slash is the
            // body expected, and a failed fetch must have none.
            EXPECT_EQ(out[i].body, http ? urls[i].path().mid(1).toUtf8() : QByteArray());
        }
    }
    EXPECT_TRUE(test::waitFor([] { return net::testing::transfersInFlight() == 0; }));
}

TEST(NetTransfer, CancelEndsAHangingTransferAndClosesItsConnection)
{
    HttpServer server;
    server.setResponse("/hang", ScriptedResponse::hanging());
    net::Transfer t(net::get(QUrl(server.url("/hang"))));
    t.start();
    // Waiting for the request to reach the server makes sure that the cancel meets a transfer
    // under way and not one still in the queue.
    ASSERT_TRUE(server.waitForRequests("/hang", 1));
    t.cancel(QStringLiteral("user gave up"));
    ASSERT_TRUE(test::waitFor([&] { return t.isFinished(); }));
    EXPECT_EQ(t.response().outcome, net::Outcome::Cancelled);
    EXPECT_EQ(t.response().error, "user gave up");
    // This is read without waiting: a transfer that says it is finished must already have left the
    // count.
    EXPECT_EQ(net::testing::transfersInFlight(), 0);
}

TEST(NetTransfer, AHostGetsSixConnectionsAndTheRestWaitUntimed)
{
    HttpServer server;
    server.setResponse("/hang", ScriptedResponse::hanging());
    server.setResponse("/ok", ScriptedResponse::text(200, "ok"));
    std::vector<std::unique_ptr<net::Transfer>> hanging;
    // Six hanging answers take up all the connections the host may have. The seventh goes to the
    // same server, so it can start only when one of them ends.
    for (int i = 0; i < 6; ++i) {
        hanging.push_back(std::make_unique<net::Transfer>(net::get(QUrl(server.url("/hang")))));
        hanging.back()->start();
    }
    net::Transfer queued(net::get(QUrl(server.url("/ok"))));
    bool turn = false;
    QObject::connect(&queued, &net::Transfer::turnTaken, [&] { turn = true; });
    queued.start();
    ASSERT_TRUE(server.waitForRequests("/hang", 6));
    // Events are run before the check, so that a turn given too early would have had its chance to
    // be signalled.
    QCoreApplication::processEvents();
    EXPECT_FALSE(turn);
    EXPECT_EQ(server.requestCount("/ok"), 0);
    hanging.front()->cancel();
    ASSERT_TRUE(test::waitFor([&] { return queued.isFinished(); }));
    EXPECT_TRUE(turn);
    EXPECT_TRUE(queued.response().ok()) << queued.response().error.toStdString();
}

TEST(NetTransfer, SendOnceNeverReusesAConnection)
{
    HttpServer server;  // answers "Connection: close" anyway; the count shows fresh connections
    server.setResponse("/once", ScriptedResponse::json(200, "{}"));
    for (int i = 0; i < 3; ++i) {
        net::Request r = net::post(QUrl(server.url("/once")), "{}", "application/json");
        r.sendOnce = true;
        EXPECT_TRUE(run(r).ok());
    }
    EXPECT_EQ(server.requestCount("/once"), 3);
    // Exactly three connections for three posts rules out both a reused connection and a second
    // attempt on a new one.
    EXPECT_EQ(server.connectionCount(), 3);
}

// A header whose name or value holds a line break (or a NUL, where curl ends a line)
// would end its line early and send the rest as lines, or a request, of its own: the
// transfer fails at once, before it connects, and the reason names the header only.
struct BrokenHeader {
    const char* name;
    net::Header header;
};

class NetTransferBrokenHeader : public ::testing::TestWithParam<BrokenHeader> {};

TEST_P(NetTransferBrokenHeader, FailsBeforeAnythingIsSent)
{
    HttpServer server;
    server.setResponse("/a", ScriptedResponse::text(200, "hello"));
    for (const char* method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        net::Request r = qstrcmp(method, "GET") == 0 ? net::get(QUrl(server.url("/a"))) : net::post(QUrl(server.url("/a")), "{}", "application/json");
        // A good header goes before the broken one, so a check that looked only at the first added
        // header would fail here.
        r.headers.append({QByteArray("Version"), QByteArray("1.0")});
        r.headers.append(GetParam().header);
        const net::Response out = run(r);
        EXPECT_EQ(out.outcome, net::Outcome::Failed);
        EXPECT_TRUE(out.error.contains(QStringLiteral("line break"))) << out.error.toStdString();
        // Every row has "secret" in its header's value, also those where the name is what is
        // broken, so this check holds for all of them.
        EXPECT_FALSE(out.error.contains(QStringLiteral("secret"))) << "a value is never shown: " << out.error.toStdString();
    }
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(server.requestCount(), 0);

    // The same transfer without the broken line goes through.
    EXPECT_TRUE(run(net::get(QUrl(server.url("/a")))).ok());
}

// The values with a NUL are built with an explicit length, since a plain literal would be cut at
// the NUL: "secret", the NUL and "tail" make 11 bytes, and "X-A", the NUL and "B" make 5. CR and
// LF also stand alone in rows of their own, so looking for the pair is not enough.
INSTANTIATE_TEST_SUITE_P(
    Lines, NetTransferBrokenHeader,
    ::testing::Values(BrokenHeader{"CrLfInValue", {"Authorization", "secret\r\nX-Injected: yes"}},
                      BrokenHeader{"TwoRequests", {"Authorization", "secret\r\n\r\nGET /b HTTP/1.1"}},
                      BrokenHeader{"LfAloneInValue", {"Authorization", "secret\nX-Injected: yes"}},
                      BrokenHeader{"CrAloneInValue", {"Authorization", "secret\rX-Injected: yes"}},
                      BrokenHeader{"NulInValue", {"Authorization", QByteArray("secret\0tail", 11)}},
                      BrokenHeader{"CrLfInName", {"X-A\r\nX-Injected", "secret"}},
                      BrokenHeader{"NulInName", {QByteArray("X-A\0B", 5), "secret"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
