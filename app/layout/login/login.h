#pragma once
// The sign-in screen: a picture panel on the left and, on the right, the tabs
// "扫码登录" (WeChat QR code, with the phone-binding step) and "短信登录" (phone
// number and text-message code). Both panels are built once and kept alive, so
// typed text, the auto-login box and a running countdown survive a tab switch.
#include "utils/json.h"

#include <QPixmap>
#include <QWidget>
#include <functional>

class QStackedWidget;

namespace quma {

class PhoneLogin;
class QrcodeLogin;

struct LoginCallbacks {
    std::function<void()> getWxQrcodeFn;             // fetch a new sign-in QR code
    std::function<void(int reason)> handleLogout;    // end the login
    std::function<void(const Json& reply)> tryLogin; // take a login reply
};

// One tab of the tab row: its text over a 2 px underline, 10 px apart.
class LoginTab : public QWidget {
    Q_OBJECT
public:
    LoginTab(const QString& text, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setColours(QColor selectedText, QColor otherText);
    QString text() const { return text_; }
    QSize sizeHint() const override;
signals:
    void clicked();
protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
private:
    QString text_;
    bool selected_ = false;
    bool pressed_ = false;
    QColor selectedText_;
    QColor otherText_;
};

class LoginRight : public QWidget {
    Q_OBJECT
public:
    LoginRight(LoginCallbacks callbacks, QWidget* parent = nullptr);

    int selectedTab() const { return selected_; }  // 0 "扫码登录", 1 "短信登录"
    LoginTab* qrcodeTab() const { return qrcodeTab_; }
    LoginTab* phoneTab() const { return phoneTab_; }
    QrcodeLogin* qrcodeLogin() const { return qrcodeLogin_; }
    PhoneLogin* phoneLogin() const { return phoneLogin_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onPhoneTab();
    void onQrcodeTab();
    void select(int tab);
    void sync();

    int selected_ = 0;
    LoginTab* qrcodeTab_ = nullptr;
    LoginTab* phoneTab_ = nullptr;
    QStackedWidget* panels_ = nullptr;
    QrcodeLogin* qrcodeLogin_ = nullptr;
    PhoneLogin* phoneLogin_ = nullptr;
    QColor background_;
    QString themeMode_;
};

// The left half: the picture with the logo, the product name and the slogan.
class LoginPicture : public QWidget {
    Q_OBJECT
public:
    explicit LoginPicture(QWidget* parent = nullptr);
    // The picture at a device size: read from its file once per run and size, and
    // scaled while it is read; null when the file is missing.
    static QPixmap backgroundAt(QSize deviceSize);
protected:
    void paintEvent(QPaintEvent* event) override;
private:
    QPixmap logo_;
};

class Login : public QWidget {
    Q_OBJECT
public:
    Login(LoginCallbacks callbacks, QWidget* parent = nullptr);

    LoginPicture* picture() const { return picture_; }
    LoginRight* right() const { return right_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    LoginPicture* picture_ = nullptr;
    LoginRight* right_ = nullptr;
};

} // namespace quma
