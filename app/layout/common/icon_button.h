#pragma once
// The small icons that act as buttons (the popups' close icons, the copy
// icons): a fixed size, the hand cursor, no keyboard focus and a name for
// assistive tools. Each subclass draws its own picture or fall-back.
#include <QAbstractButton>
#include <QColor>
#include <QRectF>

namespace quma {

class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(QSize size, const QString& name, QWidget* parent);
};

// The close cross of the icon font ("关闭"), drawn in a square glyph box
// inside a larger tap area, in a colour the popup's skin gives.
class CrossIcon : public IconButton {
    Q_OBJECT
public:
    CrossIcon(QSize tapArea, QRectF glyph, QWidget* parent);
    void setColor(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF glyph_;
    QColor color_ = Qt::white;
};

} // namespace quma
