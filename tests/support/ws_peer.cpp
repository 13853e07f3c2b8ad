/*
 * Drives a Python WebSocket server through its standard streams, one JSON object per line each
 * way. Commands go out with a rising sequence number and block in waitFor() until that number is
 * acknowledged. Everything the server reports comes in through readLines(), which fills the port,
 * the last acknowledged number and the connection records. Both run on the event loop of one
 * thread, so the records change only while that loop runs.
 */
#include "support/ws_peer.h"

#include "support/python_server.h"
#include "support/wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quma::test {

WsPeer::WsPeer() : scheme_(QStringLiteral("ws"))
{
    start({});
}

WsPeer::WsPeer(const QString& folder, const TestCertificate& certificate) : scheme_(QStringLiteral("wss"))
{
    start(QStringList{QStringLiteral("--tls")} + writeCertificateFiles(folder, QStringLiteral("ws-peer"), certificate));
}

void WsPeer::start(const QStringList& arguments)
{
    // A nonzero port is the sign of readiness: readLines() sets it from the "listening" event.
    startPythonServer(process_, "ws_peer.py", arguments, [this] { readLines(); }, [this] { return port_ != 0; });
}

WsPeer::~WsPeer()
{
    stopPythonServer(process_);
}

bool WsPeer::canRun()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

bool WsPeer::running() const
{
    // The port stays set after the process has ended, so the process state is asked too.
    return port_ != 0 && process_.state() == QProcess::Running;
}

QString WsPeer::url(const QString& pathAndQuery) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme_).arg(port_).arg(pathAndQuery);
}

int WsPeer::openCount() const
{
    int n = 0;
    for (const Connection& c : connections_) n += c.closed ? 0 : 1;
    return n;
}

bool WsPeer::setEcho(bool on)
{
    return command({{"cmd", "echo"}, {"on", on}});
}

bool WsPeer::setQuiet(bool on)
{
    return command({{"cmd", "quiet"}, {"on", on}});
}

bool WsPeer::send(const QString& text, int id)
{
    return command({{"cmd", "send"}, {"id", id}, {"text", text}});
}

bool WsPeer::sendFilled(QChar c, int size, int id)
{
    return command({{"cmd", "fill"}, {"id", id}, {"char", QString(c)}, {"size", size}});
}

bool WsPeer::sendFragments(const QStringList& parts, int id)
{
    return command({{"cmd", "fragments"}, {"id", id}, {"parts", QJsonArray::fromStringList(parts)}});
}

bool WsPeer::ping(int id)
{
    // True means the command was acknowledged. The client's pong comes as an event of its own and
    // raises pongs.
    return command({{"cmd", "ping"}, {"id", id}});
}

bool WsPeer::close(int code, int id)
{
    return command({{"cmd", "close"}, {"id", id}, {"code", code}});
}

bool WsPeer::command(QJsonObject c)
{
    const int seq = ++seq_;
    c.insert(QStringLiteral("seq"), seq);
    process_.write(QJsonDocument(c).toJson(QJsonDocument::Compact) + '\n');
    // waitFor() runs the event loop, which lets readLines() take the ack. Comparing with >=
    // accepts a later ack as well, and false means none came in time.
    return waitFor([&] { return acked_ >= seq; });
}

void WsPeer::readLines()
{
    while (process_.canReadLine()) {
        // A line that is not a JSON object gives an empty one: no event name and id -1, so it
        // changes nothing.
        const QJsonObject e = QJsonDocument::fromJson(process_.readLine()).object();
        const QString ev = e.value(QStringLiteral("ev")).toString();
        const int id = e.value(QStringLiteral("id")).toInt(-1);
        if (ev == QLatin1String("listening")) port_ = quint16(e.value(QStringLiteral("port")).toInt());
        if (ev == QLatin1String("ack")) acked_ = e.value(QStringLiteral("seq")).toInt();
        if (ev == QLatin1String("open")) {
            // Ids are used as indexes. With one record held, id 2 grows the list to three and
            // leaves record 1 at its defaults until its own event comes. Growing can move the
            // records, so references from at() do not last.
            if (id >= int(connections_.size())) connections_.resize(size_t(id) + 1);
            Connection& c = connections_[size_t(id)];
            c.path = e.value(QStringLiteral("path")).toString();
            const QJsonObject headers = e.value(QStringLiteral("headers")).toObject();
            for (auto it = headers.begin(); it != headers.end(); ++it) c.headers.insert(it.key(), it.value().toString());
        }
        // Events without an id, and those for a connection that never opened, stop here.
        if (id < 0 || id >= int(connections_.size())) continue;
        Connection& c = connections_[size_t(id)];
        if (ev == QLatin1String("text")) c.texts << e.value(QStringLiteral("data")).toString();
        if (ev == QLatin1String("pong")) ++c.pongs;
        if (ev == QLatin1String("closed")) {
            c.closed = true;
            c.closeCode = e.value(QStringLiteral("code")).toInt(-1);
        }
    }
}

} // namespace quma::test
