// The client's window figures beside a bare Qt frameless 1200x700 window
// (window_bare), both run in turn (interleaved) under the same display, each
// figure the median of the runs, reported with the ratio client / bare:
//   - first frame: process start to the first frame handed to the display;
//   - resident memory and PSS, idle (the client signed in, after settling);
//   - CPU time and frames painted over an idle minute (the client's 2-s polls run,
//     the bare window polls as often): on the home page, whose banner carousel
//     slides every 6 s by design, then on the settings page (nothing moves; the
//     client is switched with a click through xdotool);
//   - record to screen: a changed record's arrival to the next frame.
// Runs against the fake service on a free loopback port; needs a display (see
// window_bench.sh, which starts Xvfb).
//
//   window_bench [--runs N] [--idle-seconds S] [--run-dir <build>/run] [--bare <path>]
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPoint>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>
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

bool waitUntil(const std::function<bool()>& done, int boundMs)
{
    const qint64 end = monotonicNs() + qint64(boundMs) * 1000000;
    while (!done()) {
        if (monotonicNs() > end) return false;
        pause(20);
    }
    return true;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct ProbeLog {
    std::vector<qint64> frames;
    std::vector<qint64> records;
};

ProbeLog readProbe(const QString& path)
{
    ProbeLog log;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return log;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2) continue;
        if (parts[0] == "frame") log.frames.push_back(parts[1].toLongLong());
        if (parts[0] == "record") log.records.push_back(parts[1].toLongLong());
    }
    return log;
}

struct Usage {
    double cpuSeconds = 0;
    double rssMb = 0;
    double pssMb = 0;
};

Usage usageOf(qint64 pid)
{
    Usage u;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Fields after the name: state is 0, utime 11, stime 12.
        if (fields.size() > 12)
            u.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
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

struct Figures {
    double firstFrameMs = 0;
    double rssMb = 0;
    double pssMb = 0;
    double idleCpuPercent = 0;
    double idleFrames = 0;
    double stillCpuPercent = 0;
    double stillFrames = 0;
    double recordToScreenMs = 0;
};

class Bench {
public:
    Bench(QString runDir, QString bare, int idleSeconds)
        : runDir_(std::move(runDir)), bare_(std::move(bare)), idleSeconds_(idleSeconds) {}

    bool startService()
    {
        port_ = freePort();
        service_.setProgram(QDir(runDir_).filePath(QStringLiteral("fake-service")));
        service_.setArguments({QStringLiteral("--port"), QString::number(port_), QStringLiteral("--scan-delay"),
                               QStringLiteral("0")});
        service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service_.setStandardOutputFile(QProcess::nullDevice());
        service_.start();
        return service_.waitForStarted(5000) && waitUntil([&] { return !get(QStringLiteral("/control/state")).isEmpty(); }, 10000);
    }
    void stopService()
    {
        service_.terminate();
        if (!service_.waitForFinished(3000)) service_.kill();
    }

    // One run of the client (signed in through the QR road of the fake service).
    bool runClient(Figures& out)
    {
        QTemporaryDir work;
        if (!prepareClientFolder(work.path())) return false;
        return runOne(work.path(), QDir(work.path()).filePath(QStringLiteral("run/app")), {}, true, out);
    }

    bool runBare(Figures& out)
    {
        QTemporaryDir work;
        return runOne(work.path(), bare_, {QStringLiteral("--poll"), base() + QStringLiteral("/control/state")}, false,
                      out);
    }

private:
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

    int userPolls()
    {
        return int(QJsonDocument::fromJson(get(QStringLiteral("/control/requests?path=getuserinfo"))).array().size());
    }

    // A copy of the runnable folder whose configuration points at this run's service.
    bool prepareClientFolder(const QString& work)
    {
        const QString run = QDir(work).filePath(QStringLiteral("run"));
        QDir().mkpath(run);
        for (const QString& name : {QStringLiteral("app"), QStringLiteral("libzdmsg.so")})
            if (!QFile::copy(QDir(runDir_).filePath(name), QDir(run).filePath(name))) return false;
        QFile::setPermissions(QDir(run).filePath(QStringLiteral("app")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), QDir(runDir_).filePath(QStringLiteral("assets")),
                                                      run}) != 0)
            return false;
        const QString configPath = QDir(run).filePath(QStringLiteral("assets/static/config.json"));
        QFile file(configPath);
        if (!file.open(QIODevice::ReadOnly)) return false;
        QByteArray text = file.readAll();
        file.close();
        text.replace("127.0.0.1:18080", QStringLiteral("127.0.0.1:%1").arg(port_).toUtf8());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        file.write(text);
        return true;
    }

    bool runOne(const QString& work, const QString& program, const QStringList& args, bool client, Figures& out)
    {
        const QString probe = QDir(work).filePath(QStringLiteral("probe.txt"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUMA_FRAME_PROBE"), probe);
        for (const char* key : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
            const QString dir = QDir(work).filePath(QStringLiteral("home/") + QLatin1String(key));
            QDir().mkpath(dir);
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(QLatin1String(key), dir);
        }
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(QFileInfo(program).absolutePath());
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
        child.setProgram(program);
        child.setArguments(args);
        const int pollsBefore = client ? userPolls() : 0;
        const qint64 started = monotonicNs();
        child.start();
        if (!child.waitForStarted(5000)) return false;
        const bool framed = waitUntil([&] { return !readProbe(probe).frames.empty(); }, 20000);
        if (!framed) return stop(child), false;
        out.firstFrameMs = double(readProbe(probe).frames.front() - started) / 1e6;
        // Signed in: the window's own record load and one poll of the root page.
        if (client && !waitUntil([&] { return userPolls() >= pollsBefore + 2; }, 30000)) return stop(child), false;
        pause(5000);

        const Usage after = idle(child.processId(), probe, out.idleCpuPercent, out.idleFrames);
        out.rssMb = after.rssMb;
        out.pssMb = after.pssMb;
        if (client) {
            clickInWindow(kSettingsEntry);
            pause(3000);
        }
        idle(child.processId(), probe, out.stillCpuPercent, out.stillFrames);

        // Record to screen: a changed balance, five times.
        std::vector<double> delays;
        for (int i = 0; i < 5; ++i) {
            const size_t recordsBefore = readProbe(probe).records.size();
            const qint64 coin = 2000 + qint64(monotonicNs() % 100000) + i;
            send("POST", QStringLiteral("/control/state"),
                 QJsonDocument(QJsonObject{{QStringLiteral("coin"), coin}}).toJson(QJsonDocument::Compact));
            if (!waitUntil([&] { return readProbe(probe).records.size() > recordsBefore; }, 10000)) continue;
            pause(200);
            const ProbeLog log = readProbe(probe);
            const qint64 record = log.records.back();
            auto next = std::upper_bound(log.frames.begin(), log.frames.end(), record);
            if (next != log.frames.end()) delays.push_back(double(*next - record) / 1e6);
        }
        std::sort(delays.begin(), delays.end());
        out.recordToScreenMs = delays.empty() ? -1 : delays[delays.size() / 2];
        stop(child);
        return true;
    }

    // CPU (% of a core) and frames per minute over the idle span; the usage at its end.
    Usage idle(qint64 pid, const QString& probe, double& cpuPercent, double& framesPerMinute)
    {
        const Usage before = usageOf(pid);
        const size_t framesBefore = readProbe(probe).frames.size();
        pause(idleSeconds_ * 1000);
        const Usage after = usageOf(pid);
        framesPerMinute = double(readProbe(probe).frames.size() - framesBefore) * 60.0 / idleSeconds_;
        cpuPercent = (after.cpuSeconds - before.cpuSeconds) / idleSeconds_ * 100.0;
        return after;
    }

    // The window is centred on the 1280 x 800 screen of window_bench.sh.
    static void clickInWindow(QPoint inWindow)
    {
        const QPoint at = QPoint(40, 50) + inWindow;
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                       QString::number(at.y()), QStringLiteral("click"),
                                                       QStringLiteral("1"), QStringLiteral("mousemove"),
                                                       QStringLiteral("1"), QStringLiteral("1")});
    }
    static constexpr QPoint kSettingsEntry{16 + 121, 80 + 2 * 48 + 20};  // the side menu's "设置"

    static void stop(QProcess& child)
    {
        child.terminate();
        if (!child.waitForFinished(3000)) {
            child.kill();
            child.waitForFinished(3000);
        }
    }

    QString runDir_;
    QString bare_;
    int idleSeconds_;
    quint16 port_ = 0;
    QProcess service_;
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
    auto option = [&](const char* name, const QString& fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at > 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const QString here = QCoreApplication::applicationDirPath();
    const int runs = option("--runs", QStringLiteral("3")).toInt();
    const int idle = option("--idle-seconds", QStringLiteral("60")).toInt();
    const QString runDir = option("--run-dir", QDir(here).filePath(QStringLiteral("../../run")));
    const QString bare = option("--bare", QDir(here).filePath(QStringLiteral("window_bare")));
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "window_bench: no DISPLAY (run window_bench.sh, which starts Xvfb)\n");
        return 2;
    }

    Bench bench(QDir(runDir).absolutePath(), bare, std::max(1, idle));
    if (!bench.startService()) {
        std::fprintf(stderr, "window_bench: the fake service did not start\n");
        return 1;
    }
    std::vector<Figures> client, baseline;
    for (int i = 0; i < runs; ++i) {
        Figures b, c;
        if (bench.runBare(b)) baseline.push_back(b);
        else std::fprintf(stderr, "run %d: the bare window failed\n", i + 1);
        if (bench.runClient(c)) client.push_back(c);
        else std::fprintf(stderr, "run %d: the client failed\n", i + 1);
        std::fprintf(stderr, "run %d of %d done\n", i + 1, runs);
    }
    bench.stopService();
    if (client.empty() || baseline.empty()) return 1;

    auto row = [&](const char* name, double Figures::*field, const char* unit) {
        std::vector<double> c, b;
        for (const Figures& f : client) c.push_back(f.*field);
        for (const Figures& f : baseline) b.push_back(f.*field);
        const double mc = median(c), mb = median(b);
        std::printf("%-28s %10.2f %-4s %10.2f %-4s   x%.2f\n", name, mc, unit, mb, unit, mb > 0 ? mc / mb : 0.0);
    };
    std::printf("window benchmark: %zu client runs, %zu bare runs, idle %d s, medians\n", client.size(),
                baseline.size(), idle);
    std::printf("%-28s %15s %15s   %s\n", "figure", "client", "bare window", "ratio");
    row("first frame", &Figures::firstFrameMs, "ms");
    row("resident memory idle", &Figures::rssMb, "MB");
    row("PSS idle", &Figures::pssMb, "MB");
    row("CPU idle, home (% of a core)", &Figures::idleCpuPercent, "%");
    row("frames/idle minute, home", &Figures::idleFrames, "");
    row("CPU idle, settings", &Figures::stillCpuPercent, "%");
    row("frames/idle minute, settings", &Figures::stillFrames, "");
    row("record to screen", &Figures::recordToScreenMs, "ms");
    return 0;
}
