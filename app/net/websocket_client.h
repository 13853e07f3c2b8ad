#pragma once
// One WebSocket connection (ws or wss) on the Qt event loop, with every bound of the
// client in one place: the opening (connect, TLS and the 101 answer) has a deadline and
// a cap on the answer's head, the answer is checked (status, Upgrade, Connection,
// Sec-WebSocket-Accept), a message has a cap and costs its payload (fragments are put
// together in one buffer of ours), bytes and control frames are read a bounded amount
// per turn of the loop, what waits to be sent has a cap in bytes and in frames, the
// closing handshake has a deadline and a refused peer's drain a byte bound. Frames
// (masking, the checks of fragments, control frames and UTF-8, pongs, the close
// handshake) are libwslay's. Certificates are always verified against the system's store.
//
// One object serves one connection: open() once, then wait for opened() or
// openFailed(); after opened() comes exactly one ended(). It may be deleted from any of
// its own signals.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <utility>

class QTcpSocket;

struct wslay_event_context;
struct wslay_event_msg;

namespace quma {
class Timer;
}

namespace quma::net {

inline constexpr qint64 kMaxWebSocketMessageBytes = 1024 * 1024;

struct WebSocketLimits {
    int openMs = 10000;                    // from open() until the 101 answer is read and checked
    qint64 maxHeadBytes = 32 * 1024;       // the answer's status line and header lines together
    qint64 maxMessageBytes = kMaxWebSocketMessageBytes;  // a bigger one ends the channel with 1009
    int closeMs = 5000;                    // the closing handshake, and a refusing peer's drain
    qint64 readPerTurnBytes = 16 * 1024;   // then the loop gets its turn
    int messagesPerTurn = 64;              // messages handed out per turn of the loop
    int controlFramesPerTurn = 256;        // pings, pongs and close frames read per turn
    qint64 maxUnsentBytes = 1024 * 1024;   // what waits for a peer that does not read: its payload,
    int maxUnsentFrames = 1024;            // and its frames (an empty pong costs one all the same)
    qint64 maxDrainBytes = 4 * 1024 * 1024;  // read and dropped of a refused peer before letting it go
};

class WebSocketClient : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Opening, Open, Closing, Ended };
    using Header = std::pair<QByteArray, QByteArray>;

    explicit WebSocketClient(QObject* parent = nullptr, WebSocketLimits limits = {});
    ~WebSocketClient() override;

    // Starts the opening of url (ws or wss) with these extra header lines; anything
    // else, and a header name or value that could break the request's lines, fails on
    // the next turn of the loop before anything is sent.
    void open(const QUrl& url, const QList<Header>& headers = {});
    // Queue a frame; false when the channel is not open, or when what waits to be sent
    // is at its bound (the channel then ends on the next turn: the peer does not read).
    bool sendText(const QByteArray& utf8);
    bool ping();
    // Open: starts the closing handshake with code (ended() follows). Opening: gives
    // the opening up without a signal. Otherwise nothing.
    void close(quint16 code = 1001);
    // Drops the connection at once, without a signal.
    void abort();

    State state() const { return state_; }
    bool isOpen() const { return state_ == State::Open; }
    // The close code this end sent (0 while none), and the peer's (0 while none,
    // 1005 for a close frame without a code).
    quint16 closeCodeSent() const;
    quint16 closeCodeReceived() const;
    // True once the connection is over and its socket closed (released() was sent).
    bool hasLetGo() const { return released_; }
    // Bytes taken from the socket since open() (head and frames).
    qint64 bytesRead() const { return bytesRead_; }

signals:
    void opened();
    void openFailed(const QString& why);
    void textReceived(const QByteArray& utf8);
    void binaryReceived(const QByteArray& data);
    void pongReceived();
    // The connection broke while open (ended() follows).
    void errorOccurred(const QString& what);
    void ended();
    // The socket is closed: after openFailed(), after ended() once the peer has gone
    // or the closing bound has passed, after close() while opening, after abort().
    void released();

private:
    struct Inbound {
        int opcode;
        QByteArray data;
    };

    friend struct WslayGlue;  // libwslay's callbacks

    void sendOpeningRequest();
    void readHead();
    QString checkHead(const QByteArray& head) const;  // empty when it is a valid 101
    void schedulePump();
    void pump();
    void drain();
    bool deliverInbox();  // false when this object went away in a handler
    void flush();         // never emits: what goes wrong waits for the next pump()
    bool queueFrame(const wslay_event_msg& msg);  // sendText() and ping()
    bool unsentAtBound() const;
    void checkFinished();
    void onSocketGone();
    void failOpening(const QString& why);
    void endChannel(const QString& error = {});
    void breakOff(const QString& why);  // told, then dropped
    void refuse(quint16 code, const QString& why);  // from wslay's callbacks
    QString refusalReason() const;
    void drainAndDrop();
    void letGo();
    void maybeReleased();

    WebSocketLimits limits_;
    State state_ = State::Idle;
    QUrl url_;
    QList<Header> headers_;
    QByteArray key_;
    QTcpSocket* socket_ = nullptr;
    wslay_event_context* ctx_ = nullptr;
    Timer* openTimer_;
    Timer* closeTimer_;
    QByteArray head_;       // the answer's head as it comes in
    // Bytes read from the socket (or behind the head) and not yet handed to wslay, from stageAt_.
    QByteArray stage_;
    qsizetype stageAt_ = 0;
    bool hasStaged() const { return stageAt_ < stage_.size(); }
    QList<Inbound> inbox_;  // messages wslay handed over during the current turn
    QByteArray message_;    // the data message coming in, fragment by fragment
    int messageOpcode_ = 0;
    bool frameIsControl_ = false;
    qint64 payloadLeft_ = 0;  // of the frame coming in
    qint64 budget_ = 0;
    int controlFrames_ = 0;  // read this turn
    qint64 bytesRead_ = 0;
    qint64 drained_ = 0;
    QString refusal_;  // why this end refused the peer, when it did
    QString broken_;   // what went wrong while writing
    bool pumpScheduled_ = false;
    bool draining_ = false;
    bool ended_ = false;
    bool released_ = false;
    bool socketGone_ = false;
    bool closeRequested_ = false;
    bool handlingGone_ = false;
};

namespace testing {
// Trusts the certificates in pem (PEM text) instead of the system's store for the
// WebSocket connections opened from now on; an empty pem goes back to the system's
// store. Verification stays on: only the set of trusted authorities changes. Tests only.
void webSocketTrustOnly(QByteArray pem);
// Client objects of this process not yet deleted.
int webSocketClientsAlive();
} // namespace testing

} // namespace quma::net
