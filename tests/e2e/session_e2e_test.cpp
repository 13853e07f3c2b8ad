// A whole cloud-PC session through the real client, against the fake service and
// the fake companion: zones probed against echo servers of known delay, the zone
// popup's colours and recommendations, a pick, the apply checks, the queue
// confirmation, the queue card, the start of the companion with its parameters,
// its heartbeats and first frame, a relaunch and the end of the session. A second
// run takes a zone without a queue, which is ready in one poll.
#include "app_world.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <map>

namespace {

using namespace e2e;

// Places in the window (1200 x 700).
const QPoint kOfficeZoneRow(508, 365);  // "区服" row of the first scene card

// The zone popup: an 820 x 608 panel centred in the window; tiles 240 x 72.
const QPoint kPanel((1200 - 820) / 2, (700 - 608) / 2);
QPoint recommendationTile(int i) { return kPanel + QPoint(24 + i * (240 + 16), 100); }
QPoint gridTile(int i) { return kPanel + QPoint(24 + i * (240 + 16), 232); }
QPoint operatorTab(int i) { return kPanel + QPoint(110 + 71 * i + 35, 190 + 16); }
const QPoint kPopupConfirm = kPanel + QPoint((820 - 200) / 2 + 100, 548 + 20);
// Inside a tile: the delay dot, the corner badge, the check mark's corner, the delay text.
const QPoint kDot(16, 22), kBadge(230, 10), kCheck(224, 62), kDelayText(120, 40);
const QPoint kDelayTextSize(106, 22);
constexpr quint32 kTileBackground = 0x262A33;

// The queue confirmation: 400 x 240, centred.
const QPoint kWaitDialog(400, 230);
const QPoint kWaitEnter = kWaitDialog + QPoint(294, 205);     // "立即进入"
// Colour checks look beside a button's text: the edge of a 170 x 36 or a 100 x 38 button.
const QPoint kWideButtonEdge(-78, -14), kCardButtonEdge(-44, -15);
const QPoint kWaitPosition = kWaitDialog + QPoint(109, 122);  // where "您当前排队第 N 位" puts N
// The queue card in the left column (242 x 193), its buttons and digit boxes (26 x 34, 4 apart).
const QPoint kCard(15, 222);
const QPoint kCardCancel = kCard + QPoint(121, 75);   // "取消排队" (the whole width, under the title)
const QPoint kCardEnd = kCard + QPoint(66, 158);      // "注销"
const QPoint kCardAgain = kCard + QPoint(176, 158);   // "重新连接"
const QPoint kCardTop = kCard + QPoint(121, 8);      // the card's background, above its title
// The queue position's boxes stand below "取消排队".
constexpr int kCardWidth = 242, kQueueBoxTop = 118, kBoxWidth = 26, kBoxHeight = 34;
// The card's end dialog: 400 x 160, centred; "确定" on the right.
const QPoint kEndConfirm(400 + 294, 270 + 123);

constexpr quint32 kGreen = 0x38D0AF, kOrange = 0xFF8800, kRed = 0xFF0000, kQueueBadge = 0x5240FF,
                  kAccent = 0x006BFD, kColumn = 0x000000;

// Reads the white digits the queue card draws in its boxes, by comparing each
// box's glyph with the digits drawn here in the card's font.
class DigitReader {
public:
    DigitReader()
    {
        for (int d = 0; d <= 9; ++d) {
            QImage image(40, 48, QImage::Format_RGB32);
            image.fill(Qt::black);
            QPainter p(&image);
            QFont font;
            font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
            font.setPixelSize(20);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(image.rect(), Qt::AlignCenter, QString::number(d));
            p.end();
            glyphs_[d] = normalise([&](int x, int y) { return qRed(image.pixel(x, y)) > 160; }, image.width(),
                                   image.height());
        }
    }

    // The digit in a box of the window (its top-left corner), or -1.
    int read(const FrameBuffer& screen, QPoint box) const
    {
        const auto glyph = normalise([&](int x, int y) {
            const quint32 c = screen.rgb(kWindowOrigin + box + QPoint(x, y));
            return std::min({(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF}) > 200;  // white on the tinted box
        }, kBoxWidth, kBoxHeight);
        if (glyph.empty()) return -1;
        int best = -1, bestDistance = 1 << 30;
        for (const auto& [digit, reference] : glyphs_) {
            int distance = 0;
            for (size_t i = 0; i < glyph.size(); ++i) distance += glyph[i] != reference[i];
            if (distance < bestDistance) best = digit, bestDistance = distance;
        }
        return bestDistance <= int(glyph.size()) / 5 ? best : -1;
    }

private:
    static constexpr int kW = 10, kH = 14;
    // The glyph's bounding box sampled on a small grid; empty when nothing is lit.
    template <class Lit>
    static std::vector<bool> normalise(Lit lit, int width, int height)
    {
        int left = width, right = -1, top = height, bottom = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (lit(x, y)) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                               bottom = std::max(bottom, y);
        if (right < 0) return {};
        std::vector<bool> grid;
        for (int gy = 0; gy < kH; ++gy)
            for (int gx = 0; gx < kW; ++gx)
                grid.push_back(lit(left + (2 * gx + 1) * (right - left + 1) / (2 * kW),
                                   top + (2 * gy + 1) * (bottom - top + 1) / (2 * kH)));
        return grid;
    }
    std::map<int, std::vector<bool>> glyphs_;
};

// The fake companion's log: one "start" and one "end" line per run, "heartbeat N echoed" lines.
struct CompanionRun {
    qint64 pid = 0;
    qint64 startMs = -1, endMs = -1;  // the machine's monotonic clock
    qint64 stoppedBy = 0;             // the sender of the SIGTERM that ended it
    Json args;
};

class SessionEndToEnd : public AppWorld {
protected:
    SessionEndToEnd() { keepFrameBuffer = true; }

    void SetUp() override
    {
        AppWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        companionLog = work.filePath(QStringLiteral("companion.log"));
        // Echo delays of the first scene's zones: one-way delays of about 45, 5 and 100 ms.
        for (const auto& [zone, delay] : {std::pair{1, 90}, {2, 10}, {3, 200}})
            ASSERT_TRUE(httpPostJson(port, QStringLiteral("/control/echo"), {{"zone_id", zone}, {"delay_ms", delay}})
                            .value("changed", 0) == 1);
    }

    void startSessionApp()
    {
        QProcessEnvironment env = appEnvironment();
        env.insert(QStringLiteral("FAKE_COMPANION_LOG_FILE"), companionLog);
        env.insert(QStringLiteral("FAKE_COMPANION_ARGS_FILE"), work.filePath(QStringLiteral("companion-args.json")));
        env.insert(QStringLiteral("FAKE_COMPANION_WINDOW"), QStringLiteral("0"));
        // Only this app may stop this run's companion (other runs on the machine stop theirs by name).
        env.insert(QStringLiteral("FAKE_COMPANION_PARENT_STOPS_ONLY"), QStringLiteral("1"));
        startApp(env);
    }

    // Signed in through the QR code, WeChat bound, the home page's scenes and zones fetched.
    void waitUntilHome()
    {
        ASSERT_TRUE(waitFor([&] {
            return (countRequests(QStringLiteral("zonelist")) >= 1 && countRequests(QStringLiteral("getuserinfo")) >= 2)
                || app.state() == QProcess::NotRunning;
        }, 40000)) << app.readAll().constData();
        ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().constData();
        ASSERT_TRUE(waitFor([&] { return !serviceUser().value("wx_openid", "").empty(); }, 20000));
        const int polls = countRequests(QStringLiteral("getuserinfo"));
        ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getuserinfo")) >= polls + 2; }, 20000));
    }

    Json serviceState() { return Json::parse(httpGet(port, QStringLiteral("/control/state")).toStdString(), nullptr, false); }
    // The app's own log of this run (under the working folder).
    QString appLog()
    {
        QDirIterator it(work.filePath(QStringLiteral("Zandor-SDK/logs")), {QStringLiteral("quma-*-log.txt")}, QDir::Files);
        QString text;
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    std::vector<CompanionRun> companionRuns()
    {
        std::vector<CompanionRun> runs;
        QFile file(companionLog);
        if (!file.open(QIODevice::ReadOnly)) return runs;
        static const QRegularExpression line(QStringLiteral("^fake-companion: (start|end) (\\{.*\\})$"));
        for (const QString& text : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const auto m = line.match(text);
            if (!m.hasMatch()) continue;
            const Json j = Json::parse(m.captured(2).toStdString(), nullptr, false);
            if (!j.is_object()) continue;
            const qint64 pid = j.value("pid", qint64(0));
            if (m.captured(1) == QLatin1String("start")) {
                runs.push_back({pid, j.value("steady_ms", qint64(-1)), -1, 0, j.value("args", Json::array())});
            } else {
                for (CompanionRun& run : runs)
                    if (run.pid == pid && run.endMs < 0) {
                        run.endMs = j.value("steady_ms", qint64(-1));
                        run.stoppedBy = j.value("from_pid", qint64(0));
                    }
            }
        }
        return runs;
    }
    int echoedHeartbeats()
    {
        QFile file(companionLog);
        if (!file.open(QIODevice::ReadOnly)) return 0;
        return int(QString::fromUtf8(file.readAll()).count(QRegularExpression(QStringLiteral("heartbeat \\d+ echoed"))));
    }
    int userEvents(int code)
    {
        const Json events = serviceState().value("user_events", Json::array());
        return int(std::count(events.begin(), events.end(), Json(code)));
    }

    // A click, then the pointer off the window: it is drawn into the frame buffer, and hovering changes colours.
    void press(QPoint inWindow)
    {
        click(inWindow);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1")});
    }
    FrameBuffer frame()
    {
        FrameBuffer fb(work.filePath(QStringLiteral("fb/Xvfb_screen0")));
        fb.read();
        return fb;
    }
    // Pixels of exactly this colour in a rectangle of the window.
    int pixels(QPoint inWindow, QPoint size, quint32 colour) { return frame().count(kWindowOrigin + inWindow, size, colour); }
    quint32 pixel(QPoint inWindow) { return screen(inWindow); }
    bool shows(QPoint inWindow, quint32 rgb, int boundMs = 15000) { return screenShows(inWindow, rgb, boundMs); }

    // The number in the queue card's digit boxes, when it has `digits` of them.
    int cardQueueNumber(int digits)
    {
        const FrameBuffer s = frame();
        const int lineWidth = 70 + 4 + 30 * digits + 4 + 14;  // "您当前排第", the boxes, "位"
        const int firstBox = (kCardWidth - lineWidth) / 2 + 70 + 4 + 2;
        int number = 0;
        for (int i = 0; i < digits; ++i) {
            const int d = reader.read(s, kCard + QPoint(firstBox + i * (kBoxWidth + 4), kQueueBoxTop));
            if (d < 0) return -1;
            number = number * 10 + d;
        }
        return number;
    }

    QString companionLog;
    DigitReader reader;
};

// The parameters the companion must get, in their order, for a start-flow reply of the fake service.
QStringList expectedArguments(quint16 servicePort, const QString& flowId, qint64 uiPort, qint64 appPid)
{
    QStringList args = {QStringLiteral("-ip"), QStringLiteral("127.0.0.1"), QStringLiteral("-url"),
                        QStringLiteral("http://127.0.0.1:%1/launch").arg(servicePort), QStringLiteral("-flowid"), flowId};
    const char* ports[] = {"httpPort", "httpsPort", "audioPort", "videoPort", "micPort",
                           "rtspPort", "controlPort", "toolbarPort", "udiskPort"};
    int offset = 10;
    for (const char* key : ports) args << QStringLiteral("-") + QLatin1String(key) << QString::number(servicePort + offset++);
    args << QStringLiteral("-cert") << QStringLiteral("FAKE-CERT local test certificate")
         << QStringLiteral("-uiPort") << QString::number(uiPort)
         << QStringLiteral("-bitrate") << QStringLiteral("4500000") << QStringLiteral("-bitrateLevel") << QStringLiteral("2")
         << QStringLiteral("-parentID") << QString::number(appPid)
         << QStringLiteral("-netType") << QStringLiteral("1") << QStringLiteral("-yuv444") << QStringLiteral("0")
         << QStringLiteral("-bwe") << QStringLiteral("1") << QStringLiteral("-adaptiveFEC") << QStringLiteral("1")
         << QStringLiteral("-rsfec") << QStringLiteral("0");
    return args;
}

QStringList textsOf(const Json& list)
{
    QStringList out;
    if (list.is_array())
        for (const Json& v : list) out << (v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString());
    return out;
}

qint64 storedInt(const Json& settings, const char* key)
{
    const Json v = settings.value(key, Json());
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_string()) return QString::fromStdString(v.get<std::string>()).toLongLong();
    return -1;
}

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
    const QStringList expected = expectedArguments(port, QStringLiteral("fake-flow-1"), storedInt(settings, "zdListenPort"),
                                                   app.processId());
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
    EXPECT_EQ(runs[0].stoppedBy, app.processId()) << "the first companion is stopped by the app";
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
    EXPECT_EQ(companionRuns().back().stoppedBy, app.processId());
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
              expectedArguments(port, QStringLiteral("fake-flow-1"), storedInt(storedSettings(), "zdListenPort"),
                                app.processId()));
    EXPECT_TRUE(waitFor([&] { return userEvents(10002) >= 1; }, 15000));

    // End from the card: the companion goes, the card empties.
    ASSERT_TRUE(shows(kCardAgain + kCardButtonEdge, kAccent)) << hex(pixel(kCardAgain + kCardButtonEdge));
    press(kCardEnd);
    ASSERT_TRUE(shows(kEndConfirm + kWideButtonEdge, kAccent)) << hex(pixel(kEndConfirm + kWideButtonEdge));
    press(kEndConfirm);
    EXPECT_TRUE(waitFor([&] { return companionRuns().back().endMs >= 0; }, 10000));
    EXPECT_EQ(companionRuns().back().stoppedBy, app.processId());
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
