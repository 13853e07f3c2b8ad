#include "widget/overlay.h"

#include "widget/focus_trap.h"
#include "widget/toast_overlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <qcoro/qcorosignal.h>

namespace quma {

namespace {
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
    for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it)
        if (*it) return *it;
    return nullptr;
}

void DialogLayer::push(OverlayDialog* dialog)
{
    dialog->setParent(this);
    dialog->setGeometry(rect());
    dialogs_.push_back(dialog);
    updateVisibility();
    dialog->show();
    dialog->raise();
}

void DialogLayer::removeDialog(OverlayDialog* dialog)
{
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
    if (auto* layer = qobject_cast<DialogLayer*>(parentWidget())) layer->removeDialog(this);
    if (open_ && !closed_) {
        closed_ = true;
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
    if (auto* layer = qobject_cast<DialogLayer*>(parentWidget())) layer->removeDialog(this);
    emit finished(result);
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
    auto result = co_await qCoro(dialog.data(), &OverlayDialog::finished);
    co_return result;
}

DialogBox::DialogBox(QWidget* parent, QSize size, int radius) : QWidget(parent), radius_(radius)
{
    setFixedSize(size);
}

void DialogBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.fillPath(path, background_);
}

} // namespace quma
