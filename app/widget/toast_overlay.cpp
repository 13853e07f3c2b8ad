/*
 * Shows toasts as cards on a layer that covers the window and ignores the mouse.
 * installToastOverlay hands GlobalToast a presenter, which calls showToast for each toast; that
 * makes a card, places it and starts the timer that removes it. followWindow keeps the layer at
 * the window's size and on top, and runs at construction, before each card and on the window's
 * resize and child events.
 */
#include "widget/toast_overlay.h"

#include "platform/timer/timer.h"
#include "widget/fonts.h"

#include <QDebug>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace quma {
namespace {

constexpr int kFontPx = 14;
constexpr qreal kRadius = 5.0;

struct CardLook {
    QColor fill;
    QColor border;  // invalid: no border
    QColor text;
};

// fromRgba takes the alpha from the top byte: 0xCC000000 is black at 204 of 255. Plain, and a
// value outside the enum, end at the last return.
CardLook lookOf(ToastSpec::Kind kind)
{
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor grey = QColor::fromRgba(0xA7D4D4D4);
    switch (kind) {
    case ToastSpec::Kind::Success: return {white, grey, QColor::fromRgba(0xFF018F0F)};
    case ToastSpec::Kind::Error: return {white, grey, QColor::fromRgba(0xFFE53935)};
    case ToastSpec::Kind::Warning: return {white, grey, QColor::fromRgba(0xFFFF8800)};
    case ToastSpec::Kind::Plain: break;
    }
    return {QColor::fromRgba(0xCC000000), QColor(), white};
}

} // namespace

ToastCard::ToastCard(const ToastSpec& spec, int maxWidth, QWidget* parent)
    : QWidget(parent), spec_(spec)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Set before the text is measured below, since the elision must use the font that paintEvent
    // draws with.
    setFont(appFont(kFontPx));
    // A card is never wider than the overlay: a width of 300 in a window of 200 gives 200, which
    // leaves 176 for the text.
    const int width = std::max(0, std::min(spec.width, maxWidth));
    const int height = std::max(0, spec.height);
    resize(width, height);
    const int room = std::max(0, width - 2 * kTextPadding);
    shownText_ = QFontMetrics(font()).elidedText(spec.text, Qt::ElideRight, room);
}

void ToastCard::paintEvent(QPaintEvent*)
{
    const CardLook look = lookOf(spec_.kind);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel keeps the 1 px border on whole pixels inside the card.
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, kRadius, kRadius);
    p.fillPath(path, look.fill);
    if (look.border.isValid()) {
        p.setPen(QPen(look.border, 1));
        p.drawPath(path);
    }
    p.setPen(look.text);
    p.setFont(font());
    p.drawText(rect().adjusted(kTextPadding, 0, -kTextPadding, 0), Qt::AlignCenter, shownText_);
}

ToastOverlay::ToastOverlay(QWidget* window) : QWidget(window)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("toastOverlay"));
    if (window) window->installEventFilter(this);
    followWindow();
    QWidget::show();
}

ToastCard* ToastOverlay::showToast(const ToastSpec& spec)
{
    followWindow();
    auto* card = new ToastCard(spec, width(), this);
    card->move(width() / 2 - card->width() / 2, kTopOffset);
    card->show();
    card->raise();
    Timer::singleShot(std::max(0, spec.durationMs), card, [card] {
        // The deletion waits for the event loop; hiding first takes the card off the screen and
        // out of cards() at once.
        card->hide();
        card->deleteLater();
    });
    return card;
}

QList<ToastCard*> ToastOverlay::cards() const
{
    QList<ToastCard*> shown;
    for (ToastCard* c : findChildren<ToastCard*>(Qt::FindDirectChildrenOnly))
        if (!c->isHidden()) shown.append(c);
    return shown;
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // A child added to the window lies above its older siblings, so the overlay has to raise
    // itself again. A sibling that merely calls raise() sends no such event and must raise the
    // toasts itself, as DialogLayer does.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        followWindow();
    return QWidget::eventFilter(watched, event);
}

// Covers the whole window and stays above the window's other children; cards keep
// their place on half the window's width when it changes.
void ToastOverlay::followWindow()
{
    QWidget* window = parentWidget();
    if (!window) return;
    if (size() != window->size()) {
        setGeometry(window->rect());
        for (ToastCard* c : findChildren<ToastCard*>(Qt::FindDirectChildrenOnly))
            c->move(width() / 2 - c->width() / 2, kTopOffset);
    }
    raise();
}

ToastOverlay* installToastOverlay(QWidget* window)
{
    auto* overlay = new ToastOverlay(window);
    QPointer<ToastOverlay> guard(overlay);
    // The presenter can outlive the overlay, so it holds a guarded pointer and checks it for each
    // toast.
    GlobalToast::setPresenter([guard](const ToastSpec& spec) {
        if (guard) {
            guard->showToast(spec);
            return;
        }
        qInfo().noquote() << "toast" << spec.text;
    });
    return overlay;
}

} // namespace quma
