// The publish/subscribe hub: one handler per key in first-subscription order,
// handlers bound to a context, and a failing handler contained at the hub.
#include "http/config.h"
#include "utils/pub.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

using namespace quma;

namespace {

// The hub keeps its subscriptions outside the fixture, so they are cleared on both sides of a
// test. The clear at the end matters because recorder's handlers point back at this object, which
// is about to be destroyed.
class PubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::setConfigFilePath(dir.filePath("config.json"));
        pub::clearForTesting();
    }
    void TearDown() override { pub::clearForTesting(); }

    // A handler that records "<name>:<topic>:<data>".
    pub::Handler recorder(const QString& name)
    {
        // The name is copied, since the handler outlives this call. dump() gives JSON text, so the
        // string "0" is recorded with its quotes and the number 10005 without.
        return [this, name](const QString& topic, const Json& data) {
            calls << name + ":" + topic + ":" + toQ(data.dump());
        };
    }

    QTemporaryDir dir;
    QObject context;
    QStringList calls;
};

TEST_F(PubTest, PublishWithNoSubscriberDoesNothing)
{
    EXPECT_TRUE(pub::publish("tap", "0"));
    EXPECT_TRUE(pub::keys().isEmpty());
}

TEST_F(PubTest, PublishReachesEveryKeyInOrder)
{
    // Only one of these keys equals the published topic, yet all four handlers run: a key names a
    // subscriber and does not filter topics.
    for (const char* key : {"MZD", "ZD", "WS", "tap"}) pub::subscribe(key, &context, recorder(key));
    EXPECT_TRUE(pub::publish("tap", "0"));
    EXPECT_EQ(calls, QStringList({"MZD:tap:\"0\"", "ZD:tap:\"0\"", "WS:tap:\"0\"", "tap:tap:\"0\""}));
    calls.clear();
    pub::publish("ZDMsg", 10005);
    EXPECT_EQ(calls, QStringList({"MZD:ZDMsg:10005", "ZD:ZDMsg:10005", "WS:ZDMsg:10005", "tap:ZDMsg:10005"}));
}

TEST_F(PubTest, SubscribingAgainReplacesTheHandlerInItsPlace)
{
    pub::subscribe("MZD", &context, recorder("root"));
    pub::subscribe("ZD", &context, recorder("old-main"));
    pub::subscribe("WS", &context, recorder("ws"));
    // The second "ZD" adds no fourth key. The replacement runs between root and ws, where the
    // first one stood.
    pub::subscribe("ZD", &context, recorder("new-main"));
    EXPECT_EQ(pub::keys(), QStringList({"MZD", "ZD", "WS"}));
    pub::publish("ZDMsg", 10000);
    EXPECT_EQ(calls, QStringList({"root:ZDMsg:10000", "new-main:ZDMsg:10000", "ws:ZDMsg:10000"}));
}

TEST_F(PubTest, DestroyedContextIsSkippedAndKeepsItsPlace)
{
    auto window = std::make_unique<QObject>();
    pub::subscribe("MZD", &context, recorder("root"));
    pub::subscribe("ZD", window.get(), recorder("main"));
    pub::subscribe("tap", &context, recorder("home"));
    // Nothing unsubscribes here. The hub has to notice the dead context by itself, and the key
    // still shows in keys() although its handler is skipped.
    window.reset();
    pub::publish("WsMsg", "text");
    EXPECT_EQ(calls, QStringList({"root:WsMsg:\"text\"", "home:WsMsg:\"text\""}));
    EXPECT_EQ(pub::keys(), QStringList({"MZD", "ZD", "tap"}));

    // A new main window takes the key back in the same place.
    QObject next;
    pub::subscribe("ZD", &next, recorder("next-main"));
    calls.clear();
    pub::publish("WsMsg", "t");
    EXPECT_EQ(calls, QStringList({"root:WsMsg:\"t\"", "next-main:WsMsg:\"t\"", "home:WsMsg:\"t\""}));
}

TEST_F(PubTest, HandlerWithoutContextLastsForTheRun)
{
    // A null context means no lifetime to follow, and must not be mistaken for a context that was
    // destroyed.
    pub::subscribe("MZD", nullptr, recorder("root"));
    pub::publish("tap", "0");
    EXPECT_EQ(calls, QStringList({"root:tap:\"0\""}));
}

TEST_F(PubTest, ThrowingHandlerEndsThePublicationWithoutEscaping)
{
    pub::subscribe("MZD", &context, recorder("root"));
    pub::subscribe("ZD", &context, [](const QString&, const Json&) { throw std::runtime_error("boom"); });
    pub::subscribe("WS", &context, recorder("ws"));
    // root has run by the time "ZD" throws, and its effect stays. "WS" comes later in the order
    // and is not called.
    EXPECT_FALSE(pub::publish("ZDMsg", 10001));
    EXPECT_EQ(calls, QStringList({"root:ZDMsg:10001"}));
}

TEST_F(PubTest, HandlerMaySubscribeWhileItRuns)
{
    pub::subscribe("MZD", &context, [this](const QString& topic, const Json&) {
        calls << "root:" + topic;
        // The hub must keep the running handler alive through its own replacement, because the
        // next statement still uses the captured this.
        pub::subscribe("MZD", &context, recorder("replaced"));  // replaces the running handler
        // A key added during a publication is reached by that same publication, so home is called
        // at once, while the replacement under "MZD" waits for the next one.
        pub::subscribe("tap", &context, recorder("home"));
    });
    pub::publish("tap", "0");
    EXPECT_EQ(calls, QStringList({"root:tap", "home:tap:\"0\""}));
    calls.clear();
    pub::publish("tap", "0");
    EXPECT_EQ(calls, QStringList({"replaced:tap:\"0\"", "home:tap:\"0\""}));
}

} // namespace
