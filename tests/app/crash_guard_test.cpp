// Errors that nothing handled: one escaping a slot (the application's own event
// delivery catches it) and one escaping a detached coroutine each give exactly
// one crash report, without the sign-in token, and the client goes on.
// This program makes the client's application object itself, so it has a main of its own.
#include "http/crash_report.h"
#include "main/application.h"
#include "platform/timer/timer.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/storeage.h"

#include "crash_envelopes.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/wait.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace quma;
using test::kEnvelopePath;
using test::ScriptedResponse;

namespace {

const QString kToken = QStringLiteral("tok-PLANTED-7777");

class UnhandledErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.setResponse(kEnvelopePath, ScriptedResponse::json(200, R"({"id":"x"})"));
        GlobalNotify::instance()->setToken(kToken);
        crash::init(test::crashDsn(server_), "1.0.0", 1.0);
    }
    void TearDown() override
    {
        crash::init({}, {}, 1.0);
        GlobalNotify::instance()->setToken(QString());
    }
    // One envelope whose error is text, nothing in it of the token, and one log line.
    void expectOneReport(const QString& text)
    {
        ASSERT_TRUE(server_.waitForRequests(kEnvelopePath, 1));
        ASSERT_TRUE(test::waitFor([] { return crash::inFlight() == 0; }));
        const auto events = test::crashEvents(server_);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(test::exceptionValue(events[0]), text);
        EXPECT_FALSE(test::anyEnvelopeHolds(server_, {"PLANTED"})) << server_.requestsTo(kEnvelopePath).front().body.toStdString();
        EXPECT_EQ(log_.containing("unhandled error in").size(), 1);
    }
    test::HttpServer server_;
    test::LogLines log_;
};

[[noreturn]] void fail()
{
    throw std::runtime_error(("refresh failed with token=" + kToken + " for " + kToken).toStdString());
}

} // namespace

TEST_F(UnhandledErrorTest, ASlotThatThrowsIsReportedAndTheLoopGoesOn)
{
    QObject sender;
    bool laterRan = false;
    // A queued call and a timer: both reach the slot through the application's event delivery.
    QMetaObject::invokeMethod(&sender, [] { fail(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(&sender, [&] { laterRan = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitFor([&] { return laterRan; }));
    expectOneReport("refresh failed with token=*** for ***");
}

TEST_F(UnhandledErrorTest, AnEventHandlerThatThrowsIsReported)
{
    QTimer timer;
    timer.setSingleShot(true);
    int fired = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++fired;
        throw std::logic_error("no such page");
    });
    timer.start(0);
    ASSERT_TRUE(test::waitFor([&] { return fired == 1; }));
    expectOneReport("no such page");
}

TEST_F(UnhandledErrorTest, ADetachedCoroutineThatThrowsIsReported)
{
    struct Row { const char* name; bool beforeItsFirstWait; };
    for (const Row row : {Row{"after a wait", false}, Row{"before its first wait", true}}) {
        SCOPED_TRACE(row.name);
        server_.clearRequests();
        log_.clear();
        bool reached = false;
        detach([](bool early, bool* reached) -> QCoro::Task<> {
            if (early) fail();
            co_await timing::delay(10);
            *reached = true;
            fail();
        }(row.beforeItsFirstWait, &reached));
        expectOneReport("refresh failed with token=*** for ***");
        EXPECT_EQ(reached, !row.beforeItsFirstWait);
    }
}

TEST_F(UnhandledErrorTest, ADetachedTaskWithAResultIsGuardedToo)
{
    detach([]() -> QCoro::Task<int> {
        co_await timing::delay(1);
        throw std::out_of_range("page 3 of 2");
        co_return 1;
    }());
    expectOneReport("page 3 of 2");
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    Application app(argc, argv);
    QTemporaryDir storeDir;
    SettingsStore::useFile(storeDir.filePath(QStringLiteral("settings.json")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
