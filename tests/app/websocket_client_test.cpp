// The WebSocket client against a real peer (python3-websockets, ws and wss with a
// certificate made for the run) and against raw-socket endpoints that answer the
// opening badly or flood frames: each hostile one is let go within its bound, with
// the client's memory and the loop's pauses small.
#include "net/websocket_client.h"
#include "platform/timer/timer.h"

#include "support/process_memory.h"
#include "support/hostile_ws_server.h"
#include "support/loop_stalls.h"
#include "support/tcp_buffers.h"
#include "support/tls_h2_server.h"
#include "support/wait.h"
#include "support/ws_peer.h"
#include "support/ws_server.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace quma;
using net::WebSocketClient;
using net::WebSocketLimits;

namespace {

// AddressSanitizer keeps freed memory in quarantine: resident figures mean nothing
// there; Windows has no /proc to read them from.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif
// Under Wine a reset that reaches a socket of this thread's loop while Qt has it
// deselected is never reported (support/hostile_ws_server.h): the raw endpoint
// below sees the client's end only where it is reported.
#if defined(_WIN32)
constexpr bool kEveryEndSeen = false;
#else
constexpr bool kEveryEndSeen = true;
#endif

// What one client said, in order.
struct Seen {
    explicit Seen(WebSocketClient& c)
    {
        QObject::connect(&c, &WebSocketClient::opened, [this] { ++opened; });
        QObject::connect(&c, &WebSocketClient::openFailed, [this](const QString& why) { failures << why; });
        QObject::connect(&c, &WebSocketClient::textReceived, [this](const QByteArray& t) {
            if (texts.size() < 1000) texts << QString::fromUtf8(t);
            ++textCount;
        });
        QObject::connect(&c, &WebSocketClient::binaryReceived, [this](const QByteArray& b) { binaries << b; });
        QObject::connect(&c, &WebSocketClient::pongReceived, [this] { ++pongs; });
        QObject::connect(&c, &WebSocketClient::errorOccurred, [this](const QString& e) { errors << e; });
        QObject::connect(&c, &WebSocketClient::ended, [this] { ++ended; });
        QObject::connect(&c, &WebSocketClient::released, [this] { ++released; });
    }
    int opened = 0;
    QStringList failures;
    QStringList texts;  // the first 1000
    int textCount = 0;
    QList<QByteArray> binaries;
    int pongs = 0;
    QStringList errors;
    int ended = 0;
    int released = 0;
};

// ---- a real peer, ws and wss ----------------------------------------------------------

// The certificate and the peer of one scheme, for the whole program.
struct PeerWorld {
    QTemporaryDir dir;
    test::TestCertificate certificate = test::makeTestCertificate();
};
PeerWorld& world()
{
    static PeerWorld* w = new PeerWorld();
    return *w;
}

class WebSocketClientPeer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!test::WsPeer::canRun()) GTEST_SKIP() << test::WsPeer::kCannotRun;
        if (tls()) {
            net::testing::webSocketTrustOnly(world().certificate.cert);
            peer_ = std::make_unique<test::WsPeer>(world().dir.path(), world().certificate);
        } else {
            peer_ = std::make_unique<test::WsPeer>();
        }
        ASSERT_TRUE(peer_->running());
    }
    void TearDown() override
    {
        net::testing::webSocketTrustOnly({});
        EXPECT_TRUE(test::waitFor([] { return net::testing::webSocketClientsAlive() == 0; }));
    }
    bool tls() const { return QByteArray(GetParam()) == "wss"; }

    // An open client, or a failed test.
    std::unique_ptr<WebSocketClient> openClient(const QString& path = QStringLiteral("/"),
                                                QList<WebSocketClient::Header> headers = {})
    {
        auto client = std::make_unique<WebSocketClient>();
        seen_ = std::make_unique<Seen>(*client);
        client->open(QUrl(peer_->url(path)), headers);
        EXPECT_TRUE(test::waitFor([&] { return seen_->opened == 1 || !seen_->failures.isEmpty(); }));
        EXPECT_EQ(seen_->failures, QStringList());
        EXPECT_TRUE(test::waitFor([&] { return peer_->count() == 1; }));
        return client;
    }

    std::unique_ptr<test::WsPeer> peer_;
    std::unique_ptr<Seen> seen_;
};

TEST_P(WebSocketClientPeer, OpensWithPathQueryAndHeadersAndCarriesTextsBothWays)
{
    auto client = openClient(QStringLiteral("/v1/ws?uid=42&k=a%20b"), {{"Authorization", "tok-1"}});
    ASSERT_EQ(client->state(), WebSocketClient::State::Open);
    const test::WsPeer::Connection& c = peer_->at(0);
    EXPECT_EQ(c.path, QStringLiteral("/v1/ws?uid=42&k=a%20b"));
    EXPECT_EQ(c.headers.value(QStringLiteral("authorization")), QStringLiteral("tok-1"));
    EXPECT_EQ(c.headers.value(QStringLiteral("host")), QStringLiteral("127.0.0.1:%1").arg(peer_->port()));

    const QString text = QStringLiteral("【WebSocket】connected!------->");
    EXPECT_TRUE(client->sendText(text.toUtf8()));
    ASSERT_TRUE(test::waitFor([&] { return peer_->at(0).texts.size() == 1; }));
    EXPECT_EQ(peer_->at(0).texts, QStringList{text});

    ASSERT_TRUE(peer_->send(QStringLiteral("push 1")));
    ASSERT_TRUE(peer_->send(QStringLiteral("push 2")));
    ASSERT_TRUE(test::waitFor([&] { return seen_->texts.size() == 2; }));
    EXPECT_EQ(seen_->texts, (QStringList{QStringLiteral("push 1"), QStringLiteral("push 2")}));
    client->close(1001);
}

TEST_P(WebSocketClientPeer, FragmentedMessageIsOneTextAndTheServersPingIsAnswered)
{
    auto client = openClient();
    ASSERT_TRUE(peer_->sendFragments({QStringLiteral("frag"), QStringLiteral("men"), QStringLiteral("ted 消息")}));
    ASSERT_TRUE(test::waitFor([&] { return seen_->texts.size() == 1; }));
    EXPECT_EQ(seen_->texts, QStringList{QStringLiteral("fragmented 消息")});

    ASSERT_TRUE(peer_->ping());
    ASSERT_TRUE(test::waitFor([&] { return peer_->at(0).pongs == 1; }));
    // And a ping of ours is answered by the server.
    EXPECT_TRUE(client->ping());
    ASSERT_TRUE(test::waitFor([&] { return seen_->pongs == 1; }));
    client->close(1001);
}

TEST_P(WebSocketClientPeer, CloseSendsTheCodeAndEndsOnceTheServerAnswers)
{
    VirtualTime clock;  // the handshake needs no timer
    auto client = openClient();
    client->close(1001);
    EXPECT_EQ(client->state(), WebSocketClient::State::Closing);
    EXPECT_FALSE(client->sendText("late")) << "nothing is sent after the close frame";
    ASSERT_TRUE(test::waitFor([&] { return seen_->ended == 1 && seen_->released == 1; }));
    ASSERT_TRUE(test::waitFor([&] { return peer_->at(0).closed; }));
    EXPECT_EQ(peer_->at(0).closeCode, 1001);
    EXPECT_EQ(client->closeCodeSent(), 1001);
    EXPECT_EQ(client->closeCodeReceived(), 1001);
    EXPECT_TRUE(seen_->errors.isEmpty());
    EXPECT_TRUE(peer_->at(0).texts.isEmpty());
}

TEST_P(WebSocketClientPeer, ServerClosingEndsTheChannelWithItsCode)
{
    auto client = openClient();
    ASSERT_TRUE(peer_->close(4000));
    ASSERT_TRUE(test::waitFor([&] { return seen_->ended == 1; }));
    EXPECT_EQ(client->closeCodeReceived(), 4000);
    EXPECT_EQ(client->closeCodeSent(), 4000) << "the close frame is answered with the same code";
    EXPECT_TRUE(seen_->errors.isEmpty());
    ASSERT_TRUE(test::waitFor([&] { return seen_->released == 1; }));
}

TEST_P(WebSocketClientPeer, MessageAtTheCapArrivesAndOneByteMoreEndsTheChannelWith1009)
{
    VirtualTime clock;  // the closing bound never passes: the peer's own end lets it go (a TLS one too)
    auto client = openClient();
    const int cap = int(net::kMaxWebSocketMessageBytes);
    ASSERT_TRUE(peer_->sendFilled(QLatin1Char('a'), cap));
    ASSERT_TRUE(test::waitFor([&] { return seen_->texts.size() == 1; }));
    EXPECT_EQ(seen_->texts[0].size(), cap);

    ASSERT_TRUE(peer_->sendFilled(QLatin1Char('b'), cap + 1));
    ASSERT_TRUE(test::waitFor([&] { return seen_->ended == 1; }));
    EXPECT_EQ(seen_->texts.size(), 1) << "the oversized message is not handed out";
    EXPECT_EQ(client->closeCodeSent(), 1009);
    ASSERT_TRUE(test::waitFor([&] { return peer_->at(0).closed; }));
    EXPECT_EQ(peer_->at(0).closeCode, 1009);
    ASSERT_TRUE(test::waitFor([&] { return seen_->released == 1; }));
}

TEST_P(WebSocketClientPeer, ASocketLostWithoutACloseFrameIsAnErrorAndAnEnd)
{
    auto client = openClient();
    peer_.reset();  // the server process goes, its connections with it
    ASSERT_TRUE(test::waitFor([&] { return seen_->ended == 1; }));
    EXPECT_EQ(seen_->errors.size(), 1);
    EXPECT_EQ(client->closeCodeReceived(), 0);
    ASSERT_TRUE(test::waitFor([&] { return seen_->released == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Schemes, WebSocketClientPeer, ::testing::Values("ws", "wss"),
                         [](const auto& info) { return std::string(info.param); });

TEST(WebSocketClientTls, ACertificateThatIsNotTrustedFailsTheOpening)
{
    if (!test::WsPeer::canRun()) GTEST_SKIP() << test::WsPeer::kCannotRun;
    // The system's store does not know the run's certificate: verification is on.
    test::WsPeer peer(world().dir.path(), world().certificate);
    ASSERT_TRUE(peer.running());
    WebSocketClient client;
    Seen seen(client);
    client.open(QUrl(peer.url()));
    ASSERT_TRUE(test::waitFor([&] { return !seen.failures.isEmpty(); }));
    EXPECT_EQ(seen.opened, 0);
    EXPECT_EQ(peer.count(), 0);
    EXPECT_EQ(seen.released, 1);
}

// wss against a server of this process, which runs wherever the client does (under
// Wine too, where the peer above cannot): the certificate is checked by the TLS the
// client runs on, the trusted one opens and carries texts, any other is refused
// before an opening request is sent.
struct TrustCase {
    const char* name;
    enum { Own, SystemStore, Other } trust;
    bool opens;
};

class WebSocketClientTrust : public ::testing::TestWithParam<TrustCase> {
protected:
    void TearDown() override { net::testing::webSocketTrustOnly({}); }
};

TEST_P(WebSocketClientTrust, OpensOnlyWithTheServersCertificateTrusted)
{
    static const test::TestCertificate other = test::makeTestCertificate();
    test::WsServer server(world().certificate);
    ASSERT_TRUE(server.isListening());
    server.setEcho(true);
    if (GetParam().trust == TrustCase::Own) net::testing::webSocketTrustOnly(world().certificate.cert);
    if (GetParam().trust == TrustCase::Other) net::testing::webSocketTrustOnly(other.cert);

    WebSocketClient client;
    Seen seen(client);
    client.open(QUrl(server.url(QStringLiteral("/tls"))));
    ASSERT_TRUE(test::waitFor([&] { return seen.opened == 1 || !seen.failures.isEmpty(); }));
    if (GetParam().opens) {
        ASSERT_EQ(seen.failures, QStringList());
        ASSERT_TRUE(server.waitForConnections(1));
        EXPECT_EQ(server.connection(0).path, QStringLiteral("/tls"));
        client.sendText("over tls");
        ASSERT_TRUE(test::waitFor([&] { return seen.textCount == 1; }));
        EXPECT_EQ(seen.texts, QStringList{QStringLiteral("over tls")});
        client.close();
        ASSERT_TRUE(test::waitFor([&] { return seen.released == 1; }));
    } else {
        EXPECT_EQ(seen.opened, 0);
        ASSERT_EQ(seen.failures.size(), 1);
        EXPECT_TRUE(seen.failures.at(0).contains(QLatin1String("certificate"), Qt::CaseInsensitive))
            << seen.failures.at(0).toStdString();
        ASSERT_TRUE(test::waitFor([&] { return seen.released == 1; }));
        EXPECT_EQ(server.connectionCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Certificates, WebSocketClientTrust,
                         ::testing::Values(TrustCase{"TrustedByTheClient", TrustCase::Own, true},
                                           TrustCase{"UnknownToTheSystemStore", TrustCase::SystemStore, false},
                                           TrustCase{"AnotherTrusted", TrustCase::Other, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WebSocketClientAddress, AnythingButWsOrWssFailsOnTheNextTurn)
{
    for (const char* address : {"http://127.0.0.1:1/", "ws://", "not an address"}) {
        WebSocketClient client;
        Seen seen(client);
        client.open(QUrl(QString::fromLatin1(address)));
        EXPECT_TRUE(seen.failures.isEmpty()) << "never from inside open()";
        ASSERT_TRUE(test::waitFor([&] { return seen.failures.size() == 1; })) << address;
        EXPECT_EQ(client.state(), WebSocketClient::State::Ended);
    }
}

TEST(WebSocketClientAddress, AHeaderLineHoldingALineBreakOrNulFailsOnTheNextTurnBeforeAnythingIsSent)
{
    test::HostileWsServer server(test::HostileOpening::NeverAnswers);
    const QList<WebSocketClient::Header> cases[] = {
        {{"Authorization", "secret\r\nX-Injected: 1"}},
        {{"Authorization", "secret\nX-Injected: 1"}},
        {{"Authorization", "secret\rX"}},
        {{"Authorization", QByteArray("secret\0X", 8)}},
        {{"X-Ok", "fine"}, {"X-Injected: 1\r\nAuthorization", "secret"}},
        {{QByteArray("X\0Y", 3), "secret"}},
        {{"", "secret"}},
        {{"X Y", "secret"}},
    };
    for (const auto& headers : cases) {
        SCOPED_TRACE(headers.last().first.toStdString() + " / " + headers.last().second.toStdString());
        WebSocketClient client;
        Seen seen(client);
        client.open(QUrl(server.url()), headers);
        EXPECT_TRUE(seen.failures.isEmpty()) << "never from inside open()";
        ASSERT_TRUE(test::waitFor([&] { return seen.failures.size() == 1; }));
        EXPECT_TRUE(seen.failures[0].contains(QLatin1String("header"))) << seen.failures[0].toStdString();
        EXPECT_FALSE(seen.failures[0].contains(QLatin1String("secret"))) << "a value (a token) is never repeated";
        EXPECT_EQ(client.state(), WebSocketClient::State::Ended);
        EXPECT_EQ(seen.released, 1);
    }
    // A good opening afterwards is the first connection the server sees.
    WebSocketClient good;
    good.open(QUrl(server.url()), {{"Authorization", "tok"}});
    ASSERT_TRUE(test::waitFor([&] { return server.connections() == 1; }));
    good.abort();
    EXPECT_TRUE(test::waitFor([&] { return server.dropped() == 1; }));
    EXPECT_EQ(server.connections(), 1);
}

// ---- control frames between the fragments of a message ---------------------------------

// A raw endpoint: a valid 101, then the frames given (and, if asked, the end of the
// connection right behind them), and it records the client's frames (unmasked) as
// opcode and payload. A close frame of the client is answered with the same code and
// the end of the connection. One that does not read takes nothing after the opening.
class RawEndpoint : public QObject {
public:
    enum Reading { Reads, ReadsNothingAfterTheOpening };
    explicit RawEndpoint(QByteArray frames, bool endAfterFrames = false, Reading reading = Reads)
        : frames_(std::move(frames)), endAfterFrames_(endAfterFrames), reading_(reading)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = server_.nextPendingConnection();
            s->setParent(this);
            ++connections;
            connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
            connect(s, &QTcpSocket::disconnected, this, [this] { ++dropped; });
        });
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(server_.serverPort()); }
    QList<std::pair<int, QByteArray>> received;
    bool allMasked = true;
    int connections = 0;
    int dropped = 0;

private:
    void onData(QTcpSocket* s)
    {
        if (upgraded_ && reading_ == ReadsNothingAfterTheOpening) return;
        buffer_ += s->readAll();
        if (!upgraded_) {
            const qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end < 0) return;
            QByteArray key;
            for (const QByteArray& line : buffer_.left(end).split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
            buffer_.remove(0, end + 4);
            s->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                     + QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64()
                     + "\r\n\r\n" + frames_);
            upgraded_ = true;
            if (endAfterFrames_) s->disconnectFromHost();  // once the bytes are out
            if (reading_ == ReadsNothingAfterTheOpening) {
                s->setReadBufferSize(1);  // what the client sends stays in the kernel
                return;
            }
        }
        while (buffer_.size() >= 2) {
            const int opcode = buffer_[0] & 0x0F;
            const bool masked = buffer_[1] & 0x80;
            const int length = buffer_[1] & 0x7F;  // short frames only here
            const int header = 2 + (masked ? 4 : 0);
            if (buffer_.size() < header + length) return;
            QByteArray payload = buffer_.mid(header, length);
            if (masked)
                for (int i = 0; i < length; ++i) payload[i] = char(payload[i] ^ buffer_[2 + i % 4]);
            allMasked = allMasked && masked;
            received.append({opcode, payload});
            buffer_.remove(0, header + length);
            if (opcode == 0x8 && s->state() == QAbstractSocket::ConnectedState) {
                s->write(QByteArray("\x88", 1) + char(payload.size()) + payload);
                s->disconnectFromHost();
                return;
            }
        }
    }
    QTcpServer server_;
    QByteArray frames_;
    bool endAfterFrames_;
    Reading reading_;
    QByteArray buffer_;
    bool upgraded_ = false;
};

// A final, unmasked text frame.
QByteArray textFrame(const QByteArray& payload)
{
    QByteArray frame("\x81", 1);
    const quint64 n = quint64(payload.size());
    if (n < 126) {
        frame += char(n);
    } else if (n <= 0xFFFF) {
        frame += char(126);
        for (int shift : {8, 0}) frame += char((n >> shift) & 0xFF);
    } else {
        frame += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += char((n >> shift) & 0xFF);
    }
    return frame + payload;
}

TEST(WebSocketClientFrames, APingBetweenFragmentsIsAnsweredAndTheMessageComesWhole)
{
    // "ab" (not final), ping "p", "cd" (continuation, final), all in one write with the head.
    RawEndpoint endpoint(QByteArray("\x01\x02" "ab" "\x89\x01" "p" "\x80\x02" "cd", 11));
    WebSocketClient client;
    Seen seen(client);
    client.open(QUrl(endpoint.url()));
    ASSERT_TRUE(test::waitFor([&] { return seen.texts.size() == 1; }));
    EXPECT_EQ(seen.texts, QStringList{QStringLiteral("abcd")});
    ASSERT_TRUE(test::waitFor([&] { return !endpoint.received.isEmpty(); }));
    EXPECT_EQ(endpoint.received[0], (std::pair<int, QByteArray>{0xA, "p"}));

    EXPECT_TRUE(client.sendText("masked?"));
    ASSERT_TRUE(test::waitFor([&] { return endpoint.received.size() == 2; }));
    EXPECT_EQ(endpoint.received[1], (std::pair<int, QByteArray>{0x1, "masked?"}));
    EXPECT_TRUE(endpoint.allMasked) << "every frame of the client is masked";
}

TEST(WebSocketClientFrames, WhatCameBeforeThePeerWentIsHandedOutBeforeTheEnd)
{
    // The end of the connection may be reported before the bytes ahead of it are read
    // (on Windows the close is a notification of its own, and a long message waits in
    // the socket's buffer for its turns): they are read all the same.
    struct Case {
        const char* name;
        int textBytes;
        bool closeFrame;  // the peer's close frame (1000) before its end
    } cases[] = {{"short text and a close frame", 3, true},
                 {"short text, no close frame", 3, false},
                 {"long text and a close frame", 256 * 1024, true},
                 {"long text, no close frame", 256 * 1024, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text(c.textBytes, 'm');
        QByteArray frames = textFrame(text);
        if (c.closeFrame) frames += QByteArray("\x88\x02\x03\xe8", 4);
        RawEndpoint endpoint(frames, true);
        WebSocketClient client;
        Seen seen(client);
        client.open(QUrl(endpoint.url()));
        ASSERT_TRUE(test::waitFor([&] { return seen.ended == 1; }));
        ASSERT_EQ(seen.texts.size(), 1);
        EXPECT_EQ(seen.texts[0].toUtf8(), text);
        EXPECT_EQ(client.closeCodeReceived(), c.closeFrame ? 1000 : 0);
        EXPECT_EQ(seen.errors.size(), c.closeFrame ? 0 : 1) << seen.errors.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(test::waitFor([&] { return seen.released == 1; }));
    }
}

// What the peer sends after a short text, all in one write with the head: what is
// handed out, the close code the client answers with, and the reason it gives when it
// refuses the peer. A message the client cut short is never handed out in part.
TEST(WebSocketClientFrames, AMessageThatCameWholeIsHandedOutWhateverFollowsAndARefusalSaysWhy)
{
    const QByteArray ping126 = QByteArray("\x89\x7e\x00\x7e", 4) + QByteArray(126, 'p');
    const QByteArray close1000("\x88\x02\x03\xe8", 4);
    struct Case {
        const char* name;
        QByteArray frames;  // behind "hi"
        qint64 cap;         // the message cap, 0: the default
        QList<QByteArray> texts;
        QList<QByteArray> binaries;
        quint16 closeSent;
        const char* error;  // part of the one reason given, nullptr: none
    } cases[] = {
        {"a ping of 126 bytes", ping126, 0, {"hi"}, {}, 1005, "malformed frame"},
        {"a ping that is not final", QByteArray("\x09\x00", 2), 0, {"hi"}, {}, 1005, "malformed frame"},
        {"a reserved opcode", QByteArray("\x83\x00", 2), 0, {"hi"}, {}, 1002, "1002"},
        {"a masked frame", QByteArray("\x81\x81" "abcd" "x", 7), 0, {"hi"}, {}, 1002, "1002"},
        {"a continuation without a message", QByteArray("\x80\x01x", 3), 0, {"hi"}, {}, 1002, "1002"},
        {"RSV1 without an extension", QByteArray("\xc1\x01x", 3), 0, {"hi"}, {}, 1002, "1002"},
        {"a close with an invalid code", QByteArray("\x88\x02\x03\xe7", 4), 0, {"hi"}, {}, 1002, "1002"},
        {"a new message inside a fragmented one", QByteArray("\x01\x01" "a" "\x81\x01" "b", 6), 0, {"hi"}, {}, 1002, "1002"},
        {"a text that is not UTF-8", QByteArray("\x81\x01\xff", 3), 0, {"hi"}, {}, 1007, "1007"},
        {"fragments whose UTF-8 stops short", QByteArray("\x01\x01\xe6" "\x80\x00", 5), 0, {"hi"}, {}, 1007, "1007"},
        {"fragments whose UTF-8 breaks between them", QByteArray("\x01\x01\xe6" "\x80\x01" "A", 6), 0, {"hi"}, {}, 1007,
         "1007"},
        {"fragments past the cap", QByteArray("\x01\x05" "abcde" "\x80\x05" "fghij", 14), 8, {"hi"}, {}, 1009, "1009"},
        {"one frame past the cap", QByteArray("\x81\x09" "abcdefghi", 11), 8, {"hi"}, {}, 1009, "1009"},
        {"a close", close1000, 0, {"hi"}, {}, 1000, nullptr},
        {"fragments at the cap", QByteArray("\x01\x04" "abcd" "\x80\x04" "efgh", 12) + close1000, 8, {"hi", "abcdefgh"},
         {}, 1000, nullptr},
        {"fragments with a ping between and UTF-8 split across them",
         QByteArray("\x01\x02\xe6\xb6" "\x89\x01" "p" "\x80\x01\x88", 10) + close1000, 0, {"hi", "\xe6\xb6\x88"}, {}, 1000,
         nullptr},
        {"a binary message in fragments, empty ones among them",
         QByteArray("\x02\x02" "ab" "\x00\x00" "\x80\x01" "c", 9) + close1000, 0, {"hi"}, {"abc"}, 1000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawEndpoint endpoint(textFrame("hi") + c.frames);
        WebSocketLimits limits;
        if (c.cap) limits.maxMessageBytes = c.cap;
        WebSocketClient client(nullptr, limits);
        Seen seen(client);
        client.open(QUrl(endpoint.url()));
        ASSERT_TRUE(test::waitFor([&] { return seen.ended == 1; }));
        QList<QByteArray> texts;
        for (const QString& t : seen.texts) texts << t.toUtf8();
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(seen.binaries, c.binaries);
        EXPECT_EQ(client.closeCodeSent(), c.closeSent);
        if (c.error) {
            ASSERT_EQ(seen.errors.size(), 1);
            EXPECT_TRUE(seen.errors[0].contains(QLatin1String(c.error))) << seen.errors[0].toStdString();
        } else {
            EXPECT_EQ(seen.errors, QStringList());
        }
        ASSERT_TRUE(test::waitFor([&] { return seen.released == 1; }));
        ASSERT_FALSE(endpoint.received.isEmpty());
        EXPECT_EQ(endpoint.received.last().first, 0x8) << "the client's close frame went out before its end";
    }
}

// A peer's burst of control frames is handled a bounded number a turn: the rest of the
// loop runs between, and every ping is still answered.
TEST(WebSocketClientFrames, ControlFramesAreHandledABoundedNumberATurn)
{
    constexpr int kPings = 1000;
    QByteArray frames;
    for (int i = 0; i < kPings; ++i) frames += QByteArray("\x89\x00", 2);
    RawEndpoint endpoint(frames + textFrame("end"));
    WebSocketLimits limits;
    limits.controlFramesPerTurn = 16;
    WebSocketClient client(nullptr, limits);
    Seen seen(client);
    // Counts the passes of the loop over its posted events (a call posted during one
    // pass runs in the next): the client reads at most once a pass.
    auto turns = std::make_shared<int>(-1);
    std::function<void()> count = [turns, &count] {
        if (*turns < 0) return;
        ++*turns;
        QMetaObject::invokeMethod(qApp, count, Qt::QueuedConnection);
    };
    QObject::connect(&client, &WebSocketClient::opened, [&] {
        *turns = 0;
        QMetaObject::invokeMethod(qApp, count, Qt::QueuedConnection);
    });
    int turnsToTheText = -1;
    QObject::connect(&client, &WebSocketClient::textReceived, [&] { turnsToTheText = *turns; });
    client.open(QUrl(endpoint.url()));
    ASSERT_TRUE(test::waitFor([&] { return seen.texts.size() == 1; }));
    *turns = -1;  // the counting stops
    EXPECT_GE(turnsToTheText, kPings / (limits.controlFramesPerTurn + 2));
    ASSERT_TRUE(test::waitFor([&] { return endpoint.received.size() == kPings; }));
    for (const auto& [opcode, payload] : endpoint.received) EXPECT_EQ(opcode, 0xA);
    client.close(1000);
    ASSERT_TRUE(test::waitFor([&] { return seen.released == 1; }));
}

// ---- hostile openings ---------------------------------------------------------------------

class WebSocketClientHostile : public ::testing::TestWithParam<test::HostileOpening> {};

TEST_P(WebSocketClientHostile, IsLetGoAtOnceWithLittleMemoryAndTheLoopAnswering)
{
    test::HostileWsServer server(GetParam());
    const qint64 before = test::statusKb("VmRSS:");
    test::resetPeak();
    test::LoopStalls stalls;
    QElapsedTimer elapsed;
    elapsed.start();
    WebSocketClient client;
    Seen seen(client);
    client.open(QUrl(server.url()));
    ASSERT_TRUE(test::waitFor([&] { return !seen.failures.isEmpty(); }));
    const qint64 tookMs = elapsed.elapsed();

    EXPECT_EQ(seen.opened, 0);
    EXPECT_EQ(seen.failures.size(), 1) << seen.failures.join(QLatin1Char('|')).toStdString();
    EXPECT_LT(tookMs, 1000) << "let go as soon as the answer is seen to be wrong";
    EXPECT_LE(client.bytesRead(), WebSocketLimits().maxHeadBytes + WebSocketLimits().readPerTurnBytes);
    if (kMemoryMeasured) EXPECT_LT(test::statusKb("VmHWM:") - before, 30 * 1024) << "KB over the resident memory before";
    EXPECT_LT(stalls.worstMs(), 200);
    EXPECT_EQ(seen.released, 1);
    EXPECT_TRUE(test::waitFor([&] { return server.dropped() == 1; })) << "the server sees the connection go";
}

INSTANTIATE_TEST_SUITE_P(Openings, WebSocketClientHostile,
                         ::testing::Values(test::HostileOpening::EndlessStatusLine, test::HostileOpening::EndlessHeaderLines,
                                           test::HostileOpening::WrongAccept, test::HostileOpening::NoUpgrade,
                                           test::HostileOpening::Status200),
                         [](const auto& info) { return std::string(test::hostileName(info.param)); });

TEST(WebSocketClientDeadline, AnOpeningWithoutAnAnswerFailsAfter10Seconds)
{
    VirtualTime clock;
    test::HostileWsServer server(test::HostileOpening::NeverAnswers);
    WebSocketClient client;
    Seen seen(client);
    client.open(QUrl(server.url()));
    ASSERT_TRUE(test::waitFor([&] { return server.connections() == 1; }));
    clock.advance(WebSocketLimits().openMs - 1);
    EXPECT_TRUE(seen.failures.isEmpty());
    EXPECT_EQ(client.state(), WebSocketClient::State::Opening);
    clock.advance(1);
    ASSERT_EQ(seen.failures.size(), 1);
    EXPECT_TRUE(seen.failures[0].contains(QStringLiteral("10000 ms"))) << seen.failures[0].toStdString();
    EXPECT_TRUE(test::waitFor([&] { return server.dropped() == 1; }));
}

TEST(WebSocketClientDeadline, CloseWhileOpeningGivesUpWithoutASignal)
{
    test::HostileWsServer server(test::HostileOpening::NeverAnswers);
    WebSocketClient client;
    Seen seen(client);
    client.open(QUrl(server.url()));
    ASSERT_TRUE(test::waitFor([&] { return server.connections() == 1; }));
    client.close(1001);
    EXPECT_EQ(client.state(), WebSocketClient::State::Ended);
    EXPECT_TRUE(test::waitFor([&] { return server.dropped() == 1; }));
    EXPECT_TRUE(seen.failures.isEmpty());
    EXPECT_EQ(seen.ended, 0);
    EXPECT_EQ(seen.released, 1);
}

TEST(WebSocketClientFlood, AFloodOfFramesKeepsTheLoopAnsweringAndACloseWithoutAnswerEndsAtItsBound)
{
    VirtualTime clock;
    test::HostileWsServer server(test::HostileOpening::FrameFlood);
    const qint64 before = test::statusKb("VmRSS:");
    test::resetPeak();
    WebSocketClient client;
    Seen seen(client);
    client.open(QUrl(server.url()));
    ASSERT_TRUE(test::waitFor([&] { return seen.opened == 1; }));
    test::LoopStalls stalls;
    ASSERT_TRUE(test::waitFor([&] { return seen.textCount >= 200000; }, 30000));
    EXPECT_LT(stalls.worstMs(), 100) << "the loop gets its turn between bounded reads";
    if (kMemoryMeasured) EXPECT_LT(test::statusKb("VmHWM:") - before, 40 * 1024) << "KB over the resident memory before";
    // What the client has not read stays in the kernel: beyond its buffers only the
    // client's own socket buffer could hold it.
    if (const qint64 kernel = test::tcpBuffersMaxBytes(); kernel > 0) {
        EXPECT_LT(server.written() - client.bytesRead(), kernel + 2 * 64 * 1024);
    }

    // The flooding server never answers the close frame: the closing bound lets it go.
    client.close(1001);
    const int handedOut = seen.textCount;
    clock.advance(WebSocketLimits().closeMs - 1);
    EXPECT_EQ(seen.ended, 0);
    clock.advance(1);
    EXPECT_EQ(seen.ended, 1);
    EXPECT_EQ(seen.released, 1);
    EXPECT_TRUE(test::waitFor([&] { return server.dropped() == 1; }));
    EXPECT_EQ(seen.textCount, handedOut) << "nothing is handed out once closing";
}

// ---- what a peer may make the client keep ---------------------------------------------------

// The resident memory grown over before (KB); the peak since resetPeak().
qint64 peakGrowthKb(qint64 before)
{
    return test::statusKb("VmHWM:") - before;
}

// A waited-on end that an unbounded client would never reach: it gives up early
// rather than take the machine's memory.
bool waitWithinMemory(const std::function<bool()>& condition, qint64 before, int boundMs = 20000)
{
    return test::waitFor([&] { return condition() || (kMemoryMeasured && test::statusKb("VmRSS:") - before > 512 * 1024); },
                         boundMs)
           && condition();
}

class WebSocketClientUnreadPeer : public ::testing::TestWithParam<int> {};

// A peer that pings and never reads the answers: the pongs wait to be sent, and at the
// bound (frames for empty pings, bytes for full ones) the client ends the channel.
TEST_P(WebSocketClientUnreadPeer, PingFloodEndsTheChannelAtTheUnsentBoundWithLittleMemory)
{
    const int payload = GetParam();
    test::HostileWsServer server(test::HostileOpening::PingFlood, payload);
    WebSocketLimits limits;
    if (payload > 0) limits.maxUnsentBytes = 64 * 1024;  // reached before the frame bound
    WebSocketClient client(nullptr, limits);
    Seen seen(client);
    client.open(QUrl(server.url()));
    ASSERT_TRUE(test::waitFor([&] { return seen.opened == 1 || !seen.failures.isEmpty(); }));
    const qint64 before = test::statusKb("VmRSS:");
    test::resetPeak();
    test::LoopStalls stalls;
    ASSERT_TRUE(waitWithinMemory([&] { return seen.ended == 1; }, before))
        << "grown by " << test::statusKb("VmRSS:") - before << " KB";
    const qint64 peakKb = peakGrowthKb(before);
    ::testing::Test::RecordProperty("peak_growth_kb", int(peakKb));
    if (kMemoryMeasured) {
        EXPECT_LT(peakKb, 8 * 1024) << "KB over the resident memory before";
    }
    EXPECT_LT(stalls.worstMs(), 100);
    ASSERT_EQ(seen.errors.size(), 1);
    EXPECT_TRUE(seen.errors[0].contains(QLatin1String("does not read"))) << seen.errors[0].toStdString();
    EXPECT_TRUE(seen.errors[0].contains(payload > 0 ? QLatin1String("bytes") : QLatin1String("frames")))
        << seen.errors[0].toStdString();
    EXPECT_TRUE(test::waitFor([&] { return seen.released == 1; }));
    EXPECT_TRUE(test::waitFor([&] { return server.dropped() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Pings, WebSocketClientUnreadPeer, ::testing::Values(0, 125),
                         [](const auto& info) { return info.param ? std::string("Full") : std::string("Empty"); });

TEST(WebSocketClientUnread, OwnTextsToAPeerThatDoesNotReadAreRefusedAtTheBoundAndTheChannelEndsSayingWhy)
{
    RawEndpoint endpoint({}, false, RawEndpoint::ReadsNothingAfterTheOpening);
    WebSocketClient client;
    Seen seen(client);
    client.open(QUrl(endpoint.url()));
    ASSERT_TRUE(test::waitFor([&] { return seen.opened == 1; }));
    const QByteArray text(16 * 1024, 't');
    int accepted = 0;
    while (accepted < 100000 && client.sendText(text)) ++accepted;
    EXPECT_LT(accepted, 100000) << "what waits to be sent has a bound";
    EXPECT_EQ(seen.ended, 0) << "the end comes on a turn of its own";
    ASSERT_TRUE(test::waitFor([&] { return seen.ended == 1; }));
    ASSERT_EQ(seen.errors.size(), 1);
    EXPECT_TRUE(seen.errors[0].contains(QLatin1String("does not read"))) << seen.errors[0].toStdString();
    EXPECT_FALSE(client.sendText("late"));
    EXPECT_TRUE(test::waitFor([&] { return seen.released == 1; }));
}

TEST(WebSocketClientFragments, AMessageInOneByteFragmentsCostsAboutItsPayloadAndArrivesWhole)
{
    const qint64 fragments = net::kMaxWebSocketMessageBytes;  // at the cap
    test::HostileWsServer server(test::HostileOpening::OneByteFragments, fragments);
    WebSocketClient client;
    // The text is looked at here, not kept.
    qint64 size = -1;
    bool allF = false;
    int ended = 0;
    QObject::connect(&client, &WebSocketClient::textReceived, [&](const QByteArray& t) {
        size = t.size();
        allF = t.count('f') == t.size();
    });
    QObject::connect(&client, &WebSocketClient::ended, [&] { ++ended; });
    const qint64 before = test::statusKb("VmRSS:");
    test::resetPeak();
    test::LoopStalls stalls;
    client.open(QUrl(server.url()));
    ASSERT_TRUE(waitWithinMemory([&] { return size >= 0 || ended > 0; }, before, 30000))
        << "grown by " << test::statusKb("VmRSS:") - before << " KB";
    const qint64 peakKb = peakGrowthKb(before);
    ::testing::Test::RecordProperty("peak_growth_kb", int(peakKb));
    EXPECT_EQ(size, fragments);
    EXPECT_TRUE(allF);
    EXPECT_EQ(ended, 0);
    // The payload, the growing buffer's spare room and the handed-out copy's.
    if (kMemoryMeasured) {
        EXPECT_LT(peakKb, 4 * fragments / 1024 + 4 * 1024) << "KB over the resident memory before";
    }
    EXPECT_LT(stalls.worstMs(), 100);
    client.abort();
}

TEST(WebSocketClientFragments, EndlessFragmentsEndWith1009AndTheDrainStopsAtItsByteBound)
{
    VirtualTime clock;  // the closing bound never passes here: only the drain's byte bound lets go
    test::HostileWsServer server(test::HostileOpening::OneByteFragments, 0);
    WebSocketLimits limits;
    limits.maxMessageBytes = 64 * 1024;
    limits.maxDrainBytes = 256 * 1024;
    WebSocketClient client(nullptr, limits);
    Seen seen(client);
    client.open(QUrl(server.url()));
    ASSERT_TRUE(test::waitFor([&] { return seen.ended == 1; }));
    EXPECT_EQ(client.closeCodeSent(), 1009);
    EXPECT_TRUE(seen.errors.size() == 1 && seen.errors[0].contains(QLatin1String("65536")))
        << seen.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(seen.texts.isEmpty());
    ASSERT_TRUE(test::waitFor([&] { return seen.released == 1; }, 5000)) << "read " << client.bytesRead();
    // The head, three bytes a fragment up to the cap, the drain and a turn's read.
    EXPECT_LE(client.bytesRead(),
              limits.maxHeadBytes + 3 * limits.maxMessageBytes + limits.maxDrainBytes + limits.readPerTurnBytes);
    EXPECT_TRUE(test::waitFor([&] { return server.dropped() == 1; }));
}

// ---- deleting the client from its own signals -----------------------------------------------

// Every way a channel ends, with the client deleted (not deleteLater) from the signal
// named: nothing of it is touched afterwards (AddressSanitizer watches).
TEST(WebSocketClientLifetime, TheClientMayBeDeletedFromItsOwnSignals)
{
    enum Signal { Ended, Released, Error, Text, Failed };
    enum Act { Nothing, CloseWhenOpen, AbortWhenOpen };
    const QByteArray close1000("\x88\x02\x03\xe8", 4);
    struct Case {
        const char* name;
        QByteArray frames;
        bool endAfterFrames;
        Act act;
        Signal signal;
    } cases[] = {
        {"the peer closes, deleted in ended()", close1000, false, Nothing, Ended},
        {"the peer closes, deleted in released()", close1000, false, Nothing, Released},
        {"the peer closes and goes, deleted in ended()", close1000, true, Nothing, Ended},
        {"our close answered, deleted in ended()", {}, false, CloseWhenOpen, Ended},
        {"our close answered, deleted in released()", {}, false, CloseWhenOpen, Released},
        {"the peer refused, deleted in errorOccurred()", QByteArray("\x83\x00", 2), false, Nothing, Error},
        {"the peer refused, deleted in ended()", QByteArray("\x83\x00", 2), false, Nothing, Ended},
        {"a malformed frame, deleted in ended()", QByteArray("\x09\x00", 2), false, Nothing, Ended},
        {"the peer goes, deleted in errorOccurred()", {}, true, Nothing, Error},
        {"the peer goes, deleted in ended()", {}, true, Nothing, Ended},
        {"the peer goes, deleted in released()", {}, true, Nothing, Released},
        {"a text, deleted in textReceived()", textFrame("a") + textFrame("b"), false, Nothing, Text},
        {"aborted, deleted in released()", {}, false, AbortWhenOpen, Released},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawEndpoint endpoint(c.frames, c.endAfterFrames);
        QPointer<WebSocketClient> client = new WebSocketClient();
        auto kill = [&client] { delete client.data(); };
        switch (c.signal) {
        case Ended: QObject::connect(client, &WebSocketClient::ended, kill); break;
        case Released: QObject::connect(client, &WebSocketClient::released, kill); break;
        case Error: QObject::connect(client, &WebSocketClient::errorOccurred, kill); break;
        case Text: QObject::connect(client, &WebSocketClient::textReceived, kill); break;
        case Failed: QObject::connect(client, &WebSocketClient::openFailed, kill); break;
        }
        QObject::connect(client, &WebSocketClient::opened, [&client, act = c.act] {
            if (act == CloseWhenOpen) client->close(1000);
            if (act == AbortWhenOpen) client->abort();
        });
        client->open(QUrl(endpoint.url()));
        ASSERT_TRUE(test::waitFor([&] { return client.isNull(); }));
        if (kEveryEndSeen) {
            EXPECT_TRUE(test::waitFor([&] { return endpoint.dropped == 1; })) << "the connection went too";
        }
        EXPECT_TRUE(test::waitFor([] { return net::testing::webSocketClientsAlive() == 0; }));
    }
    // And a failed opening, deleted in openFailed().
    QPointer<WebSocketClient> client = new WebSocketClient();
    QObject::connect(client, &WebSocketClient::openFailed, [&client] { delete client.data(); });
    client->open(QUrl(QStringLiteral("ws://127.0.0.1:1/")), {{"X", "a\r\nb"}});
    ASSERT_TRUE(test::waitFor([&] { return client.isNull(); }));
}

} // namespace
