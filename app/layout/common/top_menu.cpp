/*
 * Handles the strip's mouse input and runs the whole close sequence of the window. A press records
 * which area was hit, and the release decides what happens: minimise, start the close routine, or
 * replay a tap on the widget underneath. Closing goes from closeWindowFn, which reads the shared
 * record and may ask first, through confirmedClose, which stops a busy resource, to
 * clearWindowData, which ends the session and the window. The outside effects of that path go
 * through actions_, and weak pointers are checked after steps during which the strip may be
 * destroyed.
 */
#include "layout/common/top_menu.h"

#include "http/api.h"
#include "layout/common/pop_window_dialog.h"
#include "layout/common/theme_color.h"
#include "main/app_window.h"
#include "utils/detach.h"
#include "utils/dll_message.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/shell.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

namespace quma {

namespace {

// A weak pointer, so current() returns null once the latest strip is destroyed; making a newer
// strip replaces it.
QPointer<TopMenu> g_current;

constexpr int kGroupWidth = 64;
constexpr int kRightInset = 16;
constexpr int kCloseSize = 16;
constexpr int kGap = 14;
constexpr QSize kMinimiseArea(11, 10);

// A record's integer under key; absent (or null) reads -1 and gains the key with -1.
qint64 readState(Json& record, const char* key)
{
    // Subscripting a null Json would turn it into an object, and other non-objects would throw, so
    // such a record reads -1 and stays untouched.
    if (!record.is_object()) return -1;
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) {
        record[key] = -1;
        return -1;
    }
    if (it->is_number_float()) return recordread::integer(record, key, -1);  // truncated, as before
    // A value with no integer reading also gives -1, but here the record keeps what it held.
    return jsonIntegerOrText(*it).value_or(-1);
}

// Takes params by value so that they live in the coroutine's frame for as long as the request is
// awaited.
QCoro::Task<> endFlowOnServer(Json params)
{
    co_await api::toEndFlow(std::move(params));
}

} // namespace

TopMenu::CloseActions TopMenu::defaultCloseActions()
{
    CloseActions a;
    a.killFlow = [](QString reason) { detach(shell::killFlow(std::move(reason))); };
    a.reportClose = [](QString message) {
        Log::info(message, InfoOptions{.isFlowReport = true, .flowCode = QStringLiteral("CLOSEAPP")});
    };
    a.endFlow = &endFlowOnServer;
    a.destroyServer = [] { DllMessage::zdDestroyServer(); };
    a.closeWindow = [](QWidget* window) {
        if (!window) return;
        if (auto* appWindow = qobject_cast<AppWindow*>(window)) appWindow->closeNow();
        else window->close();
    };
    return a;
}

TopMenu::TopMenu(std::function<void(int reason)> handleLogout, QWidget* parent)
    : QWidget(parent), handleLogout_(std::move(handleLogout)), actions_(defaultCloseActions())
{
    setObjectName(QStringLiteral("TopMenu"));
    setMouseTracking(true);
    // Mouse events the strip ignores must not travel on to its parent; taps meant for other
    // widgets are passed on by forwardClick instead.
    setAttribute(Qt::WA_NoMousePropagation);
    g_current = this;
    if (parent) parent->installEventFilter(this);
    followParent();
    connect(GlobalNotify::instance(), &GlobalNotify::changed, this, qOverload<>(&QWidget::update));
}

TopMenu::~TopMenu() = default;

TopMenu* TopMenu::current() { return g_current; }

void TopMenu::setValues(const QString& showCheckin, const QString& signInFlag, std::shared_ptr<Json> userInfo)
{
    showCheckin_ = showCheckin;
    signInFlag_ = signInFlag;
    // A null record is refused, which keeps userInfo_ non-null: closeWindowFn dereferences it
    // without a check.
    if (userInfo) userInfo_ = std::move(userInfo);
    update();
}

QString TopMenu::busyCloseText(qint64 resState)
{
    switch (resState) {
    case 6: return QStringLiteral("关闭应用后将取消申请资源");
    case 4: return QStringLiteral("关闭应用后将取消区服排队");
    case 2: return QStringLiteral("关闭应用后将断开服务连接并停止计费");
    case 1: return QStringLiteral("关闭应用后将取消申请资源");
    default: return QStringLiteral("确认关闭澜舟应用吗?");
    }
}

// Finishes as soon as the dialog is open; the answer is handled later by confirmedClose, started
// from the dialog's confirm action. Cancelling leaves the strip and the window as they were.
QCoro::Task<> TopMenu::closeWindowFn()
{
    // One confirmation at a time: a second close request while it is open waits for it.
    if (dialog_ && dialog_->isOpen()) co_return;

    Json& record = *userInfo_;
    const qint64 state = readState(record, "res_state");
    const qint64 zone = readState(record, "zone_id");

    // With no known resource state there is nothing to stop or to ask about, so the window closes
    // without a confirmation.
    if (state == -1) {
        actions_.reportClose(QStringLiteral("user close app cur topMenuPage"));
        clearWindowData();
        co_return;
    }

    const bool busy = !index::isFree(state);
    const QString title = busy ? QStringLiteral("确定关闭应用吗?") : QStringLiteral("提醒");
    const QString content = busy ? busyCloseText(state) : QStringLiteral("确认退出澜舟应用吗?");
    QPointer<TopMenu> self(this);
    // State and zone are captured as read now, so the close acts on the values the dialog's text
    // was chosen from, even if the shared record changes meanwhile. The lambda only forwards to a
    // static coroutine, whose by-value parameters outlive the lambda and its captures.
    auto confirm = [self, state, zone, busy]() { return confirmedClose(self, state, zone, busy); };
    dialog_ = new PopWindowDialog(content, title, confirm, GlobalNotify::instance()->themeMode(), window());
    dialog_->open();
}

// Runs once the user confirms. For a busy state the order is kill, report, tell the server, then
// clear; a free state only reports and clears. PopWindowDialog awaits this task before closing
// itself, so the dialog stays open during the server call.
QCoro::Task<> TopMenu::confirmedClose(QPointer<TopMenu> self, qint64 state, qint64 zone, bool busy)
{
    if (!self) co_return;
    const CloseActions actions = self->actions_;  // kept here: the strip may go while we wait
    if (busy) actions.killFlow(QStringLiteral("kill Zandor.exe: setPage"));
    actions.reportClose(QStringLiteral("user close app cur res_state=") + QString::number(state)
                        + QStringLiteral(" topMenuPage"));
    // A missing zone_id was read as -1, so the server is told only about a real, positive zone.
    if (busy && zone > 0) {
        Json params = Json::object();
        params["zone_id"] = zone;
        try {
            co_await actions.endFlow(std::move(params));
        } catch (const std::exception& e) {
            // A failed server call is logged and swallowed: letting it out would skip
            // clearWindowData and leave the window open.
            Log::error(QStringLiteral("closeWindowFn err ") + QString::fromUtf8(e.what()));
        } catch (...) {
            Log::error(QStringLiteral("closeWindowFn err unknown"));
        }
        if (!self) co_return;
    }
    self->clearWindowData();
}

void TopMenu::clearWindowData()
{
    // Both pointers are taken before the logout callback because that callback may destroy the
    // strip; afterwards neither window() nor actions_ could be read. The window is closed only if
    // the strip survived.
    QPointer<TopMenu> self(this);
    QPointer<QWidget> win(window());
    if (actions_.destroyServer) actions_.destroyServer();
    if (handleLogout_) handleLogout_(2);  // started; it keeps the stored credentials
    if (self && actions_.closeWindow) actions_.closeWindow(win);
}

QRect TopMenu::closeArea() const
{
    // In a strip 1000 px wide the icon starts at x = 1000 - 16 - 16 = 968 and y = (30 - 16) / 2 =
    // 7. Painting and hit testing share this rectangle, so the two cannot drift apart.
    return QRect(width() - kRightInset - kCloseSize, (kHeight - kCloseSize) / 2, kCloseSize, kCloseSize);
}

PopWindowDialog* TopMenu::openDialog() const { return dialog_; }

QRect TopMenu::minimiseArea() const
{
    // Placed from the close icon leftwards: with that at 968, x = 968 - 14 - 11 = 943.
    const int x = closeArea().left() - kGap - kMinimiseArea.width();
    return QRect(QPoint(x, (kHeight - kMinimiseArea.height()) / 2), kMinimiseArea);
}

void TopMenu::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = GlobalNotify::instance()->themeMode() == QStringLiteral("DARK");
    const QRect minimise = minimiseArea();
    // Only a 2 px bar is drawn inside the 10 px high hit area: from y = 10 + 4 = 14 to 16, centred
    // in the 30 px strip.
    p.fillRect(QRect(minimise.left(), minimise.top() + 4, 11, 2), dark ? Qt::white : Qt::black);

    // The close glyph: a cross in the middle of a 16 px square, like the toolkit's close icon.
    const QRectF box(closeArea());
    // For the 16 px box the inset is about 3.3 px, leaving a cross about 9.3 px wide, and the pen
    // is about 1.5 px thick.
    const qreal inset = box.width() * 5.0 / 24.0;
    const QRectF cross = box.adjusted(inset, inset, -inset, -inset);
    QPen pen(themeColor("", "iconColor", Qt::white), box.width() * 2.0 / 24.0 * 1.1);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
}

void TopMenu::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Kept in global coordinates, since positions relative to the strip shift when the window
    // itself moves.
    pressGlobal_ = event->globalPosition().toPoint();
    dragging_ = false;
    if (minimiseArea().contains(pos)) press_ = Press::Minimise;
    else if (closeArea().contains(pos)) press_ = Press::Close;
    else press_ = Press::Strip;
    event->accept();
}

void TopMenu::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    setCursor(closeArea().contains(pos) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Mouse tracking also delivers moves with no button held, so a drag needs a press that began
    // on the bare strip. dragging_ lets startDrag run once per press.
    if (press_ != Press::Strip || dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    // Small jitters still count as a tap. With a drag distance of 10, moving 6 px across and 5 px
    // down gives 11 and starts the drag.
    if ((event->globalPosition().toPoint() - pressGlobal_).manhattanLength() < QApplication::startDragDistance()) return;
    dragging_ = true;
    if (auto* appWindow = qobject_cast<AppWindow*>(window())) appWindow->startDrag();  // not when full screen
}

void TopMenu::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before acting, so no later release can reuse this press. An icon fires only if press
    // and release both fall in its area; sliding off it cancels.
    const Press press = std::exchange(press_, Press::None);
    const QPoint pos = event->position().toPoint();
    if (event->button() != Qt::LeftButton) return;
    if (press == Press::Minimise && minimiseArea().contains(pos)) {
        window()->showMinimized();
    } else if (press == Press::Close && closeArea().contains(pos)) {
        detach(closeWindowFn());
    } else if (press == Press::Strip && !dragging_) {
        forwardClick(event);  // a tap on the strip belongs to what lies under it
    }
    dragging_ = false;
}

// Finds what a click would hit if the strip were absent. childAt skips widgets that are
// transparent for mouse events, so the strip takes that attribute for the lookup and then gets its
// former value back. Returns null where only the window itself lies there.
QWidget* TopMenu::widgetBelow(QPoint globalPos) const
{
    QWidget* top = window();
    auto* self = const_cast<TopMenu*>(this);
    const bool wasTransparent = testAttribute(Qt::WA_TransparentForMouseEvents);
    self->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QWidget* below = top->childAt(top->mapFromGlobal(globalPos));
    self->setAttribute(Qt::WA_TransparentForMouseEvents, wasTransparent);
    if (below == this || (below && isAncestorOf(below))) return nullptr;
    return below;
}

void TopMenu::forwardClick(QMouseEvent* release)
{
    QPointer<QWidget> target = widgetBelow(pressGlobal_);
    if (!target) return;
    const QPointF global = release->globalPosition();
    const QPointF local = target->mapFromGlobal(global);
    // The target gets a full press and release pair, each in its own coordinates, because a button
    // needs both to register a click.
    QMouseEvent press(QEvent::MouseButtonPress, target->mapFromGlobal(QPointF(pressGlobal_)), QPointF(pressGlobal_),
                      Qt::LeftButton, Qt::LeftButton, release->modifiers());
    QCoreApplication::sendEvent(target, &press);
    // sendEvent runs the target's handlers at once, and they may delete it, so the weak pointer is
    // tested before the release is sent.
    if (!target) return;
    QMouseEvent up(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, release->modifiers());
    QCoreApplication::sendEvent(target, &up);
}

bool TopMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize) followParent();
    // The resize is only observed; the base class result lets the parent still handle it.
    return QWidget::eventFilter(watched, event);
}

void TopMenu::followParent()
{
    if (QWidget* p = parentWidget()) setGeometry(0, 0, p->width(), kHeight);
    else resize(width(), kHeight);
}

} // namespace quma
