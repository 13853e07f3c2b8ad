#pragma once
// This process's resident memory, as Linux reports it (/proc/self).
#include <QByteArray>
#include <QFile>
#include <QtGlobal>

namespace quma::test {

// A field of /proc/self/status in KB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline qint64 statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// From now on VmHWM counts from what is resident now.
inline void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

} // namespace quma::test
