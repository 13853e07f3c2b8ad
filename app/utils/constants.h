#pragma once
// The app's small constant tables; each name equals its value, and code
// compares against the values.
#include <QString>
#include <QStringList>

namespace quma {

namespace LOGIN_STATE {
inline const QString NOT_LOGIN = QStringLiteral("NOT_LOGIN");           // signed out
inline const QString LOGIN_NOT_BIND = QStringLiteral("LOGIN_NOT_BIND"); // signed in by QR code, no phone bound yet
inline const QString LOGIN_AUTH = QStringLiteral("LOGIN_AUTH");         // signed in; the main window shows
inline const QStringList ALL = {NOT_LOGIN, LOGIN_NOT_BIND, LOGIN_AUTH};
} // namespace LOGIN_STATE

namespace LOGIN_TYPE {
inline const QString QRCODE = QStringLiteral("QRCODE");
inline const QString PHONE = QStringLiteral("PHONE");
inline const QStringList ALL = {QRCODE, PHONE};
} // namespace LOGIN_TYPE

namespace THEME_MODE {
inline const QString DARK = QStringLiteral("DARK");
inline const QString LIGHT = QStringLiteral("LIGHT");
inline const QStringList ALL = {DARK, LIGHT};
} // namespace THEME_MODE

} // namespace quma
