// The real client, started as a user starts it, signed in through the QR road
// against the fake service and closed through its title bar.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

// Runs until the condition holds or the bound passes (the bound only guards a hang).
bool waitFor(const std::function<bool()>& condition, int boundMs)
{
    QDeadlineTimer deadline(boundMs);
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);  // polling an outside process: nothing to wait on in-process
    }
    return true;
}

bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else if (!QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

QByteArray httpGet(quint16 port, const QString& pathAndQuery)
{
    QProcess curl;  // the test's own client would need an event loop per call; curl keeps this small
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery)});
    curl.waitForFinished(10000);
    return curl.readAllStandardOutput();
}

class SignInEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "curl"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(work.isValid());
        startDisplay();
        startFakeService();
        layOutWorkingFolder();
    }

    void TearDown() override
    {
        for (QProcess* p : {&app, &service, &xvfb}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    void startDisplay()
    {
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning; }, 10000));
        display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine()).trimmed();
        ASSERT_NE(display, QStringLiteral(":"));
    }

    void startFakeService()
    {
        service.setProgram(QStringLiteral(QUMA_RUN_DIR "/fake-service"));
        service.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--scan-delay"),
                              QStringLiteral("1500"), QStringLiteral("--bind-delay"), QStringLiteral("500")});
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start();
        ASSERT_TRUE(service.waitForStarted(5000));
        static const QRegularExpression address(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QByteArray seen;
        ASSERT_TRUE(waitFor([&] {
            seen += service.readAll();
            const auto m = address.match(QString::fromUtf8(seen));
            if (m.hasMatch()) port = quint16(m.captured(1).toUInt());
            return port != 0;
        }, 10000)) << seen.constData();
    }

    // The runnable folder's files, with a configuration that points at this run's service.
    void layOutWorkingFolder()
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUMA_RUN_DIR "/app"), work.filePath(QStringLiteral("app"))));
        QFile::setPermissions(work.filePath(QStringLiteral("app")), QFile::permissions(QStringLiteral(QUMA_RUN_DIR "/app")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUMA_RUN_DIR "/libzdmsg.so"), work.filePath(QStringLiteral("libzdmsg.so"))));
        ASSERT_TRUE(copyTree(QStringLiteral(QUMA_RUN_DIR "/assets"), work.filePath(QStringLiteral("assets"))));
        QDir().mkpath(work.filePath(QStringLiteral("Zandor-SDK")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_COMPANION_PROGRAM), work.filePath(QStringLiteral("Zandor-SDK/Zandor.exe"))));
        QFile::setPermissions(work.filePath(QStringLiteral("Zandor-SDK/Zandor.exe")),
                              QFile::permissions(QStringLiteral(FAKE_COMPANION_PROGRAM)));

        const QString configPath = work.filePath(QStringLiteral("assets/static/config.json"));
        QFile in(configPath);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        std::string text = in.readAll().toStdString();
        in.close();
        const std::string from = "127.0.0.1:18080", to = "127.0.0.1:" + std::to_string(port);
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        QFile out(configPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(text));
    }

    Json requests(const QString& part)
    {
        return Json::parse(httpGet(port, QStringLiteral("/control/requests?path=") + part).toStdString(), nullptr, false);
    }

    int countRequests(const QString& part)
    {
        const Json r = requests(part);
        return r.is_array() ? int(r.size()) : 0;
    }

    void click(int x, int y)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                               QStringLiteral("click"), QStringLiteral("1")});
        tool.waitForFinished(5000);
    }

    QTemporaryDir work;
    QProcess xvfb, service, app;
    QString display;
    quint16 port = 0;
};

} // namespace

TEST_F(SignInEndToEnd, QrSignInThenCloseThroughTheTitleBar)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("home/data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("home/config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.filePath(QStringLiteral("home/runtime")));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QDir().mkpath(work.filePath(QStringLiteral("home/runtime")));
    QFile::setPermissions(work.filePath(QStringLiteral("home/runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(work.path());
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(work.filePath(QStringLiteral("app")), {});
    ASSERT_TRUE(app.waitForStarted(5000));

    // Signed in: the QR code counts as scanned, and the 2-second user poll runs.
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getuserinfo")) >= 2 || app.state() == QProcess::NotRunning; },
                        40000))
        << app.readAll().constData();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().constData();

    // The account has no WeChat binding: the bind dialog opens over the window and
    // closes once its poll sees the binding (the fake service binds it at once).
    ASSERT_TRUE(waitFor([&] {
        const Json state = Json::parse(httpGet(port, QStringLiteral("/control/state")).toStdString(), nullptr, false);
        return state.is_object() && !state["user"].value("wx_openid", "").empty();
    }, 20000));
    const int pollsAtBinding = countRequests(QStringLiteral("getuserinfo"));
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getuserinfo")) >= pollsAtBinding + 3; }, 20000));

    // A second start hands its arguments to this one and leaves at once, writing no log.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(work.path());
    second.start(work.filePath(QStringLiteral("app")), {QStringLiteral("--from-second"), QStringLiteral("第二个")});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    QByteArray firstOutput;
    EXPECT_TRUE(waitFor([&] {
        firstOutput += app.readAll();
        return firstOutput.contains("onSecondWindow: ");
    }, 10000));
    EXPECT_TRUE(firstOutput.contains("第二个")) << firstOutput.constData();
    EXPECT_EQ(QDir(work.filePath(QStringLiteral("Zandor-SDK/logs"))).entryList({QStringLiteral("quma-*")}, QDir::Files).size(), 1);

    // The window is centred on the 1280 x 800 screen: its origin is at (40, 50).
    const QPoint origin(40, 50);
    click(origin.x() + 1176, origin.y() + 15);  // the title bar's close icon
    // The confirmation "提醒" / "确认退出澜舟应用吗?": its "确定" button, until the app ends.
    ASSERT_TRUE(waitFor([&] {
        if (app.state() == QProcess::NotRunning) return true;
        click(origin.x() + 695, origin.y() + 395);
        return app.waitForFinished(300);
    }, 20000)) << app.readAll().constData();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    // One log file for the run, named by its start time, with the close routine's line.
    const QDir logs(work.filePath(QStringLiteral("Zandor-SDK/logs")));
    const QStringList files = logs.entryList({QStringLiteral("quma-*-log.txt")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\Aquma-\\d{9,14}-log\\.txt\\z")).match(files[0]).hasMatch()) << files[0].toStdString();
    QFile log(logs.filePath(files[0]));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(lines.contains(QStringLiteral("用户扫码登录,手机号码: ")));
    EXPECT_TRUE(lines.contains(QStringLiteral("- [INFO]  >>> user close app cur res_state=0 topMenuPage \n")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - (CLOUD|LOCAL)"),
                                   QRegularExpression::MultilineOption).match(lines).hasMatch());

    // The logout of the close went out with the signed-in headers.
    const Json list = requests(QStringLiteral("logout"));
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u) << list.dump();
    const Json headers = list[0].value("headers", Json::object());
    ASSERT_TRUE(headers.is_object()) << list[0].dump();
    EXPECT_FALSE(headers.value("Authorization", "").empty()) << headers.dump();
    EXPECT_EQ(headers.value("Accesskey", ""), "local-test-access-key");
    EXPECT_EQ(headers.value("Platform", ""), "window");
    EXPECT_FALSE(headers.value("Machineid", "").empty());
    EXPECT_FALSE(headers.value("Version", "").empty());
    EXPECT_EQ(headers.value("Uid", ""), std::to_string(list[0]["body"].value("uid", 0)));
    EXPECT_NE(list[0]["body"].value("uid", 0), 0);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
