#pragma once
// The phone number and text-message code inputs that both sign-in panels share:
// the phone field, the code field with its send-code control, the hint line shown
// while the resend countdown runs, and the code request itself.
#include "utils/json.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

namespace quma {

class ClickableLabel;
class CodeCountdown;
class LoginField;

class PhoneCodeForm : public QWidget {
    Q_OBJECT
public:
    // mode: 0 signs in with the code, 1 binds the phone to a WeChat sign-in.
    PhoneCodeForm(int mode, QWidget* parent = nullptr);

    QString phone() const;
    QString code() const;
    LoginField* phoneField() const { return phoneField_; }
    LoginField* codeField() const { return codeField_; }
    ClickableLabel* sendCodeControl() const { return sendCode_; }
    CodeCountdown* countdown() const { return countdown_; }
    bool codeRequestPending() const { return codePending_; }

    void applyTheme(const Json& theme);

    // The send-code control: nothing while counting or while a request is out;
    // an invalid phone gives "请输入正确的手机号"; a code sent starts the countdown.
    QCoro::Task<> getPhoneCode();

signals:
    // Every tap of the send-code control, before anything is checked.
    void sendCodeTapped();

private:
    void showCountdown();

    int mode_;
    LoginField* phoneField_ = nullptr;
    LoginField* codeField_ = nullptr;
    ClickableLabel* sendCode_ = nullptr;
    QWidget* hintLine_ = nullptr;
    CodeCountdown* countdown_ = nullptr;
    bool codePending_ = false;
};

} // namespace quma
