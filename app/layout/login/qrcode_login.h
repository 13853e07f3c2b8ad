#pragma once
// The first sign-in tab: the WeChat sign-in QR code (with its expired veil and a
// tap to fetch a new one) and, while a WeChat sign-in waits for a phone number
// ("LOGIN_NOT_BIND"), the step that binds one with a text-message code.
#include "utils/json.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace quma {

class AgreementRow;
class PhoneCodeForm;

// The 184 x 184 frame of the sign-in QR code; a tap anywhere in it asks for a new code.
class QrcodeFrame : public QWidget {
    Q_OBJECT
public:
    explicit QrcodeFrame(QWidget* parent = nullptr);
    // Base64 image data ("" shows the empty grey square).
    void setImageData(const QString& base64);
    void setExpired(bool expired);
    bool hasImage() const { return !image_.isNull(); }
    bool showsExpiredVeil() const { return expired_ && hasImage(); }
signals:
    void clicked();
protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
private:
    QString data_;
    QImage image_;
    bool expired_ = false;
    bool pressed_ = false;
};

class QrcodeLogin : public QWidget {
    Q_OBJECT
public:
    QrcodeLogin(std::function<void()> getWxQrcodeFn, std::function<void(int reason)> handleLogout,
                QWidget* parent = nullptr);
    ~QrcodeLogin() override;

    // The live QR panel (the tab row reaches it through this key); null when none.
    static QrcodeLogin* current();

    // The user came back to this tab: a sign-in waiting for its phone is abandoned.
    void setQrCode();
    // The "绑定" button: checks the inputs and binds the phone (nothing while pending).
    QCoro::Task<> bindPhoneNumber();

    bool showsBindingStep() const;
    bool bindRequestPending() const { return bindPending_; }
    QrcodeFrame* qrcodeFrame() const { return frame_; }
    PhoneCodeForm* bindForm() const { return form_; }
    QPushButton* bindButton() const { return bindButton_; }
    AgreementRow* agreementRow() const { return agreement_; }

private:
    void sync();
    void applyTheme(const Json& theme);

    std::function<void()> getWxQrcodeFn_;
    std::function<void(int)> handleLogout_;
    QStackedWidget* steps_ = nullptr;
    QrcodeFrame* frame_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* bindTitle_ = nullptr;
    PhoneCodeForm* form_ = nullptr;
    QPushButton* bindButton_ = nullptr;
    AgreementRow* agreement_ = nullptr;
    QString themeMode_;
    bool bindPending_ = false;
};

// The key through which the tab row reaches the QR panel.
inline QrcodeLogin* qrcodeLoginStateKey() { return QrcodeLogin::current(); }

} // namespace quma
