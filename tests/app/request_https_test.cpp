// Every kind of request the client makes, over https against a server that speaks
// HTTP/2 to any client that offers it (ALPN) and HTTP/1.1 to the others: an ordinary
// exchange succeeds, and what the client reads of an endless reply stays bounded even
// while its UI thread is held busy, so that Qt's network thread is left on its own.
// The certificate is made here and trusted by this process alone.
#include "request_test_env.h"
#include "net/http_transfer.h"
#include "support/tls_h2_server.h"

#include "http/crash_report.h"
#include "http/report.h"
#include "http/request.h"
#include "http/request_transfer.h"
#include "utils/detach.h"
#include "utils/download_updater.h"
#include "widget/net_image.h"

#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

using namespace quma;
using namespace quma::test;

namespace {

// How one request of the client ended, in state the request's own coroutine owns.
// An upload that a queue takes over has ended once its queue counts none in flight.
struct Outcome {
    bool ended = false;
    bool ok = false;
    std::function<int()> inFlight;
    bool over() const { return inFlight ? inFlight() == 0 : ended; }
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

// The largest TCP buffer the kernel grows a socket's to, for receiving or sending.
qint64 tcpBufferMax(const char* which)
{
    QFile f(QStringLiteral("/proc/sys/net/ipv4/tcp_%1").arg(QLatin1String(which)));
    if (!f.open(QIODevice::ReadOnly)) return 64 * kMiB;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() == 3 ? fields[2].toLongLong() : 64 * kMiB;
}

class RequestHttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certificate_ = new TestCertificate(makeTestCertificate());
        trustInThisProcess(*certificate_);
        net::testing::trustOnly(certificate_->cert);  // the pictures and the archive go through the engine
        RequestWorld::get();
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

// One kind of request: how it is started against an address, the path the server sees,
// its size cap and how far Qt may read ahead of what the client has taken.
struct Kind {
    const char* name;
    QString path;
    std::function<OutcomePtr(const QString& url)> start;
    qint64 cap;
    qint64 readAhead;
    const char* loggedAtTheCap;  // what the log or console says when the cap ends it; "" when nothing
};

// Over when the uploads are no longer in flight (the reports' tasks hand them to a queue).
OutcomePtr whenUploadsAreDone(std::function<void()> post, std::function<int()> inFlight)
{
    auto out = std::make_shared<Outcome>();
    out->inFlight = std::move(inFlight);
    post();
    return out;
}

std::vector<Kind> kinds(const QString& folder)
{
    const QString archive = folder + QStringLiteral("/updater/download/halvorn.zip");
    return {
        {"a service request (POST)", kServicePath,
         [](const QString& url) { auto out = std::make_shared<Outcome>(); detach(askService(url, out)); return out; },
         request::MAX_REPLY_BYTES, request::MAX_REPLY_BYTES + kMiB, "larger than 4194304 bytes"},
        {"a send-once request (POST, a client of its own)", kSendOncePath,
         [](const QString& url) { auto out = std::make_shared<Outcome>(); detach(askService(url, out)); return out; },
         request::MAX_REPLY_BYTES, request::MAX_REPLY_BYTES + kMiB, "larger than 4194304 bytes"},
        {"the update check (GET)", kUpdatePath,
         [](const QString& url) { auto out = std::make_shared<Outcome>(); detach(askGet(url, out)); return out; },
         request::MAX_REPLY_BYTES, request::MAX_REPLY_BYTES + kMiB, "larger than 4194304 bytes"},
        {"an event report", QStringLiteral("/report"),
         [](const QString&) {
             return whenUploadsAreDone([] { detach(report::report(QStringLiteral("over https"))); }, &reporting::inFlight);
         },
         request::kMaxStatusAnswerBytes, 64 * 1024, "report err the reply is larger than 1048576 bytes"},
        {"a flow report", QStringLiteral("/reportflow"),
         [](const QString&) {
             return whenUploadsAreDone([] { detach(flowreport::reportflow(QStringLiteral("LOGOUT"), QString())); },
                                       &reporting::inFlight);
         },
         request::kMaxStatusAnswerBytes, 64 * 1024, ""},
        {"a crash envelope", QStringLiteral("/api/18/envelope/"),
         [](const QString&) {
             return whenUploadsAreDone(
                 [] { crash::captureException(QStringLiteral("https probe %1").arg(QRandomGenerator::global()->generate()), Json("x")); },
                 &crash::inFlight);
         },
         request::kMaxStatusAnswerBytes, 64 * 1024, ""},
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

TEST_F(RequestHttpsTest, AServerThatOffersHttp2IsSpokenToInHttp11AndEveryKindOfRequestSucceeds)
{
    // The server does speak HTTP/2 by ALPN to a client that offers it.
    ASSERT_TRUE(server_->setMode("json"));
    {
        QNetworkAccessManager bare;
        QNetworkRequest plain{QUrl(server_->url(QStringLiteral("/bare")))};
        plain.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
        QNetworkReply* reply = bare.get(plain);
        ASSERT_TRUE(waitFor([reply] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        EXPECT_TRUE(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
        delete reply;
    }

    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const QString picturePath = world().root() + QStringLiteral("/picture.png");
    ASSERT_TRUE(picture.save(picturePath, "PNG"));
    const QByteArray pictureMode = "file " + picturePath.toUtf8();
    for (const Kind& k : kinds(world().root())) {
        SCOPED_TRACE(k.name);
        const bool bytesOnly = k.path == QLatin1String("/picture.png") || k.path == QLatin1String("/halvorn.zip");
        ASSERT_TRUE(server_->setMode(k.path == QLatin1String("/picture.png") ? pictureMode
                                     : bytesOnly                           ? QByteArray("bytes 50000")
                                                                           : QByteArray("json")));
        const int mark = server_->mark();
        const OutcomePtr out = k.start(server_->url(k.path));
        ASSERT_TRUE(waitFor([&] { return out->over(); }));
        const std::optional<ServedExchange> seen = server_->startedSince(mark, k.path);
        ASSERT_TRUE(seen.has_value()) << "the server got no request to " << k.path.toStdString();
        EXPECT_EQ(seen->protocol.toStdString(), "http/1.1");
        const bool reportKind = k.path.startsWith(QLatin1String("/report")) || k.path.startsWith(QLatin1String("/api/"));
        if (!reportKind) EXPECT_TRUE(out->ok);
        EXPECT_TRUE(waitFor([&] { return server_->find(seen->id)->how == QLatin1String("done"); }));
        EXPECT_FALSE(server_->protocolsSince(mark).contains(QStringLiteral("h2")));
    }
    EXPECT_FALSE(world().logFileText().contains(QLatin1String("report err")));
}

// Qt's network thread reads on by itself while the UI thread is busy: only a bound on
// its read-ahead keeps what the server gets to write to the cap, that bound and what
// the kernel's socket buffers of both ends take in. Once the loop runs again, the
// client sees the cap passed and lets the connection go.
TEST_F(RequestHttpsTest, AnEndlessReplyStaysBoundedWhileTheUiThreadIsBusy)
{
    const qint64 buffers = tcpBufferMax("rmem") + tcpBufferMax("wmem");
    for (const Kind& k : kinds(world().root())) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(waitFor([] { return reporting::inFlight() == 0 && crash::inFlight() == 0; }));
        ASSERT_TRUE(server_->setMode("endless"));
        const qsizetype logBefore = world().logFileText().size();
        const qsizetype consoleBefore = world().console().size();
        const int mark = server_->mark();
        const OutcomePtr out = k.start(server_->url(k.path));
        ASSERT_TRUE(waitFor([&] { return server_->startedSince(mark, k.path).has_value(); }));
        // Held as a long layout or a decode would hold it.
        QThread::msleep(1000);
        ASSERT_TRUE(waitFor([&] { return out->over(); }, 20000));
        const int id = server_->startedSince(mark, k.path)->id;
        ASSERT_TRUE(waitFor([&] { return server_->find(id)->sent >= 0; }, 5000)) << "the connection is let go";
        const ServedExchange e = *server_->find(id);
        EXPECT_EQ(e.protocol.toStdString(), "http/1.1");
        EXPECT_NE(e.how.toStdString(), "done");
        EXPECT_GT(e.sent, k.cap) << "it ended at the cap";
        EXPECT_LE(e.sent, k.cap + k.readAhead + buffers);
        EXPECT_FALSE(out->ok);
        if (*k.loggedAtTheCap) {
            const QString said = world().logFileText().mid(logBefore) + world().console().mid(consoleBefore).join(QLatin1Char('\n'));
            EXPECT_TRUE(said.contains(QLatin1String(k.loggedAtTheCap))) << k.loggedAtTheCap;
        }
    }
}

}  // namespace
