// Requests that change the session or the balance reach the server at most once.
// The transport sends a request a second time when a connection it kept from an
// earlier exchange turns out closed before any byte of the answer; for these
// endpoints that would apply, release or redeem twice. The scripted server keeps
// the connection of a first request open and resets it after it has read the next.
#include "request_test_env.h"

#include "http/api.h"
#include "http/request.h"

#include <functional>
#include <memory>
#include <vector>

using namespace quma;
using namespace quma::test;

namespace {

// A quiet path: its success writes no log line, whose event report could take the
// connection kept for the next request.
const QString kWarmPath = QStringLiteral("/v1/quma/client/mall");

class RequestSendOnceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RequestWorld::get().reset();
        SettingsStore::instance().setText(QStringLiteral("net_type"), QStringLiteral("1"));
    }
    HttpServer& server() { return RequestWorld::get().server(); }

    // One exchange whose connection the server keeps open, so that the client has a
    // connection to the service at hand for the next request.
    void keepAConnection()
    {
        ScriptedResponse kept = ScriptedResponse::json(200, R"({"ret":{"code":0}})");
        kept.keepOpen = true;
        RequestWorld::get().script(kWarmPath, kept);
        Json params = Json::object();
        EXPECT_EQ(runRequest(kWarmPath, params)["ret"]["code"], 0);
    }
};

struct SendOnceCase {
    const char* name;
    QString path;
    std::function<QCoro::Task<Json>()> call;
    Json networkAnswer;  // what the api function answers when the request did not complete
};

std::vector<SendOnceCase> sendOnceCases()
{
    const Json whole = request::networkReply();
    const Json body = request::networkReply()["body"];
    return {
        {"apply", QStringLiteral("/v1/quma/client/applyresource"),
         [] { return api::toApplyRes(Json{{"zone_id", 3}, {"charge_type", 1}}); }, whole},
        {"start flow", QStringLiteral("/v1/quma/client/queryresource"),
         [] { return api::toStartFlow(Json{{"zone_id", 3}}); }, body},
        {"end flow", QStringLiteral("/v1/quma/client/releaseresource"),
         [] { return api::toEndFlow(Json{{"zone_id", 3}}); }, body},
        {"exchange code", QStringLiteral("/v1/quma/client/cdkey"),
         [] { return api::cdkey(Json{{"cdkey", "ABCD-1234"}}); }, whole},
        {"payment code", QStringLiteral("/v1/quma/client/nativeprepay"),
         [] { return api::createqr(Json{{"sale_id", 7}}); }, body},
        {"sign-in prize", QStringLiteral("/v1/quma/client/checkinprize"),
         [] { return api::checkinprize(Json{{"prize_id", 5}}); }, body},
    };
}

TEST_F(RequestSendOnceTest, ConnectionResetBeforeTheAnswerDoesNotSendAgain)
{
    for (const SendOnceCase& c : sendOnceCases()) {
        SCOPED_TRACE(c.name);
        RequestWorld::get().reset();
        SettingsStore::instance().setText(QStringLiteral("net_type"), QStringLiteral("1"));
        RequestWorld::get().script(c.path, ScriptedResponse::resetting());
        keepAConnection();

        const Json answer = runTask(c.call());

        EXPECT_EQ(answer, c.networkAnswer) << answer.dump();
        EXPECT_EQ(server().requestCount(c.path), 1) << "the request reached the server more than once";
        EXPECT_EQ(RequestWorld::get().errorToasts(), QStringList{QStringLiteral("网络异常")});
        EXPECT_TRUE(request::isSendOncePath(c.path));
    }
}

TEST_F(RequestSendOnceTest, OrdinaryRequestsAreStillResentByTheTransport)
{
    // The fault the send-once requests are kept from: the same reset on an ordinary
    // path, which goes over the kept connection, brings the request to the server twice.
    const QString path = QStringLiteral("/v1/quma/client/logout");
    EXPECT_FALSE(request::isSendOncePath(path));
    RequestWorld::get().script(path, ScriptedResponse::resetting());
    keepAConnection();
    Json params = Json::object();
    EXPECT_EQ(runRequest(path, params), request::networkReply());
    EXPECT_EQ(server().requestCount(path), 2);
}

// Answers that live in the coroutines' frames as much as in the test's, so a
// test that gives up waiting leaves nothing behind that a request could still
// write to.
struct Answers {
    std::vector<Json> answers;
    int done = 0;
};

QCoro::Task<> answerInto(QCoro::Task<Json> call, std::shared_ptr<Answers> into, size_t i)
{
    into->answers[i] = co_await std::move(call);
    ++into->done;
}

TEST_F(RequestSendOnceTest, SoundRepliesArriveWhileSeveralAreInFlight)
{
    const auto cases = sendOnceCases();
    for (const SendOnceCase& c : cases) {
        const QByteArray reply = QStringLiteral(R"({"ret":{"code":0},"body":{"which":"%1"}})").arg(c.path).toUtf8();
        ScriptedResponse slow = ScriptedResponse::json(200, reply);
        slow.delayMs = 50;  // all six are open at the same time
        RequestWorld::get().script(c.path, slow);
    }
    auto ended = std::make_shared<Answers>();
    ended->answers.resize(cases.size());
    std::vector<QCoro::Task<>> running;
    for (size_t i = 0; i < cases.size(); ++i) running.push_back(answerInto(cases[i].call(), ended, i));
    ASSERT_TRUE(waitFor([&] { return ended->done == int(cases.size()); }));
    std::vector<Json>& answers = ended->answers;

    for (size_t i = 0; i < cases.size(); ++i) {
        const SendOnceCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const Json body = c.networkAnswer.contains("body") ? answers[i]["body"] : answers[i];
        EXPECT_EQ(body, (Json{{"which", toStd(c.path)}}));
        ASSERT_EQ(server().requestCount(c.path), 1);
        const RecordedRequest r = server().requestsTo(c.path).front();
        const Json sent = Json::parse(r.body.toStdString());
        EXPECT_EQ(sent["uid"], 42) << "the body went out whole";
        EXPECT_EQ(r.header("Content-Length").toLongLong(), r.body.size());
        EXPECT_EQ(r.header("Authorization"), kToken.toUtf8());
    }
    EXPECT_TRUE(RequestWorld::get().errorToasts().isEmpty());
}

TEST_F(RequestSendOnceTest, TheListedPaths)
{
    EXPECT_EQ(request::SEND_ONCE_PATHS.size(), 6);
    EXPECT_TRUE(request::isSendOncePath(QStringLiteral("http://127.0.0.1:9/v1/quma/client/cdkey")));
    EXPECT_TRUE(request::isSendOncePath(QStringLiteral("/v1/quma/client/applyresource?x=1")));
    EXPECT_FALSE(request::isSendOncePath(QStringLiteral("/v1/quma/client/getuserinfo")));
    EXPECT_FALSE(request::isSendOncePath(QStringLiteral("/v1/quma/client/cdkey/other")));
}

} // namespace
