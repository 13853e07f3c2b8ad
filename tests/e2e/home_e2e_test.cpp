// The real client past sign-in: the main window's opening requests, then the
// settings page driven through a real X display: a skin switch seen on the screen
// and in the settings store, a rename seen by the service, and a logout.
#include "app_world.h"

#include <QtEndian>

namespace {

using namespace e2e;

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
const QPoint kAvatar(35, 530);                    // the user card's avatar, in the left column
const quint32 kFakeAvatarBody = 0x78808F;         // the fake service's avatar picture: a grey disc

class HomeEndToEnd : public AppWorld {
protected:
    HomeEndToEnd() { keepFrameBuffer = true; }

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

    // The user card shows the avatar picture the service's record names, not the default one.
    EXPECT_TRUE(screenShows(kAvatar, kFakeAvatarBody)) << hex(screen(kAvatar));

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
