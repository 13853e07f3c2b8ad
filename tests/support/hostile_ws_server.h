#pragma once
// A raw-socket WebSocket endpoint that answers the opening badly, on a thread of its
// own (as a remote peer is, so that its writing does not compete with the client for
// the client's loop): an endless status line, endless header lines, a wrong
// Sec-WebSocket-Accept, a 200, no answer at all, or a valid 101 and then a flood of
// small frames, of pings (without reading what the client answers) or of one-byte
// fragments of one message. Whatever it writes it writes as fast as the client takes it.
#include <QByteArray>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <cerrno>
#include <sys/socket.h>
#endif

namespace quma::test {

enum class HostileOpening {
    EndlessStatusLine,   // "HTTP/1.1 101 Switching Protocols" and then never a line end
    EndlessHeaderLines,  // a valid start and then header lines for ever
    WrongAccept,         // a complete 101 whose Sec-WebSocket-Accept is not the key's
    NoUpgrade,           // a complete 101 without Upgrade: websocket
    Status200,           // "HTTP/1.1 200 OK"
    NeverAnswers,        // accepts and reads, and says nothing
    FrameFlood,          // a valid 101, then small text frames for ever
    PingFlood,           // a valid 101, then pings (of `size` bytes) for ever, and it reads nothing more
    OneByteFragments,    // a valid 101, then one text message of `size` one-byte fragments; endless with 0
};

inline const char* hostileName(HostileOpening h)
{
    switch (h) {
    case HostileOpening::EndlessStatusLine: return "EndlessStatusLine";
    case HostileOpening::EndlessHeaderLines: return "EndlessHeaderLines";
    case HostileOpening::WrongAccept: return "WrongAccept";
    case HostileOpening::NoUpgrade: return "NoUpgrade";
    case HostileOpening::Status200: return "Status200";
    case HostileOpening::NeverAnswers: return "NeverAnswers";
    case HostileOpening::FrameFlood: return "FrameFlood";
    case HostileOpening::PingFlood: return "PingFlood";
    case HostileOpening::OneByteFragments: return "OneByteFragments";
    }
    return "?";
}

class HostileWsEndpoint : public QObject {
public:
    HostileWsEndpoint(HostileOpening how, qint64 size) : how_(how), size_(size)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                ++connections_;
                auto request = std::make_shared<QByteArray>();
                auto answered = std::make_shared<bool>(false);
                connect(s, &QTcpSocket::readyRead, this, [this, s, request, answered] {
                    if (*answered && how_ == HostileOpening::PingFlood) return;  // reads nothing more
                    *request += s->readAll();
                    if (*answered || !request->contains("\r\n\r\n")) return;
                    *answered = true;
                    answer(s, *request);
                });
                connect(s, &QTcpSocket::disconnected, this, [this] { ++dropped_; });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

    // Connections whose peer has gone, though no signal said so, are ended here. Under
    // Wine a peer's reset (our client aborting with unread bytes) that arrives while
    // Qt's Windows dispatcher has the socket deselected (it is, from each notification
    // until a later turn of the loop) is never posted, nor is it on the next select;
    // only a read tells. A live connection reads as "would block" (or its unread bytes).
    void sweep()
    {
        for (QTcpSocket* s : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
            if (s->state() != QAbstractSocket::ConnectedState) continue;
            char c;
#if defined(_WIN32)
            const int n = ::recv(SOCKET(s->socketDescriptor()), &c, 1, MSG_PEEK);
            const bool gone = n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
#else
            const auto n = ::recv(int(s->socketDescriptor()), &c, 1, MSG_PEEK | MSG_DONTWAIT);
            const bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
#endif
            if (gone) s->abort();  // disconnected() counts it
        }
    }

    std::atomic<int> connections_{0};
    std::atomic<int> dropped_{0};
    std::atomic<qint64> written_{0};

private:
    static QByteArray keyOf(const QByteArray& request)
    {
        for (const QByteArray& line : request.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:")) return line.mid(18).trimmed();
        return {};
    }
    static QByteArray acceptOf(const QByteArray& key)
    {
        return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    }

    void answer(QTcpSocket* s, const QByteArray& request)
    {
        const QByteArray accept = acceptOf(keyOf(request));
        const QByteArray upgradeHead = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
        QByteArray start, chunk;
        switch (how_) {
        case HostileOpening::EndlessStatusLine:
            start = "HTTP/1.1 101 Switching Protocols";
            chunk = QByteArray(16 * 1024, 'x');
            break;
        case HostileOpening::EndlessHeaderLines:
            start = upgradeHead;
            for (int i = 0; i < 256; ++i) chunk += "X-Padding: " + QByteArray(50, 'p') + "\r\n";
            break;
        case HostileOpening::WrongAccept:
            start = upgradeHead + "Sec-WebSocket-Accept: " + acceptOf("not the key") + "\r\n\r\n";
            break;
        case HostileOpening::NoUpgrade:
            start = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n";
            break;
        case HostileOpening::Status200:
            start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            break;
        case HostileOpening::NeverAnswers:
            return;
        case HostileOpening::FrameFlood:
            start = upgradeHead + "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
            for (int i = 0; i < 4096; ++i) chunk += QByteArray("\x81\x02hi", 4);
            break;
        case HostileOpening::PingFlood: {
            start = upgradeHead + "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
            // What the client answers stays in the kernel: Qt takes no more of it either.
            s->setReadBufferSize(1);
            const QByteArray ping = QByteArray("\x89", 1) + char(size_) + QByteArray(int(size_), 'p');
            for (int i = 0; i < 4096; ++i) chunk += ping;
            break;
        }
        case HostileOpening::OneByteFragments:
            start = upgradeHead + "Sec-WebSocket-Accept: " + accept + "\r\n\r\n" + QByteArray(size_ == 1 ? "\x81\x01" "f" : "\x01\x01" "f", 3);
            for (int i = 0; i < 4096; ++i) chunk += QByteArray("\x00\x01" "f", 3);
            break;
        }
        s->write(start);
        if (chunk.isEmpty()) return;
        // Fragments: the first went with the head; the last is final.
        auto fragmentsLeft = std::make_shared<qint64>(how_ == HostileOpening::OneByteFragments && size_ > 0 ? size_ - 1 : -1);
        auto pump = [this, s, chunk, fragmentsLeft] {
            if (s->state() != QAbstractSocket::ConnectedState || s->bytesToWrite() >= chunk.size()) return;
            if (*fragmentsLeft < 0) {
                s->write(chunk);
                return;
            }
            if (*fragmentsLeft == 0) return;
            const qint64 n = std::min<qint64>(*fragmentsLeft, chunk.size() / 3);
            *fragmentsLeft -= n;
            QByteArray part = chunk.left(n * 3);
            if (*fragmentsLeft == 0) part[part.size() - 3] = char(0x80);
            s->write(part);
        };
        connect(s, &QTcpSocket::bytesWritten, this, [this, pump](qint64 n) {
            written_ += n;
            pump();
        });
        pump();
    }

    HostileOpening how_;
    qint64 size_;
    QTcpServer server_;
};

// The endpoint on a thread of its own.
class HostileWsServer {
public:
    // size: the payload of each ping (PingFlood), the count of fragments (OneByteFragments).
    explicit HostileWsServer(HostileOpening how, qint64 size = 0)
    {
        thread_.start();
        QMetaObject::invokeMethod(
            &anchor_, [this, how, size] { endpoint_ = new HostileWsEndpoint(how, size); }, Qt::BlockingQueuedConnection);
        port_ = endpoint_->port();
    }
    ~HostileWsServer()
    {
        QMetaObject::invokeMethod(&anchor_, [this] { delete endpoint_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    QString url(const QString& pathAndQuery = QStringLiteral("/")) const
    {
        return QStringLiteral("ws://127.0.0.1:%1").arg(port_) + pathAndQuery;
    }
    int connections() const { return endpoint_->connections_; }
    // Connections the client has let go (the server saw their end).
    int dropped() const
    {
        QMetaObject::invokeMethod(endpoint_, [this] { endpoint_->sweep(); }, Qt::BlockingQueuedConnection);
        return endpoint_->dropped_;
    }
    qint64 written() const { return endpoint_->written_; }

private:
    struct Anchor : QObject {
        explicit Anchor(QThread* t) { moveToThread(t); }
    };
    QThread thread_;
    Anchor anchor_{&thread_};
    HostileWsEndpoint* endpoint_ = nullptr;
    quint16 port_ = 0;
};

} // namespace quma::test
