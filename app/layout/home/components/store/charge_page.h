#pragma once
// The payment popup: the price of one good and a WeChat payment code for it.
// It asks for a code when it opens; 180 s after a code was taken the code is
// covered by an "expired" overlay, and a tap on the overlay is the only way to
// ask again. It never polls: the main window notices a top-up in the user
// record and closes it. A reply that arrives after closing is dropped.
#include "layout/home/components/store/store_popup.h"

#include <QAbstractButton>
#include <QPointer>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quma {

class Timer;

class ChargePage : public StorePopup {
    Q_OBJECT
public:
    static constexpr int kExpireMs = 180 * 1000;
    // Shown when the service's payment address is too long for a code.
    static constexpr const char* kCodeFailedText = "支付二维码生成失败";
    static constexpr QSize kCardSize{399, 452};

    ChargePage(const HomeContext& context, UserPtr user, const Json& sku, QWidget* parent);
    ~ChargePage() override;

    // Another good from the window: show it and ask for its code.
    void setData(const Json& sku) override;

    const Json& sku() const { return sku_; }
    QString qrText() const { return qrText_; }
    bool expired() const { return expired_; }
    bool expiryPending() const;
    QString agreementUrl() const { return agreementUrl_; }
    bool closed() const { return closed_; }

    // Asks for a code for the good (the overlay's tap).
    void toCreateQrFn();
    // Leaves through the close callback.
    void toCloseFn();
    // Opens the purchase agreement in the browser.
    void toProtocol();

    QWidget* card() const { return card_; }
    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* expiredOverlay() const { return overlay_; }
    QAbstractButton* agreementLink() const { return link_; }
    QWidget* agreementRow() const { return agreementRow_; }
    QWidget* qrView() const { return qr_; }
    QLabel* priceLabel() const { return price_; }
    QLabel* originLabel() const { return origin_; }
    QLabel* savingLabel() const { return saving_; }

signals:
    // A reply's code was taken and its 180-second expiry started.
    void codeShown();

private:
    static QCoro::Task<> createQr(QPointer<ChargePage> self);
    void takeSku(const Json& sku);
    void intProtocol();
    void refresh();

    Json received_;               // the good as the window handed it
    Json sku_ = Json::object();  // the same with the amounts it lacked filled in
    QString qrText_;
    bool expired_ = false;
    bool closed_ = false;
    QString agreementUrl_;
    Timer* myExpireTimer_ = nullptr;

    QWidget* card_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QLabel* price_ = nullptr;
    QLabel* origin_ = nullptr;
    QLabel* saving_ = nullptr;
    QWidget* qr_ = nullptr;
    QAbstractButton* overlay_ = nullptr;
    QWidget* agreementRow_ = nullptr;
    QAbstractButton* link_ = nullptr;
};

} // namespace quma
