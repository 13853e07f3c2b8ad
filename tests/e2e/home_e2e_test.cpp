// The real client past sign-in: the main window's opening requests, then the
// settings page driven through a real X display: a skin switch seen on the screen
// and in the settings store, a rename seen by the service, and a logout.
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
#include <QtEndian>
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
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery)});
    curl.waitForFinished(10000);
    return curl.readAllStandardOutput();
}

// The screen as Xvfb keeps it in its frame-buffer file (XWD, 24-bit colour in 32-bit pixels).
class FrameBuffer {
public:
    explicit FrameBuffer(QString path) : path_(std::move(path)) {}

    bool read()
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) return false;
        data_ = file.readAll();
        if (data_.size() < 100) return false;
        const auto field = [&](int i) { return qFromBigEndian<quint32>(data_.constData() + 4 * i); };
        const quint32 headerSize = field(0), bitsPerPixel = field(11), colours = field(19);
        width_ = int(field(4));
        height_ = int(field(5));
        littleEndian_ = field(7) == 0;
        bytesPerLine_ = int(field(12));
        pixels_ = qsizetype(headerSize) + qsizetype(colours) * 12;  // the header, then the colour map
        return bitsPerPixel == 32 && pixels_ + qsizetype(bytesPerLine_) * height_ <= data_.size();
    }
    // 0xRRGGBB at a screen point.
    quint32 rgb(QPoint p) const
    {
        if (p.x() < 0 || p.y() < 0 || p.x() >= width_ || p.y() >= height_) return 0xFFFFFFFFu;
        const char* at = data_.constData() + pixels_ + qsizetype(p.y()) * bytesPerLine_ + 4 * p.x();
        const quint32 v = littleEndian_ ? qFromLittleEndian<quint32>(at) : qFromBigEndian<quint32>(at);
        return v & 0xFFFFFFu;
    }

private:
    QString path_;
    QByteArray data_;
    int width_ = 0, height_ = 0, bytesPerLine_ = 0;
    bool littleEndian_ = true;
    qsizetype pixels_ = 0;
};

std::string hex(quint32 v) { return QString::number(v, 16).rightJustified(6, QLatin1Char('0')).toStdString(); }

// Places in the window (1200 x 700, centred on the 1280 x 800 screen at (40, 50)).
const QPoint kOrigin(40, 50);
const QPoint kPage(276, 0);                      // the page area's corner
const QPoint kSettingsEntry(16 + 121, 80 + 2 * 48 + 20);  // the side menu's "设置"
// The settings page's column (margins 23 and 28), while no rename and no bind section show.
const QPoint kNameField(23 + 140, 97 + 22);
const QPoint kSave(23 + 10, 141 + 12 + 8);         // inside the button, beside its text
const QPoint kLightTile(23 + 76, 336 + 45);
const QPoint kDarkTile(23 + 152 + 30 + 76, 336 + 45);
const QPoint kLogout(23 + 10, 640 + 8);
const QPoint kConfirm(695, 395);                  // "确定" of the shared confirmation dialog

class HomeEndToEnd : public ::testing::Test {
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
        QDir().mkpath(work.filePath(QStringLiteral("fb")));
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-fbdir"),
                                            work.filePath(QStringLiteral("fb")), QStringLiteral("-nolisten"),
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
    Json serviceUser()
    {
        const Json state = Json::parse(httpGet(port, QStringLiteral("/control/state")).toStdString(), nullptr, false);
        return state.is_object() ? state.value("user", Json::object()) : Json::object();
    }

    void xdotool(const QStringList& args)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), args);
        tool.waitForFinished(5000);
    }
    void click(QPoint inWindow)
    {
        const QPoint at = kOrigin + inWindow;
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
    }
    // The screen's colour at a point of the window, as last drawn.
    quint32 screen(QPoint inWindow)
    {
        FrameBuffer fb(work.filePath(QStringLiteral("fb/Xvfb_screen0")));
        return fb.read() ? fb.rgb(kOrigin + inWindow) : 0xFFFFFFFFu;
    }
    // The pointer is drawn into the frame buffer: it is moved off the window first.
    bool screenShows(QPoint inWindow, quint32 rgb, int boundMs = 10000)
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1")});
        return waitFor([&] { return screen(inWindow) == rgb; }, boundMs);
    }
    // The settings store the app keeps under this run's home folder.
    Json storedSettings()
    {
        QDirIterator it(work.filePath(QStringLiteral("home")), {QStringLiteral("*.json")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) continue;
            const Json j = Json::parse(file.readAll().toStdString(), nullptr, false);
            if (j.is_object() && j.contains("machine_id")) return j;
        }
        return Json::object();
    }

    QTemporaryDir work;
    QProcess xvfb, service, app;
    QString display;
    quint16 port = 0;
};

} // namespace

TEST_F(HomeEndToEnd, OpeningRequestsSkinRenameAndLogout)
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

    // Signed in: the main window's opening requests go out, and the 2-second user poll runs.
    ASSERT_TRUE(waitFor([&] {
        return (countRequests(QStringLiteral("userconfig")) >= 1 && countRequests(QStringLiteral("bannerlist")) >= 1
                && countRequests(QStringLiteral("getuserinfo")) >= 2)
            || app.state() == QProcess::NotRunning;
    }, 40000)) << app.readAll().constData();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().constData();
    EXPECT_EQ(countRequests(QStringLiteral("userconfig")), 1);
    EXPECT_EQ(countRequests(QStringLiteral("bannerlist")), 1);

    // The bind dialog of the sign-in closes once the service has bound WeChat.
    ASSERT_TRUE(waitFor([&] { return !serviceUser().value("wx_openid", "").empty(); }, 20000));
    const int pollsAtBinding = countRequests(QStringLiteral("getuserinfo"));
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getuserinfo")) >= pollsAtBinding + 2; }, 20000));

    // The settings page, in the dark skin: its blue "退出登录" on the dark background.
    click(kSettingsEntry);
    ASSERT_TRUE(screenShows(kPage + kLogout, 0x006BFD)) << hex(screen(kPage + kLogout));
    EXPECT_EQ(screen(kPage + QPoint(600, 300)), 0x131921u) << hex(screen(kPage + QPoint(600, 300)));

    // Skin: the whole window redraws in the light skin at once, and the choice is stored.
    click(kPage + kLightTile);
    ASSERT_TRUE(screenShows(kPage + QPoint(600, 300), 0xFFFFFF)) << hex(screen(kPage + QPoint(600, 300)));
    EXPECT_EQ(screen(QPoint(8, 400)), 0xFFFFFFu) << "the left column too: " << hex(screen(QPoint(8, 400)));
    ASSERT_TRUE(waitFor([&] { return storedSettings().value("themeMode", "") == "LIGHT"; }, 10000))
        << storedSettings().dump();

    // Rename: the new name reaches the service, the buttons go away.
    click(kPage + kNameField);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
    xdotool({QStringLiteral("type"), QStringLiteral("e2eplayer")});
    ASSERT_TRUE(screenShows(kPage + kSave, 0x006BFD)) << "保存 shows: " << hex(screen(kPage + kSave));
    click(kPage + kSave);
    ASSERT_TRUE(waitFor([&] { return serviceUser().value("name", "") == "e2eplayer"; }, 10000)) << serviceUser().dump();
    const Json renames = requests(QStringLiteral("rename"));
    ASSERT_TRUE(renames.is_array());
    ASSERT_EQ(renames.size(), 1u) << renames.dump();
    EXPECT_EQ(renames[0]["body"].value("new_name", ""), "e2eplayer");
    EXPECT_TRUE(screenShows(kPage + kSave, 0xFFFFFF)) << "保存 went away: " << hex(screen(kPage + kSave));


    // Logout through the window's confirmation: the service sees it, the sign-in screen comes back.
    const int qrcodesBefore = countRequests(QStringLiteral("getwxqrcode"));
    click(kPage + kLogout);
    ASSERT_TRUE(waitFor([&] {
        if (countRequests(QStringLiteral("/logout")) >= 1) return true;
        click(kConfirm);
        return false;
    }, 20000)) << app.readAll().constData();
    EXPECT_EQ(countRequests(QStringLiteral("/logout")), 1);
    EXPECT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getwxqrcode")) > qrcodesBefore; }, 10000))
        << "a new sign-in code is fetched";
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_EQ(storedSettings().value("themeMode", ""), "LIGHT") << "the skin outlives the login";
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
