#pragma once
// The pictures of the shop, payment and account screens ("images/goods/..."),
// read once from the app's assets; a missing file gives a null pixmap, and
// callers then draw their plain colour instead.
#include <QPixmap>
#include <QString>

class QPainter;
class QRect;

namespace quma::storeimages {

QPixmap pixmap(const QString& relative);
// Draws the picture scaled over rect; false (nothing drawn) when it is missing.
bool draw(QPainter& p, const QRect& rect, const QString& relative);

} // namespace quma::storeimages
