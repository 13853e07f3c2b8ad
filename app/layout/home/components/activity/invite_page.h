#pragma once
// The invite popup: on its first tab the user's own invite code, the reward
// ladder and the link to the invite records; on its second the input of
// somebody else's code, which is checked with the service.
#include "layout/home/components/activity/activity_widgets.h"
#include "layout/home/components/activity/invite_ladder.h"

#include <QPointer>

class QLineEdit;
class QScrollArea;
class QHBoxLayout;

namespace quma {

class FilledButton;

class InvitePage : public activity::DimmedPopup {
    Q_OBJECT
public:
    // Boxes of the own code at most: as many as the row holds beside "复制" (a code
    // is six characters; the copy takes it whole).
    static constexpr int kMaxCodeBoxes = 8;

    InvitePage(const HomeContext& context, UserPtr user, QWidget* parent);

    void setUser(UserPtr user) override;

    // What the popup holds (tests, the main window's renders).
    const QString& tab() const { return tab_; }
    const Json& record() const { return record_; }
    const QString& inviteCode() const { return inviteCode_; }
    const QString& enteredCode() const { return enteredCode_; }
    const std::vector<inviteladder::Step>& ladder() const { return ladder_; }
    bool loadingShown() const;
    bool checkPending() const { return checkPending_; }
    int repliesReceived() const { return replies_; }  // of the two loads at opening
    QWidget* panel() const { return panel_; }
    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* recordsLink() const { return records_; }
    QAbstractButton* copyButton() const;
    QAbstractButton* useCodeLink() const { return useCode_; }
    QAbstractButton* backRow() const { return backRow_; }
    QAbstractButton* backLink() const { return backLink_; }
    QAbstractButton* confirmButton() const;
    QLineEdit* codeInput() const { return input_; }
    QList<QLabel*> codeBoxes() const;

    void setTab(const QString& tab);
    void copyToClipboard(const QString& text);
    void checkInviteCodeFn();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeOwnCodeTab();
    QWidget* makeEnterCodeTab();
    void placePanel();
    void showInviteReply(const Json& reply);
    void rebuildCodeBoxes();
    void rebuildLadder();

    static QCoro::Task<> getUserInfoFn(QPointer<InvitePage> self);
    static QCoro::Task<> invitecodeFn(QPointer<InvitePage> self);
    static QCoro::Task<> runCheck(QPointer<InvitePage> self, Json record, QString code);

    Json record_ = Json::object();
    QString inviteCode_;
    QString inviteDesc_;
    QString enteredCode_;
    QString tab_ = QStringLiteral("1");
    std::vector<inviteladder::Step> ladder_;
    bool checkPending_ = false;
    int replies_ = 0;

    activity::PictureBox* panel_ = nullptr;
    activity::PictureButton* close_ = nullptr;
    QWidget* ownTab_ = nullptr;
    QWidget* enterTab_ = nullptr;
    QLabel* loading_ = nullptr;
    QScrollArea* ladderArea_ = nullptr;
    QWidget* ladderRow_ = nullptr;
    QAbstractButton* records_ = nullptr;
    QLabel* desc_ = nullptr;
    QWidget* codeRow_ = nullptr;
    QHBoxLayout* codeBoxesLayout_ = nullptr;
    QAbstractButton* copy_ = nullptr;
    QAbstractButton* useCode_ = nullptr;
    QAbstractButton* backRow_ = nullptr;
    QAbstractButton* backLink_ = nullptr;
    QLineEdit* input_ = nullptr;
    FilledButton* confirm_ = nullptr;
};

// One card of the ladder with its progress row under it.
class InviteStepView : public QWidget {
    Q_OBJECT
public:
    InviteStepView(const inviteladder::Step& step, QWidget* parent);
    const inviteladder::Step& step() const { return step_; }

    static constexpr QRgb kOn = 0xFF7B3BFF;
    static constexpr QRgb kOff = 0xFFEBD5FF;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    inviteladder::Step step_;
    QPixmap background_;
    QPixmap prize_;
    QPixmap mark_;
};

} // namespace quma
