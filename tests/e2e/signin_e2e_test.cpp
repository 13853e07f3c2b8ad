// The real client, started as a user starts it, signed in through the QR road
// against the fake service and closed through its title bar.
#include "app_world.h"

namespace {

using namespace e2e;

using SignInEndToEnd = AppWorld;

} // namespace

TEST_F(SignInEndToEnd, QrSignInThenCloseThroughTheTitleBar)
{
    const QProcessEnvironment env = appEnvironment();
    startApp(env);
    if (HasFatalFailure()) return;

    // Signed in: the QR code counts as scanned, and the 2-second user poll runs.
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getuserinfo")) >= 2 || app.state() == QProcess::NotRunning; },
                        40000))
        << app.readAll().constData();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().constData();

    // The account has no WeChat binding: the bind dialog opens over the window and
    // closes once its poll sees the binding (the fake service binds it at once).
    ASSERT_TRUE(waitFor([&] { return !serviceUser().value("wx_openid", "").empty(); }, 20000));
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
        const qsizetype at = firstOutput.indexOf("onSecondWindow: ");
        return at >= 0 && firstOutput.indexOf('\n', at) >= 0;  // the whole line
    }, 10000));
    // Its arguments, printed as a list of texts.
    EXPECT_TRUE(firstOutput.contains("onSecondWindow: [\"--from-second\", \"第二个\"]\n")) << firstOutput.constData();
    EXPECT_EQ(QDir(work.filePath(QStringLiteral("Zandor-SDK/logs"))).entryList({QStringLiteral("quma-*")}, QDir::Files).size(), 1);

    click(QPoint(1176, 15));  // the title bar's close icon
    // The confirmation "提醒" / "确认退出澜舟应用吗?": its "确定" button, until the app ends.
    ASSERT_TRUE(waitFor([&] {
        if (app.state() == QProcess::NotRunning) return true;
        click(QPoint(695, 395));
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
