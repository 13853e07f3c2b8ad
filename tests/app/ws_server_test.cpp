// The WebSocket test server: handshake recording, texts both ways, echo and close.
#include "support/ws_server.h"

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include <QNetworkRequest>
#include <QWebSocket>
#include <gtest/gtest.h>

using quma::test::WsServer;
using quma::test::waitFor;

// Connects a real QWebSocket client to a WsServer and checks both ends: what the server recorded
// of the handshake and the texts, and what the client received or how it was closed. Socket work
// is asynchronous, so a test waits for a condition before the next step relies on it. The two ends
// learn of a connection or a close separately, which is why a wait on one side does not stand in
// for a wait on the other.
TEST(WsServer, RecordsHandshakeAndTextsAndSendsBack)
{
    WsServer server;
    ASSERT_TRUE(server.isListening());
    QWebSocket client;
    QStringList received;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& t) { received << t; });
    QNetworkRequest req{QUrl(server.url("/v1/ws?uid=5&k=%E4%BD%A0"))};
    req.setRawHeader("X-Machine", "m-1");
    client.open(req);
    ASSERT_TRUE(server.waitForConnections(1));
    // The server can count the connection before the client has read the handshake reply, and the
    // client can send texts only once it is connected.
    ASSERT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }));

    const auto& c = server.connection(0);
    EXPECT_EQ(c.path, "/v1/ws");
    EXPECT_EQ(c.queryValue("uid"), "5");
    // %E4%BD%A0 is the percent-encoded UTF-8 of this one character, so the check covers decoding
    // as well as lookup.
    EXPECT_EQ(c.queryValue("k"), QString::fromUtf8("你"));
    EXPECT_EQ(c.header("x-machine"), "m-1");

    client.sendTextMessage("hello");
    client.sendTextMessage("again");
    ASSERT_TRUE(server.waitForTexts(2));
    EXPECT_EQ(server.texts(), (QStringList{"hello", "again"}));
    EXPECT_EQ(server.connection(0).texts.size(), 2);

    server.sendText("from server");
    ASSERT_TRUE(waitFor([&] { return received.contains("from server"); }));
}

TEST(WsServer, EchoAndCloseWithACode)
{
    WsServer server;
    server.setEcho(true);
    QWebSocket client;
    QStringList received;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& t) { received << t; });
    bool disconnected = false;
    QObject::connect(&client, &QWebSocket::disconnected, [&] { disconnected = true; });
    client.open(QUrl(server.url()));
    ASSERT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.sendTextMessage("1");
    // The echoed text proves that the server holds the connection, so the close below has one to
    // act on.
    ASSERT_TRUE(waitFor([&] { return received == QStringList{"1"}; }));

    server.close(-1, QWebSocketProtocol::CloseCodeGoingAway, "bye");
    ASSERT_TRUE(waitFor([&] { return disconnected; }));
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(server.waitForClosed(0));
    EXPECT_EQ(server.openCount(), 0);
}

TEST(WsServer, NoticesAClientThatCloses)
{
    WsServer server;
    QWebSocket client;
    client.open(QUrl(server.url("/x")));
    ASSERT_TRUE(server.waitForConnections(1));
    ASSERT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.close(QWebSocketProtocol::CloseCodeNormal);
    EXPECT_TRUE(server.waitForClosed(0));
}
