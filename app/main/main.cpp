// The process entry: one instance per user, the fixed frameless window, the
// local log, the crash reporter, then the root page.
#include "main/app_exit.h"
#include "main/app_window.h"
#include "main/application.h"
#include "main/home_page_state.h"
#include "main/my_home_page.h"
#include "http/crash_report.h"
#include "platform/single_instance/single_instance.h"
#include "platform/tls/tls_backend.h"
#include "utils/app_info.h"
#include "utils/detach.h"
#include "utils/log.h"
#include "widget/fonts.h"
#include "widget/overlay.h"
#include "widget/toast_overlay.h"

#include <QApplication>
#include <QFont>

#include <cstdio>

using namespace quma;

namespace quma::main {

// Sets up the crash reporter and runs the root view inside the window.
void init(AppWindow& window)
{
    crash::start(crash::configuredDsn(), appVersion(), 1.0);
    QPointer<MyHomePageState> state = new MyHomePageState(&window);
    // Every exit (the update hand-off, the closed window) goes through this one.
    QPointer<AppExit> exit = new AppExit(state, &window);
    auto* page = new MyHomePage(state, &window);
    page->setGeometry(window.rect());
    page->show();
    new DialogLayer(&window);
    installToastOverlay(&window);
    window.setCloseRequestHandler([page, exit] {
        if (exit && exit->ended()) return;  // on its way out already
        if (auto* menu = page->topMenu()) detach(menu->closeWindowFn());
    });
    // After the window is gone, the logout and the last reports are still on
    // their way: the process waits for them, at most about 2 seconds.
    QObject::connect(&window, &AppWindow::closed, exit, [exit] { exit->afterLogout(0); });
    state->initState();
}

} // namespace quma::main

int main(int argc, char** argv)
{
    quma::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quma"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QString tlsProblem = platform::useTransferTls();

    SingleInstance guard(QStringLiteral("app_id_b"));
    if (!guard.acquire(QApplication::arguments().mid(1))) return 0;

    QApplication::setFont(appFont(14));
    AppWindow window;
    QObject::connect(&guard, &SingleInstance::secondInstance, &window, [&window](const QStringList& args) {
        std::printf("%s\n", AppWindow::secondWindowLine(args).toUtf8().constData());
        std::fflush(stdout);
        window.bringToFront();
    });

    LocalLogger::init();
    if (!tlsProblem.isEmpty()) Log::error(tlsProblem);
    window.centreOnScreen();
    window.show();
    window.raise();
    window.activateWindow();
    quma::main::init(window);
    return app.exec();
}
