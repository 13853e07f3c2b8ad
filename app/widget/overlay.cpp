/*
 * Keeps the open dialogs as a stack of children of one full-window layer and takes each of them
 * from open() to its finished signal. The layer follows the window's size, shows itself while its
 * list holds an entry and hides when the list is empty. closeDialog() and the destructor both take
 * the dialog off the layer, and closed_ lets just one of them emit finished, which is what
 * awaitResult waits for. DialogBox paints the card inside a dialog and keeps its edge and shadow
 * in step with its fill.
 */
#include "widget/overlay.h"

#include "widget/focus_trap.h"
#include "widget/toast_overlay.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <qcoro/qcorosignal.h>

namespace quma {

namespace {
// Turns null by itself when the layer is destroyed; open() then falls back to the dialog's own
// parent.
QPointer<DialogLayer> g_layer;
}

DialogLayer::DialogLayer(QWidget* window) : QWidget(window)
{
    g_layer = this;
    setGeometry(window->rect());
    window->installEventFilter(this);
    hide();
}

DialogLayer* DialogLayer::instance() { return g_layer; }

bool DialogLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        for (auto& d : dialogs_)
            if (d) d->setGeometry(rect());
    }
    return QWidget::eventFilter(watched, event);
}

OverlayDialog* DialogLayer::top() const
{
    // The dialog pushed last lies on top, so the search runs backwards and skips entries whose
    // dialog is already destroyed.
    for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it)
        if (*it) return *it;
    return nullptr;
}

void DialogLayer::push(OverlayDialog* dialog)
{
    // setParent hides a widget, so show() has to come after it.
    dialog->setParent(this);
    dialog->setGeometry(rect());
    dialogs_.push_back(dialog);
    updateVisibility();
    dialog->show();
    dialog->raise();
}

void DialogLayer::removeDialog(OverlayDialog* dialog)
{
    // Cleared entries go too, or a destroyed dialog would keep the list filled and the layer on
    // screen.
    std::erase_if(dialogs_, [dialog](const QPointer<OverlayDialog>& d) { return !d || d == dialog; });
    updateVisibility();
}

void DialogLayer::updateVisibility()
{
    setVisible(!dialogs_.empty());
    if (dialogs_.empty()) return;
    raise();
    // Toasts stay above the dialogs.
    if (auto* toasts = parentWidget()->findChild<ToastOverlay*>(QString(), Qt::FindDirectChildrenOnly)) toasts->raise();
}

OverlayDialog::OverlayDialog(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoMousePropagation);
    focustrap::hold(this);
}

OverlayDialog::~OverlayDialog()
{
    // While the layer itself is being destroyed its DialogLayer part is already gone, so the cast
    // gives null and the dead list is not touched.
    if (auto* layer = qobject_cast<DialogLayer*>(parentWidget())) layer->removeDialog(this);
    if (open_ && !closed_) {
        closed_ = true;
        // The subclass part is gone already: its own handlers must not hear this.
        disconnect(this, &OverlayDialog::finished, this, nullptr);
        emit finished(Json());
    }
}

void OverlayDialog::open()
{
    if (open_) return;
    open_ = true;
    if (auto* layer = DialogLayer::instance()) {
        layer->push(this);
    } else if (parentWidget()) {
        setGeometry(parentWidget()->rect());
        show();
        raise();
    } else {
        show();
    }
}

void OverlayDialog::closeDialog(const Json& result)
{
    if (closed_) return;
    closed_ = true;
    hide();
    // Off the layer before finished is emitted: a handler that opens the next dialog finds this
    // one gone from the list.
    if (auto* layer = qobject_cast<DialogLayer*>(parentWidget())) layer->removeDialog(this);
    emit finished(result);
    // Deleted later, not here, because the caller may be a handler of a widget inside this dialog.
    deleteLater();
}

void OverlayDialog::paintEvent(QPaintEvent*)
{
    if (barrier_.alpha() == 0) return;
    QPainter p(this);
    p.fillRect(rect(), barrier_);
}

void OverlayDialog::mousePressEvent(QMouseEvent* event)
{
    // The barrier swallows taps: it never dismisses the dialog.
    event->accept();
}

QCoro::Task<Json> awaitResult(QPointer<OverlayDialog> dialog)
{
    if (!dialog) co_return Json();
    // Only a finished emitted from here on ends the wait, so start waiting before the dialog can
    // close.
    auto result = co_await qCoro(dialog.data(), &OverlayDialog::finished);
    co_return result;
}

namespace {

bool isLight(QColor c) { return c.alpha() > 0 && qGray(c.rgb()) >= 128; }

QColor mixed(QColor base, QColor toward, double share)
{
    // Adding 0.5 before the cut rounds to the nearest value: white toward black by 0.14 gives
    // 219.8, cut to 219.
    auto mix = [share](int a, int b) { return int(a + (b - a) * share + 0.5); };
    return QColor(mix(base.red(), toward.red()), mix(base.green(), toward.green()), mix(base.blue(), toward.blue()));
}

} // namespace

DialogBox::DialogBox(QWidget* parent, QSize size, int radius) : QWidget(parent), radius_(radius)
{
    setFixedSize(size);
}

void DialogBox::setBackground(QColor color)
{
    background_ = color;
    updateShadow();
    update();
}

void DialogBox::setRaised(bool raised)
{
    if (raised == raised_) return;
    raised_ = raised;
    updateShadow();
    update();
}

QColor DialogBox::edgeColor() const
{
    // Darker than a light fill, lighter than a dark one: it differs from the box
    // and from a page of the same colour in either skin.
    return isLight(background_) ? mixed(background_, Qt::black, 0.14) : mixed(background_, Qt::white, 0.16);
}

void DialogBox::updateShadow()
{
    // Setting a null effect also deletes the old one, so raising the box again builds a new
    // shadow.
    if (!raised_) {
        setGraphicsEffect(nullptr);
        return;
    }
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    if (!shadow) {
        shadow = new QGraphicsDropShadowEffect(this);  // owned by the box once set
        shadow->setBlurRadius(32);
        shadow->setOffset(0, 8);
        setGraphicsEffect(shadow);
    }
    // Over a dark page only a deeper shadow shows.
    shadow->setColor(QColor(0, 0, 0, isLight(background_) ? 56 : 160));
}

void DialogBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.fillPath(path, background_);
    if (raised_) {
        p.setPen(QPen(edgeColor(), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inward, the 1 px line fills whole pixels inside the box instead of being
        // cut at its border.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_ - 0.5, radius_ - 0.5);
    }
}

} // namespace quma
