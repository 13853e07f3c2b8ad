#pragma once
// The user card at the foot of the left column: avatar, name and ID (with the
// logout button while the pointer rests on that row), the coin and time
// balances, and a warning when both run low. It leads to the account popup,
// to the shop (top-up, only while the shop switch is on) and to the exchange
// code ("兑换"); those two check the WeChat binding on a fresh record first.
#include "layout/home/home_context.h"

#include <QPointer>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quma {

class NetImage;
class TapArea;

class BottomPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 242;
    static constexpr int kHeight = 190;
    static constexpr int kWarnHeight = 250;
    static constexpr int kGapBelowQueue = 80;
    static constexpr int kWarnGapBelowQueue = 20;

    // openAccount: the window's page switch without data; toMethod: its command entry.
    BottomPage(std::function<void(const QString& page)> openAccount,
               std::function<void(const QString& name, const Json& args)> toMethod, QWidget* parent);

    // The column's record and shop switch at each of its rebuilds. Missing keys
    // of the record are filled in ("headerurl", "coin", "duration", "name", "phone").
    void setValues(UserPtr user, const QString& showShop);
    // Fills the card's defaults into a record.
    static void fillDefaults(Json& user);

    bool warningShown() const { return warning_; }
    bool logoutShown() const { return logoutShown_; }
    bool requestPending() const { return pending_; }
    void showLogoutFn(const QString& value);
    void openActionFn(const QString& page);
    void logoutFn();
    // The two buttons that fetch a fresh record and pass the binding gate first.
    QCoro::Task<> toChargeFn();
    QCoro::Task<> toExchangeFn();

    QString nameText() const;
    QString idText() const;
    QString coinText() const;
    QString timeText() const;
    TapArea* userRow() const { return row_; }
    TapArea* accountLink() const { return account_; }
    TapArea* chargeButton() const { return charge_; }
    TapArea* exchangeButton() const { return exchange_; }
    TapArea* logoutButton() const { return logout_; }
    NetImage* avatar() const { return avatar_; }
    QWidget* warningPanel() const { return warnPanel_; }
    // The skin changed.
    void restyle();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<bool> freshBindingCheck();
    void relayout();
    void setLabel(QLabel* label, const QString& text, int width);

    std::function<void(const QString&)> openAccount_;
    std::function<void(const QString&, const Json&)> toMethod_;
    UserPtr user_;
    QString showShop_ = QStringLiteral("1");
    bool logoutShown_ = false;
    bool warning_ = false;
    bool pending_ = false;

    TapArea* row_ = nullptr;
    NetImage* avatar_ = nullptr;
    QString shownName_;
    QString shownId_;
    TapArea* logout_ = nullptr;
    QWidget* balance_ = nullptr;
    TapArea* account_ = nullptr;
    TapArea* charge_ = nullptr;
    TapArea* exchange_ = nullptr;
    QLabel* coin_ = nullptr;
    QLabel* time_ = nullptr;
    QWidget* warnPanel_ = nullptr;
    QLabel* warnText_ = nullptr;
};

} // namespace quma
