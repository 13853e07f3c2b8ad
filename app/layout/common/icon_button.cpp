/*
 * Gives the icon buttons their shared behaviour and draws the close cross as two lines, with no
 * need for an image or the icon font.
 */
#include "layout/common/icon_button.h"

#include <QPainter>

namespace quma {

IconButton::IconButton(QSize size, const QString& name, QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(name);
}

CrossIcon::CrossIcon(QSize tapArea, QRectF glyph, QWidget* parent)
    : IconButton(tapArea, QStringLiteral("关闭"), parent), glyph_(glyph)
{
}

void CrossIcon::setColor(QColor color)
{
    color_ = color;
    update();
}

void CrossIcon::paintEvent(QPaintEvent*)
{
    // The font's cross: strokes 2.2/24 of the glyph wide, 5/24 in from its edges.
    const qreal side = glyph_.width();
    // For a 16 px glyph the inset is about 3.3 px and the stroke about 1.5 px. Both follow the
    // width alone, so the glyph box must be square.
    const qreal inset = side * 5.0 / 24.0;
    const QRectF cross = glyph_.adjusted(inset, inset, -inset, -inset);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_, side * 2.2 / 24.0));
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
}

} // namespace quma
