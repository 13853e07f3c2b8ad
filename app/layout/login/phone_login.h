#pragma once
// The second sign-in tab: phone number and text-message code, the box "下次自动登录"
// and the "登录" button, which hands the server's login reply to the root page.
#include "utils/json.h"

#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QPushButton;

namespace quma {

class AgreementRow;
class PhoneCodeForm;
class TickBox;

class PhoneLogin : public QWidget {
    Q_OBJECT
public:
    PhoneLogin(std::function<void(const Json& reply)> tryLogin, QWidget* parent = nullptr);

    // The "登录" button (nothing while its request is out).
    QCoro::Task<> handleLogin();

    bool loginRequestPending() const { return loginPending_; }
    PhoneCodeForm* form() const { return form_; }
    TickBox* autoLoginBox() const { return autoLogin_; }
    QPushButton* loginButton() const { return loginButton_; }
    AgreementRow* agreementRow() const { return agreement_; }

private:
    void getSettings();
    void setUserInfo();
    void sync();

    std::function<void(const Json&)> tryLogin_;
    PhoneCodeForm* form_ = nullptr;
    TickBox* autoLogin_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    AgreementRow* agreement_ = nullptr;
    QString themeMode_;
    bool loginPending_ = false;
};

} // namespace quma
