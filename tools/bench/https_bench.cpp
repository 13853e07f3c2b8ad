// What the client takes of an endless https reply while its UI thread is held busy for
// a second, beside an idle client of the same run (the same second held, no request):
// the bytes the server got to write, the peak of resident memory over the exchange
// (VmHWM after a reset), what stays resident after it and the time until the exchange
// ended. Each kind of request once against a server that offers HTTP/2 and HTTP/1.1
// by ALPN, and once against one that offers HTTP/1.1 alone.
// Run: https_bench [rounds] [kinds...]   kinds: request report picture archive
//   (loopback only; a temporary working folder; needs Debian's python3-h2)
#include "support/process_memory.h"
#include "http/config.h"
#include "http/report.h"
#include "http/request_transfer.h"
#include "http/request.h"
#include "net/http_transfer.h"
#include "support/tls_h2_server.h"
#include "support/wait.h"
#include "utils/detach.h"
#include "utils/download_updater.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "widget/net_image.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>

using namespace quma;
using namespace quma::test;
using quma::test::resetPeak;
using quma::test::statusKb;

namespace {


struct Figure {
    qint64 sent = 0;     // bytes
    qint64 peakKb = 0;   // VmHWM over the exchange
    qint64 afterKb = 0;  // VmRSS once it is over
    qint64 grownKb = 0;  // the peak above what was resident before
    qint64 ms = 0;       // from the request to its end
};

struct Done {
    bool ended = false;
};
using DonePtr = std::shared_ptr<Done>;

QCoro::Task<> service(QString url, DonePtr done)
{
    Json params = Json::object();
    co_await request::request(url, params);
    done->ended = true;
}

QCoro::Task<> archive(QString url, QString target, DonePtr done)
{
    co_await downloadUpdater::download(url, target, nullptr, {});
    done->ended = true;
}

// Starts one kind of request; its end shows in the returned flag.
DonePtr start(const QString& kind, const QString& url, const QString& folder)
{
    auto done = std::make_shared<Done>();
    if (kind == QLatin1String("request")) detach(service(url, done));
    if (kind == QLatin1String("report")) {
        detach(report::report(QStringLiteral("bench")));
    }
    if (kind == QLatin1String("picture")) {
        netimage::clearCache();  // a failed address is otherwise answered from the cache
        netimage::load(url, QSize(64, 64), QCoreApplication::instance(), [done](const QImage&) { done->ended = true; });
    }
    if (kind == QLatin1String("archive")) {
        const QString target = folder + QStringLiteral("/updater/download/halvorn.zip");
        QFile::remove(target);
        detach(archive(url, target, done));
    }
    return done;
}

QString pathOf(const QString& kind)
{
    if (kind == QLatin1String("report")) return QStringLiteral("/report");
    if (kind == QLatin1String("picture")) return QStringLiteral("/picture.png");
    if (kind == QLatin1String("archive")) return QStringLiteral("/halvorn.zip");
    return QStringLiteral("/v1/quma/client/logout");
}

Figure idle()
{
    const qint64 before = statusKb("VmRSS:");
    resetPeak();
    QElapsedTimer t;
    t.start();
    QThread::msleep(1000);
    waitFor([] { return false; }, 200);
    const qint64 peak = statusKb("VmHWM:");
    return {0, peak, statusKb("VmRSS:"), peak - before, t.elapsed()};
}

Figure endless(TlsH2Server& server, const QString& kind, const QString& folder)
{
    server.setMode("endless");
    waitFor([] { return reporting::inFlight() == 0; }, 30000);
    const qint64 before = statusKb("VmRSS:");
    resetPeak();
    QElapsedTimer t;
    t.start();
    const int mark = server.mark();
    const QString path = pathOf(kind);
    DonePtr done = start(kind, server.url(path), folder);
    waitFor([&] { return server.startedSince(mark, path).has_value(); });
    QThread::msleep(1000);
    const bool report = kind == QLatin1String("report");
    waitFor([&] { return report ? reporting::inFlight() == 0 : done->ended; }, 60000);
    Figure f;
    f.ms = t.elapsed();
    f.peakKb = statusKb("VmHWM:");
    f.grownKb = f.peakKb - before;
    const std::optional<ServedExchange> seen = server.startedSince(mark, path);
    if (seen) waitFor([&] { return server.find(seen->id)->sent >= 0; }, 10000);
    f.sent = seen ? server.find(seen->id)->sent : -1;
    waitFor([] { return false; }, 200);
    f.afterKb = statusKb("VmRSS:");
    return f;
}

void print(const char* front, const QString& kind, const Figure& client, const Figure& bare)
{
    std::printf("%-13s %-8s sent %9.1f MB  peak %8.1f MB (+%7.1f)  after %8.1f MB  %6lld ms | idle peak %6.1f MB (+%5.1f)"
                " after %6.1f MB | ratio peak %6.2f after %6.2f\n",
                front, qPrintable(kind), double(client.sent) / 1e6, double(client.peakKb) / 1024, double(client.grownKb) / 1024,
                double(client.afterKb) / 1024, static_cast<long long>(client.ms), double(bare.peakKb) / 1024,
                double(bare.grownKb) / 1024, double(bare.afterKb) / 1024,
                double(client.peakKb) / double(std::max<qint64>(bare.peakKb, 1)),
                double(client.afterKb) / double(std::max<qint64>(bare.afterKb, 1)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    QStringList kinds;
    for (int i = 2; i < argc; ++i) kinds << QString::fromLatin1(argv[i]);
    if (kinds.isEmpty()) kinds = {QStringLiteral("request"), QStringLiteral("report"), QStringLiteral("picture"), QStringLiteral("archive")};

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const TestCertificate certificate = makeTestCertificate();
    net::testing::trustOnly(certificate.cert);
    QDir().mkpath(dir.filePath(QStringLiteral("h2")));
    QDir().mkpath(dir.filePath(QStringLiteral("h1")));
    TlsH2Server offersH2(dir.filePath(QStringLiteral("h2")), certificate);
    TlsH2Server http1Only(dir.filePath(QStringLiteral("h1")), certificate, /*http1Only=*/true);
    if (!offersH2.running() || !http1Only.running()) {
        std::printf("https_bench: the https server did not start (is python3-h2 installed?)\n");
        return 1;
    }
    const auto configure = [&](TlsH2Server& server) {
        Json cfg = Json::object();
        cfg["server_url"] = toStd(server.url(QString()));
        cfg["access_key"] = "bench";
        cfg["report_url"] = toStd(server.url(QStringLiteral("/report")));
        cfg["report_name"] = "bench";
        cfg["report_flow_url"] = toStd(server.url(QStringLiteral("/reportflow")));
        cfg["reportflow_name"] = "bench";
        cfg["updater_version"] = "1.0.0";
        QFile cf(dir.filePath(QStringLiteral("config.json")));
        cf.open(QIODevice::WriteOnly | QIODevice::Truncate);
        cf.write(QByteArray::fromStdString(cfg.dump()));
        cf.close();
        config::setConfigFilePath(cf.fileName());
        reporting::resetCachedConfig();
    };
    SettingsStore::useFile(dir.filePath(QStringLiteral("store.json")));
    LocalLogger::init();
    GlobalToast::setPresenter([](const ToastSpec&) {});
    if (qEnvironmentVariableIsEmpty("HTTPS_BENCH_VERBOSE")) qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    std::printf("https_bench: %d rounds; the UI thread held for 1 s as each endless reply begins\n", rounds);
    for (int r = 0; r < rounds; ++r) {
        std::printf("-- round %d\n", r + 1);
        for (const QString& kind : kinds) {
            configure(offersH2);
            print("offers h2", kind, endless(offersH2, kind, dir.path()), idle());
            configure(http1Only);
            print("http/1.1 only", kind, endless(http1Only, kind, dir.path()), idle());
        }
    }
    return 0;
}
