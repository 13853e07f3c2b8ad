// The endpoint functions against a scripted server on loopback: for every call the
// method, path, headers and body sent, and the answer for each kind of reply.
#include "request_test_env.h"

#include "http/api.h"
#include "http/records.h"
#include "utils/global_state.h"

#include <functional>

using namespace quma;
using namespace quma::test;

namespace {

enum class Kind { Body, BodyOrEmpty, Whole };

// One row of the table: a call with fixed arguments, and what it must send and answer. The call is
// stored as a function so that the request starts when the test invokes it, after the world is
// reset and the reply scripted.
struct Endpoint {
    const char* name;
    std::function<QCoro::Task<Json>()> call;
    const char* path;
    Json sentBody;  // compared with key order: fixed keys come first
    Kind answer;
};

class ApiTest : public ::testing::Test {
protected:
    // GlobalState is initialised once and then kept, so the ids stay the same from test to test.
    // They are copied after that step because endpoints() builds the expected bodies from the
    // copies.
    void SetUp() override
    {
        RequestWorld::get().reset();
        if (GlobalState::uuid().isEmpty()) GlobalState::init();
        flow = toStd(GlobalState::flowId());
        run = toStd(GlobalState::uuid());
        ak = toStd(kAccessKey);
    }
    HttpServer& server() { return RequestWorld::get().server(); }

    // Built anew on each call, since the expected bodies hold ids known only at run time; it has
    // to run after SetUp(). Most rows expect uid 42 added to the caller's keys, but
    // getwxqrcodeForLogin sends 0, and checkinvitecode and getinviterecord send none. kickuser and
    // userevent are given an extra key "other" that is absent from the expected body, which shows
    // that they pick their keys. The toStartFlow row expects net_type 1, so the test must store
    // that setting first.
    std::vector<Endpoint> endpoints()
    {
        // The lambdas capture this by value because the rows outlive this function; a reference
        // would dangle by the time a call runs.
        const Json paging{{"page", 1}, {"page_size", 10}};
        return {
            {"getwxqrcodeForLogin", [] { return api::getwxqrcodeForLogin(); }, "/v1/quma/client/getwxqrcode",
             Json{{"flow_id", flow}, {"uid", 0}, {"uuid", run}, {"access_key", ak}}, Kind::BodyOrEmpty},
            {"getwxqrcode", [] { return api::getwxqrcode(); }, "/v1/quma/client/getwxqrcode",
             Json{{"flow_id", flow}, {"uuid", run}, {"access_key", ak}, {"uid", 42}}, Kind::BodyOrEmpty},
            {"checkwxqrcodeinfo", [] { return api::checkwxqrcodeinfo(); }, "/v1/quma/client/checkwxqrcodeinfo",
             Json{{"flow_id", flow}, {"uuid", run}, {"uid", 42}}, Kind::BodyOrEmpty},
            {"checklogin", [] { return api::checklogin(); }, "/v1/quma/client/checklogin", Json{{"uid", 42}},
             Kind::BodyOrEmpty},
            {"kickuser", [] { return api::kickuser(Json{{"token", "tk"}, {"other", 1}}); }, "/v1/quma/client/kickuser",
             Json{{"token", "tk"}, {"uid", 42}}, Kind::Whole},
            {"logout", [] { return api::logout(); }, "/v1/quma/client/logout", Json{{"uid", 42}}, Kind::Body},
            {"getcaptcha", [] { return api::getcaptcha(QStringLiteral("13800000000"), 1); }, "/v1/quma/client/getcaptcha",
             Json{{"flow_id", flow}, {"phone", "13800000000"}, {"mode", 1}, {"uid", 42}}, Kind::Whole},
            {"checkcaptcha", [] { return api::checkcaptcha(QStringLiteral("13800000000"), QStringLiteral("123456"), 0); },
             "/v1/quma/client/checkcaptcha",
             Json{{"flow_id", flow}, {"phone", "13800000000"}, {"code", "123456"}, {"mode", 0}, {"access_key", ak}, {"uid", 42}},
             Kind::Whole},
            {"handleIdentity", [] { return api::handleIdentity(QStringLiteral("张三"), QStringLiteral("110101199001011234")); },
             "/v1/quma/client/verified_idcard", Json{{"name", "张三"}, {"id_card", "110101199001011234"}, {"uid", 42}},
             Kind::Whole},
            {"rename", [] { return api::rename(Json{{"new_name", "小明"}}); }, "/v1/quma/client/rename",
             Json{{"new_name", "小明"}, {"uid", 42}}, Kind::Body},
            {"userconfig", [] { return api::userconfig(); }, "/v1/quma/client/userconfig", Json{{"uid", 42}},
             Kind::BodyOrEmpty},
            {"getBannerlist", [] { return api::getBannerlist(); }, "/v1/quma/client/bannerlist", Json{{"uid", 42}},
             Kind::BodyOrEmpty},
            {"userevent", [] { return api::userevent(Json{{"event", 10004}, {"other", 1}}); }, "/v1/quma/client/userevent",
             Json{{"flow_id", flow}, {"event", 10004}, {"uid", 42}}, Kind::Whole},
            {"getBizscenelist", [] { return api::getBizscenelist(); }, "/v1/quma/client/bizscenelist", Json{{"uid", 42}},
             Kind::BodyOrEmpty},
            {"getZoreList empty scene", [] { return api::getZoreList(Json("")); }, "/v1/quma/client/zonelist",
             Json{{"access_key", ak}, {"uid", 42}}, Kind::Body},
            {"getZoreList scene 2", [] { return api::getZoreList(Json(2)); }, "/v1/quma/client/zonelist",
             Json{{"access_key", ak}, {"scene_type", 2}, {"uid", 42}}, Kind::Body},
            {"toApplyRes", [] { return api::toApplyRes(Json{{"zone_id", 5}, {"type", 1}, {"scene_type", 2}}); },
             "/v1/quma/client/applyresource",
             Json{{"zone_id", 5}, {"type", 1}, {"scene_type", 2}, {"access_key", ak}, {"uid", 42}}, Kind::Whole},
            {"toStartFlow", [] { return api::toStartFlow(Json{{"zone_id", 5}}); }, "/v1/quma/client/queryresource",
             Json{{"zone_id", 5}, {"net_type", 1}, {"uid", 42}}, Kind::Body},
            {"toEndFlow", [] { return api::toEndFlow(Json{{"zone_id", 5}}); }, "/v1/quma/client/releaseresource",
             Json{{"zone_id", 5}, {"uid", 42}}, Kind::Body},
            {"getMall", [] { return api::getMall(); }, "/v1/quma/client/mall", Json{{"uid", 42}}, Kind::Body},
            {"createqr", [] { return api::createqr(Json{{"sale_id", 11}}); }, "/v1/quma/client/nativeprepay",
             Json{{"sale_id", 11}, {"uid", 42}}, Kind::Body},
            {"getAccount", [paging] { return api::getAccount(paging); }, "/v1/quma/client/account",
             Json{{"page", 1}, {"page_size", 10}, {"uid", 42}}, Kind::Body},
            {"getOrderHistory", [paging] { return api::getOrderHistory(paging); }, "/v1/quma/client/orderhistory",
             Json{{"page", 1}, {"page_size", 10}, {"uid", 42}}, Kind::Body},
            {"costHistory", [paging] { return api::costHistory(paging); }, "/v1/quma/client/costhistory",
             Json{{"page", 1}, {"page_size", 10}, {"uid", 42}}, Kind::Body},
            {"cdkey", [] { return api::cdkey(Json{{"cdkey", "ABCD-1234"}}); }, "/v1/quma/client/cdkey",
             Json{{"cdkey", "ABCD-1234"}, {"uid", 42}}, Kind::Whole},
            {"getinvitecodeFn", [] { return api::getinvitecodeFn(); }, "/v1/quma/client/getinvitecode", Json{{"uid", 42}},
             Kind::BodyOrEmpty},
            {"checkinvitecode", [] { return api::checkinvitecode(Json{{"invite_code", "Q1"}, {"ciphertext", "c"}}); },
             "/v1/quma/client/checkinvitecode", Json{{"invite_code", "Q1"}, {"ciphertext", "c"}}, Kind::BodyOrEmpty},
            {"getinviterecord", [paging] { return api::getinviterecord(paging); }, "/v1/quma/client/getinviterecord",
             Json{{"page", 1}, {"page_size", 10}}, Kind::BodyOrEmpty},
            {"getcheckinlist", [] { return api::getcheckinlist(); }, "/v1/quma/client/getcheckinlist", Json{{"uid", 42}},
             Kind::BodyOrEmpty},
            {"checkinprize", [] { return api::checkinprize(Json{{"prize_id", 3}}); }, "/v1/quma/client/checkinprize",
             Json{{"prize_id", 3}, {"uid", 42}}, Kind::BodyOrEmpty},
        };
    }

    // Static, because gtest makes a new fixture object for each test; SetUp() assigns them again
    // each time. The value in run is what the requests send under the key uuid.
    static std::string flow, run, ak;
};
std::string ApiTest::flow, ApiTest::run, ApiTest::ak;

// The kinds of reply every endpoint is tried with.
struct ReplyKind {
    // Also the key by which expectedAnswer() picks its branch, so a renamed reply must be renamed
    // there too. A name it doesn't know falls through to the no-network answer.
    const char* name;
    ScriptedResponse response;
};

// Has both a ret and a body, so that a whole reply and a bare body are different answers. The body
// must stay equal to the literal in expectedAnswer().
const char* kOk = R"({"ret":{"code":0,"msg":"","request_id":"q"},"body":{"uid":42,"list":[1]}})";
// Carries no body, so a function of kind Body has nothing to hand back and answers null.
const char* kLogin = R"({"ret":{"code":3584909,"msg":"登录失效","request_id":"q"}})";

// The "no network" reply is a 500 with a readable ret of code 1. A function that looked at the ret
// before the status would give the failure-code answer instead, and the comparison would show it.
std::vector<ReplyKind> replyKinds()
{
    return {
        {"ok", ScriptedResponse::json(200, kOk)},
        {"login code", ScriptedResponse::json(200, kLogin)},
        {"failure code", ScriptedResponse::json(200, R"({"ret":{"code":12,"msg":"失败"}})")},
        {"no network", ScriptedResponse::json(500, R"({"ret":{"code":1,"msg":"x"}})")},
    };
}

// The answer for one kind and one reply. For example, getMall (Body) gives {"uid":42,"list":[1]}
// on "ok", null on "login code", {} on "failure code" and {"network_error":1} on "no network".
Json expectedAnswer(Kind kind, const std::string& reply)
{
    // The inner {1} becomes a JSON array with one element, matching "list":[1] in kOk.
    const Json body{{"uid", 42}, {"list", {1}}};
    if (reply == "ok") return kind == Kind::Whole ? Json::parse(kOk) : body;
    if (reply == "login code") {
        if (kind == Kind::Whole) return Json::parse(kLogin);
        // The one reply for which Body and BodyOrEmpty differ.
        return kind == Kind::Body ? Json() : Json::object();
    }
    // The server's code 12 and its message don't reach the caller: a Whole function gives
    // request::emptyReply() in place of what was sent.
    if (reply == "failure code") return kind == Kind::Whole ? request::emptyReply() : Json::object();
    // The network_error key lets a caller of a body function tell an unreachable service from a
    // refusal, which is a plain {}.
    return kind == Kind::Whole ? request::networkReply() : Json{{"network_error", 1}};
}

TEST_F(ApiTest, TableHasAllEndpoints)
{
    // The 30 rows of endpoints() use 29 different paths, as zonelist appears twice. Together with
    // the user info, websocket and update check paths that makes 32, so an entry added to the
    // table changes this number.
    EXPECT_EQ(API_PATHS.size(), 32u);
    EXPECT_EQ(apiPath("get_user_info"), QStringLiteral("/v1/quma/client/getuserinfo"));
    EXPECT_EQ(apiPath("zorelist"), QStringLiteral("/v1/quma/client/zonelist"));
    EXPECT_EQ(apiPath("start_flow"), QStringLiteral("/v1/quma/client/queryresource"));
    EXPECT_EQ(apiPath("websocket"), QStringLiteral("/v1/quma/clientws/ws?uid="));
    EXPECT_EQ(apiPath("check_update"), QStringLiteral("/v1/apk-config-manager/upgrade/info"));
    // Qt compares a null and an empty string as equal, so either one passes for an unknown name.
    EXPECT_EQ(apiPath("nothing"), QString());
    // Looks each entry up by its own name, so two entries that share a name but not a path would
    // fail here. The path is converted with its size and needs no terminating zero.
    for (const ApiPath& p : API_PATHS) EXPECT_EQ(apiPath(p.name), QString::fromUtf8(p.path.data(), p.path.size()));
}

// Runs each reply kind against each row, 4 times 30 rounds, and checks both directions: the
// request as the server recorded it and the answer the caller got.
TEST_F(ApiTest, EveryEndpointSendsItsRequestAndAnswersItsShape)
{
    for (const ReplyKind& reply : replyKinds()) {
        for (const Endpoint& e : endpoints()) {
            SCOPED_TRACE(std::string(e.name) + " / " + reply.name);
            // The reset comes first because the same path is called again for each reply kind, and
            // the count below must see this round's request alone. The setting and the script
            // follow it, and both must be in place before the call: without net_type, toStartFlow
            // sends nothing.
            RequestWorld::get().reset();
            SettingsStore::instance().setText(QStringLiteral("net_type"), QStringLiteral("1"));
            RequestWorld::get().script(QString::fromUtf8(e.path), reply.response);

            const Json answer = runTask(e.call());

            const auto sent = server().requestsTo(QString::fromUtf8(e.path));
            // Must be an ASSERT, since front() on an empty list is undefined. A failure here ends
            // the whole test, including the rounds still to come.
            ASSERT_EQ(sent.size(), 1u);
            const RecordedRequest& r = sent.front();
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.query, QString());
            EXPECT_EQ(Json::parse(r.body.toStdString()), e.sentBody);
            EXPECT_EQ(r.header("Accesskey"), kAccessKey.toUtf8());
            // The header carries 42 for all rows, even where the body says uid 0 or has no uid at
            // all.
            EXPECT_EQ(r.header("Uid"), "42");
            EXPECT_EQ(r.header("Platform"), "window");
            EXPECT_EQ(r.header("Authorization"), kToken.toUtf8());
            EXPECT_EQ(answer, expectedAnswer(e.answer, reply.name)) << answer.dump();
        }
    }
}

// Kept out of the table because its failures fit none of the kinds: an unreachable service gives
// {"code":-1}, a login code gives the ret object by itself, and other failures give null.
TEST_F(ApiTest, GetUserInfoFourAnswers)
{
    const QString path = QStringLiteral("/v1/quma/client/getuserinfo");
    struct Case {
        const char* name;
        ScriptedResponse response;
        Json answer;
    };
    // An empty map and null are different answers here: code 0 without a body is still a success
    // and gives {}, while code 77 gives null. The 201 case must give null too, although its status
    // is in the success range.
    const std::vector<Case> cases{
        {"code 0: the user record", ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"uid":42,"res_state":1}})"),
         Json{{"uid", 42}, {"res_state", 1}}},
        {"code 0 without a body: {}", ScriptedResponse::json(200, R"({"ret":{"code":0}})"), Json::object()},
        {"unreachable: code -1", ScriptedResponse::resetting(), Json{{"code", -1}}},
        {"login code: the ret object", ScriptedResponse::json(200, R"({"ret":{"code":3584901,"msg":"m","request_id":"r"}})"),
         Json{{"code", 3584901}, {"msg", "m"}, {"request_id", "r"}}},
        {"other failure: null", ScriptedResponse::json(200, R"({"ret":{"code":77,"msg":"m"}})"), Json()},
        {"201: null", ScriptedResponse::json(201, R"({})"), Json()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestWorld::get().reset();
        RequestWorld::get().script(path, c.response);
        const Json answer = runTask(api::getUserInfo());
        EXPECT_EQ(answer, c.answer) << answer.dump();
        const auto sent = server().requestsTo(path);
        ASSERT_EQ(sent.size(), c.response.reset ? sent.size() : 1u);  // Qt resends once after a drop
        // For a dropped connection the check above accepts any count, so this one demands at least
        // one request and keeps front() valid.
        ASSERT_FALSE(sent.empty());
        // The expected value stands in parentheses because the preprocessor doesn't treat braces
        // as grouping: the commas inside Json{...} would otherwise split the macro's arguments.
        EXPECT_EQ(Json::parse(sent.front().body.toStdString()),
                  (Json{{"flow_id", toStd(GlobalState::flowId())}, {"uuid", toStd(GlobalState::uuid())}, {"uid", 42}}));
    }
    // Looked for once, after all the cases; it shows that the line was written, not which case
    // wrote it.
    EXPECT_TRUE(RequestWorld::get().logFileText().contains(QLatin1String("network_error: ")));
}

// toStartFlow adds the stored net_type to the caller's map. When the setting is absent or isn't a
// number, it must give an empty map, log the error and send nothing; with a usable value the
// request goes out.
TEST_F(ApiTest, ToStartFlowNeedsAStoredNetType)
{
    const QString path = QStringLiteral("/v1/quma/client/queryresource");
    // Each element spells out its type, because a braced list in a range-for must deduce one
    // element type for all.
    for (const std::optional<QString>& stored : {std::optional<QString>{}, std::optional<QString>{QStringLiteral("")},
                                                 std::optional<QString>{QStringLiteral("fast")}}) {
        SCOPED_TRACE(stored ? stored->toStdString() : "absent");
        RequestWorld::get().reset();
        if (stored) SettingsStore::instance().setText(QStringLiteral("net_type"), *stored);
        EXPECT_EQ(runTask(api::toStartFlow(Json{{"zone_id", 5}})), Json::object());
        // The answer {} could also come from a refused request, so the count is what proves that
        // nothing was sent.
        EXPECT_EQ(server().requestCount(path), 0);
        EXPECT_TRUE(RequestWorld::get().logFileText().contains(QLatin1String("toStartFlow err ")));
    }
    RequestWorld::get().reset();
    RequestWorld::get().script(path, ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"resource_ipv4_address":"127.0.0.1"}})"));
    // Stored as the text "2" but expected in the body as the number 2. JSON keeps the two apart,
    // so a value passed on unconverted would fail the comparison below.
    SettingsStore::instance().setText(QStringLiteral("net_type"), QStringLiteral("2"));
    EXPECT_EQ(runTask(api::toStartFlow(Json{{"zone_id", 5}})), (Json{{"resource_ipv4_address", "127.0.0.1"}}));
    ASSERT_EQ(server().requestCount(path), 1);
    EXPECT_EQ(Json::parse(server().requestsTo(path).front().body.toStdString()),
              (Json{{"zone_id", 5}, {"net_type", 2}, {"uid", 42}}));
}

// A missing access key stops a call before the network. The answer is {} for all kinds, so even a
// Whole function gives no ret object here and its callers must cope with that.
TEST_F(ApiTest, WithoutAccessKeyEveryCallAnswersAnEmptyMap)
{
    for (const Endpoint& e : endpoints()) {
        SCOPED_TRACE(e.name);
        RequestWorld::get().reset();
        // Has to follow the reset: other tests call reset() alone and then see the key in their
        // requests.
        RequestWorld::get().writeConfig(false);
        // Without this, the toStartFlow row would answer {} for want of a net_type and would pass
        // without testing the missing key.
        SettingsStore::instance().setText(QStringLiteral("net_type"), QStringLiteral("1"));
        EXPECT_EQ(runTask(e.call()), Json::object());
        EXPECT_EQ(server().requestCount(QString::fromUtf8(e.path)), 0);
        // The user is shown nothing about the missing key.
        EXPECT_TRUE(RequestWorld::get().allToasts().isEmpty());
    }
    // getUserInfo isn't a row of the table, so it is tried separately. It too gives {} here, not
    // the null or the code -1 of its other failures.
    RequestWorld::get().reset();
    RequestWorld::get().writeConfig(false);
    EXPECT_EQ(runTask(api::getUserInfo()), Json::object());
}

// An array or a string where a map of parameters belongs gives {} and sends nothing. toEndFlow is
// of kind Body and toApplyRes of kind Whole, so the answer doesn't depend on the kind.
TEST_F(ApiTest, BadCallerMapsAnswerAnEmptyMap)
{
    EXPECT_EQ(runTask(api::toEndFlow(Json::array({1}))), Json::object());
    EXPECT_EQ(runTask(api::toApplyRes(Json("zone"))), Json::object());
    EXPECT_EQ(server().requestCount(QStringLiteral("/v1/quma/client/releaseresource")), 0);
    EXPECT_EQ(server().requestCount(QStringLiteral("/v1/quma/client/applyresource")), 0);
}

struct UpdateCase {
    const char* name;
    ScriptedResponse response;
    Json answer;
};

// The update check differs from the other calls: it is a GET, its parameters travel in the
// address, and its result is under "data" instead of "body". First each kind of reply is tried
// with plain arguments, then one call with characters that need encoding.
TEST_F(ApiTest, GetUpdateInfoIsAGetWithEncodedQuery)
{
    const QString path = QStringLiteral("/v1/apk-config-manager/upgrade/info");
    // All failures give {}, just as a success without data does, so a caller can't tell them apart
    // by the answer. The cases for code 3 and status 500 carry data on purpose: it must be
    // dropped. The 500 even says code 0, so the status has to count before the code.
    const std::vector<UpdateCase> cases{
        {"code 0: data", ScriptedResponse::json(200, R"({"ret":{"code":0},"data":{"version":"2.0.0","url":"u"}})"),
         Json{{"version", "2.0.0"}, {"url", "u"}}},
        {"code 0 without data", ScriptedResponse::json(200, R"({"ret":{"code":0}})"), Json::object()},
        {"other code", ScriptedResponse::json(200, R"({"ret":{"code":3,"msg":"m"},"data":{"v":1}})"), Json::object()},
        {"500", ScriptedResponse::json(500, R"({"ret":{"code":0},"data":{"v":1}})"), Json::object()},
        {"garbage", ScriptedResponse::text(200, "nope"), Json::object()},
        {"reset", ScriptedResponse::resetting(), Json::object()},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        RequestWorld::get().reset();
        RequestWorld::get().script(path, c.response);
        EXPECT_EQ(runTask(api::getUpdateInfo(QStringLiteral("1.0.0"), QString())), c.answer);
        const auto sent = server().requestsTo(path);
        ASSERT_EQ(sent.size(), c.response.reset ? sent.size() : 1u);  // Qt resends once after a drop
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front().method, "GET");
        // Compares the raw target, which fixes the order of the parameters as well as their
        // values. The platform is "windows" here but "window" in the header of the POST calls.
        // Passing both values to one arg() call fills the places in a single pass, so a percent
        // sign inside a value isn't taken for a placeholder.
        EXPECT_EQ(sent.front().target,
                  QStringLiteral("%1?access_key=%2&cur_version=1.0.0&phone=&platform=windows").arg(path, kAccessKey).toUtf8());
        // The access key is in the query, so it isn't repeated as a header, and the login token
        // isn't sent at all.
        EXPECT_FALSE(sent.front().hasHeader("Accesskey"));
        EXPECT_FALSE(sent.front().hasHeader("Authorization"));
        EXPECT_TRUE(RequestWorld::get().allToasts().isEmpty());
        // The console reports an error for a dropped connection or a status other than 200. The
        // "garbage" case has status 200, so it must give {} without that line, and so must code 3.
        const bool clientError = c.response.reset || c.response.status != 200;
        EXPECT_EQ(RequestWorld::get().console().join('\n').contains(QStringLiteral("get请求错误：")), clientError);
    }

    RequestWorld::get().reset();
    RequestWorld::get().script(path, ScriptedResponse::json(200, R"({"ret":{"code":0},"data":{}})"));
    // The answer is ignored, as this part is about the request. Left unencoded, the & would end
    // cur_version at "1.0 beta" and start a parameter x, and the + could be read back as a space.
    runTask(api::getUpdateInfo(QStringLiteral("1.0 beta&x=1"), QStringLiteral("138 0000+1")));
    const auto sent = server().requestsTo(path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().queryValue(QStringLiteral("cur_version")), QStringLiteral("1.0 beta&x=1"));
    EXPECT_EQ(sent.front().queryValue(QStringLiteral("phone")), QStringLiteral("138 0000+1"));
    // The checks above compare decoded values; this one fixes the encoded form: a space is %20 and
    // not +, & is %26, = is %3D and + is %2B.
    EXPECT_TRUE(sent.front().target.contains("cur_version=1.0%20beta%26x%3D1&phone=138%200000%2B1&"));
    const QString console = RequestWorld::get().console().join('\n');
    // Proves that the line was written, so that the next check can't pass merely because the
    // console is empty.
    EXPECT_TRUE(console.contains(QLatin1String("check update >>> ")));
    EXPECT_FALSE(console.contains(kAccessKey)) << "the access key is hidden in the console line";
}

TEST(RecordsTest, DefaultsForMissingKeys)
{
    const Json empty = Json::object();
    // The starting record holds the same -1 that resStateOf() gives when the key is missing, so
    // both read alike.
    EXPECT_EQ(UserRecord::initial(), (Json{{"res_state", -1}}));
    EXPECT_EQ(UserRecord::uidOf(empty), 0);
    EXPECT_EQ(UserRecord::resStateOf(empty), -1);
    EXPECT_EQ(UserRecord::queueNoOf(empty), 0);
    // A missing is_real_name counts as done, and an explicit 0 as not done. A record that hasn't
    // been filled yet therefore doesn't look like a user without a verified name.
    EXPECT_TRUE(UserRecord::isRealNameDone(empty));
    EXPECT_FALSE(UserRecord::isRealNameDone(Json{{"is_real_name", 0}}));
    EXPECT_FALSE(UserRecord::isWechatBound(Json{{"wx_openid", ""}}));
    EXPECT_TRUE(UserRecord::isWechatBound(Json{{"wx_openid", "o1"}}));
    EXPECT_EQ(QrcodeReply::expireSecondsOf(empty), 60);
    // The data URL prefix up to and including the comma is cut off, leaving the base64 text alone:
    // "data:image/png;base64,QUJD" becomes "QUJD".
    EXPECT_EQ(QrcodeReply::imageBase64Of(Json{{"qrcode_buff", "data:image/png;base64,QUJD"}}), QStringLiteral("QUJD"));
    EXPECT_EQ(LoginReply::uidOf(Json{{"uid", 7}}), 7);
    EXPECT_TRUE(LoginReply::isSignedInElsewhere(Json{{"is_login", 1}}));
    // The value is JSON text inside a JSON string, so it is parsed a second time. Inner values
    // keep their type: "1" stays a string and doesn't become a number.
    EXPECT_EQ(UserConfigReply::objectOf(Json{{"user_config", R"({"show_shop":"1"})"}}, UserConfigReply::user_config),
              (Json{{"show_shop", "1"}}));
    EXPECT_EQ(UserConfigReply::objectOf(Json{{"user_config", ""}}, UserConfigReply::user_config), Json::object());
}

} // namespace
