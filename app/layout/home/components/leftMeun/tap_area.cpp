/*
 * Hands all drawing to the painter callback given at construction and turns the platform's enter
 * and leave events into one signal per change of the hover flag.
 */
#include "layout/home/components/leftMeun/tap_area.h"

#include <QPainter>

namespace quma {

TapArea::TapArea(const QString& accessibleName, Painter painter, QWidget* parent)
    : QAbstractButton(parent), painter_(std::move(painter))
{
    setText(accessibleName);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover, false);  // hover is told through enter/leave only
}

void TapArea::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (painter_) painter_(p, *this);
}

void TapArea::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    if (hovered_) return;
    // Set before the signal, so a slot that calls hovered() already reads the new state.
    hovered_ = true;
    emit hoverChanged(true);
}

void TapArea::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    if (!hovered_) return;
    hovered_ = false;
    emit hoverChanged(false);
}

} // namespace quma
