// The Windows client's window figures under Wine beside a bare Qt frameless
// 1200x700 window cross-built with the same Qt (window_bare.exe, run from the
// same folder, so with the same DLLs), run in turn (interleaved) on one Wine
// server and one display, each figure the median of the runs, with the ratio
// client / bare:
//   - first frame: process start to the window's pixels on the screen, read
//     from Xvfb's frame buffer (the same measure for both; the programs'
//     clocks under Wine are not the machine's);
//   - resident memory and PSS of the program's process, idle (the client
//     signed in through the QR code, the bare window polling as often), after
//     settling;
//   - beside them, what Wine's own processes (wineserver, explorer.exe,
//     services.exe, ...) hold while each runs: the same for both, part of
//     neither ratio.
// window_bench_wine.sh builds both, starts Xvfb, the prefix and the server.
//
//   window_bench_wine --win-run <build-windows/run> --bare <window_bare.exe> --service <fake-service>
//                     --fb <Xvfb_screen0> [--wine <wine64>] [--runs N] [--settle-seconds S]
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& done, int boundMs, int stepMs = 20)
{
    const qint64 end = monotonicNs() + qint64(boundMs) * 1000000;
    while (!done()) {
        if (monotonicNs() > end) return false;
        pause(stepMs);
    }
    return true;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Does the window show on the screen? Most of a grid of points inside the
// centred 1200x700 rectangle differ from the empty (black) screen.
bool windowShown(const QString& fbPath)
{
    QFile file(fbPath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const uchar* data = file.map(0, file.size());
    if (!data || file.size() < 100) return false;
    const auto field = [&](int i) { return qFromBigEndian<quint32>(data + 4 * i); };
    const qint64 pixels = qint64(field(0)) + qint64(field(19)) * 12;
    const int width = int(field(4)), height = int(field(5)), bytesPerLine = int(field(12));
    if (field(11) != 32 || pixels + qint64(bytesPerLine) * height > file.size()) return false;
    const int left = (width - 1200) / 2, top = (height - 700) / 2;
    int lit = 0, total = 0;
    for (int y = top + 35; y < top + 700; y += 70)
        for (int x = left + 60; x < left + 1200; x += 120) {
            ++total;
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            lit += (qFromLittleEndian<quint32>(data + pixels + qint64(y) * bytesPerLine + 4 * x) & 0xFFFFFF) != 0;
        }
    return lit * 4 >= total * 3;
}

struct Usage {
    double rssMb = 0;
    double pssMb = 0;
};

Usage usageOf(const QString& pid)
{
    Usage u;
    QFile smaps(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (smaps.open(QIODevice::ReadOnly))
        for (const QByteArray& line : smaps.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2) continue;
            if (parts[0] == "Rss:") u.rssMb = parts[1].toDouble() / 1024.0;
            if (parts[0] == "Pss:") u.pssMb = parts[1].toDouble() / 1024.0;
        }
    return u;
}

// Processes by their first argument (Wine shows a Windows program's path there).
struct Process {
    QString pid;
    QByteArray argv0;
};
std::vector<Process> processes()
{
    std::vector<Process> list;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.toLongLong()) continue;
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) list.push_back({pid, cmdline.readAll().split('\0').value(0)});
    }
    return list;
}

bool isWineProcess(const Process& p)
{
    const QByteArray name = p.argv0.mid(std::max(p.argv0.lastIndexOf('/'), p.argv0.lastIndexOf('\\')) + 1).toLower();
    return name.startsWith("wineserver") || (name.endsWith(".exe") && !name.startsWith("app.exe")
                                             && !name.startsWith("window_bare.exe") && !name.startsWith("zandor.exe"));
}

struct Figures {
    double firstFrameMs = 0;
    double rssMb = 0;
    double pssMb = 0;
    double wineRssMb = 0;  // Wine's own processes meanwhile
    double winePssMb = 0;
};

class Bench {
public:
    Bench(QString wine, QString winRun, QString bare, QString service, QString fb, int settleSeconds)
        : winRun_(std::move(winRun)), bare_(std::move(bare)), serviceProgram_(std::move(service)),
          fb_(std::move(fb)), wine_(std::move(wine)), settleSeconds_(settleSeconds) {}

    bool start()
    {
        port_ = freePort();
        service_.setProgram(serviceProgram_);
        service_.setArguments({QStringLiteral("--port"), QString::number(port_), QStringLiteral("--scan-delay"),
                               QStringLiteral("0")});
        service_.setStandardOutputFile(QProcess::nullDevice());
        service_.start();
        if (!service_.waitForStarted(5000) || !waitUntil([&] { return !get(QStringLiteral("/control/state")).isEmpty(); }, 10000))
            return false;
        // One folder as shipped, with this run's service, for both programs.
        if (!folder_.isValid() || QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), winRun_ + QStringLiteral("/."),
                                                                           folder_.path()}) != 0)
            return false;
        if (!QFile::copy(bare_, folder_.filePath(QStringLiteral("window_bare.exe")))) return false;
        const QString configPath = folder_.filePath(QStringLiteral("assets/static/config.json"));
        QFile file(configPath);
        if (!file.open(QIODevice::ReadOnly)) return false;
        QByteArray text = file.readAll();
        file.close();
        text.replace("127.0.0.1:18080", QStringLiteral("127.0.0.1:%1").arg(port_).toUtf8());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        file.write(text);
        return true;
    }
    void stop()
    {
        service_.terminate();
        if (!service_.waitForFinished(3000)) service_.kill();
    }

    bool runClient(Figures& out) { return runOne(QStringLiteral("app.exe"), {}, true, out); }
    bool runBare(Figures& out)
    {
        return runOne(QStringLiteral("window_bare.exe"),
                      {QStringLiteral("--poll"), QStringLiteral("http://127.0.0.1:%1/control/state").arg(port_)}, false, out);
    }

private:
    QByteArray get(const QString& path)
    {
        QNetworkReply* reply = net_.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_) + path)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray answer = reply->isFinished() ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return answer;
    }
    int userPolls() { return int(QJsonDocument::fromJson(get(QStringLiteral("/control/requests?path=getuserinfo"))).array().size()); }

    bool runOne(const QString& exe, const QStringList& args, bool client, Figures& out)
    {
        if (windowShown(fb_)) {
            std::fprintf(stderr, "window_bench_wine: the screen is not empty before %s starts\n", qPrintable(exe));
            return false;
        }
        QProcess child;
        child.setWorkingDirectory(folder_.path());
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
        child.setProgram(wine_);
        child.setArguments(QStringList{folder_.filePath(exe)} + args);
        const int pollsBefore = client ? userPolls() : 0;
        const qint64 started = monotonicNs();
        child.start();
        if (!child.waitForStarted(10000)) return false;
        if (!waitUntil([&] { return windowShown(fb_); }, 60000, 5)) return finish(child), false;
        out.firstFrameMs = double(monotonicNs() - started) / 1e6;
        // Signed in: the window's own record load and one poll of the root page.
        if (client && !waitUntil([&] { return userPolls() >= pollsBefore + 2; }, 60000)) return finish(child), false;
        pause(settleSeconds_ * 1000);

        for (const Process& p : processes()) {
            const Usage u = usageOf(p.pid);
            if (p.argv0.toLower().endsWith(exe.toLower().toUtf8())) {
                out.rssMb += u.rssMb;
                out.pssMb += u.pssMb;
            } else if (isWineProcess(p)) {
                out.wineRssMb += u.rssMb;
                out.winePssMb += u.pssMb;
            }
        }
        finish(child);
        // The next run starts on an empty screen.
        return out.rssMb > 0 && waitUntil([&] { return !windowShown(fb_); }, 20000);
    }

    static void finish(QProcess& child)
    {
        child.terminate();
        if (!child.waitForFinished(5000)) {
            child.kill();
            child.waitForFinished(5000);
        }
    }

    QString winRun_, bare_, serviceProgram_, fb_, wine_;
    int settleSeconds_;
    quint16 port_ = 0;
    QProcess service_;
    QTemporaryDir folder_;
    QNetworkAccessManager net_;
};

double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char* name, const QString& fallback = QString()) {
        const int at = args.indexOf(QLatin1String(name));
        return at > 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const int runs = option("--runs", QStringLiteral("5")).toInt();
    const int settle = option("--settle-seconds", QStringLiteral("10")).toInt();
    const QString winRun = option("--win-run"), bare = option("--bare"), service = option("--service"), fb = option("--fb");
    if (winRun.isEmpty() || bare.isEmpty() || service.isEmpty() || fb.isEmpty()) {
        std::fprintf(stderr, "usage: window_bench_wine --win-run DIR --bare EXE --service PROGRAM --fb FILE [--runs N] "
                             "[--settle-seconds S] (window_bench_wine.sh sets them)\n");
        return 2;
    }
    Bench bench(option("--wine", QStringLiteral("wine64")), QDir(winRun).absolutePath(), bare, service, fb,
                std::max(0, settle));
    if (!bench.start()) {
        std::fprintf(stderr, "window_bench_wine: the fake service or the run folder is not ready\n");
        return 1;
    }
    std::vector<Figures> client, baseline;
    for (int i = 0; i < runs; ++i) {
        Figures b, c;
        if (bench.runBare(b)) baseline.push_back(b);
        else std::fprintf(stderr, "run %d: the bare window failed\n", i + 1);
        if (bench.runClient(c)) client.push_back(c);
        else std::fprintf(stderr, "run %d: the client failed\n", i + 1);
        std::fprintf(stderr, "run %d of %d: first frame %.0f / %.0f ms, RSS %.1f / %.1f MB\n", i + 1, runs,
                     c.firstFrameMs, b.firstFrameMs, c.rssMb, b.rssMb);
    }
    bench.stop();
    if (client.empty() || baseline.empty()) return 1;

    auto row = [&](const char* name, double Figures::*field, const char* unit) {
        std::vector<double> c, b;
        for (const Figures& f : client) c.push_back(f.*field);
        for (const Figures& f : baseline) b.push_back(f.*field);
        const double mc = median(c), mb = median(b);
        std::printf("%-34s %10.1f %-3s %10.1f %-3s   x%.2f\n", name, mc, unit, mb, unit, mb > 0 ? mc / mb : 0.0);
    };
    std::printf("window benchmark under Wine: %zu client runs, %zu bare runs, settled %d s, medians\n", client.size(),
                baseline.size(), settle);
    std::printf("%-34s %14s %14s   %s\n", "figure", "app.exe", "bare window", "ratio");
    row("first frame", &Figures::firstFrameMs, "ms");
    row("resident memory idle", &Figures::rssMb, "MB");
    row("PSS idle", &Figures::pssMb, "MB");
    row("Wine's own processes, RSS", &Figures::wineRssMb, "MB");
    row("Wine's own processes, PSS", &Figures::winePssMb, "MB");
    return 0;
}
