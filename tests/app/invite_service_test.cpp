// The fake service's side of the activities: the invite-code check takes only a
// text enciphered with its key that names the caller's uid, its marker, a time
// within five minutes and the sent code; the control path resets the sign-in
// calendar; and the app's check passes it end to end.
#include "fake_service.h"

#include "http/api.h"
#include "http/config.h"
#include "http/request.h"
#include "layout/home/components/activity/invite_code_check.h"
#include "support/wait.h"
#include "utils/encrypt.h"
#include "utils/storeage.h"
#include "utils/toast.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using fake::Json;

namespace {

// Checks the fake service's invite-code and sign-in rules at two levels. InviteScenario calls a
// fake::Scenario directly, logs in through the scan sequence and sends texts enciphered with the
// app's own functions, so both sides must agree on format and key. InviteThroughApp starts the
// service on a real port, points the app's configuration and settings at it and runs the app's API
// calls against it. Return codes of 0 mean accepted; a refusal carries its own code.
const QString kKey = QStringLiteral("LocalTestCipherKey0123456789abcd");
const QString kMarker = QStringLiteral("Lb6Mk3");
// The uid that the scenario's scan login yields; the HTTP test below asserts the same value.
constexpr qint64 kUid = 10001;

QString cipher(const QString& text, const QString& key = kKey)
{
    const auto result = quma::encrypt::encrypt1(text, key);
    // A non-fatal check, because gtest's ASSERT macros work only in functions returning void; on
    // failure the test goes on with whatever text came back.
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    return result.text;
}

QString plain(qint64 uid, const QString& marker, qint64 ms, const QString& code)
{
    // Built by the app's own function, so the rows test the format the app really sends: uid,
    // marker, time in milliseconds and code, joined by bars.
    return quma::invitecheck::plaintext(uid, marker, ms, code);
}

class InviteScenario : public ::testing::Test {
protected:
    // The scenario reads this value through the callback given in fresh(). It does not govern the
    // age check of invite texts: they are accepted with wall-clock times while this stays at 1000.
    int64_t now = 1000;
    std::unique_ptr<fake::Scenario> scenario;
    std::string token;

    void SetUp() override { fresh(); }

    void fresh()
    {
        // A new scenario forgets used codes and granted coins. The login steps depend on their
        // order: the QR code is requested, then marked as scanned, and only then does the check
        // hand out a token.
        scenario = std::make_unique<fake::Scenario>([this] { return now; });
        scenario->call("getwxqrcode", {{"uid", 0}}, "");
        scenario->markScanned();
        token = scenario->call("checkwxqrcodeinfo", Json::object(), "")["body"]["token"].get<std::string>();
    }
    // Sends one code with the session's token and returns the service's code, so that a table can
    // expect refusals as well as the 0 of an accepted text.
    int check(const QString& code, const QString& ciphertext)
    {
        const Json reply = scenario->call(
            "checkinvitecode", {{"invite_code", code.toStdString()}, {"ciphertext", ciphertext.toStdString()}}, token);
        return reply["ret"]["code"].get<int>();
    }
    static qint64 wallNow() { return QDateTime::currentMSecsSinceEpoch(); }
};

TEST_F(InviteScenario, TakesOnlyAGenuineTextOfTheCaller)
{
    // One time serves all rows. The 4 and 6 minute offsets keep a minute's distance from the
    // five-minute limit, so the table's running time cannot tip a row over.
    const qint64 t = wallNow();
    struct Case {
        const char* what;
        QString code;
        QString ciphertext;
        int expected;
    };
    // A code may contain bars itself: uid, marker, time and " A|B " split into five pieces, so
    // everything after the third bar has to count as the code, blanks included. Any fault in the
    // text gives 7004, whereas a missing code gives 7001 and the user's own code 7002, both with
    // otherwise matching texts.
    const std::vector<Case> cases = {
        {"genuine", "FRIEND", cipher(plain(kUid, kMarker, t, "FRIEND")), 0},
        {"a code with bars and blanks", " A|B ", cipher(plain(kUid, kMarker, t, " A|B ")), 0},
        {"4 minutes old", "FRIEND", cipher(plain(kUid, kMarker, t - 4 * 60 * 1000, "FRIEND")), 0},
        {"another uid", "FRIEND", cipher(plain(kUid + 1, kMarker, t, "FRIEND")), 7004},
        {"another marker", "FRIEND", cipher(plain(kUid, "Zz9Zz9", t, "FRIEND")), 7004},
        {"no marker", "FRIEND", cipher(plain(kUid, "", t, "FRIEND")), 7004},
        {"6 minutes old", "FRIEND", cipher(plain(kUid, kMarker, t - 6 * 60 * 1000, "FRIEND")), 7004},
        {"6 minutes ahead", "FRIEND", cipher(plain(kUid, kMarker, t + 6 * 60 * 1000, "FRIEND")), 7004},
        {"not a number for the time", "FRIEND", cipher(QString::number(kUid) + "|" + kMarker + "|soon|FRIEND"), 7004},
        {"another code than the sent one", "FRIEND", cipher(plain(kUid, kMarker, t, "OTHER")), 7004},
        {"three fields", "FRIEND", cipher(QString::number(kUid) + "|" + kMarker + "|FRIEND"), 7004},
        {"another key", "FRIEND", cipher(plain(kUid, kMarker, t, "FRIEND"), "AnotherKeyAnotherKeyAnotherKey12"), 7004},
        {"not Base64", "FRIEND", "@@@@", 7004},
        {"too short", "FRIEND", QString::fromLatin1(QByteArray(16, 'a').toBase64()), 7004},
        {"no ciphertext", "FRIEND", "", 7004},
        {"no code", "", cipher(plain(kUid, kMarker, t, "")), 7001},
        {"the user's own code", "QM8K2X", cipher(plain(kUid, kMarker, t, "QM8K2X")), 7002},
    };
    for (const Case& c : cases) {
        // Each row needs an unused scenario, because after one accepted code the next would be
        // refused as already used.
        fresh();
        EXPECT_EQ(check(c.code, c.ciphertext), c.expected) << c.what;
    }
}

TEST_F(InviteScenario, ACodeIsTakenOnceAndGrantsItsCoins)
{
    const int coin = scenario->user()["coin"].get<int>();
    EXPECT_EQ(check("FRIEND", cipher(plain(kUid, kMarker, wallNow(), "FRIEND"))), 0);
    EXPECT_EQ(scenario->user()["coin"].get<int>(), coin + 20);
    // The text is freshly enciphered and valid, so the refusal comes from the earlier use alone,
    // and no second grant follows.
    EXPECT_EQ(check("FRIEND", cipher(plain(kUid, kMarker, wallNow(), "FRIEND"))), 7003);
    EXPECT_EQ(scenario->user()["coin"].get<int>(), coin + 20);
}

TEST_F(InviteScenario, TheSignInCalendarResetsToACountAndDay)
{
    struct Case {
        int count, day;
        int wantCount, wantDay;
        int dated;
    };
    // Values outside the calendar are clamped: count 9 becomes 7 and day -1 becomes 0. The last
    // number is how many days carry a date, which equals the count after clamping.
    for (const Case& c : std::vector<Case>{{0, 1, 0, 1, 0}, {2, 3, 2, 3, 2}, {3, 3, 3, 3, 3}, {7, 7, 7, 7, 7}, {9, -1, 7, 0, 7}}) {
        const Json list = scenario->resetCheckin(c.count, c.day);
        EXPECT_EQ(list["checkin_count"], c.wantCount);
        EXPECT_EQ(list["actvity_day_count"], c.wantDay);
        int dated = 0;
        for (const Json& day : list["checkin_list"]) dated += !day["date"].get<std::string>().empty();
        EXPECT_EQ(dated, c.dated);
        // The ordinary call has to return the same list as the reset, which shows that the reset
        // changed the stored state and not just its own answer.
        EXPECT_EQ(scenario->call("getcheckinlist", Json::object(), token)["body"], list);
    }
    // Day 3 with two signed: today's prize is taken once.
    scenario->resetCheckin(2, 3);
    EXPECT_EQ(scenario->call("checkinprize", {{"prize_id", "checkin-3"}}, token)["ret"]["code"], 0);
    EXPECT_EQ(scenario->call("checkinprize", {{"prize_id", "checkin-3"}}, token)["ret"]["code"], 6001);
    scenario->resetCheckin(3, 3);
    // With three days signed on day 3, today's prize already counts as taken, though it was never
    // requested since this reset.
    EXPECT_EQ(scenario->call("checkinprize", {{"prize_id", "checkin-3"}}, token)["ret"]["code"], 6001);
}

// ---- through the app, over HTTP ------------------------------------------------------

class InviteThroughApp : public ::testing::Test {
protected:
    // Static, because gtest creates a new fixture object for each test while the service, folder
    // and toasts last for the whole suite.
    static inline fake::FakeService* service = nullptr;
    static inline QTemporaryDir* dir = nullptr;
    static inline QStringList toasts;

    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        service = new fake::FakeService();
        fake::ServiceOptions options;
        // Port 0 lets the system choose a free port, so baseUrl() is read only after start() has
        // succeeded.
        options.port = 0;
        options.scenario.scanDelayMs = -1;
        QString error;
        ASSERT_TRUE(service->start(options, &error)) << error.toStdString();
        // Keeps the token and uid written by the test in the temporary folder, away from the
        // user's own settings.
        quma::SettingsStore::useFile(QDir(dir->path()).filePath("store.json"));
        quma::request::resetForTest();
        // The shipped loopback configuration's key and marker, against this service.
        QFile shipped(QStringLiteral(QUMA_SOURCE_DIR "/app/assets/static/config.json"));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        Json cfg = Json::parse(shipped.readAll().toStdString());
        // Only the three addresses are replaced; the rest of the shipped configuration, including
        // what the cipher needs, is used as it stands.
        cfg["server_url"] = service->baseUrl().toStdString();
        cfg["report_url"] = (service->baseUrl() + "/report").toStdString();
        cfg["report_flow_url"] = (service->baseUrl() + "/reportflow").toStdString();
        QFile file(QDir(dir->path()).filePath("config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(cfg.dump()));
        // Closing flushes the buffered text, so the file is complete before its path is handed to
        // the app.
        file.close();
        quma::config::setConfigFilePath(file.fileName());
        // Toasts are collected as text instead of being shown, so a test can see what the user
        // would have been told.
        quma::GlobalToast::setPresenter([](const quma::ToastSpec& spec) { toasts << spec.text; });
    }
    static void TearDownTestSuite()
    {
        quma::GlobalToast::setPresenter({});
        delete service;
        delete dir;
        // The configured file was removed with the folder, so its path is cleared as well.
        quma::config::setConfigFilePath({});
    }
};

TEST_F(InviteThroughApp, TheAppsCheckIsAcceptedOnceAndTheBalanceGrows)
{
    service->scenario().markScanned();
    const Json login = quma::test::runTask(quma::api::checkwxqrcodeinfo());
    ASSERT_EQ(login["uid"], kUid);
    // The API call only returns the login, so the test stores token and uid itself for the calls
    // that follow.
    quma::SettingsStore::instance().setText("token", QString::fromStdString(login["token"]));
    quma::SettingsStore::instance().setInt("uid", login["uid"].get<qint64>());
    const int coin = service->scenario().user()["coin"].get<int>();

    // The record of the popup has no uid yet: the stored one goes into the text.
    EXPECT_EQ(quma::test::runTask(quma::invitecheck::checkInviteCode(Json::object(), QStringLiteral("FRIEND"))),
              quma::invitecheck::Outcome::Sent);
    EXPECT_EQ(service->scenario().user()["coin"].get<int>(), coin + 20);
    EXPECT_TRUE(toasts.isEmpty()) << toasts.join(',').toStdString();

    // Sent describes the request, not its approval: the service refuses this second use, yet the
    // outcome is the same. The refusal reaches the user only through the toast checked below.
    EXPECT_EQ(quma::test::runTask(quma::invitecheck::checkInviteCode(Json{{"uid", kUid}}, QStringLiteral("FRIEND"))),
              quma::invitecheck::Outcome::Sent);
    EXPECT_TRUE(toasts.contains("您已使用过推荐码"));

    // The control path resets the calendar over HTTP.
    QNetworkAccessManager net;
    QNetworkRequest request(QUrl(service->baseUrl() + "/control/checkin"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = net.post(request, QByteArray(R"({"count": 3, "day": 3})"));
    ASSERT_TRUE(quma::test::waitFor([&] { return reply->isFinished(); }));
    const Json answer = Json::parse(reply->readAll().toStdString());
    reply->deleteLater();
    EXPECT_EQ(answer["checkin"]["checkin_count"], 3);
    // Read back through the app's API, which shows that the HTTP reset and the logged-in session
    // work on the same calendar.
    const Json list = quma::test::runTask(quma::api::getcheckinlist());
    EXPECT_EQ(list["checkin_count"], 3);
    EXPECT_EQ(list["actvity_day_count"], 3);
}

} // namespace
