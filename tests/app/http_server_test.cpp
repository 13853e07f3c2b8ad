// The scripted test server itself: other tests trust what it records and how it answers.
#include "support/http_server.h"

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <gtest/gtest.h>
#include <memory>

using quma::test::HttpServer;
using quma::test::ScriptedResponse;

namespace {

// Checks HttpServer from the client side, with Qt's own network stack making real requests over
// loopback. Each test scripts answers on its own server, sends requests through send() and
// compares the Outcome with the script and with what the server recorded. Paths are scripted
// before the first request goes out, since a path without a script answers 404. An Outcome whose
// finished is still false means that the wait ran out, so its other fields are only defaults.
struct Outcome {
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray header;
};

// Sends one request and waits for its end; the reply's named header is kept.
Outcome send(QNetworkAccessManager& nam, const QString& url, const QByteArray& method, const QByteArray& body,
             int timeoutMs = 5000, const QByteArray& headerName = "X-Test")
{
    QNetworkRequest req{QUrl(url)};
    // Qt aborts the transfer once this time passes without progress and then still emits finished,
    // so a server that never answers also ends in the handler below.
    req.setTransferTimeout(timeoutMs);
    req.setRawHeader("X-Custom", "one");
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
    // The handler holds its own reference, so the outcome stays valid if finished arrives after
    // the wait below has given up and send() has returned.
    auto out = std::make_shared<Outcome>();
    QObject::connect(reply, &QNetworkReply::finished, [reply, out, headerName] {
        out->finished = true;
        out->error = reply->error();
        // Without a status line the attribute is an invalid QVariant and toInt() gives 0, which is
        // how a dropped connection shows up in status.
        out->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out->body = reply->readAll();
        out->header = reply->rawHeader(headerName);
        reply->deleteLater();
    });
    // The wait outlasts the transfer timeout by 5 s, so Qt's own timeout ends the request first:
    // with 300 ms the wait may last 5300 ms.
    quma::test::waitFor([&] { return out->finished; }, timeoutMs + 5000);
    return *out;
}

} // namespace

TEST(HttpServer, ListensOnLoopbackWithAFreePort)
{
    HttpServer server;
    ASSERT_TRUE(server.isListening());
    EXPECT_NE(server.port(), 0);
    EXPECT_TRUE(server.baseUrl().startsWith("http://127.0.0.1:"));
}

TEST(HttpServer, AnswersTheScriptAndRecordsTheRequest)
{
    HttpServer server;
    auto r = ScriptedResponse::json(201, R"({"a":1})");
    r.headers.append(qMakePair(QByteArray("X-Test"), QByteArray("yes")));
    server.setResponse("/v1/x", r);
    QNetworkAccessManager nam;

    const Outcome out = send(nam, server.url("/v1/x?b=2&c=%E4%BD%A0"), "POST", R"({"k":"v"})");
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.status, 201);
    EXPECT_EQ(out.body, R"({"a":1})");
    EXPECT_EQ(out.header, "yes");

    ASSERT_EQ(server.requestCount(), 1);
    const auto& req = server.requests().front();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/v1/x");
    // The recorded query stays percent-encoded as it was sent, while queryValue() decodes it: the
    // bytes E4 BD A0 are the UTF-8 form of one character.
    EXPECT_EQ(req.query, "b=2&c=%E4%BD%A0");
    EXPECT_EQ(req.queryValue("c"), QString::fromUtf8("你"));
    EXPECT_EQ(req.body, R"({"k":"v"})");
    // The header went out as X-Custom, so this lookup also proves that names are matched without
    // regard to case.
    EXPECT_EQ(req.header("x-custom"), "one");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_FALSE(req.hasHeader("X-Absent"));
}

TEST(HttpServer, UnscriptedPathsGet404AndGetIsRecorded)
{
    HttpServer server;
    QNetworkAccessManager nam;
    const Outcome out = send(nam, server.url("/nothing"), "GET", {});
    EXPECT_EQ(out.status, 404);
    ASSERT_EQ(server.requestCount("/nothing"), 1);
    EXPECT_EQ(server.requests().front().method, "GET");
    EXPECT_TRUE(server.requests().front().body.isEmpty());
}

TEST(HttpServer, QueuedAnswersComeFirstThenTheFixedOne)
{
    HttpServer server;
    // The fixed answer is set before the queued ones, so the order seen below comes from the
    // queue's precedence and not from the order of the calls.
    server.setResponse("/p", ScriptedResponse::text(200, "fixed"));
    server.enqueueResponse("/p", ScriptedResponse::text(500, "first"));
    server.enqueueResponse("/p", ScriptedResponse::text(202, "second"));
    QNetworkAccessManager nam;
    // Four requests meet two queued answers: each queued one is used up once, and the fixed one
    // then repeats.
    const QList<QPair<int, QByteArray>> expected{{500, "first"}, {202, "second"}, {200, "fixed"}, {200, "fixed"}};
    for (const auto& [status, body] : expected) {
        const Outcome out = send(nam, server.url("/p"), "POST", "x");
        EXPECT_EQ(out.status, status);
        EXPECT_EQ(out.body, body);
    }
    EXPECT_EQ(server.requestCount("/p"), 4);
}

TEST(HttpServer, HandlerSeesTheRequest)
{
    HttpServer server;
    server.setHandler("/echo", [](const quma::test::RecordedRequest& req) { return ScriptedResponse::text(200, req.body); });
    QNetworkAccessManager nam;
    EXPECT_EQ(send(nam, server.url("/echo"), "POST", "hello").body, "hello");
}

TEST(HttpServer, DelayHoldsTheAnswerBack)
{
    HttpServer server;
    auto r = ScriptedResponse::text(200, "late");
    r.delayMs = 300;
    server.setResponse("/slow", r);
    QNetworkAccessManager nam;
    QElapsedTimer clock;
    clock.start();
    const Outcome out = send(nam, server.url("/slow"), "GET", {});
    // The limit sits 10 ms below the scripted 300 ms because Qt's coarse timers may fire slightly
    // early.
    EXPECT_GE(clock.elapsed(), 290);
    EXPECT_EQ(out.body, "late");
}

TEST(HttpServer, HangNeverAnswersSoTheClientTimesOut)
{
    HttpServer server;
    server.setResponse("/hang", ScriptedResponse::hanging());
    QNetworkAccessManager nam;
    const Outcome out = send(nam, server.url("/hang"), "POST", "x", 300);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.error, QNetworkReply::OperationCanceledError);
    // The request is recorded even though no answer ever goes out.
    EXPECT_EQ(server.requestCount("/hang"), 1);
}

TEST(HttpServer, ResetAndRawBytesReachTheClient)
{
    HttpServer server;
    server.setResponse("/reset", ScriptedResponse::resetting());
    server.setResponse("/raw", ScriptedResponse::rawBytes("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"));
    QNetworkAccessManager nam;
    // Redirects must stay unfollowed here; otherwise the client would go on to /elsewhere and
    // report that path's 404 instead of the raw 302.
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    const Outcome reset = send(nam, server.url("/reset"), "POST", "x");
    ASSERT_TRUE(reset.finished);
    EXPECT_NE(reset.error, QNetworkReply::NoError);
    // The connection ends before any status line, so no HTTP status exists beside the error.
    EXPECT_EQ(reset.status, 0);

    const Outcome raw = send(nam, server.url("/raw"), "GET", {}, 5000, "Location");
    EXPECT_EQ(raw.status, 302);
    EXPECT_EQ(raw.header, "/elsewhere");
    EXPECT_EQ(server.requestCount("/elsewhere"), 0);
}

TEST(HttpServer, WaitForRequestsCountsPerPath)
{
    HttpServer server;
    server.setResponse("/a", ScriptedResponse::text(200, "a"));
    QNetworkAccessManager nam;
    // The replies are not awaited or deleted here; they belong to nam, which frees them when it is
    // destroyed.
    for (int i = 0; i < 3; ++i) nam.get(QNetworkRequest(QUrl(server.url("/a"))));
    EXPECT_TRUE(server.waitForRequests("/a", 3));
    // Three requests have arrived by now, but none for /b, so the wait runs its full 100 ms and
    // fails.
    EXPECT_FALSE(server.waitForRequests("/b", 1, 100));
    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0);
}
