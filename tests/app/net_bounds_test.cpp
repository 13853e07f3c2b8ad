// What the transfer engine reads of a faulty or hostile server, over http and over
// https (a certificate made for this run, trusted through the engine's test seam
// with verification on): every endless head and every compressed bomb let go at
// once with memory and CPU bounded, each encoding decoded, answers cut short never
// Complete, stalls and trickles ended by the engine's timers in virtual time while
// the bytes really flow, and a flood against a held UI thread bounded by the cap
// and the socket buffers.
#include "net/http_transfer.h"

#include "platform/timer/timer.h"
#include "support/process_memory.h"
#include "support/endless_server.h"
#include "support/hostile_server.h"
#include "support/tls_h2_server.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace quma;
using quma::test::HostileServer;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

qint64 cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}



// The body of the server's "encoded" answers.
QByteArray sample()
{
    QByteArray s;
    for (int i = 0; i < 20000; ++i) s += "line " + QByteArray::number(i) + " of the sample\n";
    return s;
}

// One certificate for the run, trusted by the engine alone while a test of https runs.
const test::TestCertificate& certificate()
{
    static const test::TestCertificate c = test::makeTestCertificate();
    return c;
}

class Bounds : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        if (https()) {
            net::testing::trustOnly(certificate().cert);
            server_ = std::make_unique<HostileServer>(folder_.path(), certificate());
        } else {
            server_ = std::make_unique<HostileServer>();
        }
        ASSERT_TRUE(server_->running());
    }
    void TearDown() override
    {
        net::testing::trustOnly({});
        EXPECT_TRUE(test::waitFor([] { return net::testing::transfersInFlight() == 0; }));
    }
    bool https() const { return QByteArrayView(GetParam()) == "https"; }
    QUrl url(const char* path) const { return QUrl(server_->url(QString::fromLatin1(path))); }
    // Whether the server has seen every connection it took end.
    bool allClosed() const { return server_->closed() >= server_->requests() && server_->requests() > 0; }

    QTemporaryDir folder_;
    std::unique_ptr<HostileServer> server_;
};

struct Spent {
    net::Response response;
    qint64 wallMs = 0;
    qint64 cpuMs = 0;
    qint64 peakGrowthKb = 0;
};

Spent measured(net::Request request)
{
    test::resetPeak();
    const qint64 residentKb = test::statusKb("VmRSS:");
    const qint64 cpuBefore = cpuMs();
    QElapsedTimer wall;
    wall.start();
    Spent s;
    s.response = test::runTask(net::fetch(std::move(request)));
    s.wallMs = wall.elapsed();
    s.cpuMs = cpuMs() - cpuBefore;
    s.peakGrowthKb = test::statusKb("VmHWM:") - residentKb;
    return s;
}

// What "a fraction of a second" and "bounded" mean here: bare curl takes 0.01-0.08 s
// and about 10 MB for each of these.
constexpr qint64 kLetGoMs = 1000;
constexpr qint64 kCpuMs = 500;
constexpr qint64 kPeakGrowthKb = 48 * 1024;

struct HeadCase {
    const char* mode;
    net::Outcome outcome;
};

TEST_P(Bounds, EveryEndlessHeadIsLetGoAtOnce)
{
    const HeadCase cases[] = {
        {"status-endless", net::Outcome::TooLarge},   // curl's bound on one line
        {"header-endless", net::Outcome::TooLarge},   // the same
        {"headers-endless", net::Outcome::TooLarge},  // ours on the whole head
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(server_->setMode(c.mode));
        const Spent s = measured(net::get(url("/head")));
        EXPECT_EQ(s.response.outcome, c.outcome) << s.response.error.toStdString();
        EXPECT_FALSE(s.response.error.isEmpty());
        EXPECT_LT(s.wallMs, kLetGoMs);
        EXPECT_LT(s.cpuMs, kCpuMs);
        EXPECT_LT(s.peakGrowthKb, kPeakGrowthKb);
        EXPECT_TRUE(test::waitFor([&] { return allClosed(); })) << "the connection is let go";
        std::printf("[ figures  ] %s %s: %lld ms, %lld ms CPU, peak +%lld KiB\n", GetParam(), c.mode,
                    qint64(s.wallMs), qint64(s.cpuMs), qint64(s.peakGrowthKb));
    }
}

TEST_P(Bounds, EachEncodingsBombIsCutAtTheCapInDecodedBytes)
{
    for (const char* encoding : {"gzip", "deflate", "br", "zstd"}) {
        SCOPED_TRACE(encoding);
        ASSERT_TRUE(server_->setMode(QByteArray("bomb ") + encoding));
        net::Limits limits;
        limits.maxBodyBytes = 4 * kMiB;
        const Spent s = measured(net::get(url("/bomb"), limits));
        EXPECT_EQ(s.response.outcome, net::Outcome::TooLarge) << s.response.error.toStdString();
        EXPECT_EQ(s.response.status(), 200);
        EXPECT_EQ(s.response.body.size(), limits.maxBodyBytes);
        EXPECT_EQ(s.response.body.count('\0'), limits.maxBodyBytes) << "the body is decoded";
        EXPECT_LT(s.wallMs, kLetGoMs);
        EXPECT_LT(s.cpuMs, kCpuMs);
        EXPECT_LT(s.peakGrowthKb, kPeakGrowthKb);
        // The server wrote only a few KiB of its bomb: the cap was reached decoded.
        EXPECT_LT(server_->written(), limits.maxBodyBytes / 8);
        EXPECT_TRUE(test::waitFor([&] { return allClosed(); }));
        std::printf("[ figures  ] %s bomb %s: %lld ms, %lld ms CPU, peak +%lld KiB\n", GetParam(), encoding,
                    qint64(s.wallMs), qint64(s.cpuMs), qint64(s.peakGrowthKb));
    }
}

TEST_P(Bounds, EachEncodingIsOfferedAndDecoded)
{
    const QByteArray expected = sample();
    for (const char* encoding : {"gzip", "deflate", "br", "zstd"}) {
        SCOPED_TRACE(encoding);
        ASSERT_TRUE(server_->setMode(QByteArray("encoded ") + encoding));
        const net::Response r = test::runTask(net::fetch(net::get(url("/encoded"))));
        ASSERT_EQ(r.outcome, net::Outcome::Complete) << r.error.toStdString();
        EXPECT_EQ(r.head.value("content-encoding"), encoding);
        EXPECT_EQ(r.body.size(), expected.size());
        EXPECT_TRUE(r.body == expected);
        EXPECT_GT(r.head.contentLength(), 0);
        EXPECT_LT(r.head.contentLength(), expected.size() / 4) << "it came compressed";
    }
}

TEST_P(Bounds, AnAnswerEndedEarlyIsNotComplete)
{
    struct EarlyEnd {
        const char* mode;
        net::Outcome overHttp;
        net::Outcome overHttps;
    };
    const EarlyEnd cases[] = {
        {"short-length", net::Outcome::Failed, net::Outcome::Failed},  // Content-Length not reached
        {"chunked-cut", net::Outcome::Failed, net::Outcome::Failed},   // no last chunk
        // Without a length only the close ends the body: over TLS it must be close_notify.
        {"close-delimited", net::Outcome::Complete, net::Outcome::Complete},
        {"close-no-notify", net::Outcome::Complete, net::Outcome::Failed},
    };
    for (const EarlyEnd& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(server_->setMode(c.mode));
        const net::Response r = test::runTask(net::fetch(net::get(url("/early"))));
        EXPECT_EQ(r.status(), 200);
        EXPECT_EQ(r.outcome, https() ? c.overHttps : c.overHttp) << r.error.toStdString();
        EXPECT_EQ(r.error.isEmpty(), r.ok());
    }
}

// Virtual time for the engine's limits; the server's bytes really go over the wire
// between the steps, and each step waits until the client has read them.
class Timed : public Bounds {
protected:
    struct Watched {
        std::unique_ptr<net::Transfer> transfer;
        bool head = false;
        qint64 received = 0;
    };
    std::unique_ptr<Watched> start(const char* mode, net::Limits limits)
    {
        EXPECT_TRUE(server_->setMode(mode));
        auto w = std::make_unique<Watched>();
        w->transfer = std::make_unique<net::Transfer>(net::get(url("/timed"), limits));
        QObject::connect(w->transfer.get(), &net::Transfer::progress, [p = w.get()](qint64 got, qint64) { p->received = got; });
        w->transfer->setHeadCheck([p = w.get()](const net::Head&) {
            p->head = true;
            return QString();
        });
        w->transfer->start();
        // The clock moves only once the head is in: the rate's windows count from it.
        EXPECT_TRUE(test::waitFor([p = w.get()] { return p->head; }));
        return w;
    }
    // One byte from the server, read by the client.
    bool drip(Watched& w)
    {
        const qint64 before = w.received;
        return server_->drip() && test::waitFor([&] { return w.received > before || w.transfer->isFinished(); });
    }
    // Runs the loop a while for a transfer that must not end.
    static bool stillRunning(Watched& w)
    {
        test::waitFor([&] { return w.transfer->isFinished(); }, 50);
        return !w.transfer->isFinished();
    }
    static bool ends(Watched& w) { return test::waitFor([&] { return w.transfer->isFinished(); }); }
    VirtualTime clock_;
};

TEST_P(Timed, AStalledServerIsEndedByTheSilenceBound)
{
    net::Limits limits;
    limits.stallMs = 10000;
    auto w = start("stall", limits);
    ASSERT_TRUE(test::waitFor([&] { return w->received == 10; })) << "the first bytes arrive";
    clock_.advance(9999);
    EXPECT_TRUE(stillRunning(*w));
    clock_.advance(1);
    ASSERT_TRUE(ends(*w));
    const net::Response& r = w->transfer->response();
    EXPECT_EQ(r.outcome, net::Outcome::TimedOut);
    EXPECT_EQ(r.timeout, net::Timeout::Silence);
    EXPECT_EQ(r.status(), 200) << "the status that came first is kept";
    EXPECT_EQ(r.bodyBytes, 10);
}

TEST_P(Timed, ATricklingServerIsEndedByTheOverallDeadline)
{
    net::Limits limits;
    limits.stallMs = 10000;
    limits.totalMs = 30000;
    auto w = start("dripping", limits);
    // A byte every 5 s keeps the silence bound (10 s) from ever firing.
    for (int t = 5000; t < 30000; t += 5000) {
        clock_.advance(5000);
        ASSERT_TRUE(drip(*w)) << "at " << t << " ms";
        ASSERT_TRUE(stillRunning(*w)) << "ended early at " << t << " ms: " << w->transfer->response().error.toStdString();
    }
    EXPECT_EQ(w->received, 5);
    clock_.advance(4999);
    EXPECT_TRUE(stillRunning(*w)) << "ended before the deadline";
    clock_.advance(1);
    ASSERT_TRUE(ends(*w));
    EXPECT_EQ(w->transfer->response().outcome, net::Outcome::TimedOut);
    EXPECT_EQ(w->transfer->response().timeout, net::Timeout::Deadline);
}

TEST_P(Timed, ATricklingServerIsEndedByTheMinimumRate)
{
    net::Limits limits;
    limits.stallMs = 10000;
    limits.totalMs = 600000;
    limits.minBytes = 5;
    limits.rateWindowMs = 10000;
    auto w = start("dripping", limits);
    // A byte a second for 10 s: 10 bytes in the first window, enough.
    for (int t = 1000; t <= 10000; t += 1000) {
        clock_.advance(1000);
        ASSERT_TRUE(drip(*w)) << "at " << t << " ms";
    }
    EXPECT_TRUE(stillRunning(*w)) << w->transfer->response().error.toStdString();
    // Then a byte every 3 s: 3 in the second window.
    for (int t = 13000; t < 20000; t += 3000) {
        clock_.advance(3000);
        ASSERT_TRUE(drip(*w)) << "at " << t << " ms";
        ASSERT_TRUE(stillRunning(*w)) << "ended early at " << t << " ms";
    }
    clock_.advance(20000 - clock_.now());
    ASSERT_TRUE(ends(*w));
    EXPECT_EQ(w->transfer->response().outcome, net::Outcome::TimedOut);
    EXPECT_EQ(w->transfer->response().timeout, net::Timeout::Rate);
    EXPECT_EQ(w->transfer->response().bodyBytes, 13);
}

// The UI thread is held for a second while an endless body floods in: the server
// gets to write the cap, what curl reads in a turn, and what the sockets' buffers hold.
TEST_P(Bounds, AFloodAgainstAHeldUiThreadIsBoundedByTheCapAndTheSocketBuffers)
{
    ASSERT_TRUE(server_->setMode("flood"));
    net::Limits limits;
    limits.maxBodyBytes = 4 * kMiB;
    net::Transfer t(net::get(url("/flood"), limits));
    t.start();
    ASSERT_TRUE(test::waitFor([&] { return server_->requests() == 1; }));
    QThread::msleep(1000);  // the UI thread is busy elsewhere
    ASSERT_TRUE(test::waitFor([&] { return t.isFinished(); }));
    EXPECT_EQ(t.response().outcome, net::Outcome::TooLarge);
    EXPECT_EQ(t.response().body.size(), limits.maxBodyBytes);
    ASSERT_TRUE(test::waitFor([&] { return allClosed(); }));
    const qint64 written = server_->written();
    const qint64 buffers = test::socketBuffersMax();
    std::printf("[ figures  ] %s flood: the server wrote %lld KiB for a cap of %lld KiB (socket buffers at most %lld KiB)\n",
                GetParam(), written / 1024, limits.maxBodyBytes / 1024, buffers / 1024);
    EXPECT_GE(written, limits.maxBodyBytes);
    // curl reads at most its buffer (16 KiB) a hundred times in one turn.
    EXPECT_LE(written, limits.maxBodyBytes + buffers + 100 * 16 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Schemes, Bounds, ::testing::Values("http", "https"));
INSTANTIATE_TEST_SUITE_P(Schemes, Timed, ::testing::Values("http", "https"));

// The real HTTP/2 server on loopback offers h2 by ALPN: the engine speaks HTTP/1.1
// to it, and an endless body with the UI thread held is bounded over it as well.
TEST(BoundsOverTls, TheEngineNegotiatesHttp11WithAServerThatOffersHttp2)
{
    QTemporaryDir folder;
    test::TlsH2Server server(folder.path(), certificate());
    ASSERT_TRUE(server.running());
    net::testing::trustOnly(certificate().cert);
    const int mark = server.mark();
    ASSERT_TRUE(server.setMode("bytes 1000"));
    const net::Response small = test::runTask(net::fetch(net::get(QUrl(server.url(QStringLiteral("/small"))))));
    EXPECT_TRUE(small.ok()) << small.error.toStdString();
    EXPECT_EQ(small.body, QByteArray(1000, 'z'));

    ASSERT_TRUE(server.setMode("endless"));
    net::Limits limits;
    limits.maxBodyBytes = 4 * kMiB;
    net::Transfer t(net::get(QUrl(server.url(QStringLiteral("/endless"))), limits));
    t.start();
    ASSERT_TRUE(test::waitFor([&] { return server.startedSince(mark, QStringLiteral("/endless")).has_value(); }));
    QThread::msleep(1000);
    ASSERT_TRUE(test::waitFor([&] { return t.isFinished(); }));
    EXPECT_EQ(t.response().outcome, net::Outcome::TooLarge);
    const int id = server.startedSince(mark, QStringLiteral("/endless"))->id;
    ASSERT_TRUE(test::waitFor([&] { return server.find(id) && server.find(id)->sent >= 0; }));
    const qint64 sent = server.find(id)->sent;
    std::printf("[ figures  ] h2 server, endless: %lld KiB sent for a cap of %lld KiB\n", sent / 1024, limits.maxBodyBytes / 1024);
    EXPECT_LE(sent, limits.maxBodyBytes + test::socketBuffersMax() + 100 * 16 * 1024);
    EXPECT_EQ(server.protocolsSince(mark), (QStringList{QStringLiteral("http/1.1"), QStringLiteral("http/1.1")}));
    net::testing::trustOnly({});
}

TEST(BoundsOverTls, AServerOutsideTheTrustedSetIsRefused)
{
    QTemporaryDir folder;
    test::TlsH2Server server(folder.path(), certificate());
    ASSERT_TRUE(server.running());
    net::testing::trustOnly(test::makeTestCertificate().cert);  // another authority
    const net::Response r = test::runTask(net::fetch(net::get(QUrl(server.url(QStringLiteral("/x"))))));
    net::testing::trustOnly({});
    EXPECT_EQ(r.outcome, net::Outcome::Failed);
    EXPECT_EQ(r.status(), 0);
    // And without the seam, the system's store does not know the test certificate either.
    const net::Response system = test::runTask(net::fetch(net::get(QUrl(server.url(QStringLiteral("/x"))))));
    EXPECT_EQ(system.outcome, net::Outcome::Failed);
}

} // namespace
