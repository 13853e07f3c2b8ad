/*
 * Blurs a still picture of another widget and paints it, tinted, over the veil's own area. Showing
 * the veil or calling refresh() grabs the source and renders it through a temporary scene.
 * Painting only draws the stored snapshot, so later changes of the source stay unseen until the
 * next refresh.
 */
#include "widget/blur_veil.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>

namespace quma {

QImage blurImage(const QImage& source, qreal sigma)
{
    if (source.isNull()) return source;
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(source));
    auto* blur = new QGraphicsBlurEffect;
    // Qt's blur radius spans about three standard deviations.
    blur->setBlurRadius(sigma * 3);
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(source.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // Scene and painter work in logical units: an 800x600 pixel source at ratio 2 is rendered as
    // 400x300.
    const QRectF area(QPointF(0, 0), QSizeF(source.size()) / source.devicePixelRatio());
    scene.render(&painter, area, area);
    return out;
}

BlurVeil::BlurVeil(QWidget* source, QWidget* parent) : QWidget(parent), source_(source)
{
    setAttribute(Qt::WA_NoMousePropagation);
}

void BlurVeil::refresh()
{
    // Once the source is destroyed, the last snapshot stays in use.
    if (!source_) return;
    snapshot_ = blurImage(source_->grab().toImage(), kSigma);
    update();
}

void BlurVeil::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void BlurVeil::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!snapshot_.isNull()) p.drawImage(rect(), snapshot_);
    p.fillRect(rect(), QColor::fromRgba(kTint));
}

void BlurVeil::mousePressEvent(QMouseEvent* event)
{
    event->accept();  // what lies below cannot be used while the veil is up
}

} // namespace quma
