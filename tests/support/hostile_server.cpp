/*
 * Steers a child process by lines of text: commands go to its standard input, and readLines()
 * turns the lines it prints into the counters and answers kept here. A command writes its line,
 * then waits until readLines() has stored the matching reply, so each needs its old reply cleared
 * or outnumbered first. The port too comes from such a line, and start() takes its arrival as the
 * sign of readiness.
 */
#include "support/hostile_server.h"

#include "support/python_server.h"
#include "support/wait.h"

namespace quma::test {

HostileServer::HostileServer()
{
    start({});
}

HostileServer::HostileServer(const QString& folder, const TestCertificate& certificate) : tls_(true)
{
    start(QStringList{QStringLiteral("--tls")} + writeCertificateFiles(folder, QStringLiteral("hostile"), certificate));
}

void HostileServer::start(const QStringList& arguments)
{
    startPythonServer(process_, "hostile_server.py", arguments, [this] { readLines(); }, [this] { return port_ != 0; });
}

HostileServer::~HostileServer()
{
    stopPythonServer(process_);
}

QString HostileServer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port_).arg(path);
}

bool HostileServer::setMode(const QByteArray& line)
{
    const QString name = QString::fromLatin1(line.split(' ').front());
    // Cleared before the command goes out, or the acknowledgement of an earlier mode of the same
    // name would pass for this one. Only the first word is compared: "bomb gzip" waits for "bomb".
    modeAck_.clear();
    process_.write(line + '\n');
    return waitFor([&] { return modeAck_ == name; });
}

bool HostileServer::drip()
{
    // Both counts are running totals: the third call waits for "dripped 3", and a late "dripped 2"
    // cannot satisfy it.
    const int want = ++drips_;
    process_.write("drip\n");
    return waitFor([&] { return dripped_ >= want; });
}

qint64 HostileServer::written()
{
    // -1 marks the reply as outstanding and is what the caller gets if none comes in time.
    written_ = -1;
    process_.write("written\n");
    waitFor([&] { return written_ >= 0; });
    return written_;
}

void HostileServer::readLines()
{
    while (process_.canReadLine()) {
        const QList<QByteArray> words = process_.readLine().trimmed().split(' ');
        if (words.size() == 2 && words[0] == "listening") port_ = quint16(words[1].toUInt());
        if (words.size() == 2 && words[0] == "mode") modeAck_ = QString::fromLatin1(words[1]);
        if (words.size() == 2 && words[0] == "dripped") dripped_ = words[1].toInt();
        if (words.size() == 2 && words[0] == "written") written_ = words[1].toLongLong();
        if (words.size() == 4 && words[0] == "request") {
            ++requests_;
            paths_ << QString::fromLatin1(words[3]);
        }
        // A connection that never carried a request (let go before it was sent) may be
        // told of late, after the exchanges counted so far: it is not counted.
        if (words.size() == 2 && words[0] == "closed" && words[1] != "None") ++closed_;
    }
}

} // namespace quma::test
