/*
 * Looks pictures up through loginassets and keeps the ones found in one cache keyed by relative
 * path, from which draw() also takes its picture.
 */
#include "layout/home/components/store/goods_images.h"

#include "layout/login/login_assets.h"

#include <QHash>
#include <QPainter>

namespace quma::storeimages {

QPixmap pixmap(const QString& relative)
{
    // Shared without a lock; QPixmap belongs to the GUI thread, so callers must be there too.
    static QHash<QString, QPixmap> cache;
    auto it = cache.find(relative);
    if (it != cache.end()) return *it;
    const QPixmap image = loginassets::pixmap(relative);
    if (!image.isNull()) cache.insert(relative, image);  // a missing file is looked for again later
    return image;
}

bool draw(QPainter& p, const QRect& rect, const QString& relative)
{
    const QPixmap image = pixmap(relative);
    if (image.isNull()) return false;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect, image);
    p.restore();
    return true;
}

} // namespace quma::storeimages
