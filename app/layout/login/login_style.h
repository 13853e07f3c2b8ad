#pragma once
// Colours and look helpers shared by the sign-in screens.
#include "utils/json.h"

#include <QColor>
#include <QString>

namespace quma::loginstyle {

inline constexpr quint32 kAccent = 0xFF006BFD;   // primary buttons, links, selections
inline constexpr quint32 kHint = 0xFF78808F;     // hints and secondary texts
inline constexpr quint32 kDivider = 0xFFD9D9D9;  // divider before the send-code control
inline constexpr quint32 kQrFrame = 0xFFE3E4E5;  // QR frame border and empty square

inline QColor argb(quint32 v) { return QColor::fromRgba(v); }

// A theme colour value (an integer 0xAARRGGBB); `fallback` for none or anything else.
QColor themeColour(const Json& value, QColor fallback = Qt::transparent);
// The colour of a theme border value {"border": colour}; nullopt-like invalid colour for none.
QColor themeBorder(const Json& value);
// "rgba(r, g, b, a)" for style sheets.
QString css(QColor colour);

// The login section's colour of the current theme table.
QColor loginColour(const Json& theme, const char* key, QColor fallback = Qt::transparent);

} // namespace quma::loginstyle
