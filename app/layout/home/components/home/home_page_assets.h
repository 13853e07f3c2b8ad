#pragma once
// Images of the home page and the zone popup, looked up under "assets/" of the
// working folder or of the executable's folder; screens draw a stand-in when
// one is missing.
#include <QPixmap>
#include <QString>

namespace quma::homepageassets {

// A null pixmap when the asset cannot be found or read (looked up once per path).
QPixmap pixmap(const QString& relative);

} // namespace quma::homepageassets
