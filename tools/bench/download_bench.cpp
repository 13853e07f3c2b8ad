// The update archive download against an endless archive written as fast as the
// client takes it on loopback, with the product's cap (1 GiB), beside the same
// client idle for a second just before (interleaved rounds; the first idle one
// follows only a small download). Figures, each with its ratio:
//   written: what the server got to write (it stops at a bound, 3 GB unless told,
//            so that a client that reads without bound cannot exhaust the machine),
//            against the cap;
//   peak:    the process's resident high-water mark (VmHWM, reset at the start);
//   after:   resident once the download has ended and the loop has settled;
//   file:    the largest the archive grew on disk (looked at every millisecond from a
//            thread of its own), against the cap;
//   pause:   the event loop's longest pause.
// Run: download_bench [rounds] [server bound in MB]   (Linux, loopback only; a temporary folder)
#include "support/process_memory.h"
#include "support/endless_server.h"
#include "support/http_server.h"
#include "support/loop_stalls.h"
#include "utils/download_updater.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <sys/stat.h>

using namespace quma;
using quma::test::resetPeak;
using quma::test::statusKb;

namespace {


void runFor(const std::function<bool()>& done, int boundMs = 600000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void settle()
{
    QElapsedTimer t;
    t.start();
    runFor([&] { return t.elapsed() >= 200; });
}

// The largest size a file reaches, looked at every millisecond from a thread of its own
// (the UI thread may be busy for seconds).
class SizeWatch {
public:
    explicit SizeWatch(QByteArray path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~SizeWatch()
    {
        stop_ = true;
        thread_.join();
    }
    qint64 largest() const { return largest_; }

private:
    void run()
    {
        while (!stop_) {
            struct stat st {};
            if (::stat(path_.constData(), &st) == 0) largest_ = std::max<qint64>(largest_, st.st_size);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    QByteArray path_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> largest_{0};
    std::thread thread_;
};

struct Figures {
    qint64 written = 0;
    qint64 peakKb = 0;
    qint64 afterKb = 0;
    qint64 fileBytes = 0;
    qint64 pauseMs = 0;
    qint64 tookMs = 0;
    bool complete = false;
};

Figures idleFor(qint64 ms)
{
    settle();
    resetPeak();
    Figures f;
    {
        test::LoopStalls stalls;
        QElapsedTimer t;
        t.start();
        runFor([&] { return t.elapsed() >= ms; });
        f.pauseMs = stalls.worstMs();
    }
    f.peakKb = statusKb("VmHWM:");
    settle();
    f.afterKb = statusKb("VmRSS:");
    return f;
}

Figures endlessDownload(const QString& target, qint64 serverBound)
{
    QFile::remove(target);
    settle();
    resetPeak();
    Figures f;
    {
        test::FloodOnItsOwnThread server(64 * 1024, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n\r\n");
        SizeWatch file(QFile::encodeName(target));
        QObject context;
        bool done = false;
        QElapsedTimer took;
        took.start();
        test::LoopStalls stalls;
        auto run = [&]() -> QCoro::Task<> {
            QCoro::Task<bool> call = downloadUpdater::download(server.url(QStringLiteral("/halvorn.zip")), target, &context, {});
            f.complete = co_await std::move(call);
            done = true;
        };
        auto task = run();
        runFor([&] { return server.started(); }, 10000);
        server.flood(serverBound);
        runFor([&] { return done; });
        f.tookMs = took.elapsed();
        f.pauseMs = stalls.worstMs();
        f.written = server.written();
        f.fileBytes = file.largest();
    }
    f.peakKb = statusKb("VmHWM:");
    settle();
    f.afterKb = statusKb("VmRSS:");
    return f;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void print(const Figures& d, const Figures& idle)
{
    constexpr double kMB = 1024.0 * 1024.0;
    const double cap = double(downloadUpdater::kMaxArchiveBytes);
    std::printf("  download %s in %lld ms\n", d.complete ? "complete (!)" : "refused", static_cast<long long>(d.tookMs));
    std::printf("  written  %10.1f MB            ratio to the cap %6.3f\n", double(d.written) / kMB, ratio(double(d.written), cap));
    std::printf("  file     %10.1f MB (%lld B)   ratio to the cap %6.3f\n", double(d.fileBytes) / kMB,
                static_cast<long long>(d.fileBytes), ratio(double(d.fileBytes), cap));
    std::printf("  peak     %10lld KB   idle %8lld KB   ratio %6.2f\n", static_cast<long long>(d.peakKb),
                static_cast<long long>(idle.peakKb), ratio(double(d.peakKb), double(idle.peakKb)));
    std::printf("  after    %10lld KB   idle %8lld KB   ratio %6.2f\n", static_cast<long long>(d.afterKb),
                static_cast<long long>(idle.afterKb), ratio(double(d.afterKb), double(idle.afterKb)));
    std::printf("  pause    %10lld ms   idle %8lld ms   ratio %6.2f\n", static_cast<long long>(d.pauseMs),
                static_cast<long long>(idle.pauseMs), ratio(double(d.pauseMs), double(idle.pauseMs)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const qint64 serverBound = (argc > 2 ? std::max(1LL, std::atoll(argv[2])) : 3000LL) * 1000 * 1000;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});  // the console is not measured
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("halvorn.zip"));

    // One small download first: the network machinery is loaded before anything is measured.
    {
        test::HttpServer small;
        small.setResponse(QStringLiteral("/halvorn.zip"), test::ScriptedResponse::text(200, QByteArray(300000, 'z'), "application/zip"));
        bool done = false;
        QObject context;
        auto run = [&]() -> QCoro::Task<> {
            QCoro::Task<bool> call = downloadUpdater::download(small.url(QStringLiteral("/halvorn.zip")), target, &context, {});
            co_await std::move(call);
            done = true;
        };
        auto task = run();
        runFor([&] { return done; }, 10000);
    }
    std::printf("download_bench: %d rounds, an endless archive at full speed, cap %lld bytes, the server stops at %lld MB\n",
                rounds, static_cast<long long>(downloadUpdater::kMaxArchiveBytes), static_cast<long long>(serverBound / 1000000));
    for (int r = 0; r < rounds; ++r) {
        std::printf("-- round %d\n", r + 1);
        const Figures idle = idleFor(1000);
        print(endlessDownload(target, serverBound), idle);
    }
    return 0;
}
