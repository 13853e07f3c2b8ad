#pragma once
// The settings page: the display name with "保存"/"取消", the WeChat binding while
// none is bound, stream quality and skin (BasisSet), the version and agreement links,
// and the logout. The window makes it anew at each visit; each visit starts from the
// record's name and asks the server for the page's own user record.
#include "layout/home/home_context.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace quma {

class BasisSet;
class BingWechatDialog;
class FilledButton;
class LinkText;

namespace renamerule {
// The error toast for a name of n UTF-16 code units, or "" when it may be saved.
QString refusal(const QString& trimmedName);
inline constexpr int kMaxLength = 15;
} // namespace renamerule

class SetPage : public HomeView {
    Q_OBJECT
public:
    SetPage(const HomeContext& context, UserPtr user, QWidget* parent);
    ~SetPage() override;
    // The settings page on screen (setPageStateKey); null while none is shown.
    static SetPage* current();

    // Every rebuild of the window: notices a binding made meanwhile (on the phone).
    void setUser(UserPtr user) override;

    const Json& pageRecord() const { return pageRecord_; }
    const QString& editedName() const { return editedName_; }
    const QString& savedName() const { return savedName_; }
    bool renaming() const { return renaming_; }
    bool qrLoading() const { return qrLoading_; }
    bool bindSectionShown() const;
    BingWechatDialog* bindDialog() const;

    QLineEdit* nameField() const { return nameField_; }
    QAbstractButton* saveButton() const;
    QAbstractButton* cancelButton() const;
    QAbstractButton* bindButton() const;
    QAbstractButton* logoutButton() const;
    QAbstractButton* userAgreementLink() const;
    QAbstractButton* privacyLink() const;
    QLabel* versionText() const { return version_; }
    BasisSet* basisSet() const { return basisSet_; }
    QScrollArea* scrollArea() const { return scroll_; }

    void renameFn();
    void cancelRename();
    void getWxQrcodeFn();
    void toProtocol(const QString& which);
    void logoutFn();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<> getUserInfoFn(QPointer<SetPage> self);
    static QCoro::Task<> rename(QPointer<SetPage> self, QString name);
    static QCoro::Task<> fetchBindCode(QPointer<SetPage> self);
    void noticeBinding();
    void onNameEdited(const QString& text);
    void showState();
    void applyTheme();
    void intProtocol();

    Json pageRecord_ = Json::object();
    QString editedName_;
    QString savedName_;
    QString userAgreementUrl_;
    QString privacyUrl_;
    bool renaming_ = false;
    bool qrLoading_ = false;
    QPointer<BingWechatDialog> bindDialog_;

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QList<QLabel*> titles_;
    QList<QLabel*> labels_;
    QLineEdit* nameField_ = nullptr;
    QWidget* renameRow_ = nullptr;
    FilledButton* save_ = nullptr;
    FilledButton* cancel_ = nullptr;
    QWidget* bindSection_ = nullptr;
    FilledButton* bind_ = nullptr;
    BasisSet* basisSet_ = nullptr;
    QLabel* version_ = nullptr;
    LinkText* userLink_ = nullptr;
    QWidget* linkGap_ = nullptr;
    LinkText* privacyLink_ = nullptr;
    FilledButton* logout_ = nullptr;
};

} // namespace quma
