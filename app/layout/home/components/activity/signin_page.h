#pragma once
// The daily sign-in popup: the day cards of the current activity, how many
// days are signed and what the next sign-in gives, and the sign-in itself,
// which ends in a prize dialog.
#include "layout/home/components/activity/activity_widgets.h"
#include "layout/home/components/activity/signin_calendar.h"
#include "widget/overlay.h"

#include <QPointer>

class QHBoxLayout;
class QScrollArea;

namespace quma {

// The prize dialog after a sign-in: the prize's type, value and period as texts.
class SignInDialog : public OverlayDialog {
    Q_OBJECT
public:
    SignInDialog(const QString& saleType, const QString& saleValue, const QString& salePeriod,
                 std::function<void()> closeAction, QWidget* parent);

    // "成功领取" + value and unit + "体验时长!", and the line under it.
    QString prizeLine() const;
    QString validityLine() const;
    QAbstractButton* goButton() const { return go_; }
    QAbstractButton* closeButton() const { return close_; }
    const QString& pictureName() const;

    // The button: closes the dialog, then runs the close action.
    void toCharge();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void()> closeAction_;
    QWidget* box_ = nullptr;
    activity::PictureBox* picture_ = nullptr;
    QList<QLabel*> line_;
    QLabel* validity_ = nullptr;
    activity::PictureButton* go_ = nullptr;
    activity::PictureButton* close_ = nullptr;
};

// One day card, 108 x 165.
class SignInDayCard : public QWidget {
    Q_OBJECT
public:
    SignInDayCard(const signin::DayCard& card, QWidget* parent);
    const signin::DayCard& card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    signin::DayCard card_;
    QPixmap prize_;
    QPixmap mark_;
};

class SignInPage : public activity::DimmedPopup {
    Q_OBJECT
public:
    SignInPage(const HomeContext& context, UserPtr user, QWidget* parent);
    ~SignInPage() override;

    void setUser(UserPtr user) override;

    const signin::Calendar& calendar() const { return calendar_; }
    // The texts of the line "您已签到" count "天" description.
    QString summaryText() const;
    QList<SignInDayCard*> dayCards() const;
    bool emptyTextShown() const;
    QAbstractButton* signButton() const { return sign_; }
    QAbstractButton* closeButton() const { return close_; }
    QWidget* panel() const { return panel_; }
    SignInDialog* prizeDialog() const { return dialog_; }
    bool signPending() const { return signPending_; }
    int listRepliesReceived() const { return listReplies_; }  // taken or dropped

    void getSignInList();
    void signInFn();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePanel();
    void showCalendar(const Json& reply);
    void showPrize(const Json& reply);

    static QCoro::Task<> loadList(QPointer<SignInPage> self, int ticket, bool endsSignIn);
    static QCoro::Task<> getUserInfoFn(QPointer<SignInPage> self);
    static QCoro::Task<> signIn(QPointer<SignInPage> self, Json prizeId);

    signin::Calendar calendar_;
    Json lastReply_;
    int listTicket_ = 0;  // the latest calendar request; older replies are dropped
    int listReplies_ = 0;
    bool signPending_ = false;

    activity::PictureBox* panel_ = nullptr;
    activity::PictureButton* close_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* desc_ = nullptr;
    QWidget* summary_ = nullptr;
    QScrollArea* cardsArea_ = nullptr;
    QLabel* empty_ = nullptr;
    activity::PictureButton* sign_ = nullptr;
    QPointer<SignInDialog> dialog_;
};

} // namespace quma
