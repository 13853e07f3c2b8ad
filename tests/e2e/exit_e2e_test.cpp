// The real client's ways out, signed in with the push channel open: the update
// hand-off starts the updater and ends the app with code 0, and a close whose
// logout answer comes late ends it with code 0 after the grace. Neither leaves
// Qt complaining about objects used while the application goes.
#include "app_world.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace {

using namespace e2e;

const QPoint kUpdateButton(600, 379);        // "更新", below the middle of the centred update dialog
const QPoint kCloseIcon(1200 - 16 - 8, 15);  // the title bar's close icon
const QPoint kSettingsEntry(16 + 121, 80 + 2 * 48 + 20);
const QPoint kConfirm(695, 395);             // "确定" of the shared confirmation dialog

// How long a closed window waits for its logout (AppExit::kLogoutGraceMs).
constexpr qint64 kGraceMs = 2000;
// Each console line of the app starts with its time since the process started,
// in seconds with milliseconds.
const char* const kTimedLines = "%{time process} %{message}";

// The time (ms since the app started) of the first console line that holds part; -1 when none.
qint64 lineTimeMs(const QByteArray& output, const QString& part)
{
    static const QRegularExpression stamp(QStringLiteral("^\\s*(\\d+)\\.(\\d{3}) "));
    for (const QString& line : QString::fromUtf8(output).split(u'\n')) {
        if (!line.contains(part)) continue;
        const auto m = stamp.match(line);
        if (m.hasMatch()) return m.captured(1).toLongLong() * 1000 + m.captured(2).toLongLong();
    }
    return -1;
}

// What Qt and the runtime print when a handler runs on a half-destroyed application.
const char* const kTeardownComplaints[] = {
    "QObject::connect",  "QObject::startTimer", "Timers can only be used", "QSocketNotifier",
    "QObject::killTimer", "corrupted",          "AddressSanitizer",        "runtime error",
};

class ExitEndToEnd : public AppWorld {
protected:
    void layOutWorkingFolder() override
    {
        AppWorld::layOutWorkingFolder();
        if (HasFatalFailure()) return;
        // The stand-in updater at the path the client starts: it records its arguments and folder.
        ASSERT_TRUE(QDir().mkpath(work.filePath(QStringLiteral("updater"))));
        QFile script(work.filePath(QStringLiteral("updater/updater.exe")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$(pwd)\" > \"$(dirname \"$0\")/ran.txt\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Signed in, the push channel open, and the WeChat binding's dialog gone (two polls after it).
    bool signedInWithPushChannel()
    {
        const bool ready = waitFor([&] {
            if (app.state() == QProcess::NotRunning) return true;
            if (polls() < 2 || serviceUser().value("wx_openid", "").empty()) return false;
            const Json push = Json::parse(httpGet(port, QStringLiteral("/control/push")).toStdString(), nullptr, false);
            return push.is_object() && push.value("open_channels", 0) >= 1;
        }, 40000);
        return ready && app.state() == QProcess::Running && twoMorePolls();
    }

    bool ended(int boundMs)
    {
        return waitFor([&] { return app.state() == QProcess::NotRunning; }, boundMs);
    }

    void expectNoTeardownComplaints(const QByteArray& output)
    {
        for (const char* complaint : kTeardownComplaints)
            EXPECT_FALSE(output.contains(complaint)) << complaint << " in:\n" << output.constData();
    }
};

} // namespace

TEST_F(ExitEndToEnd, UpdateHandOffStartsTheUpdaterAndEndsWithZero)
{
    const Json options = httpPostJson(port, QStringLiteral("/control/options"), {{"update_version", "9.9.9"}});
    ASSERT_EQ(options.value("update_version", ""), "9.9.9") << options.dump();
    startApp(appEnvironment());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signedInWithPushChannel()) << app.readAll().constData();
    ASSERT_GE(countRequests(QStringLiteral("upgrade/info")), 1);

    ASSERT_TRUE(pressUntil(kUpdateButton, QStringLiteral("halvorn.zip"), 1)) << app.readAll().constData();
    ASSERT_TRUE(ended(20000)) << app.readAll().constData();
    const QByteArray output = app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(app.exitCode(), 0) << output.constData();
    expectNoTeardownComplaints(output);

    EXPECT_TRUE(QFile::exists(work.filePath(QStringLiteral("updater/download/halvorn.zip"))));
    QFile ran(work.filePath(QStringLiteral("updater/ran.txt")));
    ASSERT_TRUE(waitFor([&] { return ran.exists() && ran.size() > 0; }, 10000)) << "the updater ran";
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = ran.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "0") << "started without arguments";
    EXPECT_EQ(QDir(QString::fromUtf8(lines[1])).canonicalPath(), QDir(work.path()).canonicalPath());
}

TEST_F(ExitEndToEnd, CloseWithALateLogoutAnswerEndsWithZeroAfterTheGrace)
{
    const int lateMs = 6000;
    const Json fault = httpPostJson(port, QStringLiteral("/control/fault"),
                                    {{"endpoint", "logout"}, {"slow_ms", lateMs}, {"times", 1}});
    ASSERT_TRUE(fault.value("ok", false)) << fault.dump();
    QProcessEnvironment env = appEnvironment();
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QString::fromLatin1(kTimedLines));
    startApp(env);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signedInWithPushChannel()) << app.readAll().constData();

    // From the settings page, where a press beside the dialog lands on nothing. A press
    // on the close icon while the confirmation is open does nothing more.
    click(kSettingsEntry);
    ASSERT_TRUE(waitFor([&] {
        if (countRequests(QStringLiteral("/logout")) >= 1) return true;
        click(kCloseIcon);
        click(kConfirm);
        return false;
    }, 20000)) << app.readAll().constData();
    QElapsedTimer sinceLogout;
    sinceLogout.start();

    ASSERT_TRUE(ended(15000)) << app.readAll().constData();
    const qint64 tookMs = sinceLogout.elapsed();
    const QByteArray output = app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(app.exitCode(), 0) << output.constData();
    EXPECT_LT(tookMs, lateMs) << "the app ends after its grace, not after the answer";
    // It waited the grace: from the logout that the close started to the end, on the
    // app's own clock. A client that skips the wait ends within a few milliseconds.
    const qint64 closedAt = lineTimeMs(output, QStringLiteral("-->LOGIN_AUTH-->2"));
    const qint64 endedAt = lineTimeMs(output, QStringLiteral("【Main】 exit ---> 0"));
    ASSERT_GE(closedAt, 0) << output.constData();
    ASSERT_GE(endedAt, 0) << output.constData();
    EXPECT_GE(endedAt - closedAt, kGraceMs - 50) << output.constData();
    EXPECT_GE(lineTimeMs(output, QStringLiteral("grace is over, still on their way: logout pending")), 0)
        << "the logout was still on its way when the grace ran out:\n" << output.constData();
    EXPECT_EQ(countRequests(QStringLiteral("/logout")), 1);
    expectNoTeardownComplaints(output);
    // A close keeps the credentials for the next start's automatic sign-in.
    EXPECT_NE(storedSettings().value("uid", Json()), Json()) << storedSettings().dump();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
