// The client's own errors that the crash reporter hears of: a sign-in QR code without
// its comma, a login reply with a bad token or uid, a failing update download. Each
// gives one envelope that holds no credential.
#include "http/crash_report.h"
#include "main/home_page_state.h"
#include "utils/download_updater.h"
#include "utils/global_notify.h"
#include "utils/storeage.h"

#include <qcoro/qcorotask.h>

#include "crash_envelopes.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "support/work_folder.h"

#include <gtest/gtest.h>

using namespace quma;
using quma::test::HttpServer;
using quma::test::ScriptedResponse;
using quma::test::kEnvelopePath;

namespace {

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override { server_.setResponse(kEnvelopePath, ScriptedResponse::json(200, R"({"id":"x"})")); }
    void TearDown() override { crash::init({}, {}, 1.0); }
    QString dsn() const { return test::crashDsn(server_); }
    HttpServer server_;
};

} // namespace

namespace {

const QString kQrPath = QStringLiteral("/v1/quma/client/getwxqrcode");
const QString kPlantedToken = QStringLiteral("tok-PLANTED-0001");

ScriptedResponse okReply(const Json& body)
{
    const Json reply = {{"ret", {{"code", 0}, {"msg", ""}, {"request_id", "r1"}}}, {"body", body}};
    return ScriptedResponse::json(200, QByteArray::fromStdString(reply.dump()));
}

class ClientErrorTest : public CrashTest {
protected:
    void SetUp() override
    {
        CrashTest::SetUp();
        ASSERT_TRUE(work_.isValid());
        ASSERT_TRUE(work_.writeConfig(
            Json{{"server_url", toStd(server_.baseUrl())}, {"access_key", "AK-PLANTED-0002"}, {"updater_version", "1"}}));
        server_.setDefaultResponse(okReply(Json::object()));
        GlobalNotify::instance()->setToken(kPlantedToken);
        SettingsStore::instance().setText(QStringLiteral("token"), kPlantedToken);
        crash::init(dsn(), "1.0.0", 1.0);
    }
    void TearDown() override
    {
        GlobalNotify::instance()->setToken(QString());
        CrashTest::TearDown();
    }
    // Exactly one envelope, with this error (or one that begins so) and no credential.
    void expectOneReport(const QString& error, bool wholeText = true)
    {
        ASSERT_TRUE(test::waitFor([] { return crash::inFlight() == 0; }));
        const auto events = test::crashEvents(server_);
        ASSERT_EQ(events.size(), 1u);
        const QString value = test::exceptionValue(events[0]);
        EXPECT_TRUE(wholeText ? value == error : value.startsWith(error)) << value.toStdString();
        EXPECT_FALSE(test::anyEnvelopeHolds(server_, {"PLANTED", "13812345678"}))
            << server_.requestsTo(kEnvelopePath).front().body.toStdString();
    }
    QString reportMessage() const
    {
        const auto events = test::crashEvents(server_);
        return events.empty() ? QString() : toQ(events[0]["message"]["formatted"].get<std::string>());
    }
    test::WorkFolder work_;
};

} // namespace

TEST_F(ClientErrorTest, AQrCodeWithoutACommaIsReported)
{
    // The report quotes the reply: the token stands in it under its key and, without
    // one, inside the image text and a phone number beside it.
    server_.setResponse(kQrPath, okReply({{"qrcode_buff", toStd("data:image/png;base64 " + kPlantedToken)},
                                          {"expire_seconds", 60},
                                          {"token", toStd(kPlantedToken)},
                                          {"phone", "13812345678"}}));
    MyHomePageState state;
    GlobalNotify::instance()->setWxQrcode(QStringLiteral("OLD"));
    ASSERT_TRUE(test::runTask(state.getWxQrcodeFn()));
    expectOneReport("getWxQrcodeFn err qrcode_buff without a comma");
    EXPECT_TRUE(reportMessage().contains("qrcode_buff: data:image/png;base64 ***")) << reportMessage().toStdString();
    EXPECT_EQ(GlobalNotify::instance()->wxQrcode(), "OLD");  // the image stays as it was
}

TEST_F(ClientErrorTest, ALoginReplyWithABadTokenOrUidIsReported)
{
    struct Row { Json reply; const char* error; };
    const Row rows[] = {
        {{{"uid", 5}, {"token", 12345678}, {"phone", "13812345678"}}, "tryLogin err the reply's token is not text"},
        {{{"uid", 5}, {"phone", "13812345678"}}, "tryLogin err the reply's token is not text"},
        {{{"uid", "5x"}, {"token", toStd(kPlantedToken)}, {"phone", "13812345678"}}, "tryLogin err the reply's uid is not an integer"},
        {{{"uid", 2.5}, {"token", toStd(kPlantedToken)}, {"phone", "13812345678"}}, "tryLogin err the reply's uid is not an integer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply.dump());
        server_.clearRequests();
        MyHomePageState state;
        ASSERT_TRUE(test::runTask(state.tryLogin(row.reply)));
        expectOneReport(row.error);
        EXPECT_EQ(SettingsStore::instance().getInt(QStringLiteral("uid")), std::nullopt);  // the steps after it did not run
    }
}

TEST_F(ClientErrorTest, AFailingUpdateDownloadIsReported)
{
    // The address, which the error and the message both quote, carries the token
    // under its key and under another.
    server_.setResponse("/halvorn.zip", ScriptedResponse::text(404, "gone"));
    const QString url = server_.url("/halvorn.zip?token=" + kPlantedToken + "&sig=" + kPlantedToken);
    const bool complete = test::runTask(downloadUpdater::download(url, work_.filePath("a.zip"), nullptr, {}));
    EXPECT_FALSE(complete);
    expectOneReport("download err ", false);
    EXPECT_TRUE(reportMessage().contains("/halvorn.zip?token=***&sig=***")) << reportMessage().toStdString();
}
