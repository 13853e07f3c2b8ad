/*
 * Holds the app's login, dialog, bit rate and theme state in one QObject and tells listeners when
 * a setter runs. A setter stores first, then emits the field's own signal, then the general
 * changed(), so a directly connected slot already reads the new value. The theme setter differs:
 * it can refuse its argument, and it updates two fields that belong together.
 */
#include "utils/global_notify.h"

#include "utils/constants.h"
#include "utils/themes.h"

#include <QDebug>

namespace quma {

// The static local is initialised once, on the first call, and the object is not deleted, so its
// destructor does not run at exit.
GlobalNotify* GlobalNotify::instance()
{
    static GlobalNotify* one = new GlobalNotify;  // lives to the end of the process
    return one;
}

// Mode and table both start from DARK so that they agree; without a DARK table the theme is an
// empty object, not null.
GlobalNotify::GlobalNotify(QObject* parent)
    : QObject(parent),
      loginState_(LOGIN_STATE::NOT_LOGIN),
      loginType_(LOGIN_TYPE::QRCODE),
      themeMode_(THEME_MODE::DARK),
      theme_(THEMES().value(toStd(THEME_MODE::DARK), Json::object()))
{
}

void GlobalNotify::setWxQrcode(const QString& value)
{
    wxQrcode_ = value;
    emit wxQrcodeChanged();
    emit changed();
}

void GlobalNotify::setQrcodeValid(bool value)
{
    qrcodeValid_ = value;
    emit qrcodeValidChanged();
    emit changed();
}

void GlobalNotify::setLoginState(const QString& value)
{
    loginState_ = value;
    emit loginStateChanged();
    emit changed();
}

void GlobalNotify::setAutoLogin(bool value)
{
    autoLogin_ = value;
    emit autoLoginChanged();
    emit changed();
}

void GlobalNotify::setLoginType(const QString& value)
{
    loginType_ = value;
    qInfo().noquote() << QStringLiteral("登录类型 ") + value;
    emit loginTypeChanged();
    emit changed();
}

void GlobalNotify::setToken(const QString& value)
{
    // The getter returns the full value; only the log line below is masked.
    token_ = value;
    // The credential never reaches the console: only whether one is set.
    qInfo().noquote() << QStringLiteral("setToken ") + (value.isEmpty() ? QString() : QStringLiteral("***"));
    emit tokenChanged();
    emit changed();
}

void GlobalNotify::setBitRate(const QString& value)
{
    bitRate_ = value;
    qInfo().noquote() << QStringLiteral("设置码率 ") + value;
    emit bitRateChanged();
    emit changed();
}

void GlobalNotify::setExchangeCodeDialogShow(bool value)
{
    exchangeCodeDialogShow_ = value;
    emit exchangeCodeDialogShowChanged();
    emit changed();
}

void GlobalNotify::setQueueDialogShow(bool value)
{
    queueDialogShow_ = value;
    emit queueDialogShowChanged();
    emit changed();
}

void GlobalNotify::setFlowDialogShow(bool value)
{
    flowDialogShow_ = value;
    emit flowDialogShowChanged();
    emit changed();
}

bool GlobalNotify::setThemeMode(const QString& mode)
{
    const Json& themes = THEMES();
    const auto table = themes.find(toStd(mode));
    if (table == themes.end()) return false;  // the caller falls back to a known mode
    // Both fields change before the first signal, so a slot reading themeMode() and theme()
    // together gets a matching pair.
    themeMode_ = mode;
    theme_ = *table;
    emit themeModeChanged();
    emit changed();
    return true;
}

} // namespace quma
