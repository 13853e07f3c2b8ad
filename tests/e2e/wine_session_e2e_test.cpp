// The Windows client (app.exe, as build-windows.sh lays it out) through a whole
// session under wine64, on a private Xvfb display and a private Wine prefix,
// against the (Linux) fake service: the QR sign-in, the main window's name and
// balance read off the screen, the push channel opened and greeted, the zone
// popup's measured delays, a pick, the queue, the Windows fake companion with its
// 22 parameters and its heartbeats echoed through zdmsg.dll, a relaunch, the end
// of the session, the logout and the close. The token is never in clear in a file
// of the prefix or the folder.
//
// Runs under tests/win/run_wine_e2e.sh, with the Wine set-up of wine_world.h.
#include "wine_world.h"

#include <QGuiApplication>

namespace {

using namespace e2e;

const QPoint kSettingsEntry = sideMenuEntry(2);
const QPoint kLogout(276 + 23 + 10, 640 + 8);

class WineSession : public WineWorld {
protected:
    // The "start" lines of the companion's log: its Windows pid and its arguments.
    std::vector<Json> companionStarts()
    {
        std::vector<Json> starts;
        static const QRegularExpression line(QStringLiteral("^fake-companion: start (\\{.*\\})\\r?$"),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(companionText()); it.hasNext();) {
            const Json j = Json::parse(it.next().captured(1).toStdString(), nullptr, false);
            if (j.is_object()) starts.push_back(j);
        }
        return starts;
    }
    // Companion processes alive in this run's namespace (Wine shows the Windows command line).
    int companionProcesses()
    {
        int n = 0;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            if (!pid.toLongLong() || !cmdline.open(QIODevice::ReadOnly)) continue;
            const QByteArray argv0 = cmdline.readAll().split('\0').value(0);
            n += argv0.endsWith("Zandor.exe");
        }
        return n;
    }

    // Every file below a folder that holds these bytes.
    QStringList filesHolding(const QString& root, const QByteArray& bytes)
    {
        QStringList found;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (it.fileInfo().isSymLink() || it.fileInfo().size() > 64 * 1024 * 1024 || !file.open(QIODevice::ReadOnly)) continue;
            if (file.readAll().contains(bytes)) found << file.fileName();
        }
        return found;
    }
};

} // namespace

TEST_F(WineSession, SignInQueueCompanionRelaunchEndLogoutAndClose)
{
    ASSERT_TRUE(httpPostJson(port, QStringLiteral("/control/options"), {{"queue_polls", 3}}).is_object());
    startApp(appEnvironment());
    if (HasFatalFailure()) return;
    waitUntilHome();

    // The user card: the service's name and balance, read off the screen; then both change in place.
    const TextReader nameReader(14, 800), coinReader(16, QFont::Bold);
    const QStringList names = {QStringLiteral("澜舟体验官"), QStringLiteral("13800138000"), QStringLiteral("wine e2e 42")};
    const QStringList coins = {QStringLiteral("1,280"), QStringLiteral("4,096"), QStringLiteral("0"), QStringLiteral("128")};
    auto r = readUntil(nameReader, kName, kNameSize, names[0], names);
    EXPECT_EQ(r.text, names[0]) << "distance " << r.distance << ", width ratio " << r.widthRatio;
    r = readUntil(coinReader, kCoin, kCoinSize, coins[0], coins);
    EXPECT_EQ(r.text, coins[0]) << "distance " << r.distance << ", width ratio " << r.widthRatio;
    httpPostJson(port, QStringLiteral("/control/state"), {{"name", "wine e2e 42"}, {"coin", 4096}});
    r = readUntil(nameReader, kName, kNameSize, names[2], names);
    EXPECT_EQ(r.text, names[2]) << "distance " << r.distance << ", width ratio " << r.widthRatio;
    r = readUntil(coinReader, kCoin, kCoinSize, coins[1], coins);
    EXPECT_EQ(r.text, coins[1]) << "distance " << r.distance << ", width ratio " << r.widthRatio;

    // The push channel, through the client's own WebSocket client: open, and greeted.
    const auto pushGreeted = [&] {
        const Json push = Json::parse(httpGet(port, QStringLiteral("/control/push")).toStdString(), nullptr, false);
        if (!push.is_object() || push.value("open_channels", 0) < 1) return false;
        for (const Json& entry : push.value("log", Json::array()))
            if (entry.value("direction", "") == "received") return true;
        return false;
    };
    EXPECT_TRUE(waitFor(pushGreeted, 20000)) << httpGet(port, QStringLiteral("/control/push")).toStdString();

    // The token: sent on every request, in clear in no file of the prefix or the working folder.
    const Json polls = requests(QStringLiteral("getuserinfo"));
    ASSERT_TRUE(polls.is_array() && !polls.empty());
    std::string authorization = polls.back()["headers"].value("Authorization", "");
    if (authorization.rfind("Bearer ", 0) == 0) authorization.erase(0, 7);
    ASSERT_GE(authorization.size(), 8u) << polls.back().dump();
    EXPECT_EQ(filesHolding(prefix(), QByteArray::fromStdString(authorization)), QStringList());
    EXPECT_EQ(filesHolding(work.filePath(QStringLiteral("Zandor-SDK")), QByteArray::fromStdString(authorization)),
              QStringList());
    EXPECT_FALSE(storedSettings().empty()) << "the settings are in the user's folder of the prefix";

    // The zone popup: each operator's zone in the colour of its measured delay.
    press(kOfficeZoneRow);
    EXPECT_TRUE(shows(recommendationTile(0) + kDot, kGreen)) << "最低延迟 5 ms: " << hex(pixel(recommendationTile(0) + kDot));
    EXPECT_TRUE(shows(recommendationTile(1) + kDot, kOrange)) << "45 ms: " << hex(pixel(recommendationTile(1) + kDot));
    EXPECT_TRUE(shows(gridTile(0) + kDot, kOrange)) << "电信区 " << hex(pixel(gridTile(0) + kDot));
    press(operatorTab(1));
    EXPECT_TRUE(shows(gridTile(0) + kDot, kGreen)) << "移动区 " << hex(pixel(gridTile(0) + kDot));
    press(operatorTab(2));
    EXPECT_TRUE(shows(gridTile(0) + kDot, kRed)) << "联通区 " << hex(pixel(gridTile(0) + kDot));

    // Pick the lowest delay (a zone with a queue), confirm, enter the queue.
    press(recommendationTile(0) + QPoint(120, 36));
    ASSERT_TRUE(waitFor([&] { return pixel(recommendationTile(0) + kCheck) != kTileBackground; }, 15000));
    press(kPopupConfirm);
    ASSERT_TRUE(shows(kWaitEnter + kWideButtonEdge, kAccent)) << "立即进入: " << hex(pixel(kWaitEnter + kWideButtonEdge));
    EXPECT_EQ(countRequests(QStringLiteral("applyresource")), 0);
    press(kWaitEnter);
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("applyresource")) >= 1; }, 15000));
    const Json applies = requests(QStringLiteral("applyresource"));
    ASSERT_EQ(applies.size(), 1u) << applies.dump();
    EXPECT_EQ(applies[0]["body"].value("zone_id", 0), 2);
    EXPECT_TRUE(waitFor([&] { return pixel(kCardTop) != kColumn; }, 15000)) << "the queue card shows";
    EXPECT_TRUE(waitFor([&] { return serviceUser().value("res_state", -1) == 4; }, 15000)) << "queued";

    // The queue ends by itself: one start, the Windows companion with its 22 parameters.
    ASSERT_TRUE(waitFor([&] { return companionStarts().size() >= 1; }, 60000)) << appLog().toStdString();
    ASSERT_EQ(countRequests(QStringLiteral("queryresource")), 1);
    EXPECT_TRUE(appLog().contains(QStringLiteral("user res_state change 4=>6"))) << appLog().toStdString();
    const Json first = companionStarts()[0];
    const QStringList args = textsOf(first.value("args", Json::array()));
    ASSERT_EQ(args.size(), 44) << first.dump();
    const QString parentId = args.value(args.indexOf(QStringLiteral("-parentID")) + 1);
    EXPECT_GT(parentId.toLongLong(), 0) << "the app's Windows process id";
    EXPECT_NE(parentId.toLongLong(), first.value("pid", qint64(0)));
    EXPECT_EQ(args, expectedArguments(port, storedInt(storedSettings(), "zdListenPort"), parentId)) << first.dump();

    // Its heartbeats come back through zdmsg.dll; its first frame reaches the service as user event 10002.
    EXPECT_TRUE(waitFor([&] { return echoedHeartbeats() >= 2; }, 20000)) << companionText().toStdString();
    EXPECT_TRUE(waitFor([&] { return userEvents(10002) >= 1; }, 20000)) << serviceState().value("user_events", Json()).dump();
    EXPECT_TRUE(waitFor([&] { return serviceUser().value("res_state", -1) == 2; }, 15000));
    EXPECT_EQ(companionProcesses(), 1);

    // Relaunch: the first companion is stopped by its image name, a new one starts with the same parameters.
    ASSERT_TRUE(shows(kCardAgain + kCardButtonEdge, kAccent)) << "重新连接: " << hex(pixel(kCardAgain + kCardButtonEdge));
    press(kCardAgain);
    ASSERT_TRUE(waitFor([&] { return companionStarts().size() >= 2; }, 30000)) << appLog().toStdString();
    EXPECT_EQ(countRequests(QStringLiteral("queryresource")), 2);
    EXPECT_EQ(companionProcesses(), 1) << "the first one is gone before the second starts";
    const Json second = companionStarts()[1];
    EXPECT_NE(second.value("pid", qint64(0)), first.value("pid", qint64(0)));
    EXPECT_EQ(textsOf(second.value("args", Json::array())), args);
    EXPECT_TRUE(waitFor([&] { return userEvents(10002) >= 2; }, 20000)) << "the new companion's first frame";

    // End through the card's "注销": one release, no companion left, no card.
    const int heartbeats = echoedHeartbeats();
    ASSERT_TRUE(waitFor([&] { return echoedHeartbeats() > heartbeats; }, 15000)) << "the new companion is served";
    press(kCardEnd);
    ASSERT_TRUE(shows(kEndConfirm + kWideButtonEdge, kAccent)) << "确定: " << hex(pixel(kEndConfirm + kWideButtonEdge));
    press(kEndConfirm);
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("releaseresource")) >= 1; }, 15000));
    EXPECT_EQ(requests(QStringLiteral("releaseresource"))[0]["body"].value("zone_id", 0), 2);
    EXPECT_TRUE(waitFor([&] { return companionProcesses() == 0; }, 15000)) << "the companion is stopped";
    EXPECT_TRUE(shows(kCardTop, kColumn)) << "no card: " << hex(pixel(kCardTop));
    // Both stops (taskkill by image name) logged with their reason and no error.
    EXPECT_TRUE(appLog().contains(QStringLiteral(">>> kill Zandor.exe: queue-launchAgain "))) << appLog().toStdString();
    EXPECT_TRUE(appLog().contains(QStringLiteral(">>> kill Zandor.exe: queue \n"))) << appLog().toStdString();
    EXPECT_FALSE(appLog().contains(QStringLiteral("killFlow shell:"))) << appLog().toStdString();

    // Logout from the settings page: the service sees it, a new sign-in code is fetched.
    const int qrcodes = countRequests(QStringLiteral("getwxqrcode"));
    press(kSettingsEntry);
    ASSERT_TRUE(shows(kLogout, kAccent)) << "退出登录: " << hex(pixel(kLogout));
    press(kLogout);
    ASSERT_TRUE(waitFor([&] {
        if (countRequests(QStringLiteral("/logout")) >= 1) return true;
        press(kConfirm);
        return false;
    }, 20000)) << appLog().toStdString();
    EXPECT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getwxqrcode")) > qrcodes; }, 15000));

    // Close through the title bar (and its confirmation, when asked): the program ends with 0.
    ASSERT_NO_FATAL_FAILURE(closeThroughTitleBar());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(countRequests(QStringLiteral("/logout")), 1) << "signed out once";
    EXPECT_EQ(filesHolding(prefix(), QByteArray::fromStdString(authorization)), QStringList());
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");  // this process only draws reference texts
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
