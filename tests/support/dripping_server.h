#pragma once
// A service on 127.0.0.1 that takes one request whole and answers it slowly: the
// first bytes of its answer at once, then one byte each time the test calls drip(),
// so that a test in virtual time can keep an answer coming and never complete. Each
// write is carried through before the call returns: out of the server's buffers and,
// where the system shows it (Linux), read by the client off its socket. Only so does
// a step of virtual time between two drips see the client as a user's would.
#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <gtest/gtest.h>

#include "platform/timer/timer.h"
#include "support/wait.h"

namespace quma::test {

class DrippingServer : public QObject {
public:
    // The first atOnce bytes of answer go out as soon as the request is in.
    DrippingServer(QByteArray answer, int atOnce) : answer_(std::move(answer)), sent_(atOnce)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { take(s); });
            }
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }
    // The request's head and body, once one came whole.
    bool started() const { return socket_ != nullptr; }
    QByteArray request() const { return request_; }
    // Bytes of the answer written so far (the blanks after its end included).
    qsizetype written() const { return written_; }

    // One more byte of the answer (a blank once the answer is out: it never ends),
    // carried through to the client.
    void drip()
    {
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
        write(sent_ < answer_.size() ? answer_.mid(sent_++, 1) : QByteArray(" "));
        carryThrough();
    }
    // Runs the socket I/O until what was written is out of this server's buffers and
    // the client has read it, or the client has let the connection go.
    bool carryThrough()
    {
        return waitFor([this] {
            if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return true;
            socket_->flush();
            return socket_->bytesToWrite() == 0 && clientHasRead();
        });
    }
    // Whether the client has let the connection go. A peer's reset is learnt on the
    // next write, so the question is put by writing (see request_hostile_test.cpp).
    bool dropped()
    {
        if (socket_ && socket_->state() == QAbstractSocket::ConnectedState)
            write(sent_ < answer_.size() ? answer_.mid(sent_++, 1) : QByteArray(" "));
        if (socket_) socket_->flush();
        return socket_ && socket_->state() != QAbstractSocket::ConnectedState;
    }

private:
    void write(const QByteArray& bytes)
    {
        written_ += bytes.size();
        socket_->write(bytes);
    }

    // Nothing of this connection waits in the kernel: not in the server's send queue,
    // not in the client's receive queue. Read from /proc/net/tcp where there is one;
    // elsewhere the event loop's passes of waitFor are all there is to go by.
    bool clientHasRead()
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly)) return ++passes_ % 4 == 0;
        auto endpoint = [](quint16 port) { return QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0'); };
        const QByteArray server = endpoint(socket_->localPort());
        const QByteArray client = endpoint(socket_->peerPort());
        bool seen = false;
        table.readLine();  // the titles
        while (!table.atEnd()) {
            // sl local remote st tx_queue:rx_queue ...
            const QList<QByteArray> f = table.readLine().simplified().split(' ');
            if (f.size() < 5) continue;
            const QList<QByteArray> queues = f[4].split(':');
            if (queues.size() != 2) continue;
            if (f[1] == server && f[2] == client && queues[0].toLongLong(nullptr, 16) != 0) return false;
            if (f[1] == client && f[2] == server) {
                seen = true;
                if (queues[1].toLongLong(nullptr, 16) != 0) return false;
            }
        }
        return seen;
    }

    void take(QTcpSocket* s)
    {
        if (socket_) return;
        pending_ += s->readAll();
        const qsizetype headEnd = pending_.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        // Reports and envelopes are sent with their length.
        qsizetype length = 0;
        for (const QByteArray& line : pending_.left(headEnd).split('\n'))
            if (line.trimmed().toLower().startsWith("content-length:")) length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        if (pending_.size() < headEnd + 4 + length) return;
        request_ = pending_;
        socket_ = s;
        write(answer_.left(sent_));
    }

    QTcpServer server_;
    QByteArray answer_;
    qsizetype sent_;
    qsizetype written_ = 0;
    int passes_ = 0;
    QByteArray pending_;
    QByteArray request_;
    QPointer<QTcpSocket> socket_;
};

// Drips a byte every 3 s of virtual time up to deadlineMs after the clock's start,
// each one read by the client before the clock moves on: the upload that inFlight
// counts must last to the deadline's last millisecond and end at it. The drip is
// never silent for as long as the silence bound (10 s), so only the deadline can end
// the upload; a silence bound that forgot the bytes would end it early.
inline void dripToTheDeadline(VirtualTime& clock, DrippingServer& drip, int deadlineMs, const std::function<int()>& inFlight)
{
    ASSERT_TRUE(drip.carryThrough()) << "the first bytes of the answer";
    const qsizetype before = drip.written();
    for (int t = 3000; t < deadlineMs; t += 3000) {
        clock.advance(3000);
        drip.drip();
        EXPECT_EQ(inFlight(), 1) << "ended early at " << t << " ms";
    }
    EXPECT_EQ(drip.written() - before, (deadlineMs - 1) / 3000) << "a byte in every step";
    clock.advance(deadlineMs - 1 - clock.now());
    waitFor([&] { return inFlight() == 0; }, 100);
    EXPECT_EQ(inFlight(), 1) << "ended 1 ms before the deadline";
    clock.advance(1);
    EXPECT_TRUE(waitFor([&] { return inFlight() == 0; })) << "the slot is free at the deadline";
}

} // namespace quma::test
