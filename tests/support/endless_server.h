#pragma once
// A reply that never ends or drips, for the tests of what the client reads: the
// status line and headers, then body bytes written by a pump the test drives or as
// fast as the client takes them, on the test's thread or on a thread of its own.
#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace quma::test {

// head is what goes first (status line, headers and any start of the body); when it
// gives no Content-Length, only the end of the connection would end the reply.
class EndlessServer : public QObject {
public:
    EndlessServer(int chunkBytes, QByteArray head) : chunk_(chunkBytes, 'x'), head_(std::move(head))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    request_ += s->readAll();
                    if (socket_ || !request_.contains("\r\n\r\n")) return;
                    socket_ = s;
                    s->write(head_);
                    connect(s, &QTcpSocket::bytesWritten, this, [this](qint64 n) {
                        written_ += n;
                        if (flood_ && (floodUpTo_ < 0 || written_ < floodUpTo_)) more();
                    });
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }
    // The bytes the client's side has taken off the connection (written to it and acknowledged by the kernel).
    qint64 written() const { return written_; }
    // Writes one chunk now.
    void more()
    {
        if (socket_ && socket_->state() == QAbstractSocket::ConnectedState && socket_->bytesToWrite() < chunk_.size())
            socket_->write(chunk_);
    }
    // Keeps writing as fast as the client reads; with upTo, only until that much is written.
    void flood(qint64 upTo = -1)
    {
        flood_ = true;
        floodUpTo_ = upTo;
        more();
    }
    bool started() const { return socket_ != nullptr; }
    // Whether the client has let the connection go. A socket that waits to write
    // learns of the peer's reset when it next writes, and under Wine the notice
    // that it may write again can be lost once the peer is gone: so the question
    // is put by writing. A peer that holds the connection only makes the write wait.
    bool dropped()
    {
        more();
        if (socket_) socket_->flush();
        return socket_ && socket_->state() != QAbstractSocket::ConnectedState;
    }
    // What the server's side of the connection looks like, for a failure message: a
    // socket still connected without an error is one the client still holds.
    QString describe() const
    {
        if (!socket_) return QStringLiteral("no connection");
        return QStringLiteral("state %1, error \"%2\", %3 bytes waiting to be written")
            .arg(int(socket_->state())).arg(socket_->errorString()).arg(socket_->bytesToWrite());
    }

private:
    QTcpServer server_;
    QByteArray chunk_;
    QByteArray head_;
    QByteArray request_;
    QPointer<QTcpSocket> socket_;
    bool flood_ = false;
    qint64 floodUpTo_ = -1;
    qint64 written_ = 0;
};

// An endless server on a thread of its own, as a remote peer is: a flood written
// from the client's own loop competes with the client for that loop (under Wine its
// socket notifications starve the posted events and timers the client waits on).
class FloodOnItsOwnThread {
public:
    FloodOnItsOwnThread(int chunkBytes, const QByteArray& head)
    {
        thread_.start();
        QMetaObject::invokeMethod(
            &anchor_, [this, chunkBytes, head] { server_ = new EndlessServer(chunkBytes, head); }, Qt::BlockingQueuedConnection);
        port_ = server_->port();
    }
    ~FloodOnItsOwnThread()
    {
        QMetaObject::invokeMethod(&anchor_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    quint16 port() const { return port_; }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
    bool started() const { return ask([](EndlessServer* s) { return s->started(); }); }
    bool dropped() const { return ask([](EndlessServer* s) { return s->dropped(); }); }
    qint64 written() const
    {
        qint64 n = 0;
        QMetaObject::invokeMethod(&anchor_, [&] { n = server_->written(); }, Qt::BlockingQueuedConnection);
        return n;
    }
    QString describe() const
    {
        QString text;
        QMetaObject::invokeMethod(
            &anchor_, [&] { text = server_->describe(); }, Qt::BlockingQueuedConnection);
        return text;
    }
    void flood(qint64 upTo = -1)
    {
        QMetaObject::invokeMethod(&anchor_, [this, upTo] { server_->flood(upTo); }, Qt::BlockingQueuedConnection);
    }

private:
    // The server lives on the thread; every look at it happens there.
    bool ask(bool (*question)(EndlessServer*)) const
    {
        bool answer = false;
        QMetaObject::invokeMethod(
            &anchor_, [&] { answer = question(server_); }, Qt::BlockingQueuedConnection);
        return answer;
    }
    struct Anchor : QObject {
        explicit Anchor(QThread* t) { moveToThread(t); }
    };
    QThread thread_;
    mutable Anchor anchor_{&thread_};
    EndlessServer* server_ = nullptr;
    quint16 port_ = 0;
};

// The largest TCP buffer the kernel grows a socket's to, for receiving ("rmem") or
// sending ("wmem"): what a server may get to write past what the client has read is
// at most both of them.
inline qint64 tcpBufferMax(const char* which)
{
    QFile f(QStringLiteral("/proc/sys/net/ipv4/tcp_%1").arg(QLatin1String(which)));
    if (!f.open(QIODevice::ReadOnly)) return 64 * 1024 * 1024;  // no such table (Wine): a generous guess
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() == 3 ? fields[2].toLongLong() : 64 * 1024 * 1024;
}
inline qint64 socketBuffersMax() { return tcpBufferMax("rmem") + tcpBufferMax("wmem"); }

} // namespace quma::test
