/*
 * Paints a button from its own two colours instead of the platform's style, so a state shows only
 * if paintEvent() draws it.
 */
#include "layout/common/filled_button.h"

#include <QPainter>
#include <QPainterPath>

namespace quma {

FilledButton::FilledButton(const QString& text, QSize size, int radius, QWidget* parent)
    : QAbstractButton(parent), radius_(radius)
{
    setText(text);
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, and Tab passes the button by.
    setFocusPolicy(Qt::NoFocus);
}

void FilledButton::setColors(QColor background, QColor textColor)
{
    background_ = background;
    textColor_ = textColor;
    update();
}

void FilledButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    QColor fill = background_;
    // Darkens a local copy by a factor of 1.1, so the stored colour returns on release.
    if (isDown()) fill = fill.darker(110);  // a press is visible, like a material ripple
    p.fillPath(path, fill);
    p.setPen(textColor_);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace quma
