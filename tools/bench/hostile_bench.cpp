// Memory and stall of the client under hostile input, each figure side by side with
// a bare baseline measured in the same run (interleaved rounds), reported as a ratio.
//   burst:   100,000 log lines (a chatty companion) through Log::info with uploads to a
//            local report endpoint, against the same lines appended to a file kept open;
//            stall = the loop blocked by the burst plus the wait for the first timer after it.
//   msg:     a reply whose error "msg" is 3 MB, through the request layer, against
//            parsing the same bytes.
//   deep:    a reply nested 50,000 levels deep (refused), against a flat reply of the same size.
//   endless: a reply that never ends, until the client lets it go, against an idle loop.
// Run: hostile_bench [rounds]   (loopback only; a temporary working folder)
#include "http/config.h"
#include "http/report.h"
#include "http/request.h"
#include "platform/timer/timer.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

using namespace quma;

namespace {

qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

void runUntil(const std::function<bool()>& done, int boundMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Answers every request on a path with a fixed reply; "/endless" streams forever.
class Service : public QObject {
public:
    Service()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                auto buffer = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const qsizetype length = [&] {
                        for (const QByteArray& line : buffer->left(end).split('\n'))
                            if (line.toLower().startsWith("content-length:")) return line.mid(15).trimmed().toLongLong();
                        return 0LL;
                    }();
                    if (buffer->size() < end + 4 + length) return;
                    const QByteArray path = buffer->split(' ').value(1);
                    buffer->clear();
                    answer(s, path);
                });
            }
        });
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }
    QByteArray body;  // the reply of "/reply"

private:
    void answer(QTcpSocket* s, const QByteArray& path)
    {
        if (path.startsWith("/endless")) {
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"pad\":\"");
            const QByteArray chunk(64 * 1024, 'x');
            QPointer<QTcpSocket> socket(s);
            connect(s, &QTcpSocket::bytesWritten, s, [socket, chunk] {
                if (socket && socket->bytesToWrite() < 4 * chunk.size()) socket->write(chunk);
            });
            s->write(chunk);
            return;
        }
        const QByteArray content = path.startsWith("/reply") ? body : QByteArray("{}");
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(content.size())
                 + "\r\n\r\n" + content);
    }
    QTcpServer server_;
};

struct Figure {
    double ms = 0;
    qint64 kb = 0;
};

void print(const char* name, const Figure& hardened, const Figure& bare)
{
    std::printf("%-8s  client %9.1f ms %8lld KB   bare %9.1f ms %8lld KB   ratio time %6.2f\n", name, hardened.ms,
                static_cast<long long>(hardened.kb), bare.ms, static_cast<long long>(bare.kb),
                bare.ms > 0 ? hardened.ms / bare.ms : 0.0);
}

constexpr int kLines = 100000;

Figure burstClient()
{
    const qint64 before = rssKb();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kLines; ++i) Log::info(QStringLiteral("{\"code\":10001,\"seq\":%1}").arg(i));
    // The first timer after the burst: how long until the screen could answer.
    bool fired = false;
    Timer::singleShot(0, QCoreApplication::instance(), [&] { fired = true; });
    runUntil([&] { return fired; });
    Figure f{double(t.nsecsElapsed()) / 1e6, rssKb() - before};
    runUntil([] { return reporting::inFlight() == 0; });
    f.kb = std::max(f.kb, rssKb() - before);
    return f;
}

Figure burstBare(const QString& path)
{
    const qint64 before = rssKb();
    QElapsedTimer t;
    t.start();
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    for (int i = 0; i < kLines; ++i)
        file.write(LocalLogger::getLogLevelFormat(QStringLiteral("INFO"), QStringLiteral("{\"code\":10001,\"seq\":%1}").arg(i), true).toUtf8());
    bool fired = false;
    Timer::singleShot(0, QCoreApplication::instance(), [&] { fired = true; });
    runUntil([&] { return fired; });
    return {double(t.nsecsElapsed()) / 1e6, rssKb() - before};
}

Figure requestOf(const QString& url)
{
    const qint64 before = rssKb();
    QElapsedTimer t;
    t.start();
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        Json params = Json::object();
        co_await request::request(url, params);
        done = true;
    };
    auto task = run();
    qint64 peak = 0;
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        peak = std::max(peak, rssKb() - before);
    }
    return {double(t.nsecsElapsed()) / 1e6, peak};
}

Figure parseOf(const QByteArray& body)
{
    const qint64 before = rssKb();
    QElapsedTimer t;
    t.start();
    const Json parsed = parseJson(body.toStdString());
    const qint64 kb = rssKb() - before;
    return {double(t.nsecsElapsed()) / 1e6 + (parsed.is_discarded() ? 0 : 0), kb};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    Service service;
    Json cfg = Json::object();
    cfg["server_url"] = toStd(service.url(QString()));
    cfg["access_key"] = "bench";
    cfg["report_url"] = toStd(service.url(QStringLiteral("/report")));
    cfg["report_name"] = "bench";
    cfg["report_flow_url"] = toStd(service.url(QStringLiteral("/reportflow")));
    cfg["reportflow_name"] = "bench";
    cfg["updater_version"] = "1.0.0";
    QFile cf(dir.filePath(QStringLiteral("config.json")));
    cf.open(QIODevice::WriteOnly);
    cf.write(QByteArray::fromStdString(cfg.dump()));
    cf.close();
    config::setConfigFilePath(cf.fileName());
    SettingsStore::useFile(dir.filePath(QStringLiteral("store.json")));
    LocalLogger::init();
    GlobalToast::setPresenter([](const ToastSpec&) {});
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});  // the console is not measured

    const QByteArray hugeMsg = "{\"ret\":{\"code\":7,\"msg\":\"" + QByteArray(3 * 1024 * 1024, 'm') + "\"}}";
    const QByteArray deep = QByteArray(50000, '[') + QByteArray(50000, ']');
    const QByteArray flat = "[" + QByteArray(50000 - 1, '1').replace("1", "1") + "]";
    QByteArray flatList = "[";
    for (int i = 0; i < 33333; ++i) flatList += i ? ",1" : "1";
    flatList += "]";

    std::printf("hostile_bench: %d rounds, interleaved (client first, then bare, each round)\n", rounds);
    for (int r = 0; r < rounds; ++r) {
        std::printf("-- round %d\n", r + 1);
        print("burst", burstClient(), burstBare(dir.filePath(QStringLiteral("bare-log.txt"))));
        service.body = hugeMsg;
        print("msg", requestOf(service.url(QStringLiteral("/reply"))), parseOf(hugeMsg));
        service.body = deep;
        print("deep", requestOf(service.url(QStringLiteral("/reply"))), parseOf(flatList));
        Figure idle;
        {
            const qint64 before = rssKb();
            QElapsedTimer t;
            t.start();
            runUntil([&] { return t.elapsed() >= 50; });
            idle = {double(t.nsecsElapsed()) / 1e6, rssKb() - before};
        }
        print("endless", requestOf(service.url(QStringLiteral("/endless"))), idle);
    }
    return 0;
}
