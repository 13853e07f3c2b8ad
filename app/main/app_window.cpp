/*
 * Sets up the fixed-size main window and decides what a close request does. With a handler set,
 * closeEvent refuses the close and runs the handler; closeNow then closes for real by raising
 * closing_ first.
 */
#include "main/app_window.h"

#include "utils/json.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace quma {

AppWindow::AppWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("岚砚云电脑"));
    // No system title bar, no maximise button; the title bar is drawn by the app.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setFixedSize(kWidth, kHeight);  // minimum = maximum = size: not resizable
    setAttribute(Qt::WA_TranslucentBackground, false);
}

void AppWindow::centreOnScreen()
{
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On a free area of 1920 x 1040 at the origin the centre is (959, 519), so the window
        // moves to (359, 169).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void AppWindow::startDrag()
{
    if (isFullScreen()) return;
    if (QWindow* handle = windowHandle()) handle->startSystemMove();
}

void AppWindow::bringToFront()
{
    if (isMinimized()) {
        // Only the minimised bit is cleared; other state flags survive.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    }
    raise();
    activateWindow();
}

QString AppWindow::secondWindowLine(const QStringList& arguments)
{
    QStringList items;
    // Dumping as JSON escapes quotes and backslashes, and replaces invalid UTF-8 instead of
    // throwing.
    for (const QString& argument : arguments)
        items << QString::fromStdString(Json(argument.toStdString()).dump(-1, ' ', false, Json::error_handler_t::replace));
    return QStringLiteral("onSecondWindow: [") + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

void AppWindow::closeNow()
{
    closing_ = true;
    close();
}

void AppWindow::closeEvent(QCloseEvent* event)
{
    if (closing_ || !onCloseRequest_) {
        event->accept();
        emit closed();
        return;
    }
    event->ignore();
    onCloseRequest_();
}

} // namespace quma
