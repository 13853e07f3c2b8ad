// Crash reports: the endpoint taken from the DSN, the envelope posted to it, and
// nothing sent (nor any credential) when it must not be.
#include "http/config.h"
#include "http/crash_report.h"

#include <qcoro/qcorotask.h>

#include "support/http_server.h"
#include "support/wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quma;
using quma::test::HttpServer;
using quma::test::ScriptedResponse;

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789ABCDEF");

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override { server_.setResponse("/api/18/envelope/", ScriptedResponse::json(200, R"({"id":"x"})")); }
    void TearDown() override { crash::init({}, {}, 1.0); }
    QString dsn() const { return QStringLiteral("http://%1@127.0.0.1:%2/18").arg(kKey).arg(server_.port()); }
    HttpServer server_;
};

} // namespace

TEST_F(CrashTest, EnvelopeIsPostedWithTheKeyAndTheMaskedEvent)
{
    crash::init(dsn(), "1.2.3", 1.0);
    ASSERT_TRUE(crash::enabled());
    EXPECT_EQ(crash::envelopeUrl(), server_.url("/api/18/envelope/"));

    const Json message{{"requesturl", "http://127.0.0.1:1/v1/x?token=PLANTED"},
                       {"params", Json{{"uid", 3}, {"nested", Json::array({Json{{"token", "PLANTED"}}})}}},
                       {"result", "network error"}};
    crash::captureException("request err Authorization=PLANTED&x=1", message);
    ASSERT_TRUE(server_.waitForRequests("/api/18/envelope/", 1));

    const auto req = server_.requestsTo("/api/18/envelope/").front();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("Content-Type"), "application/x-sentry-envelope");
    const QString auth = QString::fromUtf8(req.header("X-Sentry-Auth"));
    EXPECT_TRUE(auth.startsWith("Sentry ")) << auth.toStdString();
    EXPECT_TRUE(auth.contains("sentry_version=7"));
    EXPECT_TRUE(auth.contains("sentry_key=" + kKey));
    EXPECT_FALSE(req.body.contains("PLANTED"));

    const QList<QByteArray> lines = req.body.split('\n');
    ASSERT_GE(lines.size(), 3);
    const Json header = parseJson(lines[0].toStdString());
    const Json item = parseJson(lines[1].toStdString());
    const Json event = parseJson(lines[2].toStdString());
    EXPECT_EQ(item["type"], "event");
    EXPECT_EQ(item["length"], lines[2].size());
    EXPECT_EQ(header["event_id"], event["event_id"]);
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["release"], "1.2.3");
    const QString formatted = toQ(event["message"]["formatted"]);
    EXPECT_TRUE(formatted.contains("token=***")) << formatted.toStdString();
    EXPECT_TRUE(formatted.contains("{\"token\":\"***\"}")) << formatted.toStdString();
    EXPECT_TRUE(formatted.contains("result: network error"));
    EXPECT_EQ(event["exception"]["values"][0]["value"], "request err Authorization=***&x=1");
}

TEST_F(CrashTest, NoOrBadEndpointDropsCapturesQuietly)
{
    const QString bad[] = {
        "",
        "   ",
        "not a url",
        QStringLiteral("http://127.0.0.1:%1/18").arg(server_.port()),              // no key
        QStringLiteral("http://abc@127.0.0.1:%1/18").arg(server_.port()),          // key not 32 hex
        QStringLiteral("http://%1@127.0.0.1:%2/").arg(kKey).arg(server_.port()),   // no project
        QStringLiteral("ftp://%1@127.0.0.1:%2/18").arg(kKey).arg(server_.port()),  // not HTTP
    };
    for (const auto& d : bad) {
        crash::init(d, "1.0.0", 1.0);
        EXPECT_FALSE(crash::enabled()) << d.toStdString();
        EXPECT_EQ(crash::envelopeUrl(), "");
        crash::captureException("e", "m");
    }
    // A capture that does go out afterwards is the only request the server sees.
    crash::init(dsn(), "1.0.0", 1.0);
    crash::captureException("e", "m");
    ASSERT_TRUE(server_.waitForRequests(1));
    EXPECT_EQ(server_.requestCount(), 1);
}

TEST_F(CrashTest, UnreachableOrFailingEndpointNeverThrows)
{
    server_.setResponse("/api/18/envelope/", ScriptedResponse::resetting());
    crash::init(dsn(), "1.0.0", 1.0);
    EXPECT_NO_THROW(crash::captureException("e", Json{{"a", 1}}));
    ASSERT_TRUE(server_.waitForRequests(1));
    // The failed post leaves the reporter working for the next capture.
    server_.setResponse("/api/18/envelope/", ScriptedResponse::json(200, "{}"));
    crash::captureException("e2", Json{{"a", 2}});
    // (Qt may resend the reset request once on its own, so look for the new one.)
    EXPECT_TRUE(test::waitFor([&] {
        for (const auto& r : server_.requests())
            if (r.body.contains("\"value\":\"e2\"")) return true;
        return false;
    }));
}

TEST(CrashDsn, BuildSettingFirstThenTheConfiguration)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"crash_dsn": "http://0123456789abcdef0123456789abcdef@127.0.0.1:19000/18"})");
    f.close();
    config::setConfigFilePath(path);
    const QString built = QStringLiteral(QUMA_CRASH_DSN);
    EXPECT_EQ(crash::configuredDsn(), built.isEmpty() ? "http://0123456789abcdef0123456789abcdef@127.0.0.1:19000/18" : built);
    config::setConfigFilePath(dir.filePath("absent.json"));
    EXPECT_EQ(crash::configuredDsn(), built);
    config::setConfigFilePath({});
}
