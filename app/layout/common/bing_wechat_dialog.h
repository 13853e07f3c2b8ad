#pragma once
// The bind-WeChat dialog: shows the QR code that binds the signed-in account to
// a WeChat account. With polling it asks for the user record every 2 seconds
// and closes itself with the result true ("绑定微信成功") once the record
// carries a WeChat id; without polling it only shows the code.
#include "widget/overlay.h"

#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quma {

class DialogBox;
class Timer;

namespace bindsource {
// Where the binding flow gets its replies: api::getUserInfo and api::getwxqrcode
// unless a test put its own in place (an empty function restores the default).
using Fetch = std::function<QCoro::Task<Json>()>;
void setUserInfoFetch(Fetch fetch);
void setQrcodeFetch(Fetch fetch);
QCoro::Task<Json> fetchUserInfo();
QCoro::Task<Json> fetchQrcode();
} // namespace bindsource

class BingWechatDialog : public OverlayDialog {
    Q_OBJECT
public:
    static constexpr int kPollMs = 2000;

    BingWechatDialog(QString qrBase64, bool polling, QWidget* parent = nullptr);

    bool polling() const;       // the poll timer runs
    bool qrShown() const;       // the code decoded to an image

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void startPolling();
    void pollTick();
    static QCoro::Task<> checkBound(QPointer<BingWechatDialog> self);
    void applyTheme();

    QString qrBase64_;
    DialogBox* box_ = nullptr;
    QWidget* closeIcon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* qr_ = nullptr;
    Timer* pollTimer_ = nullptr;
    bool requestPending_ = false;
};

} // namespace quma
