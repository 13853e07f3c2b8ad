// Every kind of request the client makes, over https against a server that speaks
// HTTP/2 to any client that offers it (ALPN) and HTTP/1.1 to the others: an ordinary
// exchange succeeds, and what the server gets to write of an endless reply stays
// bounded even while the client's UI thread is held busy. The certificate is made
// here and trusted by this process alone, for this suite only.
#include "request_test_env.h"
#include "net/http_transfer.h"
#include "support/tls_h2_server.h"

#include "http/crash_report.h"
#include "http/report.h"
#include "http/request.h"
#include "http/request_transfer.h"
#include "net/http_transfer.h"
#include "utils/detach.h"
#include "utils/download_updater.h"
#include "widget/net_image.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QAtomicInteger>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <curl/curl.h>
#ifdef __linux__
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace quma;
using namespace quma::test;

namespace {

// How one request of the client ended, in state the request's own coroutine owns.
// An upload that a queue takes over has ended once its exchange has ended and its
// queue counts none in flight; it is ok when the service took it (2xx, whole).
struct Outcome {
    bool ended = false;
    bool ok = false;
    std::function<int()> inFlight;
    bool over() const { return ended && (!inFlight || inFlight() == 0); }
};
using OutcomePtr = std::shared_ptr<Outcome>;

QCoro::Task<> askService(QString url, OutcomePtr out)
{
    Json params = Json::object();
    const Json answer = co_await request::request(url, params);
    out->ok = answer.value("body", Json::object()).value("ok", 0) == 1;
    out->ended = true;
}

QCoro::Task<> askGet(QString url, OutcomePtr out)
{
    const Json answer = co_await request::get(url);
    out->ok = answer.is_object() && answer.value("body", Json::object()).value("ok", 0) == 1;
    out->ended = true;
}

// A cap of a few MB stands for the archive's 1 GiB, which would take the flood seconds.
constexpr qint64 kArchiveCap = 8 * 1024 * 1024;

QCoro::Task<> downloadArchive(QString url, QString target, OutcomePtr out)
{
    out->ok = co_await downloadUpdater::download(url, target, nullptr, {}, kArchiveCap);
    out->ended = true;
}

constexpr qint64 kMiB = 1024 * 1024;
const QString kServicePath = QStringLiteral("/v1/quma/client/logout");
const QString kSendOncePath = QStringLiteral("/v1/quma/client/applyresource");
const QString kUpdatePath = QStringLiteral("/v1/quma/client/update");

#ifdef __linux__
// The receive buffer (SO_RCVBUF, as the kernel sized it) of fd when it is a TCP
// connection to port; -1 otherwise.
qint64 receiveBufferOf(int fd, quint16 port)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET) return -1;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != port) return -1;
    int size = 0;
    socklen_t sizeLength = sizeof size;
    return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &sizeLength) == 0 ? size : -1;
}

// The sockets of this process connected to port.
QList<int> socketsTo(quint16 port)
{
    QList<int> found;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : fds) {
        char target[64] = {};
        const QByteArray link = QByteArrayLiteral("/proc/self/fd/") + name.toLatin1();
        if (::readlink(link.constData(), target, sizeof target - 1) <= 0 || std::strncmp(target, "socket:[", 8) != 0) continue;
        if (receiveBufferOf(name.toInt(), port) >= 0) found << name.toInt();
    }
    return found;
}
#endif

// The largest receive buffer of this process's connections to port while it lives,
// sampled on a thread of its own as fast as it can: the kernel grows a connection's
// buffer as the client reads, which the client's loop may do from the cap's start to
// its end within a millisecond. -1 when none was seen (or there is no way to see it).
class ReceiveBufferWatch {
public:
    explicit ReceiveBufferWatch(quint16 port)
        : thread_(QThread::create([this, port] {
#ifdef __linux__
              QList<int> fds;
              for (quint64 round = 0; !stop_.loadRelaxed(); ++round) {
                  if (round % 64 == 0) fds = socketsTo(port);  // new connections, now and then
                  for (const int fd : fds) {
                      const qint64 now = receiveBufferOf(fd, port);
                      if (now > largest_.loadRelaxed()) largest_.storeRelaxed(now);
                  }
                  if (fds.isEmpty()) QThread::usleep(100);
              }
#else
              Q_UNUSED(port);
#endif
          }))
    {
        thread_->start();
    }
    ~ReceiveBufferWatch()
    {
        stop_.storeRelaxed(1);
        thread_->wait();
    }
    qint64 largest() const { return largest_.loadRelaxed(); }

private:
    QAtomicInt stop_{0};
    QAtomicInteger<qint64> largest_{-1};
    std::unique_ptr<QThread> thread_;
};

// Watches the server's end of one request: exchanges of the client to path count as
// its outcome. The transfer engine reports each exchange of the request layer as it ends.
void watchExchangesTo(const QString& path, const std::shared_ptr<Outcome>& out)
{
    request::onExchangeEndForTest([path, weak = std::weak_ptr<Outcome>(out)](const QUrl& url, const net::Response& answer) {
        const std::shared_ptr<Outcome> o = weak.lock();
        if (!o || url.path() != path) return;
        o->ok = answer.ok() && answer.status() >= 200 && answer.status() <= 299;
        o->ended = true;
    });
}

class RequestHttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certificate_ = new TestCertificate(makeTestCertificate());
        RequestWorld::get();
        net::testing::trustOnly(certificate_->cert);
        server_ = new TlsH2Server(RequestWorld::get().root(), *certificate_);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        net::testing::trustOnly({});
        delete certificate_;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_->running()) << "the https server did not start (python3-h2 missing?)";
        world().reset();
        netimage::clearCache();
        // The reports go to the https server too.
        Json cfg = parseJson(readConfig().toStdString());
        cfg["report_url"] = toStd(server_->url(QStringLiteral("/report")));
        cfg["report_flow_url"] = toStd(server_->url(QStringLiteral("/reportflow")));
        QFile f(configPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(cfg.dump()));
        f.close();
        config::setConfigFilePath(configPath());
        reporting::resetCachedConfig();
        crash::init(server_->url(QStringLiteral("/18")).replace(QStringLiteral("https://"),
                                                                QStringLiteral("https://0123456789abcdef0123456789abcdef@")),
                    QStringLiteral("quma@test"), 1.0);
    }
    void TearDown() override
    {
        EXPECT_TRUE(waitFor([] { return reporting::inFlight() == 0 && crash::inFlight() == 0; }));
        request::onExchangeEndForTest({});
        // Back to the world's own endpoints for the other tests of the program.
        crash::init(QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:%1/%2")
                        .arg(world().server().port()).arg(kCrashProject),
                    QStringLiteral("quma@test"), 1.0);
        world().reset();
        reporting::resetCachedConfig();
    }

    RequestWorld& world() { return RequestWorld::get(); }
    QString configPath() const { return RequestWorld::get().root() + QStringLiteral("/config.json"); }
    QByteArray readConfig() const
    {
        QFile f(configPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static inline TestCertificate* certificate_ = nullptr;
    static inline TlsH2Server* server_ = nullptr;
};

// libcurl hands over at most this much at a time, and TLS may hold one more record.
constexpr qint64 kOneEngineRead = 16 * 1024 + 16 * 1024 + 1024;

// One kind of request: how it is started against an address, the path the server sees,
// its size cap and how far the client may read past it before it sees the cap passed.
struct Kind {
    const char* name;
    QString path;
    std::function<OutcomePtr(const QString& url)> start;
    qint64 cap;
    qint64 readAhead;
    const char* loggedAtTheCap;  // what the log or console says when the cap ends it; "" when nothing
};

// Over once the upload's exchange has ended and its queue counts none in flight (the
// reports' tasks hand them to a queue).
OutcomePtr whenUploadsAreDone(const QString& path, std::function<void()> post, std::function<int()> inFlight)
{
    auto out = std::make_shared<Outcome>();
    out->inFlight = std::move(inFlight);
    watchExchangesTo(path, out);
    post();
    return out;
}

std::vector<Kind> kinds(const QString& folder)
{
    const QString archive = folder + QStringLiteral("/updater/download/halvorn.zip");
    return {
        {"a service request (POST)", kServicePath,
         [](const QString& url) { auto out = std::make_shared<Outcome>(); detach(askService(url, out)); return out; },
         request::MAX_REPLY_BYTES, kOneEngineRead, "larger than 4194304 bytes"},
        {"a send-once request (POST, a connection of its own)", kSendOncePath,
         [](const QString& url) { auto out = std::make_shared<Outcome>(); detach(askService(url, out)); return out; },
         request::MAX_REPLY_BYTES, kOneEngineRead, "larger than 4194304 bytes"},
        {"the update check (GET)", kUpdatePath,
         [](const QString& url) { auto out = std::make_shared<Outcome>(); detach(askGet(url, out)); return out; },
         request::MAX_REPLY_BYTES, kOneEngineRead, "larger than 4194304 bytes"},
        {"an event report", QStringLiteral("/report"),
         [](const QString&) {
             return whenUploadsAreDone(QStringLiteral("/report"), [] { detach(report::report(QStringLiteral("over https"))); },
                                       &reporting::inFlight);
         },
         request::kMaxStatusAnswerBytes, kOneEngineRead, "report err the reply is larger than 1048576 bytes"},
        {"a flow report", QStringLiteral("/reportflow"),
         [](const QString&) {
             return whenUploadsAreDone(QStringLiteral("/reportflow"),
                                       [] { detach(flowreport::reportflow(QStringLiteral("LOGOUT"), QString())); },
                                       &reporting::inFlight);
         },
         request::kMaxStatusAnswerBytes, kOneEngineRead, ""},
        {"a crash envelope", QStringLiteral("/api/18/envelope/"),
         [](const QString&) {
             return whenUploadsAreDone(
                 QStringLiteral("/api/18/envelope/"),
                 [] { crash::captureException(QStringLiteral("https probe %1").arg(QRandomGenerator::global()->generate()), Json("x")); },
                 &crash::inFlight);
         },
         request::kMaxStatusAnswerBytes, kOneEngineRead, "crash report: the answer is larger than 1048576 bytes, cut off"},
        {"a picture", QStringLiteral("/picture.png"),
         [](const QString& url) {
             auto out = std::make_shared<Outcome>();
             netimage::load(url, QSize(16, 16), QCoreApplication::instance(), [out](const QImage& image) {
                 out->ok = !image.isNull();
                 out->ended = true;
             });
             return out;
         },
         netimage::kMaxBytes, 64 * 1024, "picture larger than 2097152 bytes dropped"},
        {"the update archive", QStringLiteral("/halvorn.zip"),
         [archive](const QString& url) {
             QFile::remove(archive);
             auto out = std::make_shared<Outcome>();
             detach(downloadArchive(url, archive, out));
             return out;
         },
         kArchiveCap, kMiB, "the archive is larger than 8388608 bytes"},
    };
}

// The HTTP version a bare libcurl that offers HTTP/2 by ALPN and trusts pem gets
// from url (CURL_HTTP_VERSION_2 for h2), or 0 when the exchange fails. The test's
// own probe, off the event loop: the server is a process of its own.
long versionOfferingHttp2(const QString& url, const QByteArray& pem)
{
    CURL* easy = curl_easy_init();
    const QByteArray address = url.toUtf8();
    curl_blob trusted{const_cast<char*>(pem.constData()), size_t(pem.size()), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &trusted);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    long version = 0;
    if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    curl_easy_cleanup(easy);
    return version;
}

TEST_F(RequestHttpsTest, EveryKindOfRequestSucceedsAgainstAServerThatOffersHttp2)
{
    // The server does speak HTTP/2 by ALPN to a client that offers it.
    ASSERT_TRUE(server_->setMode("json"));
    EXPECT_EQ(versionOfferingHttp2(server_->url(QStringLiteral("/bare")), certificate_->cert), long(CURL_HTTP_VERSION_2));

    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const QString picturePath = world().root() + QStringLiteral("/picture.png");
    ASSERT_TRUE(picture.save(picturePath, "PNG"));
    const QByteArray pictureMode = "file " + picturePath.toUtf8();
    const qsizetype logBefore = world().logFileText().size();
    for (const Kind& k : kinds(world().root())) {
        SCOPED_TRACE(k.name);
        const bool bytesOnly = k.path == QLatin1String("/picture.png") || k.path == QLatin1String("/halvorn.zip");
        ASSERT_TRUE(server_->setMode(k.path == QLatin1String("/picture.png") ? pictureMode
                                     : bytesOnly                           ? QByteArray("bytes 50000")
                                                                           : QByteArray("json")));
        const int mark = server_->mark();
        const OutcomePtr out = k.start(server_->url(k.path));
        ASSERT_TRUE(waitFor([&] { return out->over(); }));
        // The server says what it read on a pipe of its own, which may come after the client's end.
        ASSERT_TRUE(waitFor([&] { return server_->startedSince(mark, k.path).has_value(); }))
            << "the server got no request to " << k.path.toStdString();
        const ServedExchange seen = *server_->startedSince(mark, k.path);
        // Offered HTTP/2, the client still speaks HTTP/1.1 (see the README for why).
        EXPECT_EQ(seen.protocol, QLatin1String("http/1.1"));
        EXPECT_TRUE(out->ok);
        EXPECT_TRUE(waitFor([&] { return server_->find(seen.id)->how == QLatin1String("done"); }));
    }
    EXPECT_FALSE(world().logFileText().mid(logBefore).contains(QLatin1String("report err")));
}

// The client reads on by itself while the UI thread is busy only as far as the bounds
// of its transport allow: what the server gets to write is the cap, at most one more
// read of the client's (its read-ahead), and what the kernel's socket buffers of both
// ends take in (the client's receive buffer and the server's send buffer, as the
// kernel sized them for this connection). Once the loop runs again, the client sees the
// cap passed and lets the connection go.
TEST_F(RequestHttpsTest, AnEndlessReplyStaysBoundedWhileTheUiThreadIsBusy)
{
    for (const Kind& k : kinds(world().root())) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(waitFor([] { return reporting::inFlight() == 0 && crash::inFlight() == 0; }));
        ASSERT_TRUE(server_->setMode("endless"));
        const qsizetype logBefore = world().logFileText().size();
        const qsizetype consoleBefore = world().console().size();
        const int mark = server_->mark();
        auto watch = std::make_unique<ReceiveBufferWatch>(QUrl(server_->url(k.path)).port());
        const OutcomePtr out = k.start(server_->url(k.path));
        ASSERT_TRUE(waitFor([&] { return server_->startedSince(mark, k.path).has_value(); }));
        // Held as a long layout or a decode would hold it.
        QThread::msleep(1000);
        ASSERT_TRUE(waitFor([&] { return out->over(); }, 20000));
        // A sample can miss the last growth of a loaded machine: the largest the kernel
        // sized any of the suite's connections to so far stands for this one's too.
        static qint64 largestSoFar = -1;
        largestSoFar = std::max(largestSoFar, watch->largest());
        const qint64 receiveBuffer = largestSoFar;
        watch.reset();
        const int id = server_->startedSince(mark, k.path)->id;
        ASSERT_TRUE(waitFor([&] { return server_->find(id)->sent >= 0; }, 5000)) << "the connection is let go";
        const ServedExchange e = *server_->find(id);
        EXPECT_NE(e.how.toStdString(), "done");
        EXPECT_GT(e.sent, k.cap) << "it ended at the cap";
#ifdef __linux__
        ASSERT_GT(receiveBuffer, 0) << "the client's connection was not seen";
        ASSERT_GT(e.sendBuffer, 0) << "the server did not say its send buffer";
        const qint64 bound = k.cap + k.readAhead + receiveBuffer + e.sendBuffer;
        EXPECT_LE(e.sent, bound) << e.protocol.toStdString() << ": " << e.sent << " sent, the cap " << k.cap << ", read-ahead "
                                 << k.readAhead << ", buffers " << receiveBuffer << " + " << e.sendBuffer;
        std::printf("  %-50s %-8s sent %9lld = cap + %7lld (buffers %lld + %lld)\n", k.name, qPrintable(e.protocol),
                    (long long)e.sent, (long long)(e.sent - k.cap), (long long)receiveBuffer, (long long)e.sendBuffer);
#endif
        EXPECT_TRUE(out->ended) << "the end of the exchange was seen";
        EXPECT_FALSE(out->ok);
        if (*k.loggedAtTheCap) {
            const QString said = world().logFileText().mid(logBefore) + world().console().mid(consoleBefore).join(QLatin1Char('\n'));
            EXPECT_TRUE(said.contains(QLatin1String(k.loggedAtTheCap))) << k.loggedAtTheCap;
        }
    }
}

// The suite leaves the process as it found it: a second run trusts the certificate
// it makes then, and none of an earlier run's.
TEST_F(RequestHttpsTest, AnUntrustedCertificateIsRefused)
{
    ASSERT_TRUE(server_->setMode("json"));
    net::testing::trustOnly(makeTestCertificate().cert);  // another authority
    Json params = Json::object();
    const Json answer = runRequest(server_->url(kServicePath), params);
    net::testing::trustOnly(certificate_->cert);
    EXPECT_EQ(answer, request::networkReply());
    EXPECT_TRUE(world().logFileText().contains(QLatin1String("certificate"))) << "the log says why";
    Json again = Json::object();
    EXPECT_EQ(runRequest(server_->url(kServicePath), again)["body"]["ok"], 1);
}

}  // namespace
