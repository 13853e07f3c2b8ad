// Errors that nothing handled: one escaping a slot or an event handler (the
// application's own event delivery catches it) and one escaping a detached
// coroutine each give exactly one crash report, without the sign-in token, and
// the client goes on; one that recurs on every tick is reported once a minute.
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
#include <QTimerEvent>
#include <gtest/gtest.h>

#include <functional>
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

// An object whose own event handler throws, on the first tick of its timer.
class ThrowsOnItsTimer : public QObject {
protected:
    void timerEvent(QTimerEvent* event) override
    {
        killTimer(event->timerId());
        throw std::logic_error(("no such page for token=" + kToken).toStdString());
    }
};

} // namespace

TEST_F(UnhandledErrorTest, AnErrorThatEscapesTheEventDeliveryIsReportedAndTheLoopGoesOn)
{
    struct Row { const char* how; std::function<void(QObject& receiver)> start; const char* text; };
    const Row rows[] = {
        {"a queued call's slot",
         [](QObject& receiver) { QMetaObject::invokeMethod(&receiver, [] { fail(); }, Qt::QueuedConnection); },
         "refresh failed with token=*** for ***"},
        {"a timer's slot",
         [](QObject& receiver) {
             auto* timer = new QTimer(&receiver);
             timer->setSingleShot(true);
             QObject::connect(timer, &QTimer::timeout, [] { throw std::out_of_range("page 3 of 2"); });
             timer->start(0);
         },
         "page 3 of 2"},
        {"an event handler",
         [](QObject& receiver) {
             auto* handler = new ThrowsOnItsTimer;
             handler->setParent(&receiver);
             handler->startTimer(0);
         },
         "no such page for token=***"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        server_.clearRequests();
        log_.clear();
        QObject receiver;
        row.start(receiver);
        expectOneReport(row.text);
        bool laterRan = false;
        QMetaObject::invokeMethod(&receiver, [&] { laterRan = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(test::waitFor([&] { return laterRan; }));
    }
}

TEST_F(UnhandledErrorTest, ASlotThatThrowsOnEveryTickIsReportedOnceAMinute)
{
    VirtualTime clock;
    QObject receiver;
    Timer poll;
    poll.setPeriodic(true);
    int ticks = 0;
    QObject::connect(&poll, &Timer::timeout, &receiver, [&] {
        ++ticks;
        fail();
    }, Qt::QueuedConnection);
    poll.start(1000);
    // A tick at a time, with the network's turn in between: each report is answered
    // long before the next tick, as on a real clock (its deadline runs on this one).
    for (int tick = 0; tick < 600; ++tick) {
        clock.advance(1000);
        ASSERT_TRUE(test::waitFor([] { return crash::inFlight() == 0; })) << "tick " << tick;
    }
    EXPECT_EQ(ticks, 600);
    EXPECT_EQ(server_.requestCount(kEnvelopePath), 10);  // at 1 s, 61 s, ... 541 s
    EXPECT_EQ(log_.containing("unhandled error in").size(), 600);  // the local log has each one
}

TEST_F(UnhandledErrorTest, ADetachedCoroutineThatThrowsIsReported)
{
    struct Row { const char* name; bool beforeItsFirstWait; };
    for (const Row row : {Row{"after a wait", false}, Row{"before its first wait", true}}) {
        SCOPED_TRACE(row.name);
        crash::init(test::crashDsn(server_), "1.0.0", 1.0);  // a start of its own: the same report again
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
