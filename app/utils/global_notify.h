#pragma once
// The one app-wide observable state. Every setter stores its value and then
// notifies (changed() and the field's own signal), even when the value is the same.
#include "utils/json.h"

#include <QObject>
#include <QString>

namespace quma {

class GlobalNotify : public QObject {
    Q_OBJECT
public:
    // The app's one instance, made on first use and kept to the end of the process.
    static GlobalNotify* instance();
    // The app uses instance(); a separate object is only for tests of the initial values.
    explicit GlobalNotify(QObject* parent = nullptr);

    const QString& wxQrcode() const { return wxQrcode_; }
    bool qrcodeValid() const { return qrcodeValid_; }
    const QString& loginState() const { return loginState_; }
    bool autoLogin() const { return autoLogin_; }
    const QString& loginType() const { return loginType_; }
    const QString& token() const { return token_; }
    const QString& bitRate() const { return bitRate_; }
    bool exchangeCodeDialogShow() const { return exchangeCodeDialogShow_; }
    bool queueDialogShow() const { return queueDialogShow_; }
    bool flowDialogShow() const { return flowDialogShow_; }
    const QString& themeMode() const { return themeMode_; }
    // The THEMES table of themeMode().
    const Json& theme() const { return theme_; }

    void setWxQrcode(const QString& value);
    void setQrcodeValid(bool value);
    void setLoginState(const QString& value);
    void setAutoLogin(bool value);
    void setLoginType(const QString& value);
    void setToken(const QString& value);
    void setBitRate(const QString& value);
    void setExchangeCodeDialogShow(bool value);
    void setQueueDialogShow(bool value);
    void setFlowDialogShow(bool value);
    // False (and nothing changed, no notification) for a mode that has no THEMES table.
    bool setThemeMode(const QString& mode);

signals:
    void changed();
    void wxQrcodeChanged();
    void qrcodeValidChanged();
    void loginStateChanged();
    void autoLoginChanged();
    void loginTypeChanged();
    void tokenChanged();
    void bitRateChanged();
    void exchangeCodeDialogShowChanged();
    void queueDialogShowChanged();
    void flowDialogShowChanged();
    void themeModeChanged();

private:
    QString wxQrcode_;
    bool qrcodeValid_ = true;
    QString loginState_;
    bool autoLogin_ = false;
    QString loginType_;
    QString token_;
    QString bitRate_;
    bool exchangeCodeDialogShow_ = false;
    bool queueDialogShow_ = false;
    bool flowDialogShow_ = false;
    QString themeMode_;
    Json theme_;
};

} // namespace quma
