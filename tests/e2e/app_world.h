#pragma once
// What the end-to-end tests share: a private X display, the fake service on a
// free port, and a working folder laid out as the runnable folder with a
// configuration pointing at that service; the built app runs in it.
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

namespace e2e {

// Runs until the condition holds or the bound passes (the bound only guards a hang).
inline bool waitFor(const std::function<bool()>& condition, int boundMs)
{
    QDeadlineTimer deadline(boundMs);
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);  // polling an outside process: nothing to wait on in-process
    }
    return true;
}

inline bool copyTree(const QString& from, const QString& to)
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

inline QByteArray httpGet(quint16 port, const QString& pathAndQuery)
{
    QProcess curl;  // the test's own client would need an event loop per call; curl keeps this small
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery)});
    curl.waitForFinished(10000);
    return curl.readAllStandardOutput();
}

inline Json httpPostJson(quint16 port, const QString& path, const Json& body)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-X"), QStringLiteral("POST"),
                                        QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                                        QStringLiteral("--data-binary"), QString::fromStdString(body.dump()),
                                        QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)});
    curl.waitForFinished(10000);
    return Json::parse(curl.readAllStandardOutput().toStdString(), nullptr, false);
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
    // How many pixels of a screen rectangle have exactly this colour.
    int count(QPoint topLeft, QPoint size, quint32 colour) const
    {
        int n = 0;
        for (int y = topLeft.y(); y < topLeft.y() + size.y(); ++y)
            for (int x = topLeft.x(); x < topLeft.x() + size.x(); ++x) n += rgb(QPoint(x, y)) == colour;
        return n;
    }

private:
    QString path_;
    QByteArray data_;
    int width_ = 0, height_ = 0, bytesPerLine_ = 0;
    bool littleEndian_ = true;
    qsizetype pixels_ = 0;
};

inline std::string hex(quint32 v) { return QString::number(v, 16).rightJustified(6, QLatin1Char('0')).toStdString(); }

// The app's window (1200 x 700) is centred on the 1280 x 800 screen: its origin.
inline const QPoint kWindowOrigin(40, 50);

class AppWorld : public ::testing::Test {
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
        QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")};
        if (keepFrameBuffer) {
            QDir().mkpath(work.filePath(QStringLiteral("fb")));
            arguments << QStringLiteral("-fbdir") << work.filePath(QStringLiteral("fb"));
        }
        xvfb.start(QStringLiteral("Xvfb"), arguments);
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
    virtual void layOutWorkingFolder()
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUMA_RUN_DIR "/app"), work.filePath(QStringLiteral("app"))));
        QFile::setPermissions(work.filePath(QStringLiteral("app")), QFile::permissions(QStringLiteral(QUMA_RUN_DIR "/app")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUMA_RUN_DIR "/libzdmsg.so"), work.filePath(QStringLiteral("libzdmsg.so"))));
        ASSERT_TRUE(copyTree(QStringLiteral(QUMA_RUN_DIR "/assets"), work.filePath(QStringLiteral("assets"))));
        QDir().mkpath(work.filePath(QStringLiteral("Zandor-SDK")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_COMPANION_PROGRAM), work.filePath(QStringLiteral("Zandor-SDK/Zandor.exe"))));
        QFile::setPermissions(work.filePath(QStringLiteral("Zandor-SDK/Zandor.exe")),
                              QFile::permissions(QStringLiteral(FAKE_COMPANION_PROGRAM)));
        pointConfigAtService();
    }

    // The laid-out configuration names this run's service instead of the loopback default.
    void pointConfigAtService()
    {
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

    // The environment the app runs in: this run's display and a home folder of its own.
    virtual QProcessEnvironment appEnvironment()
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
        QFile::setPermissions(work.filePath(QStringLiteral("home/runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return env;
    }

    // Starts the app as a user starts it, in the working folder.
    void startApp(const QProcessEnvironment& env)
    {
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(work.path());
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(appProgram(), appArguments());
        ASSERT_TRUE(app.waitForStarted(5000));
    }
    // How the app is started (an emulator may run it).
    virtual QString appProgram() { return work.filePath(QStringLiteral("app")); }
    virtual QStringList appArguments() { return {}; }
    // The folder below which the app keeps the user's files (settings, the token).
    virtual QString userFilesRoot() { return work.filePath(QStringLiteral("home")); }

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
        const QPoint at = kWindowOrigin + inWindow;
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
    }
    // A click, then the pointer off the window: it is drawn into the frame buffer, and hovering changes colours.
    void press(QPoint inWindow)
    {
        click(inWindow);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1")});
    }
    // Presses again until the service sees the n-th request whose path holds part:
    // a press can land while the screen under it is still being drawn. Only for
    // places where a second press does nothing more once the first one was taken.
    bool pressUntil(QPoint at, const QString& part, int n)
    {
        return waitFor([&] {
            if (countRequests(part) >= n) return true;
            press(at);
            return waitFor([&] { return countRequests(part) >= n; }, 3000);
        }, pressBoundMs);
    }
    // Without a window manager the keys go to the window under the pointer: it stays on the field,
    // which is emptied first.
    void typeInto(QPoint field, const QString& text)
    {
        click(field);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
        xdotool({QStringLiteral("type"), text});
    }
    int polls() { return countRequests(QStringLiteral("getuserinfo")); }
    // Two more user polls of the app have reached the service.
    bool twoMorePolls()
    {
        const int now = polls();
        return waitFor([&] { return polls() >= now + 2; }, pollBoundMs);
    }
    // The screen's colour at a point of the window, as last drawn (needs keepFrameBuffer).
    quint32 screen(QPoint inWindow)
    {
        FrameBuffer fb(work.filePath(QStringLiteral("fb/Xvfb_screen0")));
        return fb.read() ? fb.rgb(kWindowOrigin + inWindow) : 0xFFFFFFFFu;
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
        QDirIterator it(userFilesRoot(), {QStringLiteral("*.json")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) continue;
            const Json j = Json::parse(file.readAll().toStdString(), nullptr, false);
            if (j.is_object() && j.contains("machine_id")) return j;
        }
        return Json::object();
    }

    // The user record as the fake service holds it.
    Json serviceUser()
    {
        const Json state = Json::parse(httpGet(port, QStringLiteral("/control/state")).toStdString(), nullptr, false);
        return state.is_object() ? state.value("user", Json::object()) : Json::object();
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

    bool keepFrameBuffer = false;  // Xvfb writes the screen to work/fb/Xvfb_screen0
    // How long pressUntil presses, and twoMorePolls waits (an emulator is slower).
    int pressBoundMs = 20000, pollBoundMs = 15000;
    QTemporaryDir work;
    QProcess xvfb, service, app;
    QString display;
    quint16 port = 0;
};

} // namespace e2e
