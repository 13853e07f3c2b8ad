#pragma once
// The most the kernel may hold of one loopback TCP connection's bytes in flight: one
// end's largest send buffer and the other's largest receive buffer (Linux's tcp_wmem
// and tcp_rmem). Bytes written past it can only be held by the programs themselves.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace quma::test {

// -1 when the kernel does not say (not Linux).
inline qint64 tcpBuffersMaxBytes()
{
    qint64 total = 0;
    for (const char* name : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
        QFile f(QString::fromLatin1(name));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');  // min default max
        if (fields.size() != 3) return -1;
        total += fields[2].toLongLong();
    }
    return total;
}

} // namespace quma::test
