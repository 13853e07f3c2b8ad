// A whole cloud-PC session through the real client, against the fake service and
// the fake companion: zones probed against echo servers of known delay, the zone
// popup's colours and recommendations, a pick, the apply checks, the queue
// confirmation, the queue card, the start of the companion with its parameters,
// its heartbeats and first frame, a relaunch and the end of the session. A second
// run takes a zone without a queue, which is ready in one poll.
#include "session_world.h"
#include "text_reader.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

using namespace e2e;

// The queue card's digits: white, bold 20 px, on the tinted box.
bool whiteDigit(quint32 c) { return std::min({(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF}) > 200; }

// A run of the fake companion: its "start" line, and when its process was seen gone. The app
// stops it with SIGKILL, so a run that was stopped never writes an "end" line of its own.
struct CompanionRun {
    qint64 pid = 0;
    qint64 startMs = -1, endMs = -1;  // the machine's monotonic clock
    bool endedByItself = false;       // it wrote an "end" line: it quit or was asked to
    Json args;
};

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gone, or a zombie nobody has reaped yet.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

class SessionEndToEnd : public SessionWorld {
protected:
    void startSessionApp()
    {
        QProcessEnvironment env = appEnvironment();
        env.insert(QStringLiteral("FAKE_COMPANION_LOG_FILE"), companionLog);
        env.insert(QStringLiteral("FAKE_COMPANION_ARGS_FILE"), work.filePath(QStringLiteral("companion-args.json")));
        env.insert(QStringLiteral("FAKE_COMPANION_WINDOW"), QStringLiteral("0"));
        startApp(env);
    }

    // Each call also notes the runs whose process has gone since the last one; the tests wait
    // on these calls, about every 70 ms, so an end is seen that late at the most.
    std::vector<CompanionRun> companionRuns()
    {
        std::vector<CompanionRun> runs;
        static const QRegularExpression line(QStringLiteral("^fake-companion: (start|end) (\\{.*\\})$"));
        for (const QString& text : companionText().split(QLatin1Char('\n'))) {
            const auto m = line.match(text);
            if (!m.hasMatch()) continue;
            const Json j = Json::parse(m.captured(2).toStdString(), nullptr, false);
            if (!j.is_object()) continue;
            const qint64 pid = j.value("pid", qint64(0));
            if (m.captured(1) == QLatin1String("start")) {
                runs.push_back({pid, j.value("steady_ms", qint64(-1)), -1, false, j.value("args", Json::array())});
            } else {
                for (CompanionRun& run : runs)
                    if (run.pid == pid) run.endedByItself = true;
            }
        }
        for (CompanionRun& run : runs) {
            auto seen = goneAt.find(run.pid);
            if (seen == goneAt.end() && processGone(run.pid)) seen = goneAt.emplace(run.pid, steadyMs()).first;
            if (seen != goneAt.end()) run.endMs = seen->second;
        }
        return runs;
    }
    std::map<qint64, qint64> goneAt;  // pid -> when it was first seen gone
    // Pixels of exactly this colour in a rectangle of the window.
    int pixels(QPoint inWindow, QPoint size, quint32 colour) { return frame().count(kWindowOrigin + inWindow, size, colour); }

    // The number in the queue card's digit boxes, when it has `digits` of them.
    int cardQueueNumber(int digits)
    {
        const FrameBuffer s = frame();
        const int lineWidth = 70 + 4 + 30 * digits + 4 + 14;  // "您当前排第", the boxes, "位"
        const int firstBox = (kCardWidth - lineWidth) / 2 + 70 + 4 + 2;
        int number = 0;
        for (int i = 0; i < digits; ++i) {
            const TextReader::Reading r = digitReader.read(s, kCard + QPoint(firstBox + i * (kBoxWidth + 4), kQueueBoxTop),
                                                           QPoint(kBoxWidth, kBoxHeight), whiteDigit, kDigits);
            if (r.text.isEmpty() || r.distance > 0.2) return -1;
            number = number * 10 + r.text.toInt();
        }
        return number;
    }

    const TextReader digitReader{20, QFont::Bold};
    const QStringList kDigits = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                 QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                                 QStringLiteral("8"), QStringLiteral("9")};
};

} // namespace

TEST_F(SessionEndToEnd, QueuedZoneFromThePopupToTheEndOfTheSession)
{
    // The queue is long enough to be seen with two digits; the test then shortens it.
    ASSERT_TRUE(httpPostJson(port, QStringLiteral("/control/options"), {{"queue_polls", 30}}).is_object());
    startSessionApp();
    waitUntilHome();

    // The zone popup of the first scene: recommendations from the measured delays.
    press(kOfficeZoneRow);
    EXPECT_TRUE(shows(recommendationTile(0) + kDot, kGreen)) << "最低延迟: 华南二区, 5 ms: " << hex(pixel(recommendationTile(0) + kDot));
    EXPECT_TRUE(shows(recommendationTile(1) + kDot, kOrange)) << "智能排队: 华东一区, 45 ms: " << hex(pixel(recommendationTile(1) + kDot));
    EXPECT_EQ(pixel(recommendationTile(0) + kBadge), kGreen) << "the badge 最低延迟";
    EXPECT_EQ(pixel(recommendationTile(1) + kBadge), kQueueBadge) << "the badge 智能排队";
    EXPECT_GT(pixels(recommendationTile(0) + kDelayText, kDelayTextSize, kGreen), 3) << "a green delay label";
    EXPECT_GT(pixels(recommendationTile(1) + kDelayText, kDelayTextSize, kOrange), 3) << "an orange delay label";
    // The scene's own zone (华东一区) is the popup's first choice.
    EXPECT_NE(pixel(recommendationTile(1) + kCheck), kTileBackground) << "chosen: the check mark";
    EXPECT_EQ(pixel(recommendationTile(0) + kCheck), kTileBackground);
    // One zone per operator tab, each in the colour of its delay.
    EXPECT_TRUE(shows(gridTile(0) + kDot, kOrange)) << "电信区: 华东一区 " << hex(pixel(gridTile(0) + kDot));
    press(operatorTab(1));
    EXPECT_TRUE(shows(gridTile(0) + kDot, kGreen)) << "移动区: 华南二区 " << hex(pixel(gridTile(0) + kDot));
    press(operatorTab(2));
    EXPECT_TRUE(shows(gridTile(0) + kDot, kRed)) << "联通区: 华北三区 " << hex(pixel(gridTile(0) + kDot));
    EXPECT_GT(pixels(gridTile(0) + kDelayText, kDelayTextSize, kRed), 3) << "a red delay label";

    // Each zone was probed over its own echo server: seven "1" per probe, from the home page and the popup.
    for (const Json& echo : serviceState().value("echo_servers", Json::array())) {
        const int zone = echo.value("zone_id", 0);
        if (zone < 1 || zone > 3) continue;
        int probes = 0;
        for (const Json& c : echo.value("connections", Json::array()))
            probes += textsOf(c.value("texts", Json::array())) == QStringList(7, QStringLiteral("1"));
        EXPECT_GE(probes, 2) << "zone " << zone << ": " << echo.dump();
    }

    // Pick the lowest delay, a zone with 3 waiting: the checks end in the queue confirmation.
    press(recommendationTile(0) + QPoint(120, 36));
    ASSERT_TRUE(waitFor([&] { return pixel(recommendationTile(0) + kCheck) != kTileBackground; }, 10000));
    EXPECT_EQ(pixel(recommendationTile(1) + kCheck), kTileBackground) << "the earlier choice is cleared";
    press(kPopupConfirm);
    ASSERT_TRUE(shows(kWaitEnter + kWideButtonEdge, kAccent)) << "立即进入: " << hex(pixel(kWaitEnter + kWideButtonEdge));
    EXPECT_GT(pixels(kWaitPosition + QPoint(-20, -12), QPoint(40, 24), kRed), 3) << "the red position 4";
    EXPECT_EQ(countRequests(QStringLiteral("applyresource")), 0) << "nothing is applied before 立即进入";

    press(kWaitEnter);
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("applyresource")) >= 1; }, 10000));
    Json applies = requests(QStringLiteral("applyresource"));
    ASSERT_EQ(applies.size(), 1u) << applies.dump();
    EXPECT_EQ(applies[0]["body"].value("zone_id", 0), 2);
    EXPECT_EQ(applies[0]["body"].value("type", -1), 1) << "time cards, the popup's default";
    EXPECT_EQ(applies[0]["body"].value("scene_type", 0), 1);

    // The queue card: "您当前排第", the position the service last answered, "位".
    ASSERT_TRUE(waitFor([&] { return pixel(kCardTop) != kColumn; }, 15000)) << "the card shows";
    int shown = -1, answered = -2;
    EXPECT_TRUE(waitFor([&] {
        answered = serviceUser().value("queue_no", -1);
        shown = cardQueueNumber(answered >= 10 ? 2 : 1);
        return shown == answered && answered >= 10;
    }, 15000)) << "card " << shown << ", service " << answered;
    EXPECT_EQ(countRequests(QStringLiteral("queryresource")), 0) << "nothing starts while queued";
    EXPECT_NE(pixel(kCardCancel), kColumn) << "取消排队";

    // The queue ends: 4 -> 6, one start-flow request, the companion with its 22 parameters.
    httpPostJson(port, QStringLiteral("/control/state"), {{"queue_no", 1}});
    ASSERT_TRUE(waitFor([&] { return companionRuns().size() >= 1; }, 20000)) << app.readAll().constData();
    const Json starts = requests(QStringLiteral("queryresource"));
    ASSERT_EQ(starts.size(), 1u) << starts.dump();
    EXPECT_EQ(starts[0]["body"].value("zone_id", 0), 2);
    const QString log = appLog();
    EXPECT_TRUE(log.contains(QStringLiteral("user res_state change 4=>6"))) << log.toStdString();
    const Json settings = storedSettings();
    const QStringList expected = expectedArguments(port, storedInt(settings, "zdListenPort"),
                                                   QString::number(app.processId()));
    EXPECT_EQ(textsOf(companionRuns()[0].args), expected) << companionRuns()[0].args.dump();

    // The companion's heartbeats come back, and its first frame reaches the service as user event 10002.
    EXPECT_TRUE(waitFor([&] { return echoedHeartbeats() >= 2; }, 15000));
    EXPECT_TRUE(waitFor([&] { return userEvents(10002) >= 1; }, 15000)) << serviceState().value("user_events", Json()).dump();
    EXPECT_TRUE(waitFor([&] { return serviceUser().value("res_state", -1) == 2; }, 10000));

    // Relaunch ("重新连接" once the card shows the session): the stop, then the new start >= 1500 ms after the reply.
    ASSERT_TRUE(shows(kCardAgain + kCardButtonEdge, kAccent)) << "重新连接: " << hex(pixel(kCardAgain + kCardButtonEdge));
    press(kCardAgain);
    ASSERT_TRUE(waitFor([&] { return companionRuns().size() >= 2; }, 20000)) << appLog().toStdString();
    const Json restarts = requests(QStringLiteral("queryresource"));
    ASSERT_EQ(restarts.size(), 2u) << restarts.dump();
    const qint64 replyMs = restarts[1].value("received_ms", qint64(0));
    const auto runs = companionRuns();
    EXPECT_FALSE(runs[0].endedByItself) << "the first companion is stopped by the app, forcibly";
    EXPECT_GE(runs[0].endMs, replyMs) << "stopped for the relaunch, not before it";
    EXPECT_LE(runs[0].endMs, runs[1].startMs) << "stopped before the new one starts";
    EXPECT_GE(runs[1].startMs - replyMs, 1500) << "the new companion starts 1500 ms after the reply";
    EXPECT_LT(runs[1].startMs - replyMs, 6000);
    EXPECT_EQ(textsOf(runs[1].args), expected);
    EXPECT_TRUE(waitFor([&] { return userEvents(10002) >= 2; }, 15000)) << "the new companion's first frame";

    // End through the card's "注销" and its dialog: one release, the companion gone, the card empty.
    const int heartbeats = echoedHeartbeats();
    ASSERT_TRUE(waitFor([&] { return echoedHeartbeats() > heartbeats; }, 10000)) << "the new companion is served";
    press(kCardEnd);
    ASSERT_TRUE(shows(kEndConfirm + kWideButtonEdge, kAccent)) << "确定: " << hex(pixel(kEndConfirm + kWideButtonEdge));
    press(kEndConfirm);
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("releaseresource")) >= 1; }, 10000));
    const Json releases = requests(QStringLiteral("releaseresource"));
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0]["body"].value("zone_id", 0), 2);
    EXPECT_TRUE(waitFor([&] { return companionRuns().back().endMs >= 0; }, 10000)) << "the companion is stopped";
    EXPECT_FALSE(companionRuns().back().endedByItself) << companionText().toStdString();
    EXPECT_TRUE(shows(kCardTop, kColumn)) << "no card: " << hex(pixel(kCardTop));
    EXPECT_EQ(pixel(kCardCancel), kColumn);
    EXPECT_EQ(serviceUser().value("res_state", -1), 0);

    // Two more polls: nothing starts again.
    const int polls = countRequests(QStringLiteral("getuserinfo"));
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getuserinfo")) >= polls + 2; }, 15000));
    EXPECT_EQ(companionRuns().size(), 2u);
    EXPECT_EQ(countRequests(QStringLiteral("queryresource")), 2);
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(SessionEndToEnd, ZoneWithoutQueueIsReadyInOnePoll)
{
    ASSERT_TRUE(httpPostJson(port, QStringLiteral("/control/options"), {{"ready_at_once", 1}}).is_object());
    startSessionApp();
    waitUntilHome();

    // The shortest queue (华东一区, nobody waiting), confirmed without a queue dialog.
    press(kOfficeZoneRow);
    ASSERT_TRUE(shows(recommendationTile(1) + kDot, kOrange)) << hex(pixel(recommendationTile(1) + kDot));
    press(recommendationTile(1) + QPoint(120, 36));
    ASSERT_TRUE(waitFor([&] { return pixel(recommendationTile(1) + kCheck) != kTileBackground; }, 10000));
    press(kPopupConfirm);
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("applyresource")) >= 1; }, 10000));
    EXPECT_EQ(requests(QStringLiteral("applyresource"))[0]["body"].value("zone_id", 0), 1);

    // 0 -> 6 in one poll: the start asks for the new record's zone, never zone 0.
    ASSERT_TRUE(waitFor([&] { return companionRuns().size() >= 1; }, 20000)) << appLog().toStdString();
    const Json starts = requests(QStringLiteral("queryresource"));
    ASSERT_EQ(starts.size(), 1u) << starts.dump();
    EXPECT_EQ(starts[0]["body"].value("zone_id", 0), 1);
    EXPECT_TRUE(appLog().contains(QStringLiteral("user res_state change 0=>6")));
    EXPECT_EQ(textsOf(companionRuns()[0].args),
              expectedArguments(port, storedInt(storedSettings(), "zdListenPort"), QString::number(app.processId())));
    EXPECT_TRUE(waitFor([&] { return userEvents(10002) >= 1; }, 15000));

    // End from the card: the companion goes, the card empties.
    ASSERT_TRUE(shows(kCardAgain + kCardButtonEdge, kAccent)) << hex(pixel(kCardAgain + kCardButtonEdge));
    press(kCardEnd);
    ASSERT_TRUE(shows(kEndConfirm + kWideButtonEdge, kAccent)) << hex(pixel(kEndConfirm + kWideButtonEdge));
    press(kEndConfirm);
    EXPECT_TRUE(waitFor([&] { return companionRuns().back().endMs >= 0; }, 10000));
    EXPECT_FALSE(companionRuns().back().endedByItself) << companionText().toStdString();
    EXPECT_TRUE(shows(kCardTop, kColumn));
    EXPECT_EQ(countRequests(QStringLiteral("releaseresource")), 1);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");  // this process only draws reference digits
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
