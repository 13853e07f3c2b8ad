#pragma once
// A service on 127.0.0.1 that takes one request whole and answers it slowly: the
// first bytes of its answer at once, then one byte each time the test calls drip(),
// so that a test in virtual time can keep an answer coming and never complete.
#include <QByteArray>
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

    // One more byte of the answer (a blank once the answer is out: it never ends).
    void drip()
    {
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
        socket_->write(sent_ < answer_.size() ? answer_.mid(sent_++, 1) : QByteArray(" "));
    }
    // Whether the client has let the connection go. A peer's reset is learnt on the
    // next write, so the question is put by writing (see request_hostile_test.cpp).
    bool dropped()
    {
        drip();
        if (socket_) socket_->flush();
        return socket_ && socket_->state() != QAbstractSocket::ConnectedState;
    }

private:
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
        s->write(answer_.left(sent_));
    }

    QTcpServer server_;
    QByteArray answer_;
    qsizetype sent_;
    QByteArray pending_;
    QByteArray request_;
    QPointer<QTcpSocket> socket_;
};

// Drips a byte every 3 s of virtual time up to deadlineMs after the clock's start:
// the upload that inFlight counts must last to the deadline's last millisecond and
// end at it.
inline void dripToTheDeadline(VirtualTime& clock, DrippingServer& drip, int deadlineMs, const std::function<int()>& inFlight)
{
    for (int t = 3000; t < deadlineMs; t += 3000) {
        clock.advance(3000);
        drip.drip();
        EXPECT_EQ(inFlight(), 1) << "ended early at " << t << " ms";
    }
    clock.advance(deadlineMs - 1 - clock.now());
    waitFor([&] { return inFlight() == 0; }, 100);
    EXPECT_EQ(inFlight(), 1) << "ended 1 ms before the deadline";
    clock.advance(1);
    EXPECT_TRUE(waitFor([&] { return inFlight() == 0; })) << "the slot is free at the deadline";
}

} // namespace quma::test
