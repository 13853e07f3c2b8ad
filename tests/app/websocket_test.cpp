// The push channel against a real WebSocket server on loopback: address,
// handshake token, greeting, publication under "WsMsg", the 10-second
// reconnect (virtual time), logout, and sockets that were replaced.
#include "http/config.h"
#include "platform/timer/timer.h"
#include "utils/log.h"
#include "utils/pub.h"
#include "utils/storeage.h"
#include "utils/websocket.h"

#include "support/process_memory.h"
#include "support/hostile_ws_server.h"
#include "support/http_server.h"
#include "support/loop_stalls.h"
#include "support/tls_h2_server.h"
#include "support/wait.h"
#include "support/ws_peer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace quma;

namespace {

// The key and the token are long, distinctive texts, so a plain substring search of the console or
// the log file shows whether either one leaked.
const QString kAccessKey = QStringLiteral("AK-push-planted-93c1d0");
const QString kToken = QStringLiteral("TOKEN-push-planted-5b20e7");
// The first text the client sends once its channel is open. The tests compare it exactly, so a
// change to the greeting in the client has to be repeated here.
const QString kGreeting = QStringLiteral("【WebSocket】connected!------->");

// The service's push endpoint: records every opening and what each channel got.
class PushServer : public QObject {
public:
    // The record of one opening. The list and the signal handlers share it, so it stays readable
    // after the socket is gone; the QPointer turns null when the socket is deleted.
    struct Channel {
        QPointer<QWebSocket> socket;
        QString target;  // path and query of the opening request
        QByteArray authorization;
        QStringList texts;
        bool ended = false;
        // Stays at -1 until the socket reports its end, so a channel that is still open cannot be
        // mistaken for one with a real close code.
        int closeCode = -1;
    };

    PushServer() : server_(QStringLiteral("push"), QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&server_, &QWebSocketServer::newConnection, this, [this] { onNewConnection(); });
    }
    // Aborts instead of closing, because no event loop is waited on here to finish a closing
    // handshake. The channel list is still intact at this point, so handlers that run during the
    // abort find their records.
    ~PushServer() override
    {
        for (const auto& c : channels_)
            if (c->socket) c->socket->abort();
    }

    // Port 0 lets the system pick a free port, which url() then reports. A fixed port is passed
    // when a server has to appear at an address the client is already trying.
    bool listen(quint16 port = 0) { return server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), port); }
    quint16 port() const { return server_.serverPort(); }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port()); }

    int count() const { return int(channels_.size()); }
    Channel& at(int i) { return *channels_.at(size_t(i)); }
    Channel& last() { return *channels_.back(); }
    // Counts the openings whose end has not been seen yet. The teardown waits for this to reach 0,
    // whereas count() never goes down.
    int openCount() const
    {
        int n = 0;
        for (const auto& c : channels_)
            if (!c->ended) ++n;
        return n;
    }

private:
    void onNewConnection()
    {
        // One signal may stand for several queued openings, so the queue is drained until it
        // returns null.
        while (QWebSocket* socket = server_.nextPendingConnection()) {
            // Qt makes the socket a child of the WebSocket server. Moving it here ties its life to
            // this object, whose base class deletes it after the members are gone.
            socket->setParent(this);
            auto channel = std::make_shared<Channel>();
            channel->socket = socket;
            // The question mark is added even if the query is empty, and the query keeps its
            // percent encoding, so the comparison is against what was sent and not a decoded form.
            channel->target = socket->requestUrl().path() + QLatin1Char('?') + socket->requestUrl().query(QUrl::FullyEncoded);
            channel->authorization = socket->request().rawHeader("Authorization");
            channels_.push_back(channel);
            QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                             [channel](const QString& text) { channel->texts << text; });
            // The handler holds the record by shared pointer but the socket by raw pointer. That
            // suffices because the socket is read only while its own signal is being delivered.
            QObject::connect(socket, &QWebSocket::disconnected, this, [channel, socket] {
                channel->ended = true;
                channel->closeCode = socket->closeCode();
            });
        }
    }

    QWebSocketServer server_;
    // Records are held by pointer so that a reference taken from at() stays valid when a later
    // opening makes the vector grow.
    std::vector<std::shared_ptr<Channel>> channels_;
};

// One working folder, settings store, configuration and report sink for the
// whole program (the report addresses are fixed on first use).
class PushWorld {
public:
    static PushWorld& get()
    {
        // Created on first use and never deleted, so the installed message handler has a live
        // object to write to until the process ends.
        static PushWorld* world = new PushWorld();
        return *world;
    }

    QStringList& console() { return console_; }
    // The lines of the channel, in order.
    QStringList channelLines() const
    {
        QStringList out;
        for (const QString& line : console_)
            if (line.startsWith(QStringLiteral("【WebSocket】"))) out << line;
        return out;
    }
    // Gives an empty text when the file cannot be opened. A test that expects something to be
    // absent should therefore also look for a line that must be present.
    QString logFileText() const
    {
        QFile f(LocalLogger::filePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    test::HttpServer& reports() { return reports_; }

    // Rewrites the whole configuration with another push address. It has to run before
    // WebSocket::init() for the channel to use that address; the report addresses stay the same on
    // each call.
    void writeConfig(const QString& wsUrl)
    {
        Json cfg = Json::object();
        cfg["server_url"] = toStd(reports_.baseUrl());
        cfg["access_key"] = toStd(kAccessKey);
        cfg["updater_version"] = "1.0.0";
        cfg["ws_url"] = toStd(wsUrl);
        cfg["report_url"] = toStd(reports_.url(QStringLiteral("/report")));
        cfg["report_name"] = "test";
        cfg["report_flow_url"] = toStd(reports_.url(QStringLiteral("/reportflow")));
        cfg["reportflow_name"] = "test";
        const QString path = QDir(dir_.path()).filePath(QStringLiteral("config.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray::fromStdString(cfg.dump()));
        f.close();
        // The path is handed over after the file is closed, so whoever reads it finds the complete
        // text and not a part still sitting in the write buffer.
        config::setConfigFilePath(path);
    }

private:
    PushWorld()
    {
        // Has to come before LocalLogger::init() below, or the log would be created in the folder
        // the program was started from.
        QDir::setCurrent(dir_.path());  // the log folder lives under the working folder
        SettingsStore::useFile(QDir(dir_.path()).filePath(QStringLiteral("store.json")));
        reports_.setDefaultResponse(test::ScriptedResponse::json(200, "{}"));
        // A placeholder address so that a complete configuration exists before logging starts. The
        // fixture's SetUp replaces it for each test.
        writeConfig(QStringLiteral("ws://127.0.0.1:1"));
        LocalLogger::init();
        // Set before the handler is installed, because the handler is a static function and
        // reaches the console list through this pointer.
        self_ = this;
        previous_ = qInstallMessageHandler(&PushWorld::onMessage);
    }
    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Keeps a copy of the message and then passes it on to the handler that was active before,
        // so the output still appears where it normally would.
        if (self_) self_->console_ << message;
        if (previous_) previous_(type, context, message);
    }

    QTemporaryDir dir_;
    test::HttpServer reports_;
    QStringList console_;
    static inline PushWorld* self_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

// A bare WebSocket endpoint that answers the opening handshake and counts the
// frames the client sends by opcode: pings are invisible to Qt's own server.
class FrameCounter : public QObject {
public:
    // One instance serves one client connection: the buffer, the upgrade flag and the counts
    // belong to the object and not to the socket.
    FrameCounter()
    {
        server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
            }
        });
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort()); }
    int frames(int opcode) const { return counts_.value(opcode); }

private:
    void onData(QTcpSocket* s)
    {
        // TCP may deliver the request or a frame in pieces, or several frames at once. Bytes are
        // therefore collected first and parsed only when a complete unit is present.
        buffer_ += s->readAll();
        if (!upgraded_) {
            const int end = buffer_.indexOf("\r\n\r\n");
            if (end < 0) return;
            QByteArray key;
            // The name with its colon is 18 characters long, so mid(18) leaves the value.
            // Splitting on the line feed keeps the carriage return at the end, and trimmed()
            // removes it.
            for (const QByteArray& line : buffer_.left(end).split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
            // Removes the request and its 4-byte blank line but keeps whatever follows, since a
            // frame may already be in the same buffer.
            buffer_.remove(0, end + 4);
            // The WebSocket standard asks for the Base64 form of the SHA-1 over the client's key
            // joined with this fixed GUID. With any other answer the client would refuse the
            // opening.
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
            s->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
            upgraded_ = true;
        }
        // Client frames are always masked: header, optional extended length, 4-byte mask, payload.
        while (buffer_.size() >= 2) {
            // The low four bits hold the opcode and the top bit marks the final fragment. For an
            // empty ping the two bytes are 0x89 0x80, which give opcode 9 and length 0, so the
            // frame is 2 + 4 + 0 = 6 bytes long.
            const int opcode = buffer_[0] & 0x0F;
            qint64 length = buffer_[1] & 0x7F;
            int header = 2;
            // A length of 126 says that the real length follows as two bytes, high byte first:
            // 0x01 0x2C gives 300. With fewer than four bytes buffered those two cannot be read
            // yet.
            if (length == 126) {
                if (buffer_.size() < 4) return;
                length = (quint8(buffer_[2]) << 8) | quint8(buffer_[3]);
                header = 4;
            } else if (length == 127) {
                return;  // not sent by the channel
            }
            // Nothing has been removed so far, so an incomplete frame is parsed again from its
            // first byte when more data arrives.
            if (buffer_.size() < header + 4 + length) return;
            buffer_.remove(0, int(header + 4 + length));
            // Counts the frame without unmasking its payload and without replying. Pings therefore
            // stay unanswered, which the lost-channel test depends on.
            counts_[opcode] += 1;
        }
    }

    QTcpServer server_;
    QByteArray buffer_;
    bool upgraded_ = false;
    QMap<int, int> counts_;
};

// Finds a port where a connection is refused: the system assigns one to a listening server, which
// is then closed. The number is read before the close, because a server that no longer listens
// reports port 0.
quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

// Each test gets its own push server, while the channel under test and PushWorld are shared by the
// whole program. SetUp and TearDown therefore have to put the shared state back into a known
// condition.
class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PushWorld& w = PushWorld::get();
        ASSERT_TRUE(server_.listen());
        w.writeConfig(server_.url());
        SettingsStore& store = SettingsStore::instance();
        // The token, the machine id and the user id are read from the store. The stored uid also
        // decides whether a lost channel is reopened, independently of the number passed to
        // init().
        store.setText(QStringLiteral("token"), kToken);
        store.setText(QStringLiteral("machine_id"), QStringLiteral("machine-0001"));
        store.setInt(QStringLiteral("uid"), 42);
        // Cleared last, so that output from the preparation does not show up in tests that compare
        // the complete list of lines.
        w.console().clear();
    }
    void TearDown() override
    {
        // The logout sequence: nothing of this test's channel reaches the next one.
        SettingsStore::instance().remove(QStringLiteral("uid"));
        WebSocket::close();
        WebSocket::clear();
        WebSocket::cancelReconnect();
        // Closing needs a round trip, so the server has to see the end while it still exists.
        EXPECT_TRUE(test::waitFor([&] { return server_.openCount() == 0; }));
        // Subscriptions made in a test capture local variables of its body, which are already gone
        // here. None may remain for the next test to trigger.
        pub::clearForTesting();
    }

    // Stops right after "accessKey=", so that a caller can append either the real key, for the
    // address in use, or the masked form that logged() builds.
    QString address(quint16 port, const QString& machineId = QStringLiteral("machine-0001")) const
    {
        return QStringLiteral("ws://127.0.0.1:%1/v1/quma/clientws/ws?uid=42&machineid=%2&accessKey=")
                   .arg(port)
                   .arg(machineId);
    }
    QString logged(quint16 port) const { return address(port) + QStringLiteral("***"); }

    bool waitForGreeting(int channel)
    {
        // The count is tested first because at() throws for a channel that has not arrived. Both
        // ends are checked, since the greeting reaching the server and the client marking itself
        // ready are separate events.
        return test::waitFor([&] {
            return server_.count() > channel && !server_.at(channel).texts.isEmpty() && WebSocket::isConnectOk();
        });
    }

    PushServer server_;
};

TEST_F(WebSocketTest, OpensWithTheAddressAndTokenAndGreetsTheServer)
{
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(0));

    PushServer::Channel& ch = server_.at(0);
    EXPECT_EQ(ch.target, QStringLiteral("/v1/quma/clientws/ws?uid=42&machineid=machine-0001&accessKey=") + kAccessKey);
    EXPECT_EQ(ch.authorization, kToken.toUtf8());
    EXPECT_EQ(ch.texts, QStringList{kGreeting});
    EXPECT_EQ(WebSocket::uri(), address(server_.port()) + kAccessKey);

    const QString at = logged(server_.port());
    // Compares the complete list, so an additional line, a missing one or another order fails as
    // well.
    EXPECT_EQ(PushWorld::get().channelLines(),
              (QStringList{QStringLiteral("【WebSocket】 INIT >>> URI: ") + at + QStringLiteral(" >>> "),
                           QStringLiteral("【WebSocket】 CONNECT >>> URI: ") + at + QStringLiteral(" >>> "),
                           QStringLiteral("【WebSocket】 READY >>> URI: ") + at + QStringLiteral(" >>> "),
                           QStringLiteral("【WebSocket】 send: ") + kGreeting}));
    // The access key never reaches the console or the log file.
    EXPECT_FALSE(PushWorld::get().console().join(QLatin1Char('\n')).contains(kAccessKey));
    EXPECT_FALSE(PushWorld::get().logFileText().contains(kAccessKey));
    // Also proves that the log file could be read and holds the address, which gives the absence
    // check before it its meaning.
    EXPECT_TRUE(PushWorld::get().logFileText().contains(QStringLiteral("【WebSocket】 READY >>> URI: ") + at));
}

TEST_F(WebSocketTest, WithoutAStoredMachineIdTheAddressHasAnEmptyMachineId)
{
    // A missing id must leave the parameter in place with an empty value, not drop it from the
    // address.
    SettingsStore::instance().remove(QStringLiteral("machine_id"));
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(0));
    EXPECT_EQ(server_.at(0).target, QStringLiteral("/v1/quma/clientws/ws?uid=42&machineid=&accessKey=") + kAccessKey);
}

TEST_F(WebSocketTest, InitWhileReadyKeepsTheChannel)
{
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(0));
    PushWorld::get().console().clear();

    WebSocket::init(42);
    // Checked without waiting: the second init() has to decide and log before it returns. The list
    // has one entry, so no INIT or CONNECT line may follow.
    EXPECT_EQ(PushWorld::get().channelLines(),
              QStringList{QStringLiteral("【WebSocket】 isConnectOk = true, return >>> ") + logged(server_.port())});
    // A second opening would have arrived by the time a round trip on the first one completes.
    server_.at(0).socket->sendTextMessage(QStringLiteral("ping-through"));
    ASSERT_TRUE(test::waitFor([] {
        return PushWorld::get().channelLines().contains(QStringLiteral("【WebSocket】 msg: ping-through"));
    }));
    EXPECT_EQ(server_.count(), 1);
    EXPECT_FALSE(server_.at(0).ended);
}

TEST_F(WebSocketTest, EveryServerTextIsLoggedAndPublishedUnderWsMsg)
{
    std::vector<std::pair<QString, Json>> published;
    QObject context;
    // The subscription is for "WS" while the topic delivered is "WsMsg", so the two names are not
    // matched as equal strings.
    pub::subscribe(QStringLiteral("WS"), &context,
                   [&](const QString& topic, const Json& data) { published.emplace_back(topic, data); });
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(0));

    const QString kick = QStringLiteral(R"({"header":{"cmdid":100001},"message":"{\"type\":2}"})");
    const QString notPush = QStringLiteral("not a push message");
    server_.at(0).socket->sendTextMessage(kick);
    server_.at(0).socket->sendTextMessage(notPush);
    // Waits for both texts, because the checks below index the list and also rely on the messages
    // arriving in the order they were sent.
    ASSERT_TRUE(test::waitFor([&] { return published.size() == 2; }));

    EXPECT_EQ(published[0].first, QStringLiteral("WsMsg"));
    // A Json made from a string is a string value. The text is therefore published as it came,
    // unparsed, which is why the text that is not JSON passes the same way.
    EXPECT_EQ(published[0].second, Json(toStd(kick)));
    EXPECT_EQ(published[1].first, QStringLiteral("WsMsg"));
    EXPECT_EQ(published[1].second, Json(toStd(notPush)));
    const QStringList lines = PushWorld::get().channelLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("【WebSocket】 msg: ") + kick));
    EXPECT_TRUE(lines.contains(QStringLiteral("【WebSocket】 msg: ") + notPush));
}

TEST_F(WebSocketTest, ServerClosingTheChannelReconnectsAfter10Seconds)
{
    // Timers move only through clock.advance(), while waitFor() gives the real loopback traffic
    // time to arrive. That allows the interval to be tested to the millisecond without a
    // ten-second wait.
    VirtualTime clock;
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(0));
    EXPECT_FALSE(WebSocket::isReconnecting());

    server_.at(0).socket->close();
    ASSERT_TRUE(test::waitFor([] { return WebSocket::isReconnecting(); }));
    EXPECT_FALSE(WebSocket::isConnectOk());
    EXPECT_TRUE(PushWorld::get().channelLines().contains(QStringLiteral("【WebSocket】 onDone ----> uid: 42 ")));

    // Stops one millisecond short of the interval, at 9999 of 10000. The single millisecond added
    // later must be what triggers the new opening.
    clock.advance(WebSocket::kReconnectIntervalMs - 1);
    EXPECT_EQ(server_.count(), 1);
    // Emptied just before the tick, so that the first three channel lines checked below come from
    // the reconnect itself.
    PushWorld::get().console().clear();
    clock.advance(1);
    ASSERT_TRUE(waitForGreeting(1));
    EXPECT_EQ(server_.at(1).texts, QStringList{kGreeting});
    EXPECT_FALSE(WebSocket::isReconnecting());  // a ready channel stops the timer

    const QStringList lines = PushWorld::get().channelLines();
    // Guards the indexing below; a shorter list ends the test here instead of reading past its
    // end.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("【WebSocket】 尝试重新连接 ---->"));
    // The tick closes and forgets the dead channel before it opens a new one. Otherwise init()
    // would be working with the old channel still held.
    EXPECT_EQ(lines[1], QStringLiteral("【WebSocket】 close >>> ") + logged(server_.port()));
    EXPECT_EQ(lines[2], QStringLiteral("【WebSocket】 clear >>> ") + logged(server_.port()));

    // Three further intervals without a third opening show that the timer has really stopped, not
    // just that the flag was reset.
    clock.advance(3 * WebSocket::kReconnectIntervalMs);
    EXPECT_EQ(server_.count(), 2);
}

TEST_F(WebSocketTest, FailedFirstOpeningKeepsTryingEvery10Seconds)
{
    VirtualTime clock;
    const quint16 port = closedPort();
    // Replaces the address that SetUp wrote, so the channel goes to a port where nothing listens.
    PushWorld::get().writeConfig(QStringLiteral("ws://127.0.0.1:%1").arg(port));

    WebSocket::init(42);
    ASSERT_TRUE(test::waitFor([] { return WebSocket::isReconnecting(); }));
    EXPECT_FALSE(WebSocket::isConnectOk());
    EXPECT_TRUE(PushWorld::get().console().filter(QStringLiteral("【WebSocket】 onError ---->: ")).size() == 1);

    // Still down at the first tick: the timer keeps going.
    PushWorld::get().console().clear();
    // This tick tries the same closed port again. Waiting for the new onError line makes sure that
    // attempt has ended before the timer is checked.
    clock.advance(WebSocket::kReconnectIntervalMs);
    ASSERT_TRUE(test::waitFor([] { return !PushWorld::get().console().filter(QStringLiteral("onError")).isEmpty(); }));
    EXPECT_TRUE(WebSocket::isReconnecting());

    // The server comes up: the next tick opens the channel.
    PushServer late;
    // Uses the very port the client has been refused on, so the configuration needs no change for
    // the next tick to succeed.
    ASSERT_TRUE(late.listen(port));
    clock.advance(WebSocket::kReconnectIntervalMs);
    ASSERT_TRUE(test::waitFor([&] { return late.count() == 1 && !late.at(0).texts.isEmpty() && WebSocket::isConnectOk(); }));
    EXPECT_EQ(late.at(0).texts, QStringList{kGreeting});
    EXPECT_FALSE(WebSocket::isReconnecting());

    // The channel is shut down here and not left to TearDown, because this server is destroyed
    // when the body ends. Losing it with the uid still stored would start another reconnect.
    SettingsStore::instance().remove(QStringLiteral("uid"));
    WebSocket::close();
    WebSocket::clear();
    EXPECT_TRUE(test::waitFor([&] { return late.openCount() == 0; }));
}

TEST_F(WebSocketTest, FailedOpeningWithoutAStoredUserDoesNotReconnect)
{
    VirtualTime clock;
    PushWorld::get().writeConfig(QStringLiteral("ws://127.0.0.1:%1").arg(closedPort()));
    // init() still receives 42, so the test shows that the stored uid, and not the argument,
    // decides about reconnecting.
    SettingsStore::instance().remove(QStringLiteral("uid"));

    WebSocket::init(42);
    // The error line has to be there first. Before it appears the timer would be idle anyway and
    // the check below would prove nothing.
    ASSERT_TRUE(test::waitFor([] { return !PushWorld::get().console().filter(QStringLiteral("onError")).isEmpty(); }));
    EXPECT_FALSE(WebSocket::isReconnecting());
}

TEST_F(WebSocketTest, AStoredTokenHoldingALineBreakNeverReachesTheServerAndTheFailureIsLogged)
{
    VirtualTime clock;
    // Written into the request unchecked, the line break would end the Authorization header and
    // turn the rest into a header of its own.
    SettingsStore::instance().setText(QStringLiteral("token"), kToken + QStringLiteral("\r\nX-Injected: 1"));
    WebSocket::init(42);
    ASSERT_TRUE(test::waitFor([] { return WebSocket::isReconnecting(); }));
    const QStringList errors = PushWorld::get().console().filter(QStringLiteral("【WebSocket】 onError ---->: "));
    ASSERT_EQ(errors.size(), 1);
    // The message has to name the header that was refused, so the cause can be found, but must not
    // quote its value.
    EXPECT_TRUE(errors[0].contains(QStringLiteral("Authorization"))) << errors[0].toStdString();
    EXPECT_FALSE(errors[0].contains(kToken)) << "the token is never logged";
    EXPECT_FALSE(WebSocket::isConnectOk());
    // The server counts completed openings, so 0 means that no handshake with this token went
    // through.
    EXPECT_EQ(server_.count(), 0);
}

TEST_F(WebSocketTest, LogoutClosesWithGoingAwayAndStopsTheReconnect)
{
    VirtualTime clock;
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(0));
    // A loss before the logout has the reconnect running.
    server_.at(0).socket->close();
    ASSERT_TRUE(test::waitFor([] { return WebSocket::isReconnecting(); }));
    clock.advance(WebSocket::kReconnectIntervalMs);
    ASSERT_TRUE(waitForGreeting(1));

    // Logout: the uid goes first, then close, clear and the cancel.
    PushWorld::get().console().clear();
    SettingsStore::instance().remove(QStringLiteral("uid"));
    WebSocket::close();
    WebSocket::clear();
    WebSocket::cancelReconnect();
    // Readiness has to end at once, before the server has answered the close; the lines after this
    // wait for that answer.
    EXPECT_FALSE(WebSocket::isConnectOk());
    ASSERT_TRUE(test::waitFor([&] { return server_.at(1).ended; }));
    // Going away is close code 1001, read on the server's side, so it is what the client really
    // sent.
    EXPECT_EQ(server_.at(1).closeCode, int(QWebSocketProtocol::CloseCodeGoingAway));
    ASSERT_TRUE(test::waitFor([] {
        return PushWorld::get().channelLines().contains(QStringLiteral("【WebSocket】 onDone ----> uid: 0 "));
    }));

    // The two openings are the first one and the one rebuilt after the loss. Five intervals
    // without a third show that the logout left no timer running.
    clock.advance(5 * WebSocket::kReconnectIntervalMs);
    EXPECT_FALSE(WebSocket::isReconnecting());
    EXPECT_EQ(server_.count(), 2);
}

TEST_F(WebSocketTest, ChannelClosedByTheServerAfterLogoutDoesNotReconnect)
{
    VirtualTime clock;
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(0));
    SettingsStore::instance().remove(QStringLiteral("uid"));
    server_.at(0).socket->close();
    // The uid shows as 0 because none is stored any more. Waiting for this line ensures that the
    // client has handled the end before time is moved on.
    ASSERT_TRUE(test::waitFor([] {
        return PushWorld::get().channelLines().contains(QStringLiteral("【WebSocket】 onDone ----> uid: 0 "));
    }));
    clock.advance(3 * WebSocket::kReconnectIntervalMs);
    EXPECT_FALSE(WebSocket::isReconnecting());
    EXPECT_EQ(server_.count(), 1);
}

TEST_F(WebSocketTest, LateEndOfAReplacedSocketLeavesTheNewChannelAlone)
{
    VirtualTime clock;
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(0));

    // The first socket is forgotten while still open and a new channel takes its place.
    WebSocket::clear();
    WebSocket::close();  // no channel held: only marks it not ready
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(1));
    EXPECT_FALSE(server_.at(0).ended);

    // Now the old one ends.
    PushWorld::get().console().clear();
    server_.at(0).socket->close();
    ASSERT_TRUE(test::waitFor([&] { return server_.at(0).ended; }));
    // Let the client side see the end as well: a round trip on the good channel.
    server_.at(1).socket->sendTextMessage(QStringLiteral("after"));
    ASSERT_TRUE(test::waitFor([] {
        return PushWorld::get().channelLines().contains(QStringLiteral("【WebSocket】 msg: after"));
    }));

    // The end of a socket that is no longer the current one must be ignored altogether. Handled as
    // a loss, it would start a reconnect and tear down the good channel.
    EXPECT_TRUE(PushWorld::get().console().filter(QStringLiteral("onDone")).isEmpty());
    EXPECT_TRUE(PushWorld::get().console().filter(QStringLiteral("onError")).isEmpty());
    EXPECT_FALSE(WebSocket::isReconnecting());
    EXPECT_TRUE(WebSocket::isConnectOk());
    clock.advance(3 * WebSocket::kReconnectIntervalMs);
    EXPECT_FALSE(server_.at(1).ended);
    EXPECT_EQ(server_.count(), 2);
}

TEST_F(WebSocketTest, ReadyChannelPingsTheServerEvery5Seconds)
{
    VirtualTime clock;
    FrameCounter endpoint;
    PushWorld::get().writeConfig(endpoint.url());
    WebSocket::init(42);
    // Opcode 0x1 is a text frame. This endpoint records no texts, so one such frame together with
    // the ready flag stands for the greeting.
    ASSERT_TRUE(test::waitFor([&] { return endpoint.frames(0x1) == 1 && WebSocket::isConnectOk(); }));  // the greeting

    clock.advance(WebSocket::kPingIntervalMs - 1);
    EXPECT_EQ(endpoint.frames(0x9), 0);
    clock.advance(1);
    ASSERT_TRUE(test::waitFor([&] { return endpoint.frames(0x9) == 1; }));
    // A single step over two intervals has to produce two pings, 1 + 2 = 3 in total. The endpoint
    // answers none of them, and three is still within the limit of unanswered pings.
    clock.advance(2 * WebSocket::kPingIntervalMs);
    ASSERT_TRUE(test::waitFor([&] { return endpoint.frames(0x9) == 3; }));

    WebSocket::close();
    ASSERT_TRUE(test::waitFor([&] { return endpoint.frames(0x8) == 1; }));  // the close frame
    WebSocket::clear();
}

// ---- the real peer (python3-websockets), ws and wss --------------------------------------

class WebSocketPeerTest : public WebSocketTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        // Runs first because it writes the address of the plain server into the configuration; the
        // last line of this method then replaces it with the peer's.
        WebSocketTest::SetUp();
        // A skip leaves SetUp before the peer exists, but TearDown still runs, which is why the
        // peer pointer is tested there.
        if (!test::WsPeer::canRun()) GTEST_SKIP() << test::WsPeer::kCannotRun;
        if (QByteArray(GetParam()) == "wss") {
            // Static, so the certificate is made once and shared by all wss runs of the program.
            static const test::TestCertificate certificate = test::makeTestCertificate();
            net::testing::webSocketTrustOnly(certificate.cert);
            peer_ = std::make_unique<test::WsPeer>(certDir_.path(), certificate);
        } else {
            peer_ = std::make_unique<test::WsPeer>();
        }
        ASSERT_TRUE(peer_->running());
        PushWorld::get().writeConfig(peer_->url(QString()));
    }
    void TearDown() override
    {
        // The channel has to be gone before the peer's open count is checked, so the logout
        // sequence runs here already. The base TearDown repeats it on a channel that is already
        // closed.
        SettingsStore::instance().remove(QStringLiteral("uid"));
        WebSocket::close();
        WebSocket::clear();
        WebSocket::cancelReconnect();
        if (peer_) EXPECT_TRUE(test::waitFor([&] { return peer_->openCount() == 0; }));
        // The certificate setting is global to the program, so it is taken back here and does not
        // carry over into later tests.
        net::testing::webSocketTrustOnly({});
        WebSocketTest::TearDown();
    }
    // Like waitForGreeting(), but looks at the records of the external peer. The count again comes
    // first, so that no missing channel is accessed.
    bool ready(int channel)
    {
        return test::waitFor([&] { return peer_->count() > channel && !peer_->at(channel).texts.isEmpty() && WebSocket::isConnectOk(); });
    }

    // Declared before the peer and therefore destroyed after it, so the folder given to the peer
    // exists for as long as the peer does.
    QTemporaryDir certDir_;
    std::unique_ptr<test::WsPeer> peer_;
};

TEST_P(WebSocketPeerTest, GreetsPublishesPushTextsAndClosesWithGoingAway)
{
    VirtualTime clock;
    std::vector<Json> published;
    QObject context;
    pub::subscribe(QStringLiteral("WS"), &context, [&](const QString&, const Json& data) { published.push_back(data); });
    WebSocket::init(42);
    ASSERT_TRUE(ready(0));
    EXPECT_EQ(peer_->at(0).path, QStringLiteral("/v1/quma/clientws/ws?uid=42&machineid=machine-0001&accessKey=") + kAccessKey);
    EXPECT_EQ(peer_->at(0).headers.value(QStringLiteral("authorization")), kToken);
    EXPECT_EQ(peer_->at(0).texts, QStringList{kGreeting});

    const QString kick = QStringLiteral(R"({"header":{"cmdid":100001},"message":"{\"type\":2}"})");
    ASSERT_TRUE(peer_->send(kick));
    // A text in three frames is one push message.
    ASSERT_TRUE(peer_->sendFragments({QStringLiteral("{\"header\":"), QStringLiteral("{\"cmdid\":1}"), QStringLiteral(",\"message\":\"x\"}")}));
    ASSERT_TRUE(test::waitFor([&] { return published.size() == 2; }));
    EXPECT_EQ(published[0], Json(toStd(kick)));
    // The three pieces must come out joined, in order and with nothing between them, as one
    // published string.
    EXPECT_EQ(published[1], Json(R"({"header":{"cmdid":1},"message":"x"})"));
    // The server's ping is answered while the channel is open.
    ASSERT_TRUE(peer_->ping());
    ASSERT_TRUE(test::waitFor([&] { return peer_->at(0).pongs == 1; }));

    SettingsStore::instance().remove(QStringLiteral("uid"));
    WebSocket::close();
    ASSERT_TRUE(test::waitFor([&] { return peer_->at(0).closed; }));
    EXPECT_EQ(peer_->at(0).closeCode, 1001);
    ASSERT_TRUE(test::waitFor([] {
        return PushWorld::get().channelLines().contains(QStringLiteral("【WebSocket】 onDone ----> uid: 0 "));
    }));
    WebSocket::clear();
}

TEST_P(WebSocketPeerTest, AServerThatEndsTheChannelIsReopenedEvery10SecondsUntilReady)
{
    VirtualTime clock;
    WebSocket::init(42);
    ASSERT_TRUE(ready(0));
    // Code 1000 is a normal closure. With a uid stored it counts as a loss all the same, so the
    // channel is reopened.
    ASSERT_TRUE(peer_->close(1000));
    ASSERT_TRUE(test::waitFor([] { return WebSocket::isReconnecting(); }));
    clock.advance(WebSocket::kReconnectIntervalMs - 1);
    EXPECT_EQ(peer_->count(), 1);
    clock.advance(1);
    ASSERT_TRUE(ready(1));
    EXPECT_EQ(peer_->at(1).texts, QStringList{kGreeting});
    EXPECT_FALSE(WebSocket::isReconnecting());
}

INSTANTIATE_TEST_SUITE_P(Schemes, WebSocketPeerTest, ::testing::Values("ws", "wss"),
                         [](const auto& info) { return std::string(info.param); });

// ---- a hostile push server -------------------------------------------------------------

class WebSocketHostileOpening : public WebSocketTest, public ::testing::WithParamInterface<test::HostileOpening> {};

TEST_P(WebSocketHostileOpening, FailsToOpenAtOnceAndTheNextTickTriesAgain)
{
    VirtualTime clock;
    test::HostileWsServer hostile(GetParam());
    PushWorld::get().writeConfig(hostile.url(QString()));
    // Taken after the hostile server is set up, so its memory is not counted against the channel.
    // The peak is reset next, so that an earlier, larger one does not hide the result.
    const qint64 before = test::statusKb("VmRSS:");
    test::resetPeak();
    test::LoopStalls stalls;
    QElapsedTimer took;
    took.start();

    WebSocket::init(42);
    ASSERT_TRUE(test::waitFor([] { return WebSocket::isReconnecting(); }));
    // Real time, while the channel's timers stand still on the virtual clock. The failure must
    // therefore come from what the server sent, not from a deadline running out.
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_LT(stalls.worstMs(), 200);
#if !defined(__SANITIZE_ADDRESS__)  // (freed memory stays in the sanitizer's quarantine)
    // Both values are in KB, so the limit is 30 * 1024 = 30720 KB, or 30 MiB. An endless reply
    // that was simply buffered would push the peak past it.
    EXPECT_LT(test::statusKb("VmHWM:") - before, 30 * 1024) << "KB over the resident memory before";
#endif
    EXPECT_FALSE(WebSocket::isConnectOk());
    EXPECT_EQ(PushWorld::get().console().filter(QStringLiteral("【WebSocket】 onError ---->: ")).size(), 1)
        << "why it failed, once: " << PushWorld::get().console().join(QLatin1Char('\n')).toStdString();
    // The client has to drop the connection as well, not just report the failure, or each retry
    // would leave another one open.
    EXPECT_TRUE(test::waitFor([&] { return hostile.dropped() == 1; }));

    clock.advance(WebSocket::kReconnectIntervalMs);
    ASSERT_TRUE(test::waitFor([&] { return hostile.dropped() == 2; }));
    // The drop seen by the server and the log line of the client are separate events, so each is
    // waited for on its own.
    ASSERT_TRUE(test::waitFor([] { return PushWorld::get().console().filter(QStringLiteral("onError")).size() == 2; }));
    EXPECT_TRUE(WebSocket::isReconnecting());
    EXPECT_FALSE(WebSocket::isConnectOk());
}

// These openings fail because of what the server replies. The silent server and the frame flood
// need other steps and have tests of their own.
INSTANTIATE_TEST_SUITE_P(Openings, WebSocketHostileOpening,
                         ::testing::Values(test::HostileOpening::EndlessStatusLine, test::HostileOpening::EndlessHeaderLines,
                                           test::HostileOpening::WrongAccept, test::HostileOpening::NoUpgrade,
                                           test::HostileOpening::Status200),
                         [](const auto& info) { return std::string(test::hostileName(info.param)); });

TEST_F(WebSocketTest, AServerThatNeverAnswersFailsToOpenAfter10SecondsAndIsTriedAgain)
{
    VirtualTime clock;
    test::HostileWsServer silent(test::HostileOpening::NeverAnswers);
    PushWorld::get().writeConfig(silent.url(QString()));
    WebSocket::init(42);
    // The connection must exist before time is moved, so that the clock runs against an opening
    // already under way.
    ASSERT_TRUE(test::waitFor([&] { return silent.connections() == 1; }));
    // At 9999 ms the opening must still be pending, with neither an error nor a reconnect. The
    // next millisecond reaches the 10000 ms deadline.
    clock.advance(10000 - 1);
    EXPECT_FALSE(WebSocket::isReconnecting());
    EXPECT_TRUE(PushWorld::get().console().filter(QStringLiteral("onError")).isEmpty());
    clock.advance(1);
    ASSERT_TRUE(test::waitFor([] { return WebSocket::isReconnecting(); }));
    EXPECT_EQ(PushWorld::get().console().filter(QStringLiteral("【WebSocket】 onError ---->: ")).size(), 1);
    EXPECT_TRUE(test::waitFor([&] { return silent.dropped() == 1; }));

    // The next tick opens again, and that opening too ends at its deadline.
    clock.advance(WebSocket::kReconnectIntervalMs);
    // Waits for the second connection before the clock moves again, so that the full 10000 ms
    // below fall on that opening.
    ASSERT_TRUE(test::waitFor([&] { return silent.connections() == 2; }));
    clock.advance(10000);
    EXPECT_TRUE(test::waitFor([&] { return silent.dropped() == 2; }));
    EXPECT_TRUE(WebSocket::isReconnecting());
}

TEST_F(WebSocketTest, AFloodOfPushFramesKeepsTheLoopAnswering)
{
    // No virtual clock here: the test measures how long the event loop is really held up while
    // messages pour in.
    test::HostileWsServer flood(test::HostileOpening::FrameFlood);
    PushWorld::get().writeConfig(flood.url(QString()));
    int published = 0;
    QObject context;
    pub::subscribe(QStringLiteral("WS"), &context, [&](const QString&, const Json&) { ++published; });
    WebSocket::init(42);
    ASSERT_TRUE(test::waitFor([] { return WebSocket::isConnectOk(); }));
    test::LoopStalls stalls;
    // The longer limit of 30 seconds leaves room for 5000 messages, each of which is also logged.
    ASSERT_TRUE(test::waitFor([&] { return published >= 5000; }, 30000));
    EXPECT_LT(stalls.worstMs(), 250) << "bounded reads per turn, even with a log line per message";
    // Shuts the channel down while the flooding server still exists, since the last check needs
    // its count of dropped connections. The uid goes first, so the end does not start a reconnect.
    SettingsStore::instance().remove(QStringLiteral("uid"));
    WebSocket::close();
    WebSocket::clear();
    WebSocket::cancelReconnect();
    EXPECT_TRUE(test::waitFor([&] { return flood.dropped() == 1; }, 15000));
}

// ---- a hostile push server, continued ------------------------------------------------------

TEST_F(WebSocketTest, PushMessageOverTheCapEndsTheChannelAndItIsRebuilt)
{
    // The opening, the loss and the rebuilt channel all fall within one test, with the reconnect
    // interval passing on the virtual clock.
    VirtualTime clock;
    QStringList published;
    QObject context;
    pub::subscribe(QStringLiteral("WS"), &context, [&](const QString&, const Json& data) {
        published << toQ(data.get<std::string>()).left(40);
    });
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(0));

    // A message well under the cap shows that publishing works on this channel, so the missing
    // second message can only be due to its size.
    const QString small = QString(1000, QLatin1Char('s'));
    server_.at(0).socket->sendTextMessage(small);
    ASSERT_TRUE(test::waitFor([&] { return published.size() == 1; }));

    // One byte over the cap: refused, not buffered, and the channel counts as lost.
    server_.at(0).socket->sendTextMessage(QString(int(WebSocket::kMaxMessageBytes) + 1, QLatin1Char('b')));
    // The letter takes one byte in UTF-8, so the number of characters sent equals the number of
    // bytes and the text exceeds the cap by exactly one.
    ASSERT_TRUE(test::waitFor([] { return WebSocket::isReconnecting(); }));
    EXPECT_FALSE(WebSocket::isConnectOk());
    EXPECT_EQ(published.size(), 1) << "the oversized message is not published";
    ASSERT_TRUE(test::waitFor([&] { return server_.at(0).ended; }));
    // The server must be told the reason: this is close code 1009, message too big, and not an
    // ordinary closure.
    EXPECT_EQ(server_.at(0).closeCode, int(QWebSocketProtocol::CloseCodeTooMuchData));

    clock.advance(WebSocket::kReconnectIntervalMs);
    ASSERT_TRUE(waitForGreeting(1));
}

TEST_F(WebSocketTest, ThreePingsWithoutAnAnswerLoseTheChannel)
{
    VirtualTime clock;
    FrameCounter silent;  // never answers a ping
    PushWorld::get().writeConfig(silent.url());
    WebSocket::init(42);
    ASSERT_TRUE(test::waitFor([&] { return silent.frames(0x1) == 1 && WebSocket::isConnectOk(); }));

    // With a limit of three, pings leave after 5, 10 and 15 seconds and the channel still counts
    // as ready. At 20 seconds the next tick finds three unanswered and gives the channel up
    // instead of sending a fourth.
    for (int ping = 1; ping <= WebSocket::kMaxUnansweredPings; ++ping) {
        clock.advance(WebSocket::kPingIntervalMs);
        // Waits for the ping to arrive before the next step, so the counts match the rounds one by
        // one.
        ASSERT_TRUE(test::waitFor([&] { return silent.frames(0x9) == ping; }));
        EXPECT_TRUE(WebSocket::isConnectOk()) << "still counted as ready after " << ping << " pings";
    }
    clock.advance(WebSocket::kPingIntervalMs);
    ASSERT_TRUE(test::waitFor([] { return WebSocket::isReconnecting(); }));
    EXPECT_FALSE(WebSocket::isConnectOk());
    EXPECT_EQ(silent.frames(0x9), WebSocket::kMaxUnansweredPings) << "no fourth ping into the void";
    EXPECT_TRUE(PushWorld::get().logFileText().contains(QStringLiteral("【WebSocket】 no answer to 3 pings")));
}

TEST_F(WebSocketTest, AnsweredPingsKeepTheChannel)
{
    VirtualTime clock;
    WebSocket::init(42);
    ASSERT_TRUE(waitForGreeting(0));
    // Runs for twice the limit, six pings with a limit of three. If answers did not reset the
    // count, the channel would be lost partway through.
    for (int ping = 1; ping <= 2 * WebSocket::kMaxUnansweredPings; ++ping) {
        clock.advance(WebSocket::kPingIntervalMs);
        // The pong travels in real time while the clock jumps. Without this wait several intervals
        // could pass before an answer arrives, and a healthy channel would look dead.
        ASSERT_TRUE(test::waitFor([] { return WebSocket::unansweredPings() == 0; })) << "pong " << ping;
    }
    EXPECT_TRUE(WebSocket::isConnectOk());
    EXPECT_FALSE(WebSocket::isReconnecting());
    EXPECT_EQ(server_.count(), 1);
}

} // namespace
