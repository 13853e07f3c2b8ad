#pragma once
// What the window benchmarks share, the client's on Linux (window_bench) and
// app.exe's under Wine (window_bench_wine): the fake service on a free loopback
// port, the bare window and the client run in turn, and each figure printed as
// the median of its runs beside the bare window's, with the ratio client / bare.
// Each benchmark keeps its own Figures and its own measuring.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <vector>

namespace window_figures {

inline qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

inline void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The programs measured are other processes: their state is polled.
inline bool waitUntil(const std::function<bool()>& done, int boundMs, int stepMs = 20)
{
    const qint64 end = monotonicNs() + qint64(boundMs) * 1000000;
    while (!done()) {
        if (monotonicNs() > end) return false;
        pause(stepMs);
    }
    return true;
}

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The value after `name` on the command line, or the fallback.
inline QString option(const QStringList& args, const char* name, const QString& fallback = QString())
{
    const int at = args.indexOf(QLatin1String(name));
    return at > 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

struct Memory {
    double rssMb = 0;
    double pssMb = 0;
};

inline Memory memoryOf(qint64 pid)
{
    Memory m;
    QFile smaps(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (smaps.open(QIODevice::ReadOnly))
        for (const QByteArray& line : smaps.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2) continue;
            if (parts[0] == "Rss:") m.rssMb = parts[1].toDouble() / 1024.0;
            if (parts[0] == "Pss:") m.pssMb = parts[1].toDouble() / 1024.0;
        }
    return m;
}

inline void stopProcess(QProcess& child, int boundMs)
{
    child.terminate();
    if (!child.waitForFinished(boundMs)) {
        child.kill();
        child.waitForFinished(boundMs);
    }
}

// The fake service both programs poll, on a free loopback port.
class FakeService {
public:
    bool start(const QString& program)
    {
        port_ = freePort();
        process_.setProgram(program);
        process_.setArguments({QStringLiteral("--port"), QString::number(port_), QStringLiteral("--scan-delay"),
                               QStringLiteral("0")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start();
        return process_.waitForStarted(5000) && waitUntil([&] { return !get(QStringLiteral("/control/state")).isEmpty(); }, 10000);
    }
    void stop()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    QByteArray send(const QByteArray& verb, const QString& path, const QByteArray& body = {})
    {
        QNetworkRequest request{QUrl(base() + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = net_.sendCustomRequest(request, verb, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray answer = reply->isFinished() ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return answer;
    }
    QByteArray get(const QString& path) { return send("GET", path); }

    // The client's user-record polls so far: signed in and settled is counted by them.
    int userPolls()
    {
        return int(QJsonDocument::fromJson(get(QStringLiteral("/control/requests?path=getuserinfo"))).array().size());
    }

    // A laid-out configuration names this service instead of the loopback default.
    bool pointConfigAtService(const QString& configPath) const
    {
        QFile file(configPath);
        if (!file.open(QIODevice::ReadOnly)) return false;
        QByteArray text = file.readAll();
        file.close();
        text.replace("127.0.0.1:18080", QStringLiteral("127.0.0.1:%1").arg(port_).toUtf8());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        file.write(text);
        return true;
    }

private:
    quint16 port_ = 0;
    QProcess process_;
    QNetworkAccessManager net_;
};

template <class Figures>
struct Runs {
    std::vector<Figures> client, baseline;
};

// The bare window, then the client, `count` times: interleaved, both see the
// machine in the same state (caches, Wine's server) run after run. A Bench
// has bool runBare(Figures&) and bool runClient(Figures&).
template <class Figures, class Bench>
Runs<Figures> interleave(int count, Bench& bench,
                         const std::function<void(int run, const Figures& client, const Figures& bare)>& done)
{
    Runs<Figures> runs;
    for (int i = 0; i < count; ++i) {
        Figures b, c;
        if (bench.runBare(b)) runs.baseline.push_back(b);
        else std::fprintf(stderr, "run %d: the bare window failed\n", i + 1);
        if (bench.runClient(c)) runs.client.push_back(c);
        else std::fprintf(stderr, "run %d: the client failed\n", i + 1);
        done(i + 1, c, b);
    }
    return runs;
}

inline double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// How a table is laid out: the figure's column, the unit's, the decimals, the client's heading.
struct Layout {
    int nameWidth;
    int unitWidth;
    int decimals;
    const char* clientHeading;
};

template <class Figures>
struct Row {
    const char* name;
    double Figures::*field;
    const char* unit;
};

// "<title>: N client runs, M bare runs, <span>, medians", the headings, then a
// row a figure: the client's median, the bare window's, their ratio.
template <class Figures>
void printTable(const Runs<Figures>& runs, const Layout& layout, const char* title, const QString& span,
                std::initializer_list<Row<Figures>> rows)
{
    std::printf("%s: %zu client runs, %zu bare runs, %s, medians\n", title, runs.client.size(), runs.baseline.size(),
                qPrintable(span));
    const int valueWidth = 10 + 1 + layout.unitWidth;  // the value, a space, the unit
    std::printf("%-*s %*s %*s   %s\n", layout.nameWidth, "figure", valueWidth, layout.clientHeading, valueWidth,
                "bare window", "ratio");
    for (const Row<Figures>& row : rows) {
        std::vector<double> c, b;
        for (const Figures& f : runs.client) c.push_back(f.*row.field);
        for (const Figures& f : runs.baseline) b.push_back(f.*row.field);
        const double mc = median(c), mb = median(b);
        std::printf("%-*s %10.*f %-*s %10.*f %-*s   x%.2f\n", layout.nameWidth, row.name, layout.decimals, mc,
                    layout.unitWidth, row.unit, layout.decimals, mb, layout.unitWidth, row.unit,
                    mb > 0 ? mc / mb : 0.0);
    }
}

} // namespace window_figures
