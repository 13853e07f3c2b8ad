/*
 * Clamps both arguments before they reach QFont: a size of 0 becomes 1, a weight of 950 becomes
 * 900.
 */
#include "widget/fonts.h"

#include <QStringList>
#include <algorithm>

namespace quma {

QFont appFont(int pixelSize, int weight)
{
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(std::max(1, pixelSize));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    return font;
}

} // namespace quma
