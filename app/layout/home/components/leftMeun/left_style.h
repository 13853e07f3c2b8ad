#pragma once
// Colours and pictures of the current skin for the left column, and the
// pictures of the assets folder, each decoded once per run.
#include <QColor>
#include <QPixmap>
#include <QString>

namespace quma::leftstyle {

// The colour of section "leftNab" under key; fallback when the skin has none.
QColor colour(const char* key, QColor fallback = Qt::transparent);
// The colour of a border entry ({"border": colour}) of section "leftNab".
QColor borderColour(const char* key, QColor fallback = Qt::transparent);
// The picture path of section "leftNab" under key ("" when none).
QString imagePath(const char* key);
// An asset picture such as "images/home/coin_s.png", decoded on first use; null when missing.
QPixmap asset(const QString& path);
// The theme mode now shown ("DARK" or "LIGHT").
QString mode();

} // namespace quma::leftstyle
