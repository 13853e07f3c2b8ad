#pragma once
// Colours of the current skin for the dialogs of this folder.
#include "utils/global_notify.h"
#include "utils/themes.h"

#include <QColor>

namespace quma {

// The colour under section/key (key alone when section is "") of the current
// theme table; fallback when the table has none there.
inline QColor themeColor(const char* section, const char* key, QColor fallback = Qt::transparent)
{
    const Json value = themeValue(GlobalNotify::instance()->theme(), section, key);
    if (value.is_number_integer()) return QColor::fromRgba(static_cast<QRgb>(value.get<qint64>() & 0xFFFFFFFFu));
    return fallback;
}

} // namespace quma
