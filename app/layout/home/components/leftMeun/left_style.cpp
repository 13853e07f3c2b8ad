/*
 * Looks up colours and picture paths in section "leftNab" of the current theme at every call, so
 * callers that ask while painting follow a skin change by repainting. Only decoded pictures are
 * kept, keyed by path.
 */
#include "layout/home/components/leftMeun/left_style.h"

#include "layout/common/theme_color.h"
#include "layout/login/login_assets.h"
#include "utils/global_notify.h"
#include "utils/themes.h"

#include <QHash>

namespace quma::leftstyle {

QColor colour(const char* key, QColor fallback)
{
    return themeColor("leftNab", key, fallback);
}

QColor borderColour(const char* key, QColor fallback)
{
    const Json value = themeValue(GlobalNotify::instance()->theme(), "leftNab", key);
    // Both an object with "border" and a bare integer are accepted. The mask keeps the low 32
    // bits, and fromRgba preserves the alpha among them.
    if (value.is_object() && value.contains("border") && value["border"].is_number_integer())
        return QColor::fromRgba(static_cast<QRgb>(value["border"].get<qint64>() & 0xFFFFFFFFu));
    if (value.is_number_integer()) return QColor::fromRgba(static_cast<QRgb>(value.get<qint64>() & 0xFFFFFFFFu));
    return fallback;
}

QString imagePath(const char* key)
{
    const Json value = themeValue(GlobalNotify::instance()->theme(), "leftNab", key);
    return value.is_string() ? toQ(value.get<std::string>()) : QString();
}

QPixmap asset(const QString& path)
{
    static QHash<QString, QPixmap> cache;
    if (path.isEmpty()) return {};
    auto it = cache.find(path);
    if (it != cache.end()) return *it;
    const QPixmap pixmap = loginassets::pixmap(path);
    // A null result is stored too, so a missing picture is not looked up again at each paint.
    cache.insert(path, pixmap);
    return pixmap;
}

QString mode()
{
    return GlobalNotify::instance()->themeMode();
}

} // namespace quma::leftstyle
