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
#include "window_figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace window_figures;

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
        if (!service_.start(serviceProgram_)) return false;
        // One folder as shipped, with this run's service, for both programs.
        if (!folder_.isValid() || QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), winRun_ + QStringLiteral("/."),
                                                                           folder_.path()}) != 0)
            return false;
        if (!QFile::copy(bare_, folder_.filePath(QStringLiteral("window_bare.exe")))) return false;
        return service_.pointConfigAtService(folder_.filePath(QStringLiteral("assets/static/config.json")));
    }
    void stop() { service_.stop(); }

    bool runClient(Figures& out) { return runOne(QStringLiteral("app.exe"), {}, true, out); }
    bool runBare(Figures& out)
    {
        return runOne(QStringLiteral("window_bare.exe"),
                      {QStringLiteral("--poll"), service_.base() + QStringLiteral("/control/state")}, false, out);
    }

private:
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
        const int pollsBefore = client ? service_.userPolls() : 0;
        const qint64 started = monotonicNs();
        child.start();
        if (!child.waitForStarted(10000)) return false;
        if (!waitUntil([&] { return windowShown(fb_); }, 60000, 5)) return finish(child), false;
        out.firstFrameMs = double(monotonicNs() - started) / 1e6;
        // Signed in: the window's own record load and one poll of the root page.
        if (client && !waitUntil([&] { return service_.userPolls() >= pollsBefore + 2; }, 60000)) return finish(child), false;
        pause(settleSeconds_ * 1000);

        for (const Process& p : processes()) {
            const Memory u = memoryOf(p.pid.toLongLong());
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

    static void finish(QProcess& child) { stopProcess(child, 5000); }

    QString winRun_, bare_, serviceProgram_, fb_, wine_;
    int settleSeconds_;
    FakeService service_;
    QTemporaryDir folder_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = option(args, "--runs", QStringLiteral("5")).toInt();
    const int settle = option(args, "--settle-seconds", QStringLiteral("10")).toInt();
    const QString winRun = option(args, "--win-run"), bare = option(args, "--bare"), service = option(args, "--service"),
                  fb = option(args, "--fb");
    if (winRun.isEmpty() || bare.isEmpty() || service.isEmpty() || fb.isEmpty()) {
        std::fprintf(stderr, "usage: window_bench_wine --win-run DIR --bare EXE --service PROGRAM --fb FILE [--runs N] "
                             "[--settle-seconds S] (window_bench_wine.sh sets them)\n");
        return 2;
    }
    Bench bench(option(args, "--wine", QStringLiteral("wine64")), QDir(winRun).absolutePath(), bare, service, fb,
                std::max(0, settle));
    if (!bench.start()) {
        std::fprintf(stderr, "window_bench_wine: the fake service or the run folder is not ready\n");
        return 1;
    }
    const Runs<Figures> figures = interleave<Figures>(runs, bench, [&](int run, const Figures& c, const Figures& b) {
        std::fprintf(stderr, "run %d of %d: first frame %.0f / %.0f ms, RSS %.1f / %.1f MB\n", run, runs, c.firstFrameMs,
                     b.firstFrameMs, c.rssMb, b.rssMb);
    });
    bench.stop();
    if (figures.client.empty() || figures.baseline.empty()) return 1;

    printTable<Figures>(figures, {34, 3, 1, "app.exe"}, "window benchmark under Wine",
                        QStringLiteral("settled %1 s").arg(settle),
                        {{"first frame", &Figures::firstFrameMs, "ms"},
                         {"resident memory idle", &Figures::rssMb, "MB"},
                         {"PSS idle", &Figures::pssMb, "MB"},
                         {"Wine's own processes, RSS", &Figures::wineRssMb, "MB"},
                         {"Wine's own processes, PSS", &Figures::winePssMb, "MB"}});
    return 0;
}
