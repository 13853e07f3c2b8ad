// The whole companion path with the real zdmsg library and the fake companion:
// launch, connection, heartbeats echoed byte for byte, first frame published,
// and the stop that ends the companion and its pending launch.
#include "http/config.h"
#include "platform/timer/timer.h"
#include "utils/dll_message.h"
#include "utils/global_notify.h"
#include "utils/pub.h"
#include "utils/session_controller.h"
#include "utils/shell.h"
#include "utils/storeage.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "support/work_folder.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <signal.h>

using namespace quma;

namespace {

using Note = companion::Note;

const QString kRealLibrary = QStringLiteral(QUMA_RUN_DIR "/" QUMA_ZDMSG_LIBRARY_FILE_NAME);

// Launches and marks its end in a flag of its own: the coroutine's frame holds
// the flow and the flag, so a test that gives up waiting leaves it nothing of
// the test's frame to write to.
QCoro::Task<> launchThenMark(Json flow, std::shared_ptr<bool> done)
{
    co_await shell::launchFlow(flow);
    *done = true;
}

class CompanionE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(kRealLibrary)) GTEST_SKIP() << "zdmsg is not built: " << kRealLibrary.toStdString();
        shell::setStopForTesting({});  // this test stops its companion for real
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(dir_.writeConfig(QByteArray(R"({"net_type":"1","yuv444":"0","bwe":"1","adaptiveFEC":"1","rsfec":"0","updater_version":"1.0.0"})")));
        GlobalNotify::instance()->setBitRate(QStringLiteral("4500000-2"));

        ASSERT_TRUE(QFile::link(kRealLibrary, DllMessage::libraryPath()));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("Zandor-SDK")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUMA_FAKE_COMPANION_PATH), shell::companionProgram()));
        logFile_ = dir_.filePath(QStringLiteral("companion.log"));
        qputenv("FAKE_COMPANION_LOG_FILE", logFile_.toUtf8());
        qputenv("FAKE_COMPANION_ARGS_FILE", dir_.filePath(QStringLiteral("args.json")).toUtf8());
        qputenv("FAKE_COMPANION_HEARTBEAT_MS", "200");
        qputenv("FAKE_COMPANION_KEY", "0x21");  // the server answers with the client's key
        qputenv("FAKE_COMPANION_WINDOW", "0");
        qunsetenv("FAKE_COMPANION_EXIT_CODE");

        DllMessage::reset();
        pub::clearForTesting();
        pub::subscribe(QStringLiteral("test"), nullptr, [this](const QString& topic, const Json& data) {
            if (topic == QLatin1String("ZDMsg")) published_.push_back(data.get<qint64>());
        });
        companion::setNoteTap([this](Note kind, const QString& text) { notes_.push_back({kind, text}); });
    }

    void TearDown() override
    {
        companion::setNoteTap({});
        DllMessage::reset();
        pub::clearForTesting();
        for (const char* name : {"FAKE_COMPANION_LOG_FILE", "FAKE_COMPANION_ARGS_FILE", "FAKE_COMPANION_HEARTBEAT_MS",
                                 "FAKE_COMPANION_KEY", "FAKE_COMPANION_WINDOW", "FAKE_COMPANION_HEARTBEATS",
                                 "FAKE_COMPANION_DISCONNECT_AFTER"})
            qunsetenv(name);
    }

    QString companionLog() const
    {
        QFile f(logFile_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    long count(qint64 code) const { return std::count(published_.begin(), published_.end(), code); }
    bool noted(Note kind, const QString& prefix) const
    {
        return std::any_of(notes_.begin(), notes_.end(), [&](const auto& n) { return n.first == kind && n.second.startsWith(prefix); });
    }

    test::WorkFolder dir_;
    QString logFile_;
    std::vector<qint64> published_;
    std::vector<std::pair<Note, QString>> notes_;
};

TEST_F(CompanionE2eTest, LaunchConnectEchoFirstFrameAndKill)
{
    DllMessage::init();
    ASSERT_NE(DllMessage::serverHandle(), 0u);
    const int port = DllMessage::listenPort();
    ASSERT_GE(port, 26660);
    ASSERT_LT(port, 26680);
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("zdListenPort")), QString::number(port));

    const Json reply = {{"resource_ipv4_address", "203.0.113.9"}, {"flow_id", "F-e2e"}, {"cert", "C E R T"},
                        {"stream_config", R"({"net_type":"2"})"},
                        {"port_info", R"({"launch_url":"https://203.0.113.9/launch","http_port":8080})"}};
    auto launchDone = std::make_shared<bool>(false);
    auto launch = launchThenMark(reply, launchDone);

    // Connected, the first frame published, heartbeats published and echoed intact.
    ASSERT_TRUE(test::waitFor([&] { return count(10002) == 1 && count(10000) >= 3 && companionLog().contains("heartbeat 3 echoed"); }, 20000))
        << companionLog().toStdString();
    EXPECT_TRUE(noted(Note::Flow, QStringLiteral("OPENZD")));
    EXPECT_TRUE(companionLog().contains(QStringLiteral("connected to 127.0.0.1:%1").arg(port)));
    EXPECT_FALSE(companionLog().contains("not echoed")) << companionLog().toStdString();
    EXPECT_EQ(count(10005), 0);
    EXPECT_FALSE(*launchDone);

    // The stop ends the companion, and with it the pending launch.
    EXPECT_TRUE(test::runTask(shell::killFlow(QStringLiteral("kill Zandor.exe: test"))));
    EXPECT_TRUE(noted(Note::Info, QStringLiteral("kill Zandor.exe: test")));
    ASSERT_TRUE(test::waitFor([&] { return *launchDone; }, 20000));
    EXPECT_TRUE(noted(Note::Error, QStringLiteral("Zd quit msg:stopped by this client (ended by a signal)")));
    EXPECT_TRUE(test::waitFor([&] { return noted(Note::Flow, QStringLiteral("ClSOEZD")); }));
    EXPECT_FALSE(noted(Note::Error, QStringLiteral("killFlow shell:")));

    DllMessage::zdDestroyServer();
    EXPECT_EQ(DllMessage::serverHandle(), 0u);
}

TEST_F(CompanionE2eTest, ACompanionThatStopsItsHeartbeatsRaisesCloseOnceAndItsDisconnectIsReported)
{
    VirtualTime clock;  // only the app's watchdog runs on it; the companion keeps real time
    qputenv("FAKE_COMPANION_HEARTBEATS", "2");
    qputenv("FAKE_COMPANION_DISCONNECT_AFTER", "0.6");
    DllMessage::init();
    ASSERT_NE(DllMessage::serverHandle(), 0u);
    const Json reply = {{"resource_ipv4_address", "203.0.113.9"}, {"flow_id", "F-stall"}};
    auto launchDone = std::make_shared<bool>(false);
    auto launch = launchThenMark(reply, launchDone);

    ASSERT_TRUE(test::waitFor([&] { return noted(Note::Flow, QStringLiteral("ClSOEZD")); }, 20000)) << companionLog().toStdString();
    EXPECT_EQ(count(10000), 2);
    EXPECT_TRUE(companionLog().contains("heartbeat 2 echoed")) << companionLog().toStdString();
    EXPECT_FALSE(*launchDone) << "the companion still runs after it disconnected";
    clock.advance(4999);
    EXPECT_EQ(count(10005), 0);
    clock.advance(1);
    EXPECT_EQ(count(10005), 1);
    clock.advance(20000);
    EXPECT_EQ(count(10005), 1);

    EXPECT_TRUE(test::runTask(shell::killFlow(QStringLiteral("kill Zandor.exe: stalled"))));
    EXPECT_TRUE(test::waitFor([&] { return *launchDone; }, 20000));
}

TEST_F(CompanionE2eTest, EveryStartStopsTheCompanionBeforeItSoOneRunsAfterManyStarts)
{
    // A session state that keeps flipping to ready starts the companion again and again.
    DllMessage::init();
    SessionController* controller = SessionController::instance();
    SessionController::setLauncherForTesting({});
    auto lines = [&](const char* kind) { return int(companionLog().count(QStringLiteral("fake-companion: ") + kind + ' ')); };
    // The stop is forced (SIGKILL): a stopped companion writes no "end" line, so
    // the ended ones are the started ones whose process is gone.
    auto ended = [&] {
        static const QRegularExpression start(QStringLiteral("fake-companion: start \\{.*\"pid\":(\\d+)"));
        int gone = 0;
        for (auto m = start.globalMatch(companionLog()); m.hasNext();) {
            const pid_t pid = pid_t(m.next().captured(1).toLongLong());
            if (::kill(pid, 0) != 0 && errno == ESRCH) ++gone;
        }
        return gone;
    };
    const int starts = 4;
    for (int i = 1; i <= starts; ++i) {
        controller->launch(Json{{"resource_ipv4_address", "203.0.113.9"}, {"flow_id", "F-" + std::to_string(i)}}, 0);
        ASSERT_TRUE(test::waitFor([&] { return lines("start") == i && ended() == i - 1; }, 20000))
            << companionLog().toStdString();
    }
    ASSERT_TRUE(test::waitFor([&] { return controller->runningCompanions() == 1; }, 20000));
    EXPECT_EQ(lines("start") - ended(), 1) << companionLog().toStdString();
    // Every earlier one was stopped, none left on its own (which logs its "end").
    EXPECT_EQ(lines("end"), 0) << companionLog().toStdString();
    EXPECT_TRUE(noted(Note::Info, QString::fromLatin1(SessionController::kReplacedStopReason)));

    EXPECT_TRUE(test::runTask(shell::killFlow(QStringLiteral("kill Zandor.exe: test"))));
    ASSERT_TRUE(test::waitFor([&] { return controller->runningCompanions() == 0; }, 20000));
    EXPECT_EQ(ended(), starts);
}

} // namespace
