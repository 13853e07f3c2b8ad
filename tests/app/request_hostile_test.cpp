// The request layer against a hostile service on loopback: replies nested too deep,
// too large, dripping or endless, and error texts of megabytes. Each must end as a
// failed request the screens already handle, with memory and log output bounded.
#include "request_test_env.h"
#include "support/endless_server.h"
#include "support/loop_stalls.h"

#include "http/request.h"
#include "platform/timer/timer.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <cstring>
#include <memory>
#include <optional>
#ifdef __linux__
#include <unistd.h>
#endif

using namespace quma;
using namespace quma::test;

namespace {

const QString kPath = QStringLiteral("/v1/quma/client/logout");
// Sent on a connection of its own.
const QString kSendOncePath = QStringLiteral("/v1/quma/client/applyresource");

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// The status line and headers of an endless reply, and the start of a sound one's
// body: no Content-Length, so only the end of the connection would end the reply.
const QByteArray kEndlessHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ret\":{\"code\":0},\"body\":{\"pad\":\"";

#ifdef __linux__
// What the process holds: its threads, and its TCP connections to the given ports.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
int connectionsTo(const QSet<quint16>& ports)
{
    QSet<QByteArray> own;  // the inodes of this process's sockets
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
        char target[64] = {};
        const QByteArray link = QByteArrayLiteral("/proc/self/fd/") + fd.toLatin1();
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:[", 8) == 0)
            own.insert(QByteArray(target + 8).chopped(1));
    }
    int n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly)) continue;
        f.readLine();  // the titles
        while (!f.atEnd()) {
            // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
            const QList<QByteArray> fields = f.readLine().simplified().split(' ');
            if (fields.size() < 10) continue;
            const quint16 remotePort = quint16(fields[2].mid(fields[2].indexOf(':') + 1).toUInt(nullptr, 16));
            if (ports.contains(remotePort) && own.contains(fields[9])) ++n;
        }
    }
    return n;
}
#endif

class RequestHostileTest : public ::testing::Test {
protected:
    void SetUp() override { RequestWorld::get().reset(); }
    RequestWorld& world() { return RequestWorld::get(); }
    HttpServer& server() { return world().server(); }
};

struct HostileCase {
    const char* name;
    ScriptedResponse response;
    const char* logged;  // what the log line says went wrong
};

TEST_F(RequestHostileTest, RepliesThatCannotBeTakenFailAsTheNetworkDoes)
{
    const QByteArray deep = nested(50000);  // 100 KB: once a stack overflow in the copy and the masking
    const QByteArray deepInBody = R"({"ret":{"code":0},"body":)" + nested(20000) + "}";
    const QByteArray deepText = "\"" + QByteArray(R"({\"ret\":{\"code\":0},\"body\":)") + nested(20000) + "}\"";
    const QByteArray big = R"({"ret":{"code":0},"body":{"pad":")" + QByteArray(5 * 1024 * 1024, 'x') + "\"}}";
    ScriptedResponse bigUnannounced = ScriptedResponse::rawBytes(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + big);
    const std::vector<HostileCase> cases{
        {"nested 50,000 levels", ScriptedResponse::json(200, deep), "nested deeper than 256 levels"},
        {"a deep body under a sound ret", ScriptedResponse::json(200, deepInBody), "nested deeper than 256 levels"},
        {"a deep reply sent as text", ScriptedResponse::json(200, deepText), "the reply is not a JSON object"},
        {"5 MB announced", ScriptedResponse::json(200, big), "larger than 4194304 bytes"},
        {"5 MB without a length", bigUnannounced, "larger than 4194304 bytes"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        world().reset();
        world().script(kPath, c.response);
        Json params{{"case", c.name}};
        EXPECT_EQ(runRequest(kPath, params), request::networkReply());
        EXPECT_EQ(world().errorToasts(), QStringList{QStringLiteral("网络异常")});
        EXPECT_TRUE(world().logFileText().contains(QLatin1String(c.logged))) << c.logged;
    }
    // Within the bounds nothing changes: 256 levels and a reply just under the cap are taken.
    world().reset();
    const QByteArray atDepth = R"({"ret":{"code":0},"body":{"d":)" + nested(254) + "}}";
    world().script(kPath, ScriptedResponse::json(200, atDepth));
    Json params = Json::object();
    EXPECT_EQ(runRequest(kPath, params), Json::parse(atDepth.toStdString()));
    const QByteArray nearCap = R"({"ret":{"code":0},"body":{"pad":")" + QByteArray(4 * 1024 * 1024 - 64, 'y') + "\"}}";
    world().script(kPath, ScriptedResponse::json(200, nearCap));
    EXPECT_EQ(runRequest(kPath, params)["body"]["pad"].get_ref<const std::string&>().size(), size_t(4 * 1024 * 1024 - 64));
    EXPECT_TRUE(world().errorToasts().isEmpty());
}

// An exchange this layer ends: at the size cap while the server floods, or at the
// receive time-out, after which the server floods. However fast the server writes,
// the client reads the cap and at most one more read of the transport (libcurl hands
// over at most 16 KiB at a time), the connection is closed within a second, and the
// event loop never stalls. What the server gets to write is that and what the
// kernel's socket buffers of both ends take in.
enum class Ending { AtTheCap, AtTheTimeOut };
constexpr int kReceiveMs = 5000;
constexpr qint64 kOneRead = 16 * 1024;
constexpr qint64 kReadBound = request::MAX_REPLY_BYTES + kOneRead;
constexpr qint64 kStallBoundMs = 500;

qint64 writtenBound()
{
    return kReadBound + socketBuffersMax();
}

// What the client had read when it refused the reply, as its log line says.
qint64 readAtTheCap(const QString& log)
{
    static const QRegularExpression line(QStringLiteral("larger than \\d+ bytes \\((\\d+) received\\)"));
    const QRegularExpressionMatch m = line.match(log);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

struct EndedExchange {
    std::shared_ptr<std::optional<Json>> answer = std::make_shared<std::optional<Json>>();
    bool closed = false;      // within a second of the answer
    qint64 written = 0;       // what the server got to write, in all
    qint64 worstStallMs = 0;  // the event loop's longest pause meanwhile
    QString server;           // the server's side, for a failure message
    quint16 port = 0;         // the server's
};

EndedExchange endExchange(Ending how, bool sendOnce, VirtualTime& clock)
{
    EndedExchange e;
    LoopStalls stalls;
    FloodOnItsOwnThread server(64 * 1024, kEndlessHead);
    e.port = server.port();
    auto task = ask(server.url(sendOnce ? kSendOncePath : kPath), e.answer);
    if (!waitFor([&] { return server.started(); })) return e;
    // The connect and the receive time-out are one length: whether or not the client
    // has seen its request written yet, one step of the clock ends the exchange.
    if (how == Ending::AtTheCap) server.flood();
    else clock.advance(kReceiveMs);
    if (!waitFor([&] { return e.answer->has_value(); })) return e;
    if (how == Ending::AtTheTimeOut) server.flood();
    e.closed = waitFor([&] { return server.dropped(); }, 1000);
    e.written = server.written();
    e.worstStallMs = stalls.worstMs();
    e.server = server.describe();
    return e;
}

struct EndingCase {
    const char* name;
    Ending how;
    bool sendOnce;
    const char* logged;
};

TEST_F(RequestHostileTest, AnEndedExchangeClosesItsConnectionAtOnce)
{
    const std::vector<EndingCase> cases{
        {"endless reply, a kept connection", Ending::AtTheCap, false, "larger than 4194304 bytes"},
        {"endless reply, a connection of its own", Ending::AtTheCap, true, "larger than 4194304 bytes"},
        {"flood after the time-out, a kept connection", Ending::AtTheTimeOut, false, "time-out after 5000 ms"},
        {"flood after the time-out, a connection of its own", Ending::AtTheTimeOut, true, "time-out after 5000 ms"},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        world().reset();
        VirtualTime clock;
        request::setTimeoutsForTest(kReceiveMs, kReceiveMs, /*totalMs=*/1000000);
        const EndedExchange e = endExchange(c.how, c.sendOnce, clock);
        ASSERT_TRUE(e.answer->has_value());
        EXPECT_EQ(**e.answer, request::networkReply());
        EXPECT_TRUE(world().logFileText().contains(QLatin1String(c.logged))) << c.logged;
        EXPECT_TRUE(e.closed) << "the connection is let go: " << e.server.toStdString();
        EXPECT_LE(e.written, writtenBound());
        if (c.how == Ending::AtTheCap) {
            const qint64 read = readAtTheCap(world().logFileText());
            EXPECT_GT(read, request::MAX_REPLY_BYTES);
            EXPECT_LE(read, kReadBound);
        }
        EXPECT_LE(e.worstStallMs, kStallBoundMs);
    }
}

#ifdef __linux__
TEST_F(RequestHostileTest, EndedExchangesLeaveNoThreadOrSocketBehind)
{
    VirtualTime clock;
    request::setTimeoutsForTest(kReceiveMs, kReceiveMs, /*totalMs=*/1000000);
    QSet<quint16> ports;
    // One exchange of each kind first, so that whatever threads they start are counted.
    ports.insert(endExchange(Ending::AtTheCap, false, clock).port);
    ports.insert(endExchange(Ending::AtTheCap, true, clock).port);
    const int threads = threadCount();
    for (int i = 0; i < 20; ++i) {
        const EndedExchange e = endExchange(i % 2 ? Ending::AtTheTimeOut : Ending::AtTheCap, i % 4 >= 2, clock);
        ASSERT_TRUE(e.answer->has_value()) << "exchange " << i;
        ports.insert(e.port);
    }
    EXPECT_TRUE(waitFor([&] { return threadCount() <= threads && connectionsTo(ports) == 0; }))
        << threadCount() << " threads (" << threads << " before), " << connectionsTo(ports)
        << " connections to the servers of the ended exchanges";
}
#endif

TEST_F(RequestHostileTest, DrippingReplyEndsAtTheOverallDeadline)
{
    // One byte every 3 s: never silent long enough for the receive time-out. With the
    // other time-outs out of reach, only the overall deadline can end it.
    VirtualTime clock;
    request::setTimeoutsForTest(/*connectMs=*/1000000, /*receiveMs=*/1000000, /*totalMs=*/30000);
    EndlessServer drip(1, kEndlessHead);
    auto answer = std::make_shared<std::optional<Json>>();
    auto task = ask(drip.url(kPath), answer);
    ASSERT_TRUE(waitFor([&] { return drip.started(); }));
    for (int t = 3000; t < 30000; t += 3000) {
        clock.advance(3000);
        drip.more();
        ASSERT_FALSE(answer->has_value()) << "ended early at " << t << " ms";
    }
    clock.advance(2999);
    waitFor([&] { return answer->has_value(); }, 100);
    ASSERT_FALSE(answer->has_value());
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, request::networkReply());
    EXPECT_EQ(world().errorToasts(), QStringList{QStringLiteral("网络异常")});
    EXPECT_TRUE(world().logFileText().contains(QLatin1String("no complete reply within 30000 ms")));
    EXPECT_TRUE(waitFor([&] { return drip.dropped(); })) << "the connection is let go";
}

TEST_F(RequestHostileTest, HugeErrorMessageIsCutInTheToastAndTheLog)
{
    const QString msg = QString(3 * 1024 * 1024 / 3, QChar(u'错'));  // 3 MB of UTF-8
    const QByteArray reply = QStringLiteral(R"({"ret":{"code":7,"msg":"%1"}})").arg(msg).toUtf8();
    world().script(kPath, ScriptedResponse::json(200, reply));
    const qint64 logBefore = QFileInfo(LocalLogger::filePath()).size();
    Json params = Json::object();
    EXPECT_EQ(runRequest(kPath, params), request::emptyReply());

    ASSERT_EQ(world().errorToasts().size(), 1);
    const QString toast = world().errorToasts().front();
    EXPECT_LE(toast.size(), 60);
    EXPECT_TRUE(toast.startsWith(QString(20, QChar(u'错'))));
    const qint64 logged = QFileInfo(LocalLogger::filePath()).size() - logBefore;
    EXPECT_LT(logged, 256 * 1024) << "the log takes a bounded part of the reply";
    EXPECT_TRUE(world().logFileText().contains(QLatin1String("characters left out]")));
}

} // namespace
