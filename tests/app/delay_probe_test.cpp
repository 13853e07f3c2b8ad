// The zone delay probe against real echo services on loopback: the measured
// one-way delay, the reserved values 99998 and 99999, a late first echo, and
// connections that are refused, silent or dropped. Most cases run in virtual
// time: the service holds each text until the test has moved the clock by the
// round trip it wants measured, so the results are exact; one case measures
// real added delays.
#include "http/delay_probe.h"
#include "platform/timer/timer.h"

#include "support/hostile_ws_server.h"
#include "support/loop_stalls.h"
#include "support/tls_h2_server.h"
#include "support/wait.h"
#include "support/ws_peer.h"
#include "support/ws_server.h"
#include "net/websocket_client.h"

#include <QPointer>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace quma;
namespace probe = quma::testSpeedWs;

namespace {

// An echo service whose answer to the n-th message (0-based) of a connection
// comes after delayFor(n) ms; a negative delay holds the message until release().
class EchoService : public QObject {
public:
    EchoService() : server_(QStringLiteral("probe-echo"), QWebSocketServer::NonSecureMode)
    {
        server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&server_, &QWebSocketServer::newConnection, this, [this] { onNewConnection(); });
    }
    ~EchoService() override
    {
        for (const auto& c : clients_)
            if (c) c->abort();
    }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort()); }

    std::function<int(int)> delayFor = [](int) { return 0; };
    bool dropAfterFirstEcho = false;

    int received() const { return received_; }
    QStringList texts() const { return texts_; }
    QStringList requestQueries() const { return queries_; }
    int openConnections() const
    {
        int n = 0;
        for (const auto& c : clients_)
            if (c && c->state() == QAbstractSocket::ConnectedState) ++n;
        return n;
    }
    int connectionsSeen() const { return int(queries_.size()); }

    int heldCount() const { return int(held_.size()); }
    // Answers the oldest held message now.
    void releaseOne()
    {
        if (held_.empty()) return;
        const auto [socket, text] = held_.front();
        held_.erase(held_.begin());
        if (socket) socket->sendTextMessage(text);
    }

    // Answers every held message now; later ones follow the new delays.
    void release(std::function<int(int)> next)
    {
        delayFor = std::move(next);
        const auto held = std::move(held_);
        held_.clear();
        for (const auto& [socket, text] : held)
            if (socket) socket->sendTextMessage(text);
    }

private:
    void onNewConnection()
    {
        while (QWebSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            clients_.append(socket);
            queries_ << socket->requestUrl().query(QUrl::FullyDecoded);
            auto count = std::make_shared<int>(0);
            QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, count](const QString& text) {
                ++received_;
                texts_ << text;
                const int index = (*count)++;
                const int delay = delayFor(index);
                QPointer<QWebSocket> guard(socket);
                auto answer = [this, guard, text, index] {
                    if (!guard) return;
                    guard->sendTextMessage(text);
                    if (dropAfterFirstEcho && index == 0) {
                        guard->flush();
                        guard->abort();
                    }
                };
                if (delay < 0)
                    held_.push_back({guard, text});
                else if (delay == 0)
                    answer();
                else
                    QTimer::singleShot(delay, Qt::PreciseTimer, this, answer);
            });
        }
    }

    QWebSocketServer server_;
    QList<QPointer<QWebSocket>> clients_;
    std::vector<std::pair<QPointer<QWebSocket>, QString>> held_;
    QStringList texts_;
    QStringList queries_;
    int received_ = 0;
};

struct Report {
    QString zoneId;
    int delay;
    Json zone;
};

class SpeedTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // No probe outlives its test (and none keeps a connection).
        EXPECT_TRUE(test::waitFor([] { return probe::liveProbeCount() == 0 && probe::openProbeSocketCount() == 0; }));
    }

    probe::Callback recorder()
    {
        return [this](const QString& zoneId, int delay, const Json& zone) { reports_.push_back({zoneId, delay, zone}); };
    }

    std::vector<Report> reports_;
};

quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

struct DelayCase {
    const char* name;
    std::vector<int> roundTripsMs;  // virtual time from each of the seven texts to its echo
    int expected;                   // shortest of round trips 2..6, halved
};

class SpeedTestDelays : public SpeedTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(SpeedTestDelays, ReportsHalfTheShortestMeasuredRoundTrip)
{
    const DelayCase& c = GetParam();
    VirtualTime clock;
    EchoService echo;
    echo.delayFor = [](int) { return -1; };
    const Json zone = {{"zone_id", 7}, {"name", "华东"}};
    probe::testSdWs(echo.url(), QStringLiteral("7"), zone, recorder());

    for (size_t n = 0; n < c.roundTripsMs.size(); ++n) {
        ASSERT_TRUE(test::waitFor([&] { return echo.heldCount() == 1; })) << "text " << n + 1;
        EXPECT_TRUE(reports_.empty());
        clock.advance(c.roundTripsMs[n]);
        echo.releaseOne();
    }
    ASSERT_TRUE(test::waitFor([&] { return !reports_.empty(); }));

    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].zoneId, QStringLiteral("7"));
    EXPECT_EQ(reports_[0].zone, zone);
    EXPECT_EQ(reports_[0].delay, c.expected);
    EXPECT_EQ(echo.texts(), QStringList(7, QStringLiteral("1")));
    EXPECT_TRUE(test::waitFor([&] { return echo.openConnections() == 0; }));  // closed after the report
    clock.advance(60000);
    EXPECT_EQ(reports_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, SpeedTestDelays,
    ::testing::Values(
        // The first round trip (connection set-up) and the seventh echo are not measured.
        DelayCase{"MixedRoundTrips", {5, 40, 30, 50, 31, 35, 0}, 15},
        DelayCase{"FastFirstAndLastIgnored", {0, 24, 24, 24, 24, 24, 1}, 12},
        DelayCase{"SlowFirstAndLastIgnored", {4000, 10, 60, 60, 60, 60, 9000}, 5},
        DelayCase{"ImmediateEchoes", {0, 0, 0, 0, 0, 0, 0}, 0},
        DelayCase{"OddShortestTruncated", {0, 47, 41, 43, 45, 41, 0}, 20},
        DelayCase{"ShortestLast", {0, 90, 80, 70, 60, 3, 0}, 1},
        // Echoes that keep coming are waited for, however long the whole probe takes.
        DelayCase{"SlowEchoesAfterTheFirstStillCount", {4000, 10, 20000, 20000, 20000, 29000, 0}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpeedTest, RealAddedDelaysGiveTheOneWayDelay)
{
    // Two zones probed at once over real loopback round trips. A loaded machine
    // can only lengthen a round trip, so every probe must reach the added delay,
    // and the best of a few probes must come within a millisecond or two of it.
    EchoService fast, slow;
    fast.delayFor = [](int) { return 4; };
    slow.delayFor = [](int) { return 30; };
    int bestFast = 1 << 30, bestSlow = 1 << 30;
    for (int attempt = 0; attempt < 3; ++attempt) {
        reports_.clear();
        probe::testSdWs(fast.url(), QStringLiteral("1"), Json{{"zone_id", 1}}, recorder());
        probe::testSdWs(slow.url(), QStringLiteral("2"), Json{{"zone_id", 2}}, recorder());
        EXPECT_EQ(probe::liveProbeCount(), 2);
        ASSERT_TRUE(test::waitFor([&] { return reports_.size() == 2; }));
        for (const Report& r : reports_) {
            const bool isFast = r.zoneId == QStringLiteral("1");
            EXPECT_GE(r.delay, isFast ? 2 : 15) << r.zoneId.toStdString();
            EXPECT_EQ(r.zone["zone_id"].get<int>(), r.zoneId.toInt());
            int& best = isFast ? bestFast : bestSlow;
            best = std::min(best, r.delay);
        }
        ASSERT_TRUE(test::waitFor([] { return probe::liveProbeCount() == 0; }));
        if (bestFast <= 4 && bestSlow <= 17) break;
    }
    EXPECT_LE(bestFast, 4);
    EXPECT_LE(bestSlow, 17);
}

TEST_F(SpeedTest, AddressCarriesTheZoneIdAndAFreshRandomPart)
{
    EchoService echo;
    test::runTask(probe::testSdWsTask(echo.url(), QStringLiteral("12"), Json::object()));
    test::runTask(probe::testSdWsTask(echo.url(), QStringLiteral("12"), Json::object()));

    ASSERT_EQ(echo.connectionsSeen(), 2);
    const QRegularExpression query(QStringLiteral("^flow_id=12-([A-Za-z0-9]{6})&X-Real_IP=127\\.0\\.0\\.1$"));
    const auto first = query.match(echo.requestQueries()[0]);
    const auto second = query.match(echo.requestQueries()[1]);
    ASSERT_TRUE(first.hasMatch()) << echo.requestQueries()[0].toStdString();
    ASSERT_TRUE(second.hasMatch()) << echo.requestQueries()[1].toStdString();
    EXPECT_NE(first.captured(1), second.captured(1));
}

// A loop may deliver deferred deletions ahead of the calls posted before them (a
// nested loop's end, sendPostedEvents for deletions, as Windows' dispatcher gives
// the chance between its passes): the probe's end still reaches the coroutine
// that awaits it.
TEST_F(SpeedTest, TheEndReachesItsAwaiterWhenTheLoopDeletesFirst)
{
    auto ended = std::make_shared<bool>(false);
    auto awaiting = [](std::shared_ptr<bool> ended) -> QCoro::Task<> {
        co_await probe::testSdWsTask(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("5"), Json::object());
        *ended = true;
    }(ended);
    for (int turn = 0; turn < 20 && !*ended; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    EXPECT_TRUE(*ended);
}

TEST_F(SpeedTest, RandomPartDrawsFromLettersAndDigits)
{
    const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{6}$"));
    QSet<QChar> seen;
    for (int i = 0; i < 300; ++i) {
        const QString s = probe::generateRandomString();
        ASSERT_TRUE(shape.match(s).hasMatch()) << s.toStdString();
        for (QChar ch : s) seen.insert(ch);
    }
    // 1800 draws from 62 characters leave practically none unseen.
    EXPECT_GE(seen.size(), 55);
}

TEST_F(SpeedTest, EmptyAddressReports99998AtOnceWithoutAConnection)
{
    const Json zone = {{"zone_id", 3}};
    probe::testSdWs(QString(), QStringLiteral("3"), zone, recorder());

    ASSERT_EQ(reports_.size(), 1u);  // synchronously
    EXPECT_EQ(reports_[0].delay, 99998);
    EXPECT_EQ(reports_[0].zoneId, QStringLiteral("3"));
    EXPECT_EQ(reports_[0].zone, zone);
    EXPECT_EQ(probe::liveProbeCount(), 0);
    EXPECT_EQ(test::runTask(probe::testSdWsTask(QString(), QStringLiteral("3"), zone)).delay, 99998);
}

TEST_F(SpeedTest, SilentServiceGives99999After5sThenTheMeasuredValueWhenTheFirstEchoComesLate)
{
    VirtualTime clock;
    EchoService echo;
    echo.delayFor = [](int) { return -1; };  // holds the first text
    probe::testSdWs(echo.url(), QStringLiteral("5"), Json{{"zone_id", 5}}, recorder());
    ASSERT_TRUE(test::waitFor([&] { return echo.received() == 1; }));

    clock.advance(4999);
    EXPECT_TRUE(reports_.empty());
    clock.advance(1);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].delay, 99999);

    clock.advance(1000);  // the echo comes at 6 s; the probe goes on from there
    echo.releaseOne();
    for (int rtt : {22, 18, 26, 30, 19, 0}) {
        ASSERT_TRUE(test::waitFor([&] { return echo.heldCount() == 1; }));
        clock.advance(rtt);
        echo.releaseOne();
    }
    ASSERT_TRUE(test::waitFor([&] { return reports_.size() == 2; }));
    EXPECT_EQ(reports_[1].delay, 9);
    EXPECT_EQ(echo.received(), 7);
    clock.advance(60000);
    EXPECT_EQ(reports_.size(), 2u);  // nothing after the measured value
}

TEST_F(SpeedTest, SilentServiceConnectionIsClosedAfterTheBound)
{
    VirtualTime clock;
    EchoService echo;
    echo.delayFor = [](int) { return -1; };
    probe::testSdWs(echo.url(), QStringLiteral("5"), Json::object(), recorder());
    ASSERT_TRUE(test::waitFor([&] { return echo.received() == 1; }));

    clock.advance(probe::kFirstEchoTimeoutMs);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].delay, 99999);
    EXPECT_EQ(echo.openConnections(), 1);  // still waiting for a late echo

    clock.advance(probe::kSilenceBoundMs - probe::kFirstEchoTimeoutMs - 1);
    EXPECT_EQ(probe::openProbeSocketCount(), 1);
    clock.advance(1);
    EXPECT_TRUE(test::waitFor([&] { return echo.openConnections() == 0; }));
    EXPECT_TRUE(test::waitFor([] { return probe::liveProbeCount() == 0 && probe::openProbeSocketCount() == 0; }));
    EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(SpeedTest, ServiceDroppingAfterTheFirstEchoReportsNothingAndReleasesTheSocket)
{
    VirtualTime clock;
    EchoService echo;
    echo.dropAfterFirstEcho = true;
    probe::testSdWs(echo.url(), QStringLiteral("9"), Json::object(), recorder());

    ASSERT_TRUE(test::waitFor([&] { return echo.received() >= 1 && echo.openConnections() == 0; }));
    EXPECT_TRUE(test::waitFor([] { return probe::liveProbeCount() == 0 && probe::openProbeSocketCount() == 0; }));
    clock.advance(60000);  // the first-echo timer was cancelled by the echo
    EXPECT_TRUE(reports_.empty());
}

TEST_F(SpeedTest, RefusedConnectionReports99999WhenTheFirstEchoTimeIsUp)
{
    VirtualTime clock;
    const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(closedPort());
    probe::testSdWs(url, QStringLiteral("4"), Json::object(), recorder());

    ASSERT_TRUE(test::waitFor([] { return probe::openProbeSocketCount() == 0; }));  // refused, released
    EXPECT_EQ(probe::liveProbeCount(), 1);
    EXPECT_TRUE(reports_.empty());
    clock.advance(probe::kFirstEchoTimeoutMs);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].delay, 99999);
    EXPECT_TRUE(test::waitFor([] { return probe::liveProbeCount() == 0; }));
}

TEST_F(SpeedTest, AddressThatIsNoWebSocketAddressReports99999AtOnce)
{
    probe::testSdWs(QStringLiteral("http://127.0.0.1:1/echo"), QStringLiteral("6"), Json::object(), recorder());
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].delay, 99999);
}

// ---- a hostile probe service, and many zones at once ------------------------------------

TEST_F(SpeedTest, AnAnswerOverTheCapFailsTheProbeAtOnce)
{
    struct Case {
        const char* name;
        int oversizedAnswer;  // 0-based: which answer is one byte over the cap
    } cases[] = {{"first answer", 0}, {"while measuring", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports_.clear();
        VirtualTime clock;
        test::WsServer service;
        int answered = 0;
        service.setAutoReply([&](const QString& text) {
            return answered++ == c.oversizedAnswer ? QString(int(net::kMaxWebSocketMessageBytes) + 1, QLatin1Char('x')) : text;
        });
        probe::testSdWs(service.url(), QStringLiteral("8"), Json{{"zone_id", 8}}, recorder());
        // Reported without waiting for the first-echo time, and the connection is let go.
        ASSERT_TRUE(test::waitFor([&] { return reports_.size() == 1; }));
        EXPECT_EQ(reports_[0].delay, probe::kNoAnswer);
        EXPECT_EQ(answered, c.oversizedAnswer + 1);
        EXPECT_TRUE(test::waitFor([] { return probe::liveProbeCount() == 0 && probe::openProbeSocketCount() == 0; }));
        clock.advance(probe::kSilenceBoundMs);
        EXPECT_EQ(reports_.size(), 1u);
    }
}

TEST_F(SpeedTest, ABoundedNumberOfProbesHoldAConnectionAndTheRestWaitTheirTurn)
{
    VirtualTime clock;
    test::WsServer echo;
    echo.setEcho(true);
    const int zones = probe::kMaxConnections * 3 + 5;
    int mostConnections = 0;
    for (int i = 0; i < zones; ++i)
        probe::testSdWs(echo.url(), QString::number(i), Json::object(), [&](const QString& id, int delay, const Json& zone) {
            mostConnections = std::max(mostConnections, probe::probeConnectionCount());
            reports_.push_back({id, delay, zone});
        });
    EXPECT_EQ(probe::probeConnectionCount(), probe::kMaxConnections);
    EXPECT_EQ(probe::waitingProbeCount(), zones - probe::kMaxConnections);
    ASSERT_TRUE(test::waitFor([&] { return int(reports_.size()) == zones; }, 30000));
    EXPECT_LE(mostConnections, probe::kMaxConnections);
    EXPECT_EQ(echo.connectionCount(), zones);
    QSet<QString> ids;
    for (const Report& r : reports_) {
        EXPECT_EQ(r.delay, 0) << "every zone measured, none timed out while it waited";
        ids.insert(r.zoneId);
    }
    EXPECT_EQ(ids.size(), zones);
}

TEST_F(SpeedTest, SilentServicesGiveTheirConnectionsUpAtTheFirstEchoTimeWhenOthersWait)
{
    VirtualTime clock;
    test::WsServer silent;  // never answers
    const int zones = probe::kMaxConnections + 4;
    for (int i = 0; i < zones; ++i) probe::testSdWs(silent.url(), QString::number(i), Json::object(), recorder());
    ASSERT_TRUE(silent.waitForConnections(probe::kMaxConnections));
    EXPECT_EQ(probe::waitingProbeCount(), 4);

    // The first ones report 99999, and as many as wait make room; the waiting ones
    // get their own 5 s from their start. The others keep their connections for a late echo.
    clock.advance(probe::kFirstEchoTimeoutMs);
    EXPECT_EQ(int(reports_.size()), probe::kMaxConnections);
    ASSERT_TRUE(silent.waitForConnections(zones));
    EXPECT_EQ(probe::waitingProbeCount(), 0);
    EXPECT_EQ(probe::probeConnectionCount(), probe::kMaxConnections);
    clock.advance(probe::kFirstEchoTimeoutMs);
    EXPECT_EQ(int(reports_.size()), zones);
    for (const Report& r : reports_) EXPECT_EQ(r.delay, probe::kNoAnswer);

    // Each new probe takes the connection of one that only waits for a late echo.
    for (int i = 0; i < probe::kMaxConnections; ++i) probe::testSdWs(silent.url(), QStringLiteral("more"), Json::object(), recorder());
    ASSERT_TRUE(silent.waitForConnections(zones + probe::kMaxConnections));
    EXPECT_EQ(probe::probeConnectionCount(), probe::kMaxConnections);
    EXPECT_EQ(probe::waitingProbeCount(), 0);
    EXPECT_EQ(int(reports_.size()), zones) << "a probe that gave its connection up reports nothing more";
    clock.advance(probe::kSilenceBoundMs);
    // Their closing handshakes end while the service is there. (Gone first, it would
    // reset connections whose close frames it never read; under Wine a reset that
    // meets a socket Qt has just deselected, as it does after each write, is never
    // reported.)
    EXPECT_TRUE(test::waitFor([] { return probe::openProbeSocketCount() == 0; }));
}

// ---- the real peer, ws and wss ---------------------------------------------------------

class ProbePeer : public SpeedTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        if (!test::WsPeer::canRun()) GTEST_SKIP() << test::WsPeer::kCannotRun;
        if (QByteArray(GetParam()) == "wss") {
            static const test::TestCertificate certificate = test::makeTestCertificate();
            net::testing::webSocketTrustOnly(certificate.cert);
            peer_ = std::make_unique<test::WsPeer>(dir_.path(), certificate);
        } else {
            peer_ = std::make_unique<test::WsPeer>();
        }
        ASSERT_TRUE(peer_->running());
    }
    void TearDown() override
    {
        SpeedTest::TearDown();
        net::testing::webSocketTrustOnly({});
    }
    QTemporaryDir dir_;
    std::unique_ptr<test::WsPeer> peer_;
};

TEST_P(ProbePeer, SevenEchoesGiveTheDelayAndTheConnectionIsClosed)
{
    ASSERT_TRUE(peer_->setEcho(true));
    const Json zone = {{"zone_id", 12}};
    probe::testSdWs(peer_->url(QStringLiteral("/rtt")), QStringLiteral("12"), zone, recorder());
    ASSERT_TRUE(test::waitFor([&] { return !reports_.empty(); }));
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_GE(reports_[0].delay, 0);
    EXPECT_LT(reports_[0].delay, 100) << "loopback";
    EXPECT_EQ(reports_[0].zone, zone);
    ASSERT_TRUE(test::waitFor([&] { return peer_->count() == 1 && peer_->at(0).closed; }));
    EXPECT_EQ(peer_->at(0).texts, QStringList(7, QStringLiteral("1")));
    EXPECT_EQ(peer_->at(0).closeCode, 1000);
    EXPECT_TRUE(peer_->at(0).path.startsWith(QStringLiteral("/rtt?flow_id=12-"))) << peer_->at(0).path.toStdString();
}

TEST_P(ProbePeer, AServiceThatNeverEchoesGives99999AndTheConnectionEndsAtTheSilenceBound)
{
    VirtualTime clock;
    probe::testSdWs(peer_->url(QStringLiteral("/rtt")), QStringLiteral("3"), Json::object(), recorder());
    ASSERT_TRUE(test::waitFor([&] { return peer_->count() == 1 && peer_->at(0).texts.size() == 1; }));
    clock.advance(probe::kFirstEchoTimeoutMs);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].delay, probe::kNoAnswer);
    clock.advance(probe::kSilenceBoundMs - probe::kFirstEchoTimeoutMs);
    ASSERT_TRUE(test::waitFor([&] { return peer_->at(0).closed; }));
    EXPECT_EQ(reports_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ProbePeer, ::testing::Values("ws", "wss"),
                         [](const auto& info) { return std::string(info.param); });

// ---- hostile openings ---------------------------------------------------------------------

class ProbeHostile : public SpeedTest, public ::testing::WithParamInterface<test::HostileOpening> {};

TEST_P(ProbeHostile, TheConnectionIsLetGoAtOnceAndTheFirstEchoTimerReports99999)
{
    VirtualTime clock;
    test::HostileWsServer server(GetParam());
    test::LoopStalls stalls;
    QElapsedTimer took;
    took.start();
    probe::testSdWs(server.url(QStringLiteral("/rtt")), QStringLiteral("5"), Json::object(), recorder());
    ASSERT_TRUE(test::waitFor([&] { return server.dropped() == 1; }));
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_LT(stalls.worstMs(), 200);
    EXPECT_TRUE(test::waitFor([] { return probe::openProbeSocketCount() == 0; }));
    EXPECT_TRUE(reports_.empty());
    clock.advance(probe::kFirstEchoTimeoutMs);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].delay, probe::kNoAnswer);
}

INSTANTIATE_TEST_SUITE_P(Openings, ProbeHostile,
                         ::testing::Values(test::HostileOpening::EndlessStatusLine, test::HostileOpening::EndlessHeaderLines,
                                           test::HostileOpening::WrongAccept, test::HostileOpening::NoUpgrade,
                                           test::HostileOpening::Status200),
                         [](const auto& info) { return std::string(test::hostileName(info.param)); });

TEST_F(SpeedTest, AnOpeningThatIsNeverAnsweredEndsAtTheOpeningDeadline)
{
    VirtualTime clock;
    test::HostileWsServer silent(test::HostileOpening::NeverAnswers);
    probe::testSdWs(silent.url(QStringLiteral("/rtt")), QStringLiteral("5"), Json::object(), recorder());
    ASSERT_TRUE(test::waitFor([&] { return silent.connections() == 1; }));
    clock.advance(probe::kFirstEchoTimeoutMs);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].delay, probe::kNoAnswer);
    EXPECT_EQ(silent.dropped(), 0) << "a late opening may still give a late first echo";
    clock.advance(10000 - probe::kFirstEchoTimeoutMs);
    EXPECT_TRUE(test::waitFor([&] { return silent.dropped() == 1; }));
    EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(SpeedTest, AFloodOfFramesIsMeasuredAsEchoesAndTheUnansweredCloseEndsAtItsBound)
{
    VirtualTime clock;
    test::HostileWsServer flood(test::HostileOpening::FrameFlood);
    test::LoopStalls stalls;
    probe::testSdWs(flood.url(QStringLiteral("/rtt")), QStringLiteral("5"), Json::object(), recorder());
    ASSERT_TRUE(test::waitFor([&] { return reports_.size() == 1; }));
    EXPECT_LT(reports_[0].delay, probe::kNoAddress);
    EXPECT_LT(stalls.worstMs(), 200);
    clock.advance(5000);
    EXPECT_TRUE(test::waitFor([&] { return flood.dropped() == 1; }));
}

TEST_F(SpeedTest, RefreshesAgainstAServiceThatNeverEchoesDoNotPileConnectionsUp)
{
    // The zone list refreshed every 10 s, 20 zones each time, against echo services
    // that open and never answer: the probes' connections stay within the bound.
    VirtualTime clock;
    test::WsServer silent;
    const int zones = 20;
    int mostHeld = 0;
    // Every connection a probe holds is open at the server, and no other one is.
    auto settled = [&] { return silent.openCount() == probe::probeConnectionCount(); };
    for (int refresh = 0; refresh < 6; ++refresh) {
        for (int i = 0; i < zones; ++i) probe::testSdWs(silent.url(), QString::number(i), Json::object(), recorder());
        for (int step = 0; step < 10; ++step) {
            ASSERT_TRUE(test::waitFor(settled)) << silent.openCount() << " open, " << probe::probeConnectionCount() << " held";
            mostHeld = std::max(mostHeld, silent.openCount());
            clock.advance(1000);
        }
    }
    EXPECT_LE(mostHeld, probe::kMaxConnections);
    clock.advance(probe::kSilenceBoundMs);
    EXPECT_TRUE(test::waitFor([&] { return silent.openCount() == 0; }));
    EXPECT_EQ(int(reports_.size()), 6 * zones);
    for (const Report& r : reports_) EXPECT_EQ(r.delay, probe::kNoAnswer);
}

} // namespace
