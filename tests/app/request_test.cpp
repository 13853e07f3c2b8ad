// The request layer against a scripted server on loopback: the reply table, the
// time-outs, the headers, the uid rule, quiet paths, the user-record change line,
// and that planted credentials and personal values never reach any output.
#include "request_test_env.h"

#include "http/request.h"
#include "http/request_mask.h"
#include "platform/timer/timer.h"
#include "utils/app_info.h"

#include <QTcpSocket>
#include <optional>

using namespace quma;
using namespace quma::test;

namespace {

// The capture and log checks below rest on this path staying off request::QUIET_PATHS. If it were
// listed there, its failures would no longer reach the crash reporter and the captured cases would
// fail.
const QString kPath = QStringLiteral("/v1/quma/client/logout");  // not a quiet path

// All tests share the one RequestWorld, so SetUp resets it before each test. Tests that loop over
// cases call reset() again inside the loop, because their counts and toast lists must start from
// nothing for each case.
class RequestTest : public ::testing::Test {
protected:
    void SetUp() override { RequestWorld::get().reset(); }
    HttpServer& server() { return RequestWorld::get().server(); }
    RequestWorld& world() { return RequestWorld::get(); }

    // The crash envelopes that arrived up to a sentinel capture sent now: a capture
    // started before it reaches the server first, so none can be missed.
    std::vector<QString> envelopesUpToNow()
    {
        const QString sentinel = QStringLiteral("sentinel-%1").arg(++sentinels_);
        crash::captureException(sentinel, Json(toStd(sentinel)));
        // Searches the recorded requests afresh on each call, because the envelope arrives while
        // waitFor is polling and is not there on the first look.
        auto hasSentinel = [&] {
            for (const auto& r : server().requestsTo(world().envelopePath()))
                if (r.body.contains(sentinel.toUtf8())) return true;
            return false;
        };
        EXPECT_TRUE(waitFor(hasSentinel)) << "the crash reporter posts nothing";
        // Gives connections that were opened but whose request is not yet recorded up to two
        // seconds to finish. The result is not checked, so running out of time here does not fail
        // the test by itself.
        waitFor([&] { return server().requestCount() >= world().connectionsSinceReset(); }, 2000);
        std::vector<QString> bodies;
        for (const auto& r : server().requestsTo(world().envelopePath())) {
            const QString body = QString::fromUtf8(r.body);
            // Drops the sentinel of this call and those of earlier calls, so that the caller sees
            // only reports its own requests caused.
            if (!body.contains(QLatin1String("sentinel-"))) bodies.push_back(body);
        }
        return bodies;
    }

    // A plain substring search over whole texts. The string looked for must therefore be
    // distinctive enough not to turn up in an unrelated report.
    static bool anyMentions(const std::vector<QString>& texts, const QString& what)
    {
        for (const auto& t : texts)
            if (t.contains(what)) return true;
        return false;
    }

    // Unique in the whole run: the crash reporter sends the same report once a minute.
    static inline int sentinels_ = 0;
};

Json parsed(const char* text)
{
    return Json::parse(text);
}

// ---- the reply table ---------------------------------------------------------------------

struct ReplyCase {
    // Serves twice: as the trace label, and as the value of the "k" parameter by which ReplyTable
    // finds this case's crash report. Names must differ enough to be told apart in a substring
    // search.
    const char* name;
    ScriptedResponse response;
    Json answer;                 // what request() must hand back
    // With nullopt the test demands that no toast of any kind was shown, not merely no error
    // toast.
    std::optional<QString> toast;  // the error toast, if any
    // Independent of the toast: the 201 and 204 cases are captured although the user sees nothing.
    bool captured;               // a crash capture (the path is not quiet)
};

// The body is a complete success reply on purpose. A client that looked only at the body would
// hand back code 0, and one that followed Location would show up in the count for the other path.
ScriptedResponse redirect()
{
    ScriptedResponse r;
    r.status = 302;
    r.headers = {{"Location", "/v1/quma/client/elsewhere"}};
    r.body = R"({"ret":{"code":0},"body":{}})";
    return r;
}

// The expected answers fall into three groups. Code 0 and the two login codes return the reply as
// it came; any other code, or no ret, gives emptyReply; a failed transfer, an unreadable body or
// an error status gives networkReply. The 201 case sends the same body as the code 0 case yet
// expects emptyReply, so the status is judged before the body.
std::vector<ReplyCase> replyCases()
{
    const char* ok = R"({"ret":{"code":0,"msg":"","request_id":"r-1"},"body":{"a":1,"list":[1,2]}})";
    // This login reply has no body and the next one has, so the two cases together check that
    // nothing is added to a reply that passes through and nothing is taken from it.
    const char* login1 = R"({"ret":{"code":3584901,"msg":"未登录","request_id":"r-2"}})";
    const char* login9 = R"({"ret":{"code":3584909,"msg":"登录失效","request_id":"r-3"},"body":{"x":1}})";
    const Json empty = request::emptyReply();
    const Json network = request::networkReply();
    return {
        {"code 0 hands the reply back", ScriptedResponse::json(200, ok), parsed(ok), std::nullopt, false},
        {"login code 3584901 passes through", ScriptedResponse::json(200, login1), parsed(login1), std::nullopt, false},
        {"login code 3584909 passes through", ScriptedResponse::json(200, login9), parsed(login9), std::nullopt, false},
        {"other code shows the server's msg",
         ScriptedResponse::json(200, R"({"ret":{"code":7,"msg":"余额不足"},"body":{"a":1}})"), empty,
         QStringLiteral("余额不足"), true},
        {"other code with an empty msg", ScriptedResponse::json(200, R"({"ret":{"code":500,"msg":""}})"), empty,
         QStringLiteral("请求错误"), true},
        {"other code without msg", ScriptedResponse::json(200, R"({"ret":{"code":500}})"), empty,
         QStringLiteral("请求错误"), true},
        {"no ret at all", ScriptedResponse::json(200, R"({"body":{"a":1}})"), empty, QStringLiteral("请求错误"), true},
        {"a code that is text is not 0", ScriptedResponse::json(200, R"({"ret":{"code":"0","msg":"x"}})"), empty,
         QStringLiteral("x"), true},
        {"a reply sent as text holding JSON is decoded",
         ScriptedResponse::text(200, R"("{\"ret\":{\"code\":0},\"body\":{\"b\":2}}")"),
         parsed(R"({"ret":{"code":0},"body":{"b":2}})"), std::nullopt, false},
        {"201 answers the empty reply quietly", ScriptedResponse::json(201, ok), empty, std::nullopt, true},
        {"204 answers the empty reply quietly", ScriptedResponse::text(204, ""), empty, std::nullopt, true},
        {"connection reset", ScriptedResponse::resetting(), network, QStringLiteral("网络异常"), true},
        {"garbage body", ScriptedResponse::text(200, "<html>oops"), network, QStringLiteral("网络异常"), true},
        {"empty body", ScriptedResponse::text(200, ""), network, QStringLiteral("网络异常"), true},
        {"a JSON list is not a reply", ScriptedResponse::json(200, "[1,2]"), network, QStringLiteral("网络异常"), true},
        {"ret that is not an object", ScriptedResponse::json(200, R"({"ret":5})"), network,
         QStringLiteral("网络异常"), true},
        {"302 is not followed", redirect(), network, QStringLiteral("网络异常"), true},
        {"404", ScriptedResponse::json(404, R"({"ret":{"code":0}})"), network, QStringLiteral("网络异常"), true},
        {"500 with a JSON msg", ScriptedResponse::json(500, R"({"ret":{"code":1,"msg":"服务器错误"}})"), network,
         QStringLiteral("网络异常"), true},
    };
}

TEST_F(RequestTest, ReplyTable)
{
    for (const ReplyCase& c : replyCases()) {
        SCOPED_TRACE(c.name);
        world().reset();
        RequestWorld::get().script(kPath, c.response);
        // The redirect target answers with success, so following the 302 would change the answer
        // as well as the request count checked below.
        RequestWorld::get().script(QStringLiteral("/v1/quma/client/elsewhere"), ScriptedResponse::json(200, R"({"ret":{"code":0}})"));
        // The case name travels in the parameters, which a crash report includes. That is how the
        // report of this case is recognised further down.
        Json params{{"k", c.name}};
        const Json answer = runRequest(kPath, params);

        EXPECT_EQ(answer, c.answer) << answer.dump();
        if (c.toast) {
            EXPECT_EQ(world().errorToasts(), QStringList{*c.toast});
        } else {
            EXPECT_TRUE(world().allToasts().isEmpty()) << world().allToasts().join(',').toStdString();
        }
        // (A reset connection that the client had kept from an earlier exchange would
        // be sent on once more: this server keeps none.)
        EXPECT_EQ(server().requestCount(kPath), 1);
        EXPECT_EQ(server().requestCount(QStringLiteral("/v1/quma/client/elsewhere")), 0);
        // The sentinel must have arrived before this returns, so an absent report for an
        // uncaptured case means none was sent, not that it was still on its way.
        const auto envelopes = envelopesUpToNow();
        EXPECT_EQ(anyMentions(envelopes, c.name), c.captured);
    }
}

TEST_F(RequestTest, UnreachableServerGivesTheNetworkReply)
{
    // A full address is used because the port differs from the scripted server's. The same text
    // must then appear in the log.
    const QString address = QStringLiteral("http://127.0.0.1:%1/v1/quma/client/logout").arg(RequestWorld::closedPort());
    Json params = Json::object();
    EXPECT_EQ(runRequest(address, params), request::networkReply());
    EXPECT_EQ(world().errorToasts(), QStringList{QStringLiteral("网络异常")});
    EXPECT_TRUE(world().logFileText().contains(address));
}

TEST_F(RequestTest, FailedTlsHandshakeIsNotIgnored)
{
    // A peer that answers the TLS greeting with plain text: the request must fail, not
    // fall back to plain HTTP or carry on.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    // The plain answer is a whole HTTP response whose body is an empty object. Read as a reply it
    // would have no ret and give emptyReply, so a fall back to plain HTTP would not be mistaken
    // for the expected networkReply.
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&] {
        while (QTcpSocket* s = plain.nextPendingConnection()) {
            ++accepted;
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        }
    });
    const QString address = QStringLiteral("https://127.0.0.1:%1%2").arg(plain.serverPort()).arg(kPath);
    Json params = Json::object();
    EXPECT_EQ(runRequest(address, params), request::networkReply());
    // Shows that the client did reach this peer, so the failure comes from the handshake and not
    // from a refused connection. More than one attempt is allowed.
    EXPECT_GE(accepted, 1);
    EXPECT_EQ(world().errorToasts(), QStringList{QStringLiteral("网络异常")});
}

TEST_F(RequestTest, HangEndsAfterTheTimeOutsAndNotBefore)
{
    // Time moves only through clock.advance(), so the test checks the long default limits without
    // waiting for them.
    VirtualTime clock;
    RequestWorld::get().script(kPath, ScriptedResponse::hanging());
    auto answer = std::make_shared<std::optional<Json>>();
    auto task = ask(kPath, answer);
    ASSERT_TRUE(server().waitForRequests(kPath, 1));

    clock.advance(9999);  // less than the first time-out, whichever phase the client is in
    // The condition never holds, so this just lets events run for 50 ms. A time-out that fired too
    // early would deliver its answer here and be caught by the next check.
    waitFor([] { return false; }, 50);
    EXPECT_FALSE(answer->has_value());
    EXPECT_TRUE(world().errorToasts().isEmpty());

    // Together with the first step this makes 20000 ms, which covers the limits whether the client
    // was still in the connect phase or already waiting for the answer.
    clock.advance(10001);  // past the connect and the receive time-out
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, request::networkReply());
    EXPECT_EQ(world().errorToasts(), QStringList{QStringLiteral("网络异常")});
    EXPECT_TRUE(world().logFileText().contains(QLatin1String("time-out")));
}

TEST_F(RequestTest, InjectedTimeOutsApply)
{
    // No virtual clock is set up here, so the 100 ms limits run out in real time against a server
    // that does not answer.
    request::setTimeoutsForTest(100, 100);
    RequestWorld::get().script(kPath, ScriptedResponse::hanging());
    Json params = Json::object();
    EXPECT_EQ(runRequest(kPath, params), request::networkReply());
}

TEST_F(RequestTest, TimeOutPhases)
{
    // A slow answer (600 ms) on a connection that was made at once: only the receive
    // time-out applies to it, the connect time-out ended when the request was written.
    ScriptedResponse slow = ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"slow":1}})");
    // The delay lies between the two limits used below, 200 and 5000 ms, so swapping them decides
    // whether the same answer arrives or is given up.
    slow.delayMs = 600;
    world().script(kPath, slow);

    // A connect limit that kept running after the request was written would end this exchange at
    // 200 ms, well before the answer at 600 ms.
    request::setTimeoutsForTest(/*connectMs=*/200, /*receiveMs=*/5000);
    Json a = Json::object();
    EXPECT_EQ(runRequest(kPath, a)["body"], (Json{{"slow", 1}}));

    // Now the receive limit of 200 ms passes before the answer at 600 ms. The log has to name the
    // receive phase, since networkReply alone does not tell which limit ended the request.
    request::setTimeoutsForTest(/*connectMs=*/5000, /*receiveMs=*/200);
    Json b = Json::object();
    EXPECT_EQ(runRequest(kPath, b), request::networkReply());
    EXPECT_TRUE(world().logFileText().contains(QLatin1String("receive time-out")));
}

// ---- headers, body and the uid rule --------------------------------------------------------------

TEST_F(RequestTest, HeadersInOrderWithTheirValues)
{
    Json params{{"a", 1}};
    runRequest(kPath, params);
    ASSERT_EQ(server().requestCount(kPath), 1);
    const RecordedRequest r = server().requestsTo(kPath).front();
    EXPECT_EQ(r.method, "POST");

    const QList<QByteArray> names{"Authorization", "Version", "Machineid", "Accesskey", "Uid", "Platform"};
    QList<QByteArray> seen;
    // Collects the six headers in the order they came over the wire and passes over others such as
    // Content-Type. Comparing the whole list then catches a wrong order, an absent header and a
    // repeated one. Header names are compared without regard to case, as HTTP defines them.
    for (const auto& [name, value] : r.headers)
        for (const auto& wanted : names)
            if (name.compare(wanted, Qt::CaseInsensitive) == 0) seen << wanted;
    EXPECT_EQ(seen, names);
    EXPECT_EQ(r.header("Authorization"), kToken.toUtf8());
    EXPECT_EQ(r.header("Version"), appVersion().toUtf8());
    EXPECT_FALSE(appVersion().isEmpty());
    EXPECT_EQ(r.header("Machineid"), "machine-0001");
    EXPECT_EQ(r.header("Accesskey"), kAccessKey.toUtf8());
    EXPECT_EQ(r.header("Uid"), "42");
    EXPECT_EQ(r.header("Platform"), "window");
    EXPECT_TRUE(r.header("Content-Type").startsWith("application/json"));
    EXPECT_EQ(Json::parse(r.body.toStdString()), (Json{{"a", 1}, {"uid", 42}}));
}

TEST_F(RequestTest, MissingStoreValuesAreSentEmptyOrZero)
{
    // Without a stored uid both the header and the body carry 0. For the texts, hasHeader() is
    // checked as well as the value, to tell a header sent empty from one left out.
    SettingsStore& store = SettingsStore::instance();
    store.remove(QStringLiteral("token"));
    store.remove(QStringLiteral("machine_id"));
    store.remove(QStringLiteral("uid"));
    Json params = Json::object();
    runRequest(kPath, params);
    ASSERT_EQ(server().requestCount(kPath), 1);
    const RecordedRequest r = server().requestsTo(kPath).front();
    EXPECT_TRUE(r.hasHeader("Authorization"));
    EXPECT_EQ(r.header("Authorization"), "");
    EXPECT_TRUE(r.hasHeader("Machineid"));
    EXPECT_EQ(r.header("Uid"), "0");
    EXPECT_EQ(Json::parse(r.body.toStdString()), (Json{{"uid", 0}}));
}

// A token that holds a line break (as a login answer may carry one) would send the
// rest of its line as header lines of the server's choosing: the request is not sent.
TEST_F(RequestTest, ATokenWithALineBreakPutsNoLineOfItsOwnOnTheWire)
{
    SettingsStore& store = SettingsStore::instance();
    // The three tokens try an extra header after CR LF, a blank line that would end the headers
    // and begin a second request, and a bare LF.
    for (const char* token : {"TOK\r\nX-Injected: yes", "TOK\r\n\r\nGET /smuggled HTTP/1.1", "TOK\nX-Injected: yes"}) {
        SCOPED_TRACE(token);
        store.setText(QStringLiteral("token"), QString::fromLatin1(token));
        Json params = Json::object();
        EXPECT_EQ(runRequest(kPath, params), request::networkReply());
        EXPECT_EQ(server().requestCount(kPath), 0);
    }
    // Lets requests still on their way be recorded first; otherwise the search below could pass
    // simply by looking too soon.
    waitFor([&] { return server().requestCount() >= world().connectionsSinceReset(); }, 2000);
    for (const RecordedRequest& r : server().requests()) {
        EXPECT_FALSE(r.hasHeader("X-Injected")) << r.path.toStdString();
        EXPECT_NE(r.path, QStringLiteral("/smuggled"));
    }
    // The refusal must depend on the token alone and leave no lasting state: once the stored token
    // is a normal one, the same path is sent again.
    store.setText(QStringLiteral("token"), kToken);
    Json params = Json::object();
    runRequest(kPath, params);
    EXPECT_EQ(server().requestCount(kPath), 1) << "a token without one goes out again";
}

struct UidCase {
    const char* name;
    // With nullopt the key is removed from the store, which is not the same as storing 0.
    std::optional<qint64> storedUid;
    Json params;
    int type;
    // Compared twice: with the body the server received and with the caller's own params after the
    // call, because request writes the uid into the map it is given.
    Json sentBody;
    // Follows the stored uid for both types. Type 1 with a caller's uid of 0 and a stored 42 sends
    // 0 in the body and 42 in the header.
    QByteArray uidHeader;
};

TEST_F(RequestTest, UidRuleByType)
{
    const std::vector<UidCase> cases{
        {"type 0 replaces the caller's uid", 42, Json{{"uid", 8}, {"x", 1}}, 0, Json{{"uid", 42}, {"x", 1}}, "42"},
        {"type 0 without a stored uid sends 0", std::nullopt, Json{{"uid", 8}}, 0, Json{{"uid", 0}}, "0"},
        {"type 0 adds uid", 42, Json{{"x", 1}}, 0, Json{{"x", 1}, {"uid", 42}}, "42"},
        {"type 1 sends the caller's uid", 42, Json{{"uid", 0}}, 1, Json{{"uid", 0}}, "42"},
        {"type 1 adds nothing", 42, Json{{"x", 1}}, 1, Json{{"x", 1}}, "42"},
    };
    for (const UidCase& c : cases) {
        SCOPED_TRACE(c.name);
        world().reset();
        if (c.storedUid) SettingsStore::instance().setInt(QStringLiteral("uid"), *c.storedUid);
        else SettingsStore::instance().remove(QStringLiteral("uid"));
        // A working copy, since runRequest changes the map and the case itself is const.
        Json params = c.params;
        runRequest(kPath, params, c.type);
        ASSERT_EQ(server().requestCount(kPath), 1);
        const RecordedRequest r = server().requestsTo(kPath).front();
        EXPECT_EQ(Json::parse(r.body.toStdString()), c.sentBody);
        EXPECT_EQ(params, c.sentBody) << "the caller's map holds what was sent";
        EXPECT_EQ(r.header("Uid"), c.uidHeader);
    }
}

TEST_F(RequestTest, PathWithHttpIsTheAddress)
{
    // A second server on its own port. The zero count on the usual server shows that an address
    // beginning with http is used as it stands and not joined to the configured service.
    HttpServer other;
    other.setResponse(QStringLiteral("/elsewhere"), ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"z":1}})"));
    Json params = Json::object();
    const Json answer = runRequest(other.url(QStringLiteral("/elsewhere")), params);
    EXPECT_EQ(answer["body"], (Json{{"z", 1}}));
    EXPECT_EQ(other.requestCount(QStringLiteral("/elsewhere")), 1);
    EXPECT_EQ(server().requestCount(QStringLiteral("/elsewhere")), 0);
}

TEST_F(RequestTest, NoAccessKeyMeansNothingIsSent)
{
    world().writeConfig(false);
    Json params = Json::object();
    const Json answer = runRequest(kPath, params);
    // A discarded Json is neither null nor networkReply, so a caller can tell that nothing was
    // sent from a request that failed. No toast accompanies it.
    EXPECT_TRUE(answer.is_discarded());
    EXPECT_EQ(server().requestCount(kPath), 0);
    EXPECT_TRUE(world().allToasts().isEmpty());
}

// ---- quiet paths and the user-record change line --------------------------------------------------------

TEST_F(RequestTest, QuietPathsAreTheListedOnes)
{
    // Pins the size of the list: adding or removing a quiet path means changing this number too.
    EXPECT_EQ(request::QUIET_PATHS.size(), 21);
    EXPECT_TRUE(request::isQuietPath(QStringLiteral("/v1/quma/client/mall")));
    // The banner path is listed both with and without its leading slash, while the mall path is
    // quiet only with it. No normalising takes place, unlike isSendOncePath, which also accepts a
    // full address or a query.
    EXPECT_TRUE(request::isQuietPath(QStringLiteral("v1/quma/client/bannerlist")));
    EXPECT_TRUE(request::isQuietPath(QStringLiteral("/v1/quma/client/bannerlist")));
    EXPECT_FALSE(request::isQuietPath(QStringLiteral("v1/quma/client/mall")));  // matched exactly
    EXPECT_FALSE(request::isQuietPath(kPath));
    EXPECT_FALSE(request::isQuietPath(QStringLiteral("/v1/quma/client/checklogin")));
}

TEST_F(RequestTest, QuietPathFailureToastsAndLogsButIsNotCaptured)
{
    const QString mall = QStringLiteral("/v1/quma/client/mall");
    RequestWorld::get().script(mall, ScriptedResponse::json(200, R"({"ret":{"code":9,"msg":"商城维护"}})"));
    RequestWorld::get().script(kPath, ScriptedResponse::json(200, R"({"ret":{"code":9,"msg":"其他"}})"));
    Json a = Json::object();
    EXPECT_EQ(runRequest(mall, a), request::emptyReply());
    Json b = Json::object();
    EXPECT_EQ(runRequest(kPath, b), request::emptyReply());
    EXPECT_EQ(world().errorToasts(), (QStringList{QStringLiteral("商城维护"), QStringLiteral("其他")}));
    EXPECT_TRUE(world().logFileText().contains(server().url(mall)));
    const auto envelopes = envelopesUpToNow();
    // The report for the ordinary path shows that the reporter was working, which gives the
    // absence of one for the quiet path its meaning.
    EXPECT_TRUE(anyMentions(envelopes, kPath));
    EXPECT_FALSE(anyMentions(envelopes, mall));
}

TEST_F(RequestTest, QuietSuccessIsNotTracedOtherSuccessIs)
{
    const QString mall = QStringLiteral("/v1/quma/client/mall");
    RequestWorld::get().script(mall, ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"goods":"quiet-goods"}})"));
    RequestWorld::get().script(kPath, ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"note":"loud-note"}})"));
    Json a = Json::object();
    runRequest(mall, a);
    Json b = Json::object();
    runRequest(kPath, b);
    const QString log = world().logFileText();
    EXPECT_FALSE(log.contains(QLatin1String("quiet-goods")));
    EXPECT_TRUE(log.contains(QLatin1String("loud-note")));
}

TEST_F(RequestTest, UserInfoChangeLineOnlyWhenTheQueueMoves)
{
    const QString path = QStringLiteral("/v1/quma/client/getuserinfo");
    // Only the coins, the queue number and the request id vary. The id marks which of the three
    // replies produced a log line.
    auto reply = [](int coin, int queueNo, int reqId) {
        return ScriptedResponse::json(
            200, QStringLiteral(R"({"ret":{"code":0,"request_id":"rq-%3"},"body":{"coin":%1,"zone_id":3,"queue_no":%2,"res_state":1,"duration":30}})")
                     .arg(coin).arg(queueNo).arg(reqId).toUtf8());
    };
    // Queued replies are served one per request in this order. The first is logged as there is no
    // earlier record, the second changes coins from 100 to 200 and is not, and the third moves the
    // queue from 5 to 4 and is.
    server().enqueueResponse(path, reply(100, 5, 1));
    server().enqueueResponse(path, reply(200, 5, 2));  // only the coins changed
    server().enqueueResponse(path, reply(200, 4, 3));  // the queue moved
    for (int i = 0; i < 3; ++i) {
        Json params = Json::object();
        runRequest(path, params);
    }
    const QString log = world().logFileText();
    EXPECT_TRUE(log.contains(QLatin1String("rq-1")));
    EXPECT_FALSE(log.contains(QLatin1String("rq-2")));
    EXPECT_TRUE(log.contains(QLatin1String("rq-3")));
    // The line carries the whole current record, so the 200 coins that came silently with the
    // second reply appear here.
    EXPECT_TRUE(log.contains(QLatin1String("{request_id: rq-3, coin: 200, zone_id: 3, queue_no: 4, res_state: 1, duration: 30}")));
    EXPECT_EQ(request::userInfo()["queue_no"], 4);
}

// ---- nothing secret leaves the program --------------------------------------------------------------

TEST_F(RequestTest, PlantedSecretsNeverReachAnyOutput)
{
    // The planted values are unusual texts, so a hit in the final search is a real leak and not a
    // chance match.
    const QString phone = QStringLiteral("13912345678");
    const QString smsCode = QStringLiteral("864213");
    const QString realName = QStringLiteral("张小明planted");
    const QString idCard = QStringLiteral("11010119900307663X");
    const QString replyToken = QStringLiteral("TOKEN-in-reply-92ac");
    const QString cert = QStringLiteral("CERT-planted-55e1");

    // Success traced with a token and a cert in the reply.
    RequestWorld::get().script(QStringLiteral("/v1/quma/client/checklogin"),
                         ScriptedResponse::json(200, QStringLiteral(R"({"ret":{"code":0},"body":{"uid":42,"token":"%1","cert":"%2"}})")
                                                         .arg(replyToken, cert).toUtf8()));
    // Failures of the text-message and real-name requests (logged as errors).
    RequestWorld::get().script(QStringLiteral("/v1/quma/client/checkcaptcha"),
                         ScriptedResponse::json(200, R"({"ret":{"code":3584901,"msg":"x"}})"));
    // The rare code 77001 is looked for again at the end, to check that masking the "code"
    // parameter does not also hide the code in ret.
    RequestWorld::get().script(QStringLiteral("/v1/quma/client/getcaptcha"),
                         ScriptedResponse::json(200, R"({"ret":{"code":77001,"msg":"验证码错误"}})"));
    RequestWorld::get().script(QStringLiteral("/v1/quma/client/verified_idcard"),
                         ScriptedResponse::json(200, QStringLiteral(R"({"ret":{"code":5,"msg":"认证失败"},"body":{"name":"%1"}})")
                                                         .arg(realName).toUtf8()));
    // Captured failures of a path that is not quiet.
    RequestWorld::get().script(kPath, ScriptedResponse::json(500, R"({"ret":{"code":1}})"));
    RequestWorld::get().script(QStringLiteral("/v1/quma/client/rename"),
                         ScriptedResponse::json(200, QStringLiteral(R"({"ret":{"code":3,"msg":"no"},"body":{"token":"%1"}})")
                                                         .arg(replyToken).toUtf8()));

    // The credentials appear under several spellings and depths, such as access_key at the top
    // level and accessKey inside a nested object, so that masking only outer keys or one spelling
    // would fail.
    std::vector<std::pair<QString, Json>> calls{
        {QStringLiteral("/v1/quma/client/checklogin"), Json::object()},
        {QStringLiteral("/v1/quma/client/checkcaptcha"),
         Json{{"phone", toStd(phone)}, {"code", toStd(smsCode)}, {"mode", 0}, {"access_key", toStd(kAccessKey)}}},
        {QStringLiteral("/v1/quma/client/getcaptcha"), Json{{"phone", toStd(phone)}, {"mode", 0}}},
        {QStringLiteral("/v1/quma/client/verified_idcard"), Json{{"name", toStd(realName)}, {"id_card", toStd(idCard)}}},
        {kPath, Json{{"token", toStd(kToken)}, {"nested", Json{{"accessKey", toStd(kAccessKey)}}}}},
        {QStringLiteral("/v1/quma/client/rename"), Json{{"new_name", "n"}, {"cert", toStd(cert)}}},
    };
    for (auto& [path, params] : calls) runRequest(path, params);

    // The outputs really carry these requests (so the search below means something).
    EXPECT_TRUE(server().waitForRequests(QStringLiteral("/report"), 6));
    // Fetched before everyOutput(), so that reports still under way have arrived by the time all
    // output is gathered and searched.
    const auto envelopes = envelopesUpToNow();
    EXPECT_TRUE(anyMentions(envelopes, kPath));
    EXPECT_TRUE(anyMentions(envelopes, QStringLiteral("/v1/quma/client/rename")));
    const QString all = world().everyOutput();
    for (const auto& [path, params] : calls) EXPECT_TRUE(world().logFileText().contains(path)) << path.toStdString();
    EXPECT_TRUE(all.contains(QLatin1String("***")));
    EXPECT_TRUE(all.contains(QLatin1String("3584901"))) << "the reply's code stays readable";
    EXPECT_TRUE(all.contains(QLatin1String("77001")));

    // indexOf() gives -1 when the text is absent, hence the test for a negative position. On
    // failure the message prints up to 400 characters from about 200 before the hit, and qMax
    // keeps that start from going below 0.
    for (const QString& secret : {kAccessKey, kToken, phone, smsCode, realName, idCard, replyToken, cert}) {
        const qsizetype at = all.indexOf(secret);
        EXPECT_LT(at, 0) << "leaked: " << secret.toStdString() << " in: " << all.mid(qMax<qsizetype>(0, at - 200), 400).toStdString();
    }
}

TEST(RequestMaskTest, RequestSpecificKeys)
{
    const Json sms{{"requesturl", "http://h/v1/quma/client/checkcaptcha?phone=139&code=12"},
                   {"params", Json{{"phone", "139"}, {"code", "12"}, {"mode", 0}}},
                   {"result", Json{{"ret", Json{{"code", 0}}}, {"body", Json{{"phone", "139"}}}}}};
    const Json masked = requestmask::maskEntry(QStringLiteral("/v1/quma/client/checkcaptcha"), sms);
    EXPECT_EQ(masked["params"], (Json{{"phone", "***"}, {"code", "***"}, {"mode", 0}}));
    // The values are masked inside the query string as well, since the address is logged beside
    // the params and would otherwise repeat them.
    EXPECT_EQ(masked["requesturl"], "http://h/v1/quma/client/checkcaptcha?phone=***&code=***");
    EXPECT_EQ(masked["result"], sms["result"]) << "only the params are personal here";

    const Json idc{{"params", Json{{"name", "n"}, {"id_card", "c"}}}, {"result", Json{{"body", Json{{"name", "n"}}}}}};
    const Json maskedIdc = requestmask::maskEntry(QStringLiteral("/v1/quma/client/verified_idcard"), idc);
    EXPECT_EQ(maskedIdc["params"], (Json{{"name", "***"}, {"id_card", "***"}}));
    // For this path the result is masked too, unlike the text-message path above, because the
    // server's reply can repeat the real name.
    EXPECT_EQ(maskedIdc["result"]["body"]["name"], "***");

    // Elsewhere "name", "phone" and "code" are ordinary values; credentials never are.
    const Json other{{"params", Json{{"name", "n"}, {"phone", "1"}, {"code", 2}, {"token", "t"}}}};
    EXPECT_EQ(requestmask::maskEntry(QStringLiteral("/v1/quma/client/rename"), other)["params"],
              (Json{{"name", "n"}, {"phone", "1"}, {"code", 2}, {"token", "***"}}));
}

} // namespace
