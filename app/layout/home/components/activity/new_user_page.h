#pragma once
// The new-user gift popup "免费体验卡": the amount and validity of the free card
// the account received. Accepting or closing forgets the gift for good.
#include "layout/home/components/activity/activity_widgets.h"

namespace quma {

class NewUserPage : public activity::DimmedPopup {
    Q_OBJECT
public:
    // Forgets the stored gift; false when it could not.
    using Forget = std::function<bool()>;
    static bool forgetStoredGift();

    // gift: {"saleType", "saleValue", "salePeriodText"}, all texts.
    NewUserPage(const HomeContext& context, const Json& gift, QWidget* parent, Forget forget = forgetStoredGift);

    void setData(const Json& gift) override;

    QString giftLine() const;    // "免费体验卡" + value + unit
    QString periodLine() const;  // "- " + period + " -"
    QAbstractButton* acceptButton() const { return accept_; }
    QAbstractButton* closeButton() const { return close_; }
    QWidget* card() const { return card_; }

    // Forgets the gift, then tells the main window ("closenewuser").
    void closePop();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCard();

    Json gift_;
    Forget forget_;
    bool closed_ = false;
    activity::PictureBox* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* value_ = nullptr;
    QLabel* unit_ = nullptr;
    QLabel* period_ = nullptr;
    activity::PictureButton* accept_ = nullptr;
    activity::PictureButton* close_ = nullptr;
};

} // namespace quma
