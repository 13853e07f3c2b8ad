#pragma once
// The server push channel: opened after sign-in, every received text is
// published on the hub under "WsMsg", rebuilt every 10 s after a loss.
#include "net/websocket_client.h"

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

namespace quma {

// Command ids of a push message's "header"."cmdid"; only "MSG" is acted on.
inline const QMap<QString, int> MSG_TYPE{{QStringLiteral("MSG"), 100001}};
// Event types of a push message's "message"."type".
inline const QMap<QString, int> MSG_EVENT_TYPE{{QStringLiteral("SHUTDOWN"), 1}, {QStringLiteral("KICK"), 2}};

class WebSocket {
public:
    // Opens the channel for this user unless it is already ready.
    static void init(qint64 uid);
    // Closes the channel with code 1001 (if any) and marks it not ready.
    static void close();
    // Forgets the channel.
    static void clear();
    // Cancels the periodic reconnect (logout).
    static void cancelReconnect();
    // The end of the app: closes the channel, also one still opening, with no
    // reconnect after it (nothing of an earlier socket counts any more), and lets
    // the sockets and timers go while the application still stands.
    static void dispose();
    static bool isConnectOk();
    // The channel's address as opened (credentials included: log it only through maskUrl).
    static QString uri();

    // Sends the greeting text on the channel, if any.
    static void send();
    // True while the periodic reconnect is armed.
    static bool isReconnecting();

    // Pings sent since the server last answered (a pong or any message).
    static int unansweredPings();

    static constexpr int kPingIntervalMs = 5000;
    // After this many pings without any answer the channel counts as lost.
    static constexpr int kMaxUnansweredPings = 3;
    // A bigger push message (or frame) ends the channel, which is then rebuilt.
    static constexpr qint64 kMaxMessageBytes = net::kMaxWebSocketMessageBytes;
    static constexpr int kReconnectIntervalMs = 10000;
    static constexpr const char* kGreeting = "【WebSocket】connected!------->";
};

} // namespace quma
