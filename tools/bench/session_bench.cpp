// Session benchmark: the app's real session path (queue card, start-flow
// request to a loopback server, session controller, launcher, the fake
// companion copied as Zandor.exe, zdmsg) against bare baselines measured in
// the same run, blocks interleaved:
//   - record 6 to companion start  vs  one start-flow round trip + a bare process start;
//   - relaunch reply (the start-flow request reaching the server, which answers at once)
//     to companion start  vs  a bare 1500 ms timer + a bare process start, and reply to the
//     launcher call (the controller's "launched")  vs  the bare timer firing;
//   - this process's CPU while a companion runs and heartbeats  vs  the same process idle.
// The companion's own "start" log line (ms since the epoch) marks its start.
//
//   session_bench [rounds] [idle_seconds]
#include "http/api.h"
#include "http/config.h"
#include "layout/home/components/home/queue_page.h"
#include "platform/timer/timer.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "support/work_folder.h"
#include "utils/dll_message.h"
#include "utils/global_notify.h"
#include "utils/session_controller.h"
#include "utils/session_flow.h"
#include "utils/shell.h"
#include "utils/storeage.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace quma;

namespace {

const QString kLibrary = QStringLiteral(QUMA_RUN_DIR "/" QUMA_ZDMSG_LIBRARY_FILE_NAME);

struct Stats {
    double p50 = 0;
    double p99 = 0;
};

Stats stats(std::vector<double> v)
{
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void row(const char* name, double value, const char* unit, double baseline)
{
    if (baseline > 0)
        std::printf("%-44s %10.2f %-6s  x%.3f of baseline\n", name, value, unit, value / baseline);
    else
        std::printf("%-44s %10.2f %-6s\n", name, value, unit);
}

qint64 epochMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Lets the event loop run for ms, blocked while nothing happens (a polling wait
// would spin a core and swamp the CPU figures).
void idle(int ms)
{
    QEventLoop loop;
    Timer::singleShot(ms, &loop, [&loop] { loop.quit(); });
    loop.exec();
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Companion {
public:
    explicit Companion(QString logFile) : logFile_(std::move(logFile)) {}

    // The time of the n-th "start" / "end" line, waiting for it.
    qint64 waitEvent(const char* event, int n)
    {
        qint64 at = -1;
        test::waitFor([&] {
            at = eventTime(event, n);
            return at >= 0;
        }, 20000);
        return at;
    }
    int count(const char* event) const { return int(lines(event).size()); }

private:
    std::vector<qint64> lines(const char* event) const
    {
        QFile f(logFile_);
        std::vector<qint64> out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        const QRegularExpression re(QStringLiteral("fake-companion: %1 (\\{.*\\})").arg(QLatin1String(event)));
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const auto m = re.match(line);
            if (!m.hasMatch()) continue;
            const Json j = parseJson(m.captured(1).toStdString());
            if (j.is_object() && j.contains("time_ms")) out.push_back(j["time_ms"].get<qint64>());
        }
        return out;
    }
    qint64 eventTime(const char* event, int n) const
    {
        const auto v = lines(event);
        return int(v.size()) >= n ? v[size_t(n - 1)] : -1;
    }
    QString logFile_;
};

void stopAll(Companion& companion)
{
    const int started = companion.count("start");
    test::runTask(shell::killFlow(QStringLiteral("bench stop")));
    companion.waitEvent("end", started);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int idleSeconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;

    test::WorkFolder dir;
    test::HttpServer server;
    server.setResponse(QStringLiteral("/v1/quma/client/queryresource"),
                       test::ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"resource_ipv4_address":"127.0.0.1",)"
                                                         R"("flow_id":"F-bench","cert":"C","port_info":"{\"http_port\":1}"}})"));
    Json cfg = {{"server_url", toStd(server.baseUrl())}, {"access_key", "bench"}, {"updater_version", "1.0.0"}, {"net_type", "1"}, {"yuv444", "0"},
                {"bwe", "1"}, {"adaptiveFEC", "1"}, {"rsfec", "0"}, {"report_url", toStd(server.url("/report"))},
                {"report_flow_url", toStd(server.url("/reportflow"))}};
    if (!dir.writeConfig(cfg)) return 1;
    SettingsStore::instance().setText(QStringLiteral("net_type"), QStringLiteral("1"));
    SettingsStore::instance().setText(QStringLiteral("token"), QStringLiteral("bench"));
    SettingsStore::instance().setInt(QStringLiteral("uid"), 1);
    GlobalNotify::instance()->setBitRate(QStringLiteral("4500000-2"));
    // The library and the companion are found beside this program: a file left by an earlier run is replaced.
    QFile::remove(DllMessage::libraryPath());
    if (!QFile::link(kLibrary, DllMessage::libraryPath())) {
        std::fprintf(stderr, "session_bench: cannot link %s\n", qPrintable(DllMessage::libraryPath()));
        return 1;
    }
    QDir().mkpath(QFileInfo(shell::companionProgram()).absolutePath());
    QFile::remove(shell::companionProgram());
    if (!QFile::copy(QStringLiteral(QUMA_FAKE_COMPANION_PATH), shell::companionProgram())) {
        std::fprintf(stderr, "session_bench: cannot copy the companion to %s\n", qPrintable(shell::companionProgram()));
        return 1;
    }
    const QString logFile = dir.filePath(QStringLiteral("companion.log"));
    qputenv("FAKE_COMPANION_LOG_FILE", logFile.toUtf8());
    qputenv("FAKE_COMPANION_WINDOW", "0");
    qputenv("FAKE_COMPANION_HEARTBEAT_MS", "1000");
    // Only this process stops its companions: other runs on the machine stop theirs by image name.
    qputenv("FAKE_COMPANION_PARENT_STOPS_ONLY", "1");
    DllMessage::init();
    Companion companion(logFile);

    // Warm-up: one start of each kind, so caches are alike for both.
    QStringList args = {QStringLiteral("-ip"), QStringLiteral("127.0.0.1"), QStringLiteral("-uiPort"),
                        QString::number(DllMessage::listenPort()), QStringLiteral("-parentID"),
                        QString::number(QCoreApplication::applicationPid())};
    QueuePageState card([](const QString&, const Json&) {});
    const Json queued = {{"uid", 1}, {"res_state", 4}, {"zone_id", 5}, {"coin", 1}, {"duration", 1}};
    const Json ready = {{"uid", 1}, {"res_state", 6}, {"zone_id", 5}};
    auto sessionStart = [&]() -> double {
        card.toJudgeLaunchFn(queued);
        const int n = companion.count("start") + 1;
        const qint64 t0 = epochMs();
        card.toJudgeLaunchFn(ready);
        const qint64 started = companion.waitEvent("start", n);
        return double(started - t0);
    };
    auto bareStart = [&]() -> double {
        const int n = companion.count("start") + 1;
        const qint64 t0 = epochMs();
        Json params = Json::object();
        params["zone_id"] = 5;
        test::runTask(api::toStartFlow(params));
        QProcess::startDetached(shell::companionProgram(), args, dir.path());
        return double(companion.waitEvent("start", n) - t0);
    };
    sessionStart();
    stopAll(companion);
    bareStart();
    stopAll(companion);

    // The moment the start-flow request reached the server (it answers at once), and
    // the moment the session controller hands the reply to the launcher.
    qint64 requestAt = -1;
    QObject::connect(&server, &test::HttpServer::requestReceived, &app, [&requestAt](const test::RecordedRequest& r) {
        if (r.path.endsWith(QLatin1String("/queryresource"))) requestAt = epochMs();
    });
    qint64 launchedAt = -1;
    QObject::connect(SessionController::instance(), &SessionController::launched, &app,
                     [&launchedAt](const Json&) { launchedAt = epochMs(); });

    std::vector<double> session6, bare6, relaunch, bareTimer, relaunchCall, bareTimerFired;
    for (int i = 0; i < rounds; ++i) {
        session6.push_back(sessionStart());
        // Relaunch with the companion running: reply to the new start.
        {
            session::StartRequest request;
            request.zoneId = 5;
            request.flowCode = QStringLiteral("STARTFLOWAGAIN");
            request.delayMs = session::kRelaunchDelayMs;
            request.stopReason = QStringLiteral("bench relaunch");
            const int n = companion.count("start") + 1;
            launchedAt = -1;
            test::runTask(session::startFlow(request));
            const qint64 reply = requestAt;
            relaunch.push_back(double(companion.waitEvent("start", n) - reply));
            relaunchCall.push_back(double(launchedAt - reply));
        }
        stopAll(companion);
        bare6.push_back(bareStart());
        stopAll(companion);
        {
            const int n = companion.count("start") + 1;
            const qint64 t0 = epochMs();
            bool fired = false;
            Timer::singleShot(session::kRelaunchDelayMs, &app, [&] {
                bareTimerFired.push_back(double(epochMs() - t0));
                QProcess::startDetached(shell::companionProgram(), args, dir.path());
                fired = true;
            });
            test::waitFor([&] { return fired; }, 5000);
            bareTimer.push_back(double(companion.waitEvent("start", n) - t0));
        }
        stopAll(companion);
    }

    // CPU of this process, blocks interleaved: with a companion heartbeating, and idle.
    double busyCpu = 0, idleCpu = 0, busyWall = 0, idleWall = 0;
    for (int block = 0; block < 2; ++block) {
        sessionStart();
        idle(1500);  // connected and heartbeating
        double c0 = cpuSeconds();
        qint64 w0 = epochMs();
        idle(idleSeconds * 500);
        busyCpu += cpuSeconds() - c0;
        busyWall += double(epochMs() - w0) / 1000.0;
        stopAll(companion);
        c0 = cpuSeconds();
        w0 = epochMs();
        idle(idleSeconds * 500);
        idleCpu += cpuSeconds() - c0;
        idleWall += double(epochMs() - w0) / 1000.0;
    }

    const Stats s6 = stats(session6), b6 = stats(bare6), rl = stats(relaunch), bt = stats(bareTimer),
                rc = stats(relaunchCall), bf = stats(bareTimerFired);
    std::printf("session benchmark on 127.0.0.1: %d rounds, companion = fake-companion as Zandor.exe\n", rounds);
    row("baseline start-flow round trip + process start p50", b6.p50, "ms", 0);
    row("baseline start-flow round trip + process start p99", b6.p99, "ms", 0);
    row("record 6 to companion start p50", s6.p50, "ms", b6.p50);
    row("record 6 to companion start p99", s6.p99, "ms", b6.p99);
    row("  (record 6 p50 minus baseline p50)", s6.p50 - b6.p50, "ms", 0);
    row("baseline 1500 ms timer + process start p50", bt.p50, "ms", 0);
    row("baseline 1500 ms timer + process start p99", bt.p99, "ms", 0);
    row("relaunch reply to companion start p50", rl.p50, "ms", bt.p50);
    row("relaunch reply to companion start p99", rl.p99, "ms", bt.p99);
    row("baseline 1500 ms timer fired p50", bf.p50, "ms", 0);
    row("baseline 1500 ms timer fired p99", bf.p99, "ms", 0);
    row("relaunch reply to the launcher call p50", rc.p50, "ms", bf.p50);
    row("relaunch reply to the launcher call p99", rc.p99, "ms", bf.p99);
    row("baseline idle CPU (no companion)", 100.0 * idleCpu / idleWall, "%core", 0);
    row("CPU with a companion heartbeating", 100.0 * busyCpu / busyWall, "%core", 100.0 * idleCpu / idleWall);
    return 0;
}
