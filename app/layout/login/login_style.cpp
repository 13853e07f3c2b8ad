/*
 * Turns theme values into colours, and colours into style sheet text.
 */
#include "layout/login/login_style.h"

#include "utils/themes.h"

namespace quma::loginstyle {

QColor themeColour(const Json& value, QColor fallback)
{
    // The cast keeps the low 32 bits, so a colour stored as a negative number still works:
    // -16777216 becomes 0xFF000000, opaque black.
    if (value.is_number_integer()) return QColor::fromRgba(static_cast<quint32>(value.get<qint64>()));
    return fallback;
}

QColor themeBorder(const Json& value)
{
    if (value.is_object() && value.contains("border")) return themeColour(value["border"], QColor());
    return QColor();
}

QString css(QColor colour)
{
    // Alpha is written as 0 to 255, like the other channels: kAccent gives "rgba(0, 107, 253,
    // 255)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QColor loginColour(const Json& theme, const char* key, QColor fallback)
{
    return themeColour(themeValue(theme, "login", key), fallback);
}

} // namespace quma::loginstyle
