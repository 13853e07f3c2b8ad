/*
 * Serves pixmaps by relative path from a cache kept for the whole run, which stores null results
 * as well.
 */
#include "layout/home/components/home/home_page_assets.h"

#include "layout/login/login_assets.h"

#include <QHash>

namespace quma::homepageassets {

QPixmap pixmap(const QString& relative)
{
    static QHash<QString, QPixmap> cache;
    auto it = cache.find(relative);
    if (it == cache.end()) it = cache.insert(relative, loginassets::pixmap(relative));
    return it.value();
}

} // namespace quma::homepageassets
