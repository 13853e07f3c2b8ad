#pragma once
// What the session tests share, the client's on Linux and app.exe's under Wine:
// the places of the zone popup, the queue dialog and the queue card, the echo
// delays of the first scene's zones, what the service, the app's log and the
// companion's log say, and the parameters the companion must get.
#include "app_world.h"

#include <algorithm>

namespace e2e {

// Places in the window (1200 x 700).
inline const QPoint kOfficeZoneRow(508, 365);  // "区服" row of the first scene card

// The zone popup: an 820 x 608 panel centred in the window; tiles 240 x 72.
inline const QPoint kPanel((1200 - 820) / 2, (700 - 608) / 2);
inline QPoint recommendationTile(int i) { return kPanel + QPoint(24 + i * (240 + 16), 100); }
inline QPoint gridTile(int i) { return kPanel + QPoint(24 + i * (240 + 16), 232); }
inline QPoint operatorTab(int i) { return kPanel + QPoint(110 + 71 * i + 35, 190 + 16); }
inline const QPoint kPopupConfirm = kPanel + QPoint((820 - 200) / 2 + 100, 548 + 20);
// Inside a tile: the delay dot, the corner badge, the check mark's corner, the delay text.
inline const QPoint kDot(16, 22), kBadge(230, 10), kCheck(224, 62), kDelayText(120, 40);
inline const QPoint kDelayTextSize(106, 22);
constexpr quint32 kTileBackground = 0x262A33;

// The queue confirmation: 400 x 240, centred.
inline const QPoint kWaitDialog(400, 230);
inline const QPoint kWaitEnter = kWaitDialog + QPoint(294, 205);     // "立即进入"
inline const QPoint kWaitPosition = kWaitDialog + QPoint(109, 122);  // where "您当前排队第 N 位" puts N
// Colour checks look beside a button's text: the edge of a 170 x 36 or a 100 x 38 button.
inline const QPoint kWideButtonEdge(-78, -14), kCardButtonEdge(-44, -15);
// The queue card in the left column (242 x 193), its buttons and digit boxes (26 x 34, 4 apart).
inline const QPoint kCard(15, 222);
inline const QPoint kCardCancel = kCard + QPoint(121, 75);  // "取消排队" (the whole width, under the title)
inline const QPoint kCardEnd = kCard + QPoint(66, 158);     // "注销"
inline const QPoint kCardAgain = kCard + QPoint(176, 158);  // "重新连接"
inline const QPoint kCardTop = kCard + QPoint(121, 8);      // the card's background, above its title
// The queue position's boxes stand below "取消排队".
constexpr int kCardWidth = 242, kQueueBoxTop = 118, kBoxWidth = 26, kBoxHeight = 34;
// The card's end dialog: 400 x 160, centred; "确定" on the right.
inline const QPoint kEndConfirm(400 + 294, 270 + 123);

constexpr quint32 kGreen = 0x38D0AF, kOrange = 0xFF8800, kRed = 0xFF0000, kQueueBadge = 0x5240FF,
                  kAccent = 0x006BFD, kColumn = 0x000000;

inline QStringList textsOf(const Json& list)
{
    QStringList out;
    if (list.is_array())
        for (const Json& v : list) out << (v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString());
    return out;
}

// A stored setting that may be kept as a number or as its text.
inline qint64 storedInt(const Json& settings, const char* key)
{
    const Json v = settings.value(key, Json());
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_string()) return QString::fromStdString(v.get<std::string>()).toLongLong();
    return -1;
}

// The parameters the companion must get, in their order, for a start-flow reply of the fake service.
inline QStringList expectedArguments(quint16 servicePort, qint64 uiPort, const QString& parentId)
{
    QStringList args = {QStringLiteral("-ip"), QStringLiteral("127.0.0.1"), QStringLiteral("-url"),
                        QStringLiteral("http://127.0.0.1:%1/launch").arg(servicePort), QStringLiteral("-flowid"),
                        QStringLiteral("fake-flow-1")};
    int offset = 10;
    for (const char* key : {"httpPort", "httpsPort", "audioPort", "videoPort", "micPort", "rtspPort", "controlPort",
                            "toolbarPort", "udiskPort"})
        args << QStringLiteral("-") + QLatin1String(key) << QString::number(servicePort + offset++);
    args << QStringLiteral("-cert") << QStringLiteral("FAKE-CERT local test certificate")
         << QStringLiteral("-uiPort") << QString::number(uiPort)
         << QStringLiteral("-bitrate") << QStringLiteral("4500000") << QStringLiteral("-bitrateLevel") << QStringLiteral("2")
         << QStringLiteral("-parentID") << parentId
         << QStringLiteral("-netType") << QStringLiteral("1") << QStringLiteral("-yuv444") << QStringLiteral("0")
         << QStringLiteral("-bwe") << QStringLiteral("1") << QStringLiteral("-adaptiveFEC") << QStringLiteral("1")
         << QStringLiteral("-rsfec") << QStringLiteral("0");
    return args;
}

class SessionWorld : public AppWorld {
protected:
    SessionWorld() { keepFrameBuffer = true; }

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

    // Signed in through the QR code, WeChat bound, the home page's scenes and zones fetched.
    void waitUntilHome()
    {
        ASSERT_TRUE(waitFor([&] {
            return (countRequests(QStringLiteral("zonelist")) >= 1 && countRequests(QStringLiteral("getuserinfo")) >= 2)
                || app.state() == QProcess::NotRunning;
        }, homeBoundMs)) << app.readAll().constData();
        ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().constData();
        ASSERT_TRUE(waitFor([&] { return !serviceUser().value("wx_openid", "").empty(); }, 20000));
        const int polls = countRequests(QStringLiteral("getuserinfo"));
        ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getuserinfo")) >= polls + 2; }, 20000));
    }

    Json serviceState() { return Json::parse(httpGet(port, QStringLiteral("/control/state")).toStdString(), nullptr, false); }
    int userEvents(int code)
    {
        const Json events = serviceState().value("user_events", Json::array());
        return int(std::count(events.begin(), events.end(), Json(code)));
    }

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

    // The fake companion's log: "start" and "end" lines per run, "heartbeat N echoed" lines.
    QString companionText()
    {
        QFile file(companionLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    int echoedHeartbeats() { return int(companionText().count(QRegularExpression(QStringLiteral("heartbeat \\d+ echoed")))); }

    FrameBuffer frame()
    {
        FrameBuffer fb(work.filePath(QStringLiteral("fb/Xvfb_screen0")));
        fb.read();
        return fb;
    }
    quint32 pixel(QPoint inWindow) { return screen(inWindow); }
    bool shows(QPoint inWindow, quint32 rgb) { return screenShows(inWindow, rgb, showBoundMs); }

    QString companionLog;
    // How long the app may take to reach the home page, and a colour to show (an emulator is slower).
    int homeBoundMs = 40000, showBoundMs = 15000;
};

} // namespace e2e
