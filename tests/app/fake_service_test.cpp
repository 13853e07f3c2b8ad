// The local fake service: its scenario (with a driven clock), its HTTP port,
// push channel and echo servers in-process, the program itself as a process,
// and a few endpoints of the default scenario through the app's api functions.
#include "fake_service.h"
#include "images.h"

#include "http/api.h"
#include "http/config.h"
#include "http/request.h"
#include "support/wait.h"
#include "utils/encrypt.h"
#include "utils/global_state.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using fake::Json;
using fake::Scenario;

namespace {

// ---------------------------------------------------------------------------
// Scenario, with a clock the test moves.

class ScenarioTest : public ::testing::Test {
protected:
    // Milliseconds. The scenario reads it through the callback, so a test passes time by adding to
    // it and never sleeps. It is declared before the scenario so that it has its value before the
    // clock can be asked.
    int64_t now = 1000;
    Scenario scenario{[this] { return now; }};
    // Sent with every call. Assigning it changes who the following calls come from, and while it
    // is empty they count as not signed in.
    std::string token;

    void SetUp() override
    {
        scenario.setBaseUrl("http://127.0.0.1:18080");
        scenario.setEchoUrl(1, "ws://127.0.0.1:40001");
        scenario.makeQrDataUrl = [](const std::string& text) {
            return fake::images::qrDataUrl(QByteArray::fromStdString(text)).toStdString();
        };
    }

    Json call(const std::string& endpoint, const Json& params = Json::object())
    {
        return scenario.call(endpoint, params, token);
    }
    static int code(const Json& reply) { return reply["ret"]["code"].get<int>(); }

    // Signs in through the QR code: fetch, wait the scan delay, poll.
    void signIn()
    {
        // A uid of 0 asks for a sign-in code; WechatBindsAfterTheBindCodeWasFetched passes 10001
        // to get a binding code from the same endpoint.
        call("getwxqrcode", {{"uid", 0}});
        now += scenario.options().scanDelayMs;
        Json reply = call("checkwxqrcodeinfo");
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(code(reply), 0);
        token = reply["body"]["token"].get<std::string>();
    }

    // This is a real poll and not a plain getter: while a resource is being prepared, each call
    // can move the state on. In zone 1 the first call after an apply gives 1 and the second 6, so
    // an extra call changes what later lines see.
    int resState() { return call("getuserinfo")["body"]["res_state"].get<int>(); }
};

TEST_F(ScenarioTest, StartWithoutAnAddressAndRefusedReleases)
{
    signIn();
    ASSERT_EQ(code(call("applyresource", {{"zone_id", 1}, {"type", 1}, {"scene_type", 1}})), 0);
    // Two polls bring zone 1 from applied to ready; queryresource answers 5005 while the resource
    // is not ready.
    EXPECT_EQ(resState(), 1);
    EXPECT_EQ(resState(), 6);
    // Options are read at the time of the call, so the same request can be answered without and
    // then with an address.
    scenario.options().startNoAddress = true;
    Json flow = call("queryresource", {{"zone_id", 1}});
    EXPECT_EQ(code(flow), 0);
    EXPECT_FALSE(flow["body"].contains("resource_ipv4_address"));
    scenario.options().startNoAddress = false;
    EXPECT_EQ(call("queryresource", {{"zone_id", 1}})["body"]["resource_ipv4_address"], "127.0.0.1");
    // A start that returned the address leaves the user in state 2, the state the refused releases
    // below must keep.
    EXPECT_EQ(resState(), 2);

    // A release answered with a code must leave the resource held. It is tried with an ordinary
    // refusal and with the login code before the accepted release brings the state to 0.
    scenario.options().releaseCode = 5006;
    EXPECT_EQ(code(call("releaseresource", {{"zone_id", 1}})), 5006);
    EXPECT_EQ(resState(), 2);
    scenario.options().releaseCode = fake::kCodeNotLoggedIn;
    Json ended = call("releaseresource", {{"zone_id", 1}});
    EXPECT_EQ(code(ended), fake::kCodeNotLoggedIn);
    EXPECT_FALSE(ended.contains("body"));
    EXPECT_EQ(resState(), 2);
    scenario.options().releaseCode = 0;
    EXPECT_EQ(call("releaseresource", {{"zone_id", 1}})["body"]["res_state"], 0);
    EXPECT_EQ(resState(), 0);
}

TEST_F(ScenarioTest, SignInQrCodeIsARealPngAndCountsAsScannedAfterTheDelay)
{
    Json qr = call("getwxqrcode", {{"uid", 0}, {"flow_id", "f"}});
    ASSERT_EQ(code(qr), 0);
    const std::string buff = qr["body"]["qrcode_buff"];
    const std::string prefix = "data:image/png;base64,";
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test.
    ASSERT_EQ(buff.rfind(prefix, 0), 0u);
    QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(buff.substr(prefix.size()))), "PNG");
    ASSERT_FALSE(image.isNull());
    // A QR code is square, which tells it from an arbitrary valid picture.
    EXPECT_EQ(image.width(), image.height());
    EXPECT_EQ(qr["body"]["expire_seconds"], 60);

    // One millisecond short of the delay and then exactly on it: the limit itself already counts
    // as scanned. Until then the reply has no uid at all.
    now += scenario.options().scanDelayMs - 1;
    EXPECT_FALSE(call("checkwxqrcodeinfo")["body"].contains("uid"));
    now += 1;
    Json login = call("checkwxqrcodeinfo")["body"];
    EXPECT_EQ(login["uid"], 10001);
    EXPECT_EQ(login["phone"], "13800138000");
    EXPECT_EQ(login["is_login"], 0);
    ASSERT_TRUE(login["token"].is_string());

    // A new code starts unscanned again.
    call("getwxqrcode", {{"uid", 0}});
    // The clock has not moved since the new code was fetched, so the delay runs from the latest
    // fetch and the earlier scan does not carry over.
    EXPECT_FALSE(call("checkwxqrcodeinfo")["body"].contains("uid"));
}

TEST_F(ScenarioTest, CallsThatNeedASignInAnswerTheLoginCodes)
{
    // Three login failures are told apart here: no token gives the not-logged-in code, while an
    // unknown token and a revoked one both give the expired code.
    EXPECT_EQ(code(call("getuserinfo")), fake::kCodeNotLoggedIn);
    token = "made-up";
    EXPECT_EQ(code(call("getuserinfo")), fake::kCodeLoginExpired);
    signIn();
    EXPECT_EQ(code(call("getuserinfo")), 0);
    scenario.revokeTokens();
    EXPECT_EQ(code(call("getuserinfo")), fake::kCodeLoginExpired);
    // The token is revoked by now, yet the answer is 404, so an unknown endpoint is reported ahead
    // of the login state.
    EXPECT_EQ(code(call("no-such-endpoint")), 404);
}

TEST_F(ScenarioTest, PhoneSignInWithTheCodePrintedOnTheConsole)
{
    std::vector<std::string> lines;
    scenario.say = [&](const std::string& line) { lines.push_back(line); };
    // Ten digits, one fewer than the numbers accepted elsewhere, are refused before a code is
    // sent.
    EXPECT_EQ(code(call("getcaptcha", {{"phone", "1380013800"}, {"mode", 0}})), 1001);
    ASSERT_EQ(code(call("getcaptcha", {{"phone", "13900139000"}, {"mode", 0}})), 0);
    const std::string sent = scenario.lastCaptcha();
    ASSERT_EQ(sent.size(), 6u);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(sent), std::string::npos);

    // Seven characters can't equal a six-character code, so this attempt is wrong whatever was
    // generated. It also must not use up the code, as the next call succeeds with it.
    EXPECT_EQ(code(call("checkcaptcha", {{"phone", "13900139000"}, {"code", "000000x"}, {"mode", 0}})), 1002);
    Json reply = call("checkcaptcha", {{"phone", "13900139000"}, {"code", sent}, {"mode", 0}});
    ASSERT_EQ(code(reply), 0);
    EXPECT_EQ(reply["body"]["phone"], "13900139000");
    EXPECT_EQ(reply["body"]["prize_list"][0]["sale_list"][0]["sale_type"], 101);
    // From here on the calls come from the phone user, so the record below has to show the new
    // number.
    token = reply["body"]["token"];
    EXPECT_EQ(call("getuserinfo")["body"]["phone"], "13900139000");
    // A code is good once; the gift comes once.
    EXPECT_EQ(code(call("checkcaptcha", {{"phone", "13900139000"}, {"code", sent}, {"mode", 0}})), 1002);
    // A fresh code signs the same phone in again, this time with an empty prize list.
    call("getcaptcha", {{"phone", "13900139000"}, {"mode", 0}});
    Json again = call("checkcaptcha", {{"phone", "13900139000"}, {"code", scenario.lastCaptcha()}, {"mode", 0}});
    EXPECT_TRUE(again["body"]["prize_list"].empty());
}

TEST_F(ScenarioTest, QrSignInWithoutPhoneThenBindingAPhone)
{
    // Emptied before the sign-in, so that the login reply is already that of an account without a
    // phone.
    scenario.patchUser({{"phone", ""}});
    signIn();
    EXPECT_EQ(call("checkwxqrcodeinfo")["body"]["phone"], "");
    // Mode 1 attaches the number to the signed-in user, whereas mode 0 signs in by phone. The
    // token stays the same, so polling again shows the bound number on the same account.
    call("getcaptcha", {{"phone", "13700137000"}, {"mode", 1}});
    ASSERT_EQ(code(call("checkcaptcha", {{"phone", "13700137000"}, {"code", scenario.lastCaptcha()}, {"mode", 1}})), 0);
    EXPECT_EQ(call("checkwxqrcodeinfo")["body"]["phone"], "13700137000");
}

TEST_F(ScenarioTest, SignedInElsewhereUntilKicked)
{
    // Makes the login report another session through is_login 1 until kickuser is called. The
    // token from the QR sign-in stays good, as checklogin shows afterwards.
    scenario.options().otherDeviceOnce = true;
    signIn();
    EXPECT_EQ(call("checkwxqrcodeinfo")["body"]["is_login"], 1);
    call("kickuser", {{"token", token}});
    EXPECT_EQ(call("checkwxqrcodeinfo")["body"]["is_login"], 0);
    EXPECT_EQ(call("checklogin")["body"]["uid"], 10001);
}

TEST_F(ScenarioTest, WechatBindsAfterTheBindCodeWasFetched)
{
    signIn();
    EXPECT_EQ(call("getuserinfo")["body"]["wx_openid"], "");
    ASSERT_EQ(code(call("getwxqrcode", {{"uid", 10001}})), 0);
    // Binding has a delay of its own, counted from the fetch, and is complete exactly when
    // bindDelayMs has passed.
    now += scenario.options().bindDelayMs - 1;
    EXPECT_EQ(call("getuserinfo")["body"]["wx_openid"], "");
    now += 1;
    EXPECT_NE(call("getuserinfo")["body"]["wx_openid"], "");
}

TEST_F(ScenarioTest, ApplyQueueReadyStartAndEnd)
{
    signIn();
    struct Case {
        int zone;
        std::vector<int> polls;  // res_state of each user poll after the apply
    };
    // Zone 2 has a queue (three polls, the queue number counting down), zone 1 none:
    // one poll sees the resource being prepared.
    for (const Case& c : {Case{2, {4, 4, 6, 6}}, Case{1, {1, 6, 6}}}) {
        SCOPED_TRACE(c.zone);
        // Both zones run in one scenario. The second apply is accepted only because the first
        // round ended with a release; a resource still held would give 5001.
        Json apply = call("applyresource", {{"zone_id", c.zone}, {"type", 1}, {"scene_type", 1}});
        ASSERT_EQ(code(apply), 0);
        std::vector<int> seen;
        // Polls exactly as often as the case lists, since each poll may advance the state. The
        // repeated 6 at the end of both lists shows that ready lasts until the start.
        for (size_t i = 0; i < c.polls.size(); ++i) seen.push_back(resState());
        EXPECT_EQ(seen, c.polls);

        Json flow = call("queryresource", {{"zone_id", c.zone}, {"net_type", 1}});
        ASSERT_EQ(code(flow), 0);
        EXPECT_EQ(flow["body"]["resource_ipv4_address"], "127.0.0.1");
        // port_info is a JSON text inside the JSON reply and has to be parsed a second time.
        Json ports = Json::parse(flow["body"]["port_info"].get<std::string>());
        EXPECT_EQ(ports["launch_url"].get<std::string>().rfind("http://127.0.0.1:18080/", 0), 0u);
        EXPECT_TRUE(ports["video_port"].is_number());
        // 125000 ms of play read back as use_time 125, in seconds. The cost row after the release
        // shows 2, the whole minutes in 125 seconds.
        now += 125000;
        Json user = call("getuserinfo")["body"];
        EXPECT_EQ(user["res_state"], 2);
        EXPECT_EQ(user["zone_id"], c.zone);
        EXPECT_EQ(user["use_time"], 125);

        Json end = call("releaseresource", {{"zone_id", c.zone}});
        EXPECT_EQ(end["body"]["res_state"], 0);
        EXPECT_EQ(resState(), 0);
        // The first row with a limit of 1 is the newest, so it belongs to the release just made,
        // in either round.
        EXPECT_EQ(call("costhistory", {{"offset", 0}, {"limit", 1}})["body"]["cost_list"][0]["value"], 2);
    }
}

TEST_F(ScenarioTest, RefusedCallsCarryTheirCodes)
{
    signIn();
    struct Case {
        const char* what;
        // Runs right before the case's call, to put the user into the state that has to be
        // refused.
        std::function<void()> before;
        std::string endpoint;
        Json params;
        int code;
    };
    // The rows share one scenario and the patches add up, so their order matters. Type 0 is paid
    // in coins and type 1 in time. The held row sets coin back to 5 after the earlier row emptied
    // it, so that its refusal comes from the resource and not from the balance.
    const Case cases[] = {
        {"unknown zone", [] {}, "applyresource", {{"zone_id", 99}, {"type", 1}}, 5004},
        {"no coins", [&] { scenario.patchUser({{"coin", 0}}); }, "applyresource", {{"zone_id", 1}, {"type", 0}}, 5002},
        {"no time", [&] { scenario.patchUser({{"duration", 0}}); }, "applyresource", {{"zone_id", 1}, {"type", 1}}, 5003},
        {"held", [&] { scenario.patchUser({{"res_state", 2}, {"coin", 5}}); }, "applyresource", {{"zone_id", 1}, {"type", 0}}, 5001},
        {"not ready", [&] { scenario.patchUser({{"res_state", 4}}); }, "queryresource", {{"zone_id", 1}}, 5005},
        {"bad cdkey", [] {}, "cdkey", {{"cdkey", "NOPE"}}, 4001},
        {"own invite code", [] {}, "checkinvitecode", {{"invite_code", "QM8K2X"}, {"ciphertext", "x"}}, 7002},
        {"empty invite code", [] {}, "checkinvitecode", {{"invite_code", ""}, {"ciphertext", "x"}}, 7001},
        {"short id card", [] {}, "verified_idcard", {{"name", "张三"}, {"id_card", "1234"}}, 2001},
        {"unknown good", [] {}, "nativeprepay", {{"sale_id", 9}}, 3001},
        {"not today's prize", [] {}, "checkinprize", {{"prize_id", "checkin-1"}}, 6002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        Json reply = call(c.endpoint, c.params);
        EXPECT_EQ(code(reply), c.code);
        // A refusal has to carry a text too, since the client shows the server's message to the
        // user.
        EXPECT_FALSE(reply["ret"]["msg"].get<std::string>().empty());
    }
}

TEST_F(ScenarioTest, BalanceGrowsByPaymentCdkeyCheckInAndInvite)
{
    signIn();
    // These ask the service on every use, so a balance is never a stale copy from before the clock
    // moved.
    auto coins = [&] { return call("getuserinfo")["body"]["coin"].get<int>(); };
    auto minutes = [&] { return call("getuserinfo")["body"]["duration"].get<int>(); };
    const int coin0 = coins(), minutes0 = minutes();

    Json qr = call("nativeprepay", {{"sale_id", 101}});
    ASSERT_EQ(code(qr), 0);
    EXPECT_EQ(qr["body"]["wx_code_url"].get<std::string>().rfind("http://127.0.0.1:18080/pay?order=", 0), 0u);
    // The order exists at once but pays out only when payDelayMs has passed, checked one
    // millisecond before and exactly at the limit. Sale 101 then adds 100 coins.
    now += scenario.options().payDelayMs - 1;
    EXPECT_EQ(coins(), coin0);
    now += 1;
    EXPECT_EQ(coins(), coin0 + 100);
    // The new order heads the history under the id returned when it was placed.
    EXPECT_EQ(call("orderhistory", {{"offset", 0}, {"limit", 10}})["body"]["order_list"][0]["id"], qr["body"]["order_id"]);

    EXPECT_EQ(code(call("cdkey", {{"cdkey", "FREE60"}})), 0);
    // FREE60 adds 60 to the duration, and the same user can't redeem it twice.
    EXPECT_EQ(minutes(), minutes0 + 60);
    EXPECT_EQ(code(call("cdkey", {{"cdkey", "FREE60"}})), 4002);

    Json list = call("getcheckinlist")["body"];
    // The day count starts at 1 and the list at 0, so on day 3 today's entry is checkin_list[2].
    const int day = list["actvity_day_count"];
    const Json today = list["checkin_list"][day - 1];
    Json prize = call("checkinprize", {{"prize_id", today["prize_id"]}});
    ASSERT_EQ(code(prize), 0);
    EXPECT_EQ(prize["body"]["sale_info"], today["sale_info"]);
    // Compared with the list fetched before the prize, which still holds the old count.
    EXPECT_EQ(call("getcheckinlist")["body"]["checkin_count"], list["checkin_count"].get<int>() + 1);
    EXPECT_EQ(code(call("checkinprize", {{"prize_id", today["prize_id"]}})), 6001);

    // Read only now, because the check-in prize may itself have added coins.
    const int before = coins();
    // The enciphered text the client sends: uid|marker|milliseconds|code under the shared key.
    auto genuine = [&](const char* inviteCode) {
        // For FRIEND1 at 1700000000000 this gives 10001, the marker, 1700000000000 and FRIEND1,
        // joined by bars. The time is the real clock, not the now of the fixture.
        const QString clear = QStringLiteral("10001|%1|%2|%3")
                                  .arg(QString::fromStdString(scenario.options().inviteMarker))
                                  .arg(QDateTime::currentMSecsSinceEpoch())
                                  .arg(QString::fromLatin1(inviteCode));
        // The key is passed in directly from the scenario's options, so no configuration file is
        // needed and both sides are sure to use the same key.
        return quma::encrypt::encrypt1(clear, QString::fromStdString(scenario.options().inviteCipherKey)).text.toStdString();
    };
    // A text that can't be deciphered is refused without using up the invitation: FRIEND1 is
    // accepted on the next call.
    EXPECT_EQ(code(call("checkinvitecode", {{"invite_code", "FRIEND1"}, {"ciphertext", "abc"}})), 7004);
    EXPECT_EQ(coins(), before);
    EXPECT_EQ(code(call("checkinvitecode", {{"invite_code", "FRIEND1"}, {"ciphertext", genuine("FRIEND1")}})), 0);
    EXPECT_EQ(coins(), before + 20);
    // The ciphertext is genuine, so this refusal can only come from the invitation already
    // accepted.
    EXPECT_EQ(code(call("checkinvitecode", {{"invite_code", "FRIEND2"}, {"ciphertext", genuine("FRIEND2")}})), 7003);
}

TEST_F(ScenarioTest, ListsPageAndSearch)
{
    signIn();
    struct Case {
        std::string endpoint, listKey;
        Json params;
        // Rows on the requested page, while total counts the matches over all pages.
        size_t rows;
        int total;
    };
    // Thirteen orders with a limit of 10 make pages of 10 and 3, both with total 13. A search
    // condition narrows the total as well as the rows, as the case with 2 and 2 shows.
    const Case cases[] = {
        {"orderhistory", "order_list", {{"offset", 0}, {"limit", 10}}, 10, 13},
        {"orderhistory", "order_list", {{"offset", 10}, {"limit", 10}}, 3, 13},
        {"orderhistory", "order_list", {{"offset", 0}, {"limit", 10}, {"cond_list", {"detail_key__contains:O202405001100"}}}, 2, 2},
        {"orderhistory", "order_list", {{"offset", 0}, {"limit", 10}, {"cond_list", {"detail_key__contains:周卡"}}}, 0, 0},  // names are not searched
        {"costhistory", "cost_list", {{"offset", 0}, {"limit", 10}}, 10, 12},
        {"getinviterecord", "invite_prize_record_list", {{"offset", 10}, {"limit", 10}}, 2, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        Json body = call(c.endpoint, c.params)["body"];
        EXPECT_EQ(body[c.listKey].size(), c.rows);
        EXPECT_EQ(body["total"], c.total);
    }
}

// Every address in every reply of the default scenario stays on this machine.
TEST_F(ScenarioTest, EveryAddressInTheDataIsOnLoopback)
{
    signIn();
    // The apply and this first poll leave zone 1 in state 1. getuserinfo is the first endpoint in
    // the list below, and that second poll makes the resource ready in time for queryresource,
    // whose reply holds the launch address.
    call("applyresource", {{"zone_id", 1}, {"type", 1}});
    call("getuserinfo");
    const char* endpoints[] = {"getuserinfo", "userconfig", "bannerlist", "bizscenelist", "zonelist",
                               "queryresource", "mall", "nativeprepay", "account", "orderhistory",
                               "costhistory", "getinvitecode", "getinviterecord", "getcheckinlist", "getwxqrcode"};
    const QRegularExpression address(QStringLiteral("[a-z]+://([^/:\"\\\\]+)"));
    int addresses = 0;
    // Held in a std::function so that the lambda can call itself by name.
    std::function<void(const Json&)> walk = [&](const Json& value) {
        if (value.is_string()) {
            QString text = QString::fromStdString(value.get<std::string>());
            // JSON texts inside texts (dial points, port info, icons) are walked too.
            Json inner = Json::parse(text.toStdString(), nullptr, false);
            // Parsing runs without exceptions, so ordinary text comes back as discarded. Asking
            // for a structured value keeps texts such as "1", which are valid JSON, on the plain
            // string path.
            if (!inner.is_discarded() && inner.is_structured()) return walk(inner);
            for (auto it = address.globalMatch(text); it.hasNext();) {
                ++addresses;
                EXPECT_EQ(it.next().captured(1), QStringLiteral("127.0.0.1")) << text.toStdString();
            }
        } else if (value.is_structured()) {
            for (const Json& item : value) walk(item);
        }
    };
    // One parameter object serves all the endpoints: zone_id is there for queryresource and
    // sale_id for nativeprepay.
    for (const char* endpoint : endpoints) walk(call(endpoint, {{"zone_id", 1}, {"sale_id", 101}})["body"]);
    walk(scenario.updateInfo("0.0.1"));
    // The update reply is walked twice, because an offered version brings a download address into
    // it.
    scenario.options().updateVersion = "9.9.9";
    walk(scenario.updateInfo("0.0.1"));
    // A lower bound on the matches, as empty replies would otherwise pass without a single host
    // being compared.
    EXPECT_GE(addresses, 12);  // avatar, banners, icons, probe, launch, payment, download
}

TEST_F(ScenarioTest, UpdateInformationOffersNothingByDefault)
{
    // Nothing to install is expressed by returning the caller's own version, so the client finds
    // no difference.
    Json data = scenario.updateInfo("1.2.3")["data"];
    EXPECT_EQ(data["version"], "1.2.3");
    EXPECT_EQ(data["force_upgrade"], false);
    scenario.options().updateVersion = "2.0.0";
    data = scenario.updateInfo("1.2.3")["data"];
    EXPECT_EQ(data["version"], "2.0.0");
    EXPECT_NE(data["download_url"], "");
}

// ---------------------------------------------------------------------------
// The service in-process: HTTP, push channel, echo servers.

struct HttpAnswer {
    // Stays 0 when no HTTP answer came, because the missing status attribute converts to 0.
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    // A body that is not JSON gives a discarded value instead of an exception.
    Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
};

// Sends one request and waits for its end. The reply finishes only through Qt events, so the wait
// has to keep them running; the service in this process needs them as well to answer.
HttpAnswer send(QNetworkAccessManager& net, const QString& method, const QUrl& url, const QByteArray& body = {},
                const QList<QPair<QByteArray, QByteArray>>& headers = {})
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Set after the content type, so a caller's header of the same name would replace the default.
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = net.sendCustomRequest(request, method.toLatin1(), body);
    quma::test::waitFor([&] { return reply->isFinished(); });
    // Everything needed is copied out here, before the reply is handed over for deletion.
    HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                      reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
    reply->deleteLater();
    return answer;
}

class ServiceTest : public ::testing::Test {
protected:
    // Declared before the network manager and therefore destroyed after it, so the client side
    // goes first.
    fake::FakeService service;
    QNetworkAccessManager net;

    void SetUp() override
    {
        fake::ServiceOptions options;
        // Port 0 lets the system pick a free one. The real number is known only after start, so
        // addresses are built from baseUrl().
        options.port = 0;
        // With -1 the passing of time does not scan the code; signIn does it through
        // /control/scan, which keeps these tests free of waiting.
        options.scenario.scanDelayMs = -1;
        QString error;
        ASSERT_TRUE(service.start(options, &error)) << error.toStdString();
    }
    QUrl url(const QString& path) const { return QUrl(service.baseUrl() + path); }
    HttpAnswer post(const QString& path, const Json& body, const QByteArray& token = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        // The token goes out bare, with no scheme word before it, and the header is left out
        // entirely when there is none.
        if (!token.isEmpty()) headers.append({"Authorization", token});
        return send(net, "POST", url(path), QByteArray::fromStdString(body.dump()), headers);
    }
    HttpAnswer get(const QString& path) { return send(net, "GET", url(path)); }

    // Returns an empty token when the login failed, which callers check. It uses EXPECT because
    // ASSERT can't be used in a function that returns a value.
    QByteArray signIn()
    {
        post("/v1/quma/client/getwxqrcode", {{"uid", 0}});
        EXPECT_EQ(post("/control/scan", Json::object()).status, 200);
        Json login = post("/v1/quma/client/checkwxqrcodeinfo", Json::object()).json();
        return QByteArray::fromStdString(login["body"].value("token", std::string()));
    }
};

TEST_F(ServiceTest, ListensOnLoopbackAndRefusesOtherHosts)
{
    EXPECT_TRUE(service.baseUrl().startsWith("http://127.0.0.1:"));
    for (const char* host : {"127.0.0.1", "localhost", "::1"}) EXPECT_TRUE(fake::FakeService::isLoopbackHost(host)) << host;
    // The empty host is refused as well, so it can't pass for a default.
    for (const char* host : {"0.0.0.0", "10.1.2.3", "192.168.0.1", "example.com", ""})
        EXPECT_FALSE(fake::FakeService::isLoopbackHost(host)) << host;

    fake::FakeService other;
    fake::ServiceOptions options;
    options.host = "0.0.0.0";
    options.port = 0;
    QString error;
    // The refusal must come with an explanation and leave no echo servers behind.
    EXPECT_FALSE(other.start(options, &error));
    EXPECT_TRUE(error.contains("loopback"));
    EXPECT_TRUE(other.echoServers().empty());
}

TEST_F(ServiceTest, ApiRepliesAndRequestsAreKeptWithTheirHeaders)
{
    const QByteArray token = signIn();
    ASSERT_FALSE(token.isEmpty());
    HttpAnswer user = post("/v1/quma/client/getuserinfo", {{"uid", 10001}}, token);
    EXPECT_EQ(user.status, 200);
    EXPECT_TRUE(user.contentType.startsWith("application/json"));
    Json reply = user.json();
    EXPECT_EQ(reply["ret"]["code"], 0);
    EXPECT_TRUE(reply["ret"]["request_id"].is_string());
    EXPECT_EQ(reply["body"]["uid"], 10001);

    EXPECT_EQ(post("/v1/quma/client/getuserinfo", Json::object()).json()["ret"]["code"], fake::kCodeNotLoggedIn);
    // Unreadable JSON is reported as code 400 inside the reply. The GET below is refused with the
    // HTTP status itself.
    EXPECT_EQ(send(net, "POST", url("/v1/quma/client/getuserinfo"), "not json", {{"Authorization", token}})
                  .json()["ret"]["code"], 400);
    EXPECT_EQ(get("/v1/quma/client/getuserinfo").status, 405);

    Json kept = get("/control/requests?path=getuserinfo").json();
    // One good call, one without a token, one with a broken body and one GET: refused requests are
    // recorded too, oldest first.
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0]["method"], "POST");
    EXPECT_EQ(kept[0]["headers"]["Authorization"], token.toStdString());
    EXPECT_EQ(kept[0]["body"]["uid"], 10001);
}

TEST_F(ServiceTest, FaultKnobAnswersACodeOrFailsForTheNextCallsOfOneEndpoint)
{
    const QByteArray token = signIn();
    ASSERT_FALSE(token.isEmpty());
    // Each fault is set for two calls, so the loop below uses it up and the third call has to get
    // the normal answer.
    struct Case {
        const char* name;
        Json fault;
        int status;  // 0: no HTTP answer (connection dropped)
        int code;    // "ret"."code" of a 200 answer
    } cases[] = {
        {"code", {{"code", 3584001}, {"msg", "资源不足"}, {"times", 2}}, 200, 3584001},
        {"status 500", {{"fail", "status500"}, {"times", 2}}, 500, 0},
        {"slow, own reply", {{"slow_ms", 50}, {"times", 2}}, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json fault = c.fault;
        // Added here so that the table holds only what differs between the cases.
        fault["endpoint"] = "bannerlist";
        ASSERT_EQ(post("/control/fault", fault).status, 200);
        for (int i = 0; i < 2; ++i) {
            HttpAnswer answer = post("/v1/quma/client/bannerlist", Json::object(), token);
            EXPECT_EQ(answer.status, c.status);
            // The code is read only from a 200 answer, as the status 500 case promises nothing
            // about its body. In the slow case the endpoint's own reply arrives late but
            // unchanged, with code 0.
            if (c.status == 200) EXPECT_EQ(answer.json()["ret"]["code"], c.code);
            if (c.code) EXPECT_EQ(answer.json()["ret"]["msg"], "资源不足");
        }
        // Used up after its calls; other endpoints never saw it.
        HttpAnswer after = post("/v1/quma/client/bannerlist", Json::object(), token);
        EXPECT_EQ(after.status, 200);
        EXPECT_EQ(after.json()["ret"]["code"], 0);
        // A spent fault is removed from the list, not merely left at zero.
        EXPECT_TRUE(get("/control/state").json()["faults"].empty());
    }
    // A dropped connection, seen on a raw socket (an HTTP client may send the request again).
    post("/control/fault", {{"endpoint", "bannerlist"}, {"fail", "reset"}});
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, service.port());
    // The request is written only once the connection stands, so the disconnect awaited below is
    // the service's doing.
    ASSERT_TRUE(quma::test::waitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
    const QByteArray body = "{}";
    // Written out by hand; the Content-Length of 2 has to match the body {}.
    raw.write("POST /v1/quma/client/bannerlist HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
              "Authorization: " + token + "\r\nContent-Length: 2\r\n\r\n" + body);
    // The service closes without sending a byte, so both the state and the empty buffer are
    // checked.
    ASSERT_TRUE(quma::test::waitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(raw.readAll().isEmpty());
    // The fault was set without times and is over after one call.
    EXPECT_EQ(post("/v1/quma/client/bannerlist", Json::object(), token).json()["ret"]["code"], 0);

    // Until cleared; a bad request is refused.
    post("/control/fault", {{"endpoint", "userevent"}, {"code", 5001}, {"times", -1}});
    // With times set to -1 the fault outlasts any number of calls until it is cleared; three are
    // tried.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(post("/v1/quma/client/userevent", {{"event", 10002}}, token).json()["ret"]["code"], 5001);
    EXPECT_EQ(post("/control/fault", {{"clear", true}}).status, 200);
    EXPECT_EQ(post("/v1/quma/client/userevent", {{"event", 10002}}, token).json()["ret"]["code"], 0);
    // A fault without an endpoint, or with an unknown kind of failure, is turned down with HTTP
    // 400.
    EXPECT_EQ(post("/control/fault", {{"code", 1}}).status, 400);
    EXPECT_EQ(post("/control/fault", {{"endpoint", "x"}, {"fail", "explode"}}).status, 400);
}

TEST_F(ServiceTest, UserConfigurationTextsAreAKnobAndRequestsCarryTheirReceiveTime)
{
    const QByteArray token = signIn();
    Json reply = post("/v1/quma/client/userconfig", Json::object(), token).json();
    // user_config is a JSON text within the reply, so it is parsed separately.
    EXPECT_EQ(Json::parse(reply["body"]["user_config"].get<std::string>())["show_shop"], "1");
    // Neither text is checked or repaired by the service, which lets a test give the client broken
    // or empty settings.
    post("/control/options", {{"user_config", "{not json"}, {"stream_config", ""}});
    reply = post("/v1/quma/client/userconfig", Json::object(), token).json();
    EXPECT_EQ(reply["body"]["user_config"], "{not json");
    EXPECT_EQ(reply["body"]["stream_config"], "");
    EXPECT_EQ(get("/control/state").json()["options"]["user_config"], "{not json");

    const Json kept = get("/control/requests?path=userconfig").json();
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_TRUE(kept[0]["received_ms"].is_number_integer());
    // Equal times are allowed, since both requests can arrive within the same millisecond.
    EXPECT_LE(kept[0]["received_ms"].get<int64_t>(), kept[1]["received_ms"].get<int64_t>());
}

TEST_F(ServiceTest, UpdateInformationIsAGetWithItsPayloadUnderData)
{
    // This endpoint puts its payload under data, where the client endpoints use body.
    Json reply = get("/v1/apk-config-manager/upgrade/info?access_key=k&cur_version=1.0.0&phone=&platform=windows").json();
    EXPECT_EQ(reply["ret"]["code"], 0);
    EXPECT_EQ(reply["data"]["version"], "1.0.0");
    post("/control/options", {{"update_version", "1.1.0"}, {"force_upgrade", true}});
    reply = get("/v1/apk-config-manager/upgrade/info?cur_version=1.0.0").json();
    EXPECT_EQ(reply["data"]["version"], "1.1.0");
    EXPECT_EQ(reply["data"]["force_upgrade"], true);
    // Only the path is kept, as get() puts the service's base address in front again.
    HttpAnswer zip = get(QUrl(QString::fromStdString(reply["data"]["download_url"])).path());
    EXPECT_EQ(zip.status, 200);
    // A zip archive begins with the letters PK.
    EXPECT_TRUE(zip.body.startsWith("PK"));
}

TEST_F(ServiceTest, ReportsAndCrashEnvelopesAreKept)
{
    // The body is passed as raw bytes because of its trailing line break, which the service has to
    // accept; post() would send only dumped JSON.
    EXPECT_EQ(send(net, "POST", url("/report?name=quma_client"), R"({"message":"hello"})" "\r\n").status, 200);
    EXPECT_EQ(post("/reportflow?topic=0quma_flow", {{"code", 6610020}, {"desc", "start flow"}}).status, 200);
    // An envelope is a series of JSON lines. They are kept as an array in the same order, so the
    // message in the third line is found at index 2.
    const QByteArray envelope = R"({"event_id":"abc"})" "\n" R"({"type":"event"})" "\n" R"({"message":"boom"})" "\n";
    EXPECT_EQ(send(net, "POST", url("/api/18/envelope/"), envelope).status, 200);

    Json all = get("/control/reports").json();
    ASSERT_EQ(all["reports"].size(), 1u);
    EXPECT_EQ(all["reports"][0]["query"]["name"], "quma_client");
    EXPECT_EQ(all["reports"][0]["body"]["message"], "hello");
    ASSERT_EQ(all["flow_reports"].size(), 1u);
    EXPECT_EQ(all["flow_reports"][0]["body"]["desc"], "start flow");
    ASSERT_EQ(all["crash_reports"].size(), 1u);
    // The project is taken from the path, here the 18 in /api/18/envelope/.
    EXPECT_EQ(all["crash_reports"][0]["project"], "18");
    EXPECT_EQ(all["crash_reports"][0]["envelope"][2]["message"], "boom");
}

TEST_F(ServiceTest, PagesAndPictures)
{
    struct Case {
        const char* path;
        int status;
        const char* type;
    };
    for (const Case& c : {Case{"/agreement/user", 200, "text/html"}, Case{"/agreement/privacy", 200, "text/html"},
                          Case{"/agreement/buy", 200, "text/html"}, Case{"/agreement/feedback", 200, "text/html"},
                          Case{"/images/banner1.png", 200, "image/png"}, Case{"/images/scene_game_dark.png", 200, "image/png"},
                          Case{"/images/avatar.png", 200, "image/png"}, Case{"/nothing/here", 404, "application/json"}}) {
        SCOPED_TRACE(c.path);
        HttpAnswer answer = get(c.path);
        EXPECT_EQ(answer.status, c.status);
        // Only the beginning is compared, because a content type may go on with a character set.
        EXPECT_TRUE(answer.contentType.startsWith(c.type)) << answer.contentType.toStdString();
        // Decoding the picture shows that the bytes really are a PNG and not just labelled as one.
        if (QByteArray(c.type) == "image/png") {
            EXPECT_FALSE(QImage::fromData(answer.body, "PNG").isNull());
        }
    }
}

TEST_F(ServiceTest, ControlMovesTheScenario)
{
    const QByteArray token = signIn();
    // Writes into the user record directly, so a running resource can be set up without applying
    // and polling.
    post("/control/state", {{"res_state", 2}, {"zone_id", 3}, {"coin", 4}});
    Json user = post("/v1/quma/client/getuserinfo", Json::object(), token).json()["body"];
    EXPECT_EQ(user["res_state"], 2);
    EXPECT_EQ(user["coin"], 4);
    post("/control/shutdown", Json::object());
    // The shutdown command ends the resource on the service's side as well as telling the push
    // channels, which are covered in the next test.
    EXPECT_EQ(post("/v1/quma/client/getuserinfo", Json::object(), token).json()["body"]["res_state"], 0);
    post("/control/expire", Json::object());
    // The same token that worked one call earlier is now answered as expired.
    EXPECT_EQ(post("/v1/quma/client/getuserinfo", Json::object(), token).json()["ret"]["code"], fake::kCodeLoginExpired);
    EXPECT_EQ(post("/control/nonsense", Json::object()).status, 404);
}

TEST_F(ServiceTest, PushChannelGetsKickAndShutdownOnRequest)
{
    QWebSocket channel;
    QStringList received;
    QObject::connect(&channel, &QWebSocket::textMessageReceived, [&](const QString& text) { received << text; });
    QNetworkRequest request(QUrl(service.pushUrl() + "/v1/quma/clientws/ws?uid=10001&machineid=m1&accessKey=k"));
    request.setRawHeader("Authorization", "token-1");
    channel.open(request);
    // The two ends learn of the connection at different moments, so the test waits for the service
    // to count it and for the client to be connected before using it.
    ASSERT_TRUE(quma::test::waitFor([&] { return service.http().openChannelCount() == 1; }));
    ASSERT_TRUE(quma::test::waitFor([&] { return channel.state() == QAbstractSocket::ConnectedState; }));
    channel.sendTextMessage(QStringLiteral("【WebSocket】connected!------->"));

    // sent is the number of channels the command reached, and one is open.
    EXPECT_EQ(post("/control/kick", Json::object()).json()["sent"], 1);
    EXPECT_EQ(post("/control/shutdown", Json::object()).json()["sent"], 1);
    // Messages arrive in the order of the commands, so the first is the kick with type 2 and the
    // second the shutdown with type 1.
    ASSERT_TRUE(quma::test::waitFor([&] { return received.size() == 2; }));
    Json kick = Json::parse(received[0].toStdString());
    EXPECT_EQ(kick["header"]["cmdid"], 100001);
    // The message field is again a JSON text inside the JSON.
    EXPECT_EQ(Json::parse(kick["message"].get<std::string>())["type"], 2);
    EXPECT_EQ(Json::parse(Json::parse(received[1].toStdString())["message"].get<std::string>())["type"], 1);

    Json log = get("/control/push").json()["log"];
    // Only the first two entries are looked at: the opening, with the uid from the query and the
    // token from the header, and then the client's greeting.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0]["direction"], "opened");
    EXPECT_EQ(log[0]["uid"], "10001");
    EXPECT_EQ(log[0]["authorization"], "token-1");
    EXPECT_EQ(log[1]["direction"], "received");
    EXPECT_EQ(log[1]["text"], "【WebSocket】connected!------->");

    // A channel the client closes is forgotten.
    channel.close();
    EXPECT_TRUE(quma::test::waitFor([&] { return service.http().openChannelCount() == 0; }));
}

TEST_F(ServiceTest, PushChannelRefusesOtherPaths)
{
    QWebSocket stranger;
    bool ended = false;
    QObject::connect(&stranger, &QWebSocket::disconnected, [&] { ended = true; });
    stranger.open(QUrl(service.pushUrl() + "/somewhere/else"));
    // The refusal shows on the client as a disconnected signal, whatever stage the connection had
    // reached.
    EXPECT_TRUE(quma::test::waitFor([&] { return ended; }));
    EXPECT_EQ(service.http().openChannelCount(), 0);
}

// Round trips through a zone's echo server, the way the delay probe measures them.
int shortestRoundTripMs(const QString& url, int samples)
{
    QWebSocket socket;
    QElapsedTimer clock;
    QList<qint64> trips;
    // The timer starts right before the first message, so the time taken to connect is not part of
    // a trip.
    QObject::connect(&socket, &QWebSocket::connected, [&] { clock.start(), socket.sendTextMessage("1"); });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        EXPECT_EQ(text, "1");
        // restart() returns the elapsed time and begins the next measurement in one step. Only one
        // message is under way at a time, so each answer belongs to the last one sent.
        trips << clock.restart();
        if (trips.size() < samples) socket.sendTextMessage("1");
    });
    socket.open(QUrl(url + "?flow_id=1-abcdef&X-Real_IP=127.0.0.1"));
    if (!quma::test::waitFor([&] { return trips.size() == samples; })) return -1;
    // The shortest trip is the closest to the true delay, since a busy machine can only make trips
    // longer. The list is not empty here, because the wait ended with all samples present.
    return int(*std::min_element(trips.begin(), trips.end()));
}

TEST_F(ServiceTest, EchoServersAnswerEachZoneAfterItsDelay)
{
    Json zones = post("/v1/quma/client/zonelist", Json::object(), signIn()).json()["body"]["zone_group"][0]["zone_list"];
    // There is one echo server per zone, which lets the loop below look each one up by its
    // zone_id.
    ASSERT_EQ(zones.size(), service.echoServers().size());
    for (const Json& zone : zones) {
        // dial_points is a JSON text inside the zone record, and the probe address has to be that
        // of the zone's own server.
        const QString probe = QString::fromStdString(Json::parse(zone["dial_points"].get<std::string>())["rtt_ws_url"]);
        EXPECT_EQ(probe, service.echoServer(zone["zone_id"])->url());
        EXPECT_TRUE(probe.startsWith("ws://127.0.0.1:"));
    }
    for (int delay : {0, 40}) {
        SCOPED_TRACE(delay);
        // The delay is changed on a running server, and the next connection must already feel it.
        post("/control/echo", {{"zone_id", 2}, {"delay_ms", delay}});
        EXPECT_EQ(service.echoServer(2)->delayMs(), delay);
        const int shortest = shortestRoundTripMs(service.echoServer(2)->url(), 4);
        // The timer counts whole milliseconds, so a trip delayed by 40 may read as 39.
        EXPECT_GE(shortest, delay - 1);
        EXPECT_LT(shortest, delay + 1000);  // only a bound against a hang
    }
    // A silent echo server answers nothing.
    service.echoServer(3)->setDelayMs(-1);
    QWebSocket socket;
    socket.open(QUrl(service.echoServer(3)->url()));
    ASSERT_TRUE(quma::test::waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.sendTextMessage("1");
    // An answer would be sent as the message arrives (delay 0) or later; none is.
    ASSERT_TRUE(quma::test::waitFor([&] { return service.echoServer(3)->receivedCount() == 1; }));
    EXPECT_EQ(service.echoServer(3)->echoCount(), 0);
}

// ---------------------------------------------------------------------------
// The program.

#ifdef FAKE_SERVICE_EXECUTABLE
TEST(FakeServiceProgram, StartsWithItsAddressAndStopsCleanlyOnSigintAndSigterm)
{
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // A new process for each signal, as the first one has ended by the time the second is
        // tried.
        QProcess process;
        // A port chosen by the system keeps the program from colliding with another one already
        // running.
        process.start(FAKE_SERVICE_EXECUTABLE, {"--port", "0"});
        ASSERT_TRUE(process.waitForStarted());
        QByteArray out;
        const QRegularExpression line(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+))"));
        QRegularExpressionMatch match;
        ASSERT_TRUE(quma::test::waitFor([&] {
            // Output can arrive in pieces, so it is collected and searched as a whole each time.
            out += process.readAllStandardOutput();
            match = line.match(QString::fromUtf8(out));
            return match.hasMatch();
        })) << out.toStdString();

        QNetworkAccessManager net;
        // The address is taken from the printed line, which proves both that the line is right and
        // that the program serves requests before it is told to stop.
        HttpAnswer state = send(net, "GET", QUrl(match.captured(1) + "/control/state"));
        EXPECT_EQ(state.status, 200);
        EXPECT_EQ(state.json()["user"]["uid"], 10001);

        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(quma::test::waitFor([&] { return process.state() == QProcess::NotRunning; }));
        // A process killed by an unhandled signal would report a crash exit. A normal exit with
        // code 0 means the program caught the signal and shut down by itself.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(process.readAllStandardOutput().contains("stopping"));
    }
}

TEST(FakeServiceProgram, RefusesNonLoopbackHostsAndBadNumbers)
{
    struct Case {
        QStringList args;
        const char* message;
    };
    // 70000 is above 65535, the highest port number, so it fails as a number although it consists
    // of digits.
    for (const Case& c : {Case{{"--host", "0.0.0.0"}, "loopback"}, Case{{"--host", "192.168.1.20"}, "loopback"},
                          Case{{"--port", "70000"}, "number"}, Case{{"--scan-delay", "soon"}, "number"}}) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess process;
        process.start(FAKE_SERVICE_EXECUTABLE, c.args);
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(quma::test::waitFor([&] { return process.state() == QProcess::NotRunning; }));
        // Refused arguments end the program with code 2 and an explanation on standard error, with
        // no service left running.
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_TRUE(process.readAllStandardError().contains(c.message));
    }
}
#endif

// ---------------------------------------------------------------------------
// The default scenario through the app's own request layer and api functions.

class ThroughApiTest : public ::testing::Test {
protected:
    // Shared by the whole suite, because the configuration and global state set up below are
    // process-wide. Stored settings and recorded requests therefore carry over from one test to
    // the next.
    static inline fake::FakeService* service = nullptr;
    static inline QTemporaryDir* dir = nullptr;
    static inline QStringList errorToasts;

    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        // Relative paths now lead into the temporary directory instead of the place the tests were
        // started from.
        QDir::setCurrent(dir->path());
        // The settings file, and further down the configuration path, are chosen before the init
        // calls, so whatever those read comes from the test's directory.
        quma::SettingsStore::useFile(QDir(dir->path()).filePath("store.json"));
        service = new fake::FakeService();
        fake::ServiceOptions options;
        options.port = 0;
        options.scenario.scanDelayMs = 0;  // the code counts as scanned as soon as it was fetched
        options.scenario.payDelayMs = -1;
        QString error;
        ASSERT_TRUE(service->start(options, &error)) << error.toStdString();
        // The service has to be running by now, since its port, and with it every address in the
        // configuration, is decided at the start.
        const std::string base = service->baseUrl().toStdString();
        Json cfg = {{"server_url", base},
                    {"access_key", "local-test-access-key"},
                    {"net_type", "1"},
                    {"bit_rate", Json::array({{{"name", "高清"}, {"value", "4500000-2"}}})},
                    {"ws_url", service->pushUrl().toStdString()},
                    {"report_url", base + "/report"},
                    {"report_name", "quma_client"},
                    {"report_flow_url", base + "/reportflow"},
                    {"reportflow_name", "quma_flow"},
                    {"updater_version", "1.0.0"}};
        QFile file(QDir(dir->path()).filePath("config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(cfg.dump()));
        // Closed before the path is handed over, so the text is completely written when it is
        // read.
        file.close();
        quma::config::setConfigFilePath(file.fileName());
        quma::LocalLogger::init();
        quma::GlobalState::init();
        // Replaces the display of toasts and keeps only the error texts, so tests can check what
        // the user would have been told.
        quma::GlobalToast::setPresenter([](const quma::ToastSpec& spec) {
            if (spec.kind == quma::ToastSpec::Kind::Error) errorToasts << spec.text;
        });
    }

    // The list is static, so a toast from one test would otherwise count in the next.
    void SetUp() override { errorToasts.clear(); }

    template <typename Task>
    static Json run(Task&& task)
    {
        return quma::test::runTask(std::forward<Task>(task));
    }

    // The last request the service received on a path (event reports come in between).
    static Json lastRequestTo(const std::string& path)
    {
        // Requests are stored oldest first and searched from the end, so the newest match wins.
        const Json& all = service->http().requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)["path"] == path) return *it;
        // Null stands for no such request, which is why callers check for an object before reading
        // fields.
        return nullptr;
    }

    // Signs in through the QR code and stores the token and uid as the client does.
    static void signIn()
    {
        Json qr = run(quma::api::getwxqrcodeForLogin());
        ASSERT_TRUE(qr.value("qrcode_buff", std::string()).rfind("data:image/png;base64,", 0) == 0);
        // The scan delay is 0 in this suite, so the first poll after the fetch already carries the
        // uid and token.
        Json login = run(quma::api::checkwxqrcodeinfo());
        ASSERT_EQ(login["uid"], 10001);
        // Later api calls identify the user from these two settings; the Uid header checked in
        // SignInAndUserRecord shows it.
        quma::SettingsStore::instance().setText("token", QString::fromStdString(login["token"]));
        quma::SettingsStore::instance().setInt("uid", login["uid"].get<qint64>());
    }
};

TEST_F(ThroughApiTest, SignInAndUserRecord)
{
    signIn();
    Json user = run(quma::api::getUserInfo());
    EXPECT_EQ(user["uid"], 10001);
    EXPECT_EQ(user["res_state"], 0);
    EXPECT_GT(user["coin"].get<int>(), 0);
    // The request layer sent the common headers the service keeps.
    Json kept = lastRequestTo("/v1/quma/client/getuserinfo");
    ASSERT_TRUE(kept.is_object());
    // The header says window, while the update query checked in ShopHistoryAndUpdate says windows.
    // The two are separate values and must not be made alike.
    EXPECT_EQ(kept["headers"]["Platform"], "window");
    EXPECT_EQ(kept["headers"]["Uid"], "10001");
    EXPECT_EQ(kept["body"]["uid"], 10001);
    EXPECT_TRUE(errorToasts.isEmpty()) << errorToasts.join(',').toStdString();
}

TEST_F(ThroughApiTest, ScenesZonesApplyAndStartFlow)
{
    signIn();
    EXPECT_EQ(run(quma::api::getBizscenelist())["list"].size(), 2u);
    // The argument is the scene type, and the loop below makes sure that no zone of another scene
    // slips through.
    Json zones = run(quma::api::getZoreList(Json(2)))["zone_group"][0]["zone_list"];
    ASSERT_FALSE(zones.empty());
    for (const Json& zone : zones) EXPECT_EQ(zone["scene_type"], 2);

    Json apply = run(quma::api::toApplyRes({{"zone_id", 5}, {"type", 1}, {"scene_type", 2}}));
    // Unlike the other api functions here, toApplyRes hands back the whole reply with its ret
    // part, so the caller can see the code.
    EXPECT_EQ(apply["ret"]["code"], 0);
    // The test did not pass access_key; it was added from the configuration on the way to the
    // service.
    EXPECT_EQ(lastRequestTo("/v1/quma/client/applyresource")["body"]["access_key"], "local-test-access-key");
    // Zone 5 has no queue, so two polls take it from 1 to ready at 6. Both are needed before the
    // start flow.
    EXPECT_EQ(run(quma::api::getUserInfo())["res_state"], 1);
    EXPECT_EQ(run(quma::api::getUserInfo())["res_state"], 6);

    quma::SettingsStore::instance().setText("net_type", "1");
    Json flow = run(quma::api::toStartFlow({{"zone_id", 5}}));
    EXPECT_EQ(flow["resource_ipv4_address"], "127.0.0.1");
    EXPECT_EQ(run(quma::api::getUserInfo())["res_state"], 2);
    EXPECT_EQ(run(quma::api::toEndFlow({{"zone_id", 5}}))["res_state"], 0);

    // A refused apply reaches the client as the server's message in an error toast.
    Json refused = run(quma::api::toApplyRes({{"zone_id", 99}, {"type", 1}, {"scene_type", 2}}));
    EXPECT_FALSE(refused.contains("ret"));
    // Comparing the whole list also proves that the successful calls before it raised no error
    // toast.
    EXPECT_EQ(errorToasts, QStringList{"区服不存在"});
}

TEST_F(ThroughApiTest, ShopHistoryAndUpdate)
{
    signIn();
    EXPECT_FALSE(run(quma::api::getMall())["sku_list"].empty());
    // The full set of paging fields; an empty cond_list means that nothing is filtered, so the
    // total is all 13 orders.
    Json page = {{"offset", 0}, {"limit", 10}, {"order", "desc"}, {"sorts", "update_time"}, {"cond_list", Json::array()}};
    Json orders = run(quma::api::getOrderHistory(page));
    EXPECT_EQ(orders["order_list"].size(), 10u);
    EXPECT_EQ(orders["total"], 13);
    Json info = run(quma::api::getUpdateInfo("1.0.0", "13800138000"));
    // With no newer version set on the service, the version asked about comes straight back.
    EXPECT_EQ(info["version"], "1.0.0");
    Json kept = lastRequestTo("/v1/apk-config-manager/upgrade/info");
    ASSERT_TRUE(kept.is_object());
    // This is the one call of the test that travels as a GET, with its values in the query and not
    // in a body.
    EXPECT_EQ(kept["method"], "GET");
    EXPECT_EQ(kept["query"]["platform"], "windows");
}

} // namespace
