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
#include "window_figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

using namespace window_figures;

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
    Memory memory;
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
    u.memory = memoryOf(pid);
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

    bool startService() { return service_.start(QDir(runDir_).filePath(QStringLiteral("fake-service"))); }
    void stopService() { service_.stop(); }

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
        return runOne(work.path(), bare_, {QStringLiteral("--poll"), service_.base() + QStringLiteral("/control/state")},
                      false, out);
    }

private:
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
        return service_.pointConfigAtService(QDir(run).filePath(QStringLiteral("assets/static/config.json")));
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
        const int pollsBefore = client ? service_.userPolls() : 0;
        const qint64 started = monotonicNs();
        child.start();
        if (!child.waitForStarted(5000)) return false;
        const bool framed = waitUntil([&] { return !readProbe(probe).frames.empty(); }, 20000);
        if (!framed) return stop(child), false;
        out.firstFrameMs = double(readProbe(probe).frames.front() - started) / 1e6;
        // Signed in: the window's own record load and one poll of the root page.
        if (client && !waitUntil([&] { return service_.userPolls() >= pollsBefore + 2; }, 30000)) return stop(child), false;
        pause(5000);

        const Usage after = idle(child.processId(), probe, out.idleCpuPercent, out.idleFrames);
        out.rssMb = after.memory.rssMb;
        out.pssMb = after.memory.pssMb;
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
            service_.send("POST", QStringLiteral("/control/state"),
                 QJsonDocument(QJsonObject{{QStringLiteral("coin"), coin}}).toJson(QJsonDocument::Compact));
            if (!waitUntil([&] { return readProbe(probe).records.size() > recordsBefore; }, 10000)) continue;
            pause(200);
            const ProbeLog log = readProbe(probe);
            const qint64 record = log.records.back();
            auto next = std::upper_bound(log.frames.begin(), log.frames.end(), record);
            if (next != log.frames.end()) delays.push_back(double(*next - record) / 1e6);
        }
        out.recordToScreenMs = median(delays);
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

    static void stop(QProcess& child) { stopProcess(child, 3000); }

    QString runDir_;
    QString bare_;
    int idleSeconds_;
    FakeService service_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString here = QCoreApplication::applicationDirPath();
    const int runs = option(args, "--runs", QStringLiteral("3")).toInt();
    const int idle = option(args, "--idle-seconds", QStringLiteral("60")).toInt();
    const QString runDir = option(args, "--run-dir", QDir(here).filePath(QStringLiteral("../../run")));
    const QString bare = option(args, "--bare", QDir(here).filePath(QStringLiteral("window_bare")));
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "window_bench: no DISPLAY (run window_bench.sh, which starts Xvfb)\n");
        return 2;
    }

    Bench bench(QDir(runDir).absolutePath(), bare, std::max(1, idle));
    if (!bench.startService()) {
        std::fprintf(stderr, "window_bench: the fake service did not start\n");
        return 1;
    }
    const Runs<Figures> figures = interleave<Figures>(runs, bench, [&](int run, const Figures&, const Figures&) {
        std::fprintf(stderr, "run %d of %d done\n", run, runs);
    });
    bench.stopService();
    if (figures.client.empty() || figures.baseline.empty()) return 1;

    printTable<Figures>(figures, {28, 4, 2, "client"}, "window benchmark", QStringLiteral("idle %1 s").arg(idle),
                        {{"first frame", &Figures::firstFrameMs, "ms"},
                         {"resident memory idle", &Figures::rssMb, "MB"},
                         {"PSS idle", &Figures::pssMb, "MB"},
                         {"CPU idle, home (% of a core)", &Figures::idleCpuPercent, "%"},
                         {"frames/idle minute, home", &Figures::idleFrames, ""},
                         {"CPU idle, settings", &Figures::stillCpuPercent, "%"},
                         {"frames/idle minute, settings", &Figures::stillFrames, ""},
                         {"record to screen", &Figures::recordToScreenMs, "ms"}});
    return 0;
}
