#pragma once
// What the end-to-end tests of app.exe under wine64 share: the Windows run
// folder copied as it ships, a private Wine prefix (a copy of a made one, or a
// new one), the app started through wine64 on this run's Xvfb display, the
// places of the main window they both look at, and the close through the title
// bar with its confirmation.
//
// The tests run under tests/win/run_wine_e2e.sh (own network and process
// namespaces: zdmsg listens on the fixed port 26660 and the companion is stopped
// by name). QUMA_WIN_RUN_DIR is the Windows run folder, QUMA_WINE_TEMPLATE_PREFIX
// a made Wine prefix that is copied (without one, a new prefix is made).
#include "session_world.h"
#include "text_reader.h"

#include <QImage>

namespace e2e {

// Places in the window (1200 x 700) beside those of the session (session_world.h).
inline const QPoint kConfirm(695, 395);  // "确定" of the shared confirmation dialog
inline const QPoint kCloseIcon(1176, 15);
// The side menu's entries, 48 px apart: 0 home, 1 "商城", 2 settings.
inline QPoint sideMenuEntry(int i) { return QPoint(16 + 121, 80 + i * 48 + 20); }
// The user card below the queue card: the name (bold 14 px) and the coin balance (bold 16 px).
inline const QPoint kUserCard(15, 222 + 193 + 80);
inline const QPoint kName = kUserCard + QPoint(52, 16), kNameSize(166, 20);
inline const QPoint kCoin = kUserCard + QPoint(16, 70 + 78), kCoinSize(100, 26);

// Windows form of an absolute path (Wine maps / to drive Z:).
inline QString windowsPath(const QString& path)
{
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

inline bool run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int boundMs,
                QByteArray* output = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool done = p.waitForFinished(boundMs);
    if (output) *output = p.readAll();
    if (!done) p.kill(), p.waitForFinished(3000);
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class WineWorld : public SessionWorld {
protected:
    // app.exe under Wine starts and draws more slowly.
    WineWorld() { homeBoundMs = 90000, showBoundMs = 20000; }

    void SetUp() override
    {
        runDir = qEnvironmentVariable("QUMA_WIN_RUN_DIR");
        for (const char* tool : {"wine64", "wineserver"}) {
            const QString found = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            const QString fallback = QStringLiteral("/usr/lib/wine/") + QLatin1String(tool) + (QLatin1String(tool) == "wineserver" ? "64" : "");
            (QLatin1String(tool) == "wine64" ? wine : wineserver) = !found.isEmpty() ? found : fallback;
        }
        if (!QFileInfo(wine).isExecutable()) GTEST_SKIP() << "wine64 is not installed";
        if (runDir.isEmpty() || !QFile::exists(runDir + QStringLiteral("/app.exe")))
            GTEST_SKIP() << "no Windows run folder (QUMA_WIN_RUN_DIR): run scripts/build-windows.sh --test";
        SessionWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        makePrefix();
    }

    void TearDown() override
    {
        AppWorld::TearDown();
        if (!prefix().isEmpty()) run(wineserver, {QStringLiteral("-k")}, wineEnvironment(), 20000);
    }

    // The deliverable's folder as it ships, with this run's service in its configuration.
    // Logs left in the run folder by an earlier start are not copied: appLog() is this run's.
    void layOutWorkingFolder() override
    {
        ASSERT_TRUE(copyTree(runDir, work.path())) << runDir.toStdString();
        QDir logs(work.filePath(QStringLiteral("Zandor-SDK/logs")));
        for (const QString& name : logs.entryList(QDir::Files)) logs.remove(name);
        pointConfigAtService();
    }

    QString prefix() { return work.isValid() ? work.filePath(QStringLiteral("prefix")) : QString(); }

    QProcessEnvironment wineEnvironment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WINEPREFIX"), prefix());
        env.insert(QStringLiteral("WINEARCH"), QStringLiteral("win64"));
        env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));  // nothing downloads
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WINELOADER"));
        return env;
    }

    void makePrefix()
    {
        const QString from = qEnvironmentVariable("QUMA_WINE_TEMPLATE_PREFIX");
        if (!from.isEmpty() && QFile::exists(from + QStringLiteral("/system.reg"))) {
            ASSERT_TRUE(run(QStringLiteral("cp"), {QStringLiteral("-a"), from, prefix()}, wineEnvironment(), 120000));
        } else {
            QDir().mkpath(prefix());
            ASSERT_TRUE(run(wine, {QStringLiteral("wineboot"), QStringLiteral("-i")}, wineEnvironment(), 180000));
        }
        // The persistent server of this prefix, and its desktop, before the app is timed.
        ASSERT_TRUE(run(wineserver, {QStringLiteral("-p")}, wineEnvironment(), 20000));
        QByteArray out;
        ASSERT_TRUE(run(wine, {QStringLiteral("reg"), QStringLiteral("query"), QStringLiteral("HKCU\\Control Panel\\Desktop")},
                        wineEnvironment(), 60000, &out)) << out.constData();
    }

    QProcessEnvironment appEnvironment() override
    {
        QProcessEnvironment env = wineEnvironment();
        env.insert(QStringLiteral("FAKE_COMPANION_LOG_FILE"), windowsPath(companionLog));
        env.insert(QStringLiteral("FAKE_COMPANION_WINDOW"), QStringLiteral("0"));
        return env;
    }
    QString appProgram() override { return wine; }
    QStringList appArguments() override { return {work.filePath(QStringLiteral("app.exe"))}; }
    QString userFilesRoot() override { return prefix() + QStringLiteral("/drive_c/users"); }

    // Until the region reads as `expected` among the candidates; the last reading.
    TextReader::Reading readUntil(const TextReader& reader, QPoint at, QPoint size, const QString& expected,
                                  const QStringList& candidates)
    {
        TextReader::Reading r;
        waitFor([&] {
            r = reader.read(frame(), at, size, lightText, candidates);
            return r.text == expected && r.distance < 0.25;
        }, 20000);
        return r;
    }

    // A region of the window as last drawn (the pointer moved off it first).
    QImage windowImage(QPoint topLeft, QPoint size)
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1")});
        const FrameBuffer fb = frame();
        QImage image(size.x(), size.y(), QImage::Format_RGB32);
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
                image.setPixel(x, y, 0xFF000000u | fb.rgb(kWindowOrigin + topLeft + QPoint(x, y)));
        return image;
    }

    // Close through the title bar and "确定" of its confirmation (pressed until the app ends).
    void closeThroughTitleBar()
    {
        press(kCloseIcon);
        ASSERT_TRUE(waitFor([&] {
            if (app.state() == QProcess::NotRunning) return true;
            press(kConfirm);
            return app.waitForFinished(300);
        }, 30000)) << appLog().toStdString();
    }

    QString runDir, wine, wineserver;
};

} // namespace e2e
