// Measures the client's WebSocket connection against a bare client on the same
// framing library (libwslay on a poll() socket, no Qt) and, once, Qt's QWebSocket,
// in interleaved blocks on the same servers:
//  - the echo round trip of one text over one channel (python3-websockets echo peer);
//  - messages per second taken from a server that floods small text frames;
//  - each hostile opening: the time until it is let go, the resident memory it
//    added at its peak and the CPU time it took, QWebSocket's beside (cut at 3 s).
//
//   ws_bench [blocks]
#include "net/websocket_client.h"
#include "support/process_memory.h"
#include "support/hostile_ws_server.h"
#include "support/wait.h"
#include "support/ws_peer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QRandomGenerator>
#include <QWebSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <wslay/wslay.h>

using namespace quma;

namespace {

// Round trips go one at a time: the next text is sent only after the last echo is in, so elapsed
// time over this count is a latency, not a throughput.
constexpr int kRoundTrips = 2000;
constexpr int kFloodMs = 1000;

// ---- the bare baseline: wslay on a poll() socket ---------------------------------------------

class BareWslay {
public:
    // Connects and upgrades with blocking calls, then makes the socket non-blocking and hands it
    // to wslay. After a false return ctx_ is still null, so turn() and sendText() may only follow
    // a true one; the destructor copes with either.
    bool open(quint16 port, const QByteArray& path)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        // With Nagle's algorithm off, a tiny frame leaves at once instead of waiting for an
        // earlier segment to be acknowledged.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The handshake key is 16 random bytes in base64, so 24 characters on the wire.
        QByteArray rawKey(16, '\0');
        for (char& c : rawKey) c = char(QRandomGenerator::global()->bounded(256));
        const QByteArray key = rawKey.toBase64();
        const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                                   + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
                                   + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (::send(fd_, request.constData(), size_t(request.size()), 0) != request.size()) return false;
        QByteArray head;
        char buf[4096];
        // The answer may come in pieces, so reading goes on until the blank line; the last read
        // may also reach past it.
        while (!head.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            head.append(buf, n);
        }
        const qsizetype end = head.indexOf("\r\n\r\n");
        // Bytes behind the blank line are already frames: a server that floods can send them along
        // with its answer. With the blank line found at 120, the frames begin at 124. Dropping
        // them would start wslay in the middle of the stream.
        leftover_ = head.mid(end + 4);
        if (!head.startsWith("HTTP/1.1 101")) return false;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        wslay_event_callbacks cb{};
        // wslay's contract here: return the count of bytes stored, or -1 with an error set.
        // WOULDBLOCK ends the reading quietly, and wslay_event_recv() still returns 0;
        // CALLBACK_FAILURE makes it fail.
        cb.recv_callback = [](wslay_event_context_ptr ctx, uint8_t* b, size_t len, int, void* u) -> ssize_t {
            auto* self = static_cast<BareWslay*>(u);
            // Bytes read during the handshake precede anything still in the socket, so they must
            // be used up first. They are not charged to the budget.
            if (!self->leftover_.isEmpty()) {
                const size_t n = std::min(len, size_t(self->leftover_.size()));
                memcpy(b, self->leftover_.constData(), n);
                self->leftover_.remove(0, qsizetype(n));
                return ssize_t(n);
            }
            // A turn ends after 64 KiB, so that a flood cannot keep it for ever.
            if (self->budget_ <= 0) {
                wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
                return -1;
            }
            // The read is capped by what is left of the budget, so budget_ reaches zero but never
            // goes below it.
            const ssize_t n = ::recv(self->fd_, b, std::min(len, size_t(self->budget_)), 0);
            // errno counts only when n is negative. A return of 0 means the peer closed, and falls
            // through to the failure branch.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            else if (n <= 0) wslay_event_set_error(ctx, WSLAY_ERR_CALLBACK_FAILURE);
            if (n > 0) self->budget_ -= n;
            return n > 0 ? n : -1;
        };
        cb.send_callback = [](wslay_event_context_ptr ctx, const uint8_t* d, size_t len, int, void* u) -> ssize_t {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the whole benchmark.
            const ssize_t n = ::send(static_cast<BareWslay*>(u)->fd_, d, len, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            else if (n < 0) wslay_event_set_error(ctx, WSLAY_ERR_CALLBACK_FAILURE);
            return n;
        };
        // The protocol requires a client to mask its frames, and wslay asks here for the mask's
        // bytes.
        cb.genmask_callback = [](wslay_event_context_ptr, uint8_t* b, size_t len, void*) {
            for (size_t i = 0; i < len; ++i) b[i] = uint8_t(QRandomGenerator::global()->bounded(256));
            return 0;
        };
        // Runs once for a complete message, so a fragmented text counts as one, and pings or a
        // close do not count at all.
        cb.on_msg_recv_callback = [](wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg, void* u) {
            if (arg->opcode == WSLAY_TEXT_FRAME || arg->opcode == WSLAY_BINARY_FRAME) ++static_cast<BareWslay*>(u)->messages_;
        };
        // The callbacks struct is copied, but the context keeps this as a raw pointer, so the
        // object must stay at one address while ctx_ lives.
        return wslay_event_context_client_init(&ctx_, &cb, this) == 0;
    }
    ~BareWslay()
    {
        if (ctx_) wslay_event_context_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }
    // One poll() turn: reads and writes what is due.
    bool turn(int timeoutMs)
    {
        budget_ = 64 * 1024;
        // poll() cannot see bytes that have already left the socket. Without this step a message
        // held in leftover_ would wait for new traffic or the whole time-out.
        if (!leftover_.isEmpty() && wslay_event_recv(ctx_) != 0) return false;
        // POLLOUT is asked for only when there is something to send; an idle socket is nearly
        // always writable, and poll() would return at once every time.
        pollfd p{fd_, short(POLLIN | (wslay_event_want_write(ctx_) ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, timeoutMs) < 0) return false;
        // One call keeps reading until the callback reports WOULDBLOCK, so a single turn may count
        // many messages. A poll() time-out leaves revents at zero, skips this and still returns
        // true.
        if ((p.revents & POLLIN) && wslay_event_recv(ctx_) != 0) return false;
        // Also sends what wslay queued by itself while reading, such as the pong to a ping.
        if (wslay_event_want_write(ctx_) && wslay_event_send(ctx_) != 0) return false;
        return true;
    }
    bool sendText(const QByteArray& text)
    {
        wslay_event_msg m{WSLAY_TEXT_FRAME, reinterpret_cast<const uint8_t*>(text.constData()), size_t(text.size())};
        // Queueing copies the text, so the caller's buffer may go afterwards. If the socket is
        // full, the rest stays queued for turn() to send.
        return wslay_event_queue_msg(ctx_, &m) == 0 && wslay_event_send(ctx_) == 0;
    }
    long messages() const { return messages_; }

private:
    int fd_ = -1;
    wslay_event_context_ptr ctx_ = nullptr;
    QByteArray leftover_;
    long messages_ = 0;
    qint64 budget_ = 0;
};

// ---- the three clients, each measured the same way ------------------------------------------

// Microseconds per echo round trip over kRoundTrips texts.
double bareRoundTrip(quint16 port)
{
    BareWslay c;
    if (!c.open(port, "/")) return -1;
    QElapsedTimer t;
    // Started after open(), so the handshake is not in the figure.
    t.start();
    for (int i = 0; i < kRoundTrips; ++i) {
        const long want = c.messages() + 1;
        c.sendText("1");
        while (c.messages() < want)
            if (!c.turn(5000)) return -1;
    }
    // Nanoseconds to microseconds, then per trip: 100 ms for 2000 trips gives 50 us.
    return double(t.nsecsElapsed()) / 1000.0 / kRoundTrips;
}

double clientRoundTrip(const QString& url)
{
    net::WebSocketClient c;
    int got = 0;
    QElapsedTimer t;
    // Signals drive the exchange: opened starts the clock and sends the first text, and each echo
    // sends the next.
    QObject::connect(&c, &net::WebSocketClient::opened, [&] {
        t.start();
        c.sendText("1");
    });
    QObject::connect(&c, &net::WebSocketClient::textReceived, [&](const QByteArray&) {
        // The last echo sends nothing, so exactly kRoundTrips texts go out.
        if (++got < kRoundTrips) c.sendText("1");
    });
    c.open(QUrl(url));
    if (!test::waitFor([&] { return got >= kRoundTrips; }, 60000)) return -1;
    const double us = double(t.nsecsElapsed()) / 1000.0 / kRoundTrips;
    c.abort();
    return us;
}

// Same chain as clientRoundTrip(), but the texts are QString, so their conversion to and from
// UTF-8 is part of the figure.
double qtRoundTrip(const QString& url)
{
    QWebSocket c;
    int got = 0;
    QElapsedTimer t;
    QObject::connect(&c, &QWebSocket::connected, [&] {
        t.start();
        c.sendTextMessage(QStringLiteral("1"));
    });
    QObject::connect(&c, &QWebSocket::textMessageReceived, [&](const QString&) {
        if (++got < kRoundTrips) c.sendTextMessage(QStringLiteral("1"));
    });
    c.open(QUrl(url));
    if (!test::waitFor([&] { return got >= kRoundTrips; }, 60000)) return -1;
    const double us = double(t.nsecsElapsed()) / 1000.0 / kRoundTrips;
    c.abort();
    return us;
}

// Messages per second from a flooding server, over kFloodMs after the first one.
double bareFlood(quint16 port)
{
    BareWslay c;
    if (!c.open(port, "/")) return -1;
    while (c.messages() == 0)
        if (!c.turn(5000)) return -1;
    // Messages that came in the same turn as the first one are left out by counting from here.
    const long start = c.messages();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kFloodMs)
        if (!c.turn(100)) return -1;
    // Divides by the time really taken, since the last turn may overrun: 51,000 messages in 1,020
    // ms are 50,000 a second.
    return double(c.messages() - start) * 1000.0 / double(t.elapsed());
}

double clientFlood(const QString& url)
{
    net::WebSocketClient c;
    long got = 0;
    QObject::connect(&c, &net::WebSocketClient::textReceived, [&](const QByteArray&) { ++got; });
    c.open(QUrl(url));
    if (!test::waitFor([&] { return got > 0; }, 10000)) return -1;
    const long start = got;
    QElapsedTimer t;
    t.start();
    // Used as a plain delay that keeps events running: the clock is the condition, and the extra
    // second keeps the bound from ending it first.
    test::waitFor([&] { return t.elapsed() >= kFloodMs; }, kFloodMs + 1000);
    const double rate = double(got - start) * 1000.0 / double(t.elapsed());
    c.abort();
    return rate;
}

double qtFlood(const QString& url)
{
    QWebSocket c;
    long got = 0;
    QObject::connect(&c, &QWebSocket::textMessageReceived, [&](const QString&) { ++got; });
    c.open(QUrl(url));
    if (!test::waitFor([&] { return got > 0; }, 10000)) return -1;
    const long start = got;
    QElapsedTimer t;
    t.start();
    test::waitFor([&] { return t.elapsed() >= kFloodMs; }, kFloodMs + 1000);
    const double rate = double(got - start) * 1000.0 / double(t.elapsed());
    c.abort();
    return rate;
}

// User plus system time of the calling thread alone; work done on other threads is not in it.
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

struct HostileFigure {
    double ms = -1, peakMb = -1, cpuMs = -1;
    bool letGo = false;
};

// One opening against a hostile endpoint: until it fails, or 3 s.
template <typename Open>
HostileFigure hostile(Open open)
{
    HostileFigure f;
    // Order matters: the resident size is read first, then the peak is reset, or an earlier and
    // higher peak would be charged to this opening.
    const qint64 before = test::statusKb("VmRSS:");
    test::resetPeak();
    const double cpu0 = cpuMs();
    QElapsedTimer t;
    t.start();
    // The client is a local of the callable, so its teardown is counted in the time and the CPU
    // figure too.
    f.letGo = open();
    f.ms = double(t.elapsed());
    f.cpuMs = cpuMs() - cpu0;
    // From kB to MB: a start at 40,960 and a peak at 51,200 give 10.0.
    f.peakMb = double(test::statusKb("VmHWM:") - before) / 1024.0;
    return f;
}

// Both wait in an event loop of their own (a benchmark, not the client), so that
// the CPU time is the client's, not a polling wait's.
bool clientLetsGo(const QString& url)
{
    net::WebSocketClient c;
    QEventLoop loop;
    bool failed = false;
    QObject::connect(&c, &net::WebSocketClient::openFailed, [&] {
        failed = true;
        loop.quit();
    });
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    c.open(QUrl(url));
    loop.exec();
    return failed;
}

bool qtLetsGo(const QString& url)
{
    QWebSocket c;
    QEventLoop loop;
    bool gone = false;
    // Either signal means the connection is gone; a second one changes nothing.
    auto end = [&] {
        gone = true;
        loop.quit();
    };
    QObject::connect(&c, &QWebSocket::disconnected, end);
    QObject::connect(&c, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), end);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    c.open(QUrl(url));
    loop.exec();
    // Taken before abort(), which may itself emit disconnected and make a held connection look let
    // go.
    const bool letGo = gone;
    c.abort();
    return letGo;
}

// Takes a copy because it sorts. An even count gives the upper middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1, so the first block, the one with
    // QWebSocket, always runs.
    const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("WebSocket benchmark on 127.0.0.1: %d interleaved blocks, median of each\n", blocks);

    test::WsPeer echo;
    echo.setEcho(true);
    echo.setQuiet(true);  // its pipe is not read while the bare client holds the thread
    std::fflush(stdout);
    test::HostileWsServer flood(test::HostileOpening::FrameFlood);
    std::vector<double> rttBare, rttOurs, rttQt, floodBare, floodOurs, floodQt;
    for (int b = 0; b < blocks; ++b) {
        rttBare.push_back(bareRoundTrip(echo.port()));
        rttOurs.push_back(clientRoundTrip(echo.url()));
        floodBare.push_back(bareFlood(QUrl(flood.url()).port()));
        floodOurs.push_back(clientFlood(flood.url()));
        if (b == 0) {  // Qt's figure once, beside them
            rttQt.push_back(qtRoundTrip(echo.url()));
            floodQt.push_back(qtFlood(flood.url()));
        }
    }
    const double rb = median(rttBare), ro = median(rttOurs), rq = median(rttQt);
    const double fb = median(floodBare), fo = median(floodOurs), fq = median(floodQt);
    std::printf("%-52s %10.1f us\n", "echo round trip, bare wslay on poll()", rb);
    // A ratio above 1 means slower than bare here; for the flood rates below, it means faster.
    std::printf("%-52s %10.1f us   ratio to bare %.2f\n", "echo round trip, the client (Qt loop + wslay)", ro, ro / rb);
    std::printf("%-52s %10.1f us   ratio to bare %.2f\n", "echo round trip, QWebSocket (once)", rq, rq / rb);
    std::printf("%-52s %10.0f /s\n", "flood of 4-byte text frames, bare wslay on poll()", fb);
    std::printf("%-52s %10.0f /s   ratio to bare %.2f\n", "flood, the client (bounded reads per turn)", fo, fo / fb);
    std::printf("%-52s %10.0f /s   ratio to bare %.2f\n", "flood, QWebSocket (once)", fq, fq / fb);

    std::printf("\nhostile openings (one each; the client's own time-out is 10 s, so 3 s is a cut):\n");
    for (test::HostileOpening how : {test::HostileOpening::EndlessStatusLine, test::HostileOpening::EndlessHeaderLines,
                                     test::HostileOpening::WrongAccept, test::HostileOpening::Status200}) {
        // A fresh server for each kind of opening, met by both clients in turn. Each hostile()
        // call takes its own baseline, so memory still resident from the first is not charged to
        // the second.
        test::HostileWsServer server(how);
        const HostileFigure ours = hostile([&] { return clientLetsGo(server.url()); });
        const HostileFigure qt = hostile([&] { return qtLetsGo(server.url()); });
        std::printf("  %-20s client: %s after %6.0f ms, +%6.1f MB peak, %6.1f ms CPU | QWebSocket: %s after %6.0f ms, +%6.1f MB, %6.1f ms CPU\n",
                    test::hostileName(how), ours.letGo ? "let go" : "HELD  ", ours.ms, ours.peakMb, ours.cpuMs,
                    qt.letGo ? "let go" : "held  ", qt.ms, qt.peakMb, qt.cpuMs);
    }
    return 0;
}
