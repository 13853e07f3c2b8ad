#pragma once
// The main window: the left column and one page at a time (home page, shop or
// settings), eight popup slots drawn over the whole window, and the command hub
// through which pages and popups ask for page switches, popups, a fresh user
// record and the logout. It also acts on companion events and server push
// messages, and announces a top-up when a new user record shows one.
//
// HomeState holds what the window shows and runs its operations; Home makes the
// views from it and updates them in place (a page is made when it is switched
// to, a popup when its flag turns 1). A new pair is made at every login.
#include "http/records.h"
#include "layout/common/pop_window_dialog.h"
#include "layout/home/home_context.h"
#include "utils/json.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace quma {

class UserInfo;

struct HomeCallbacks {
    std::function<void(int reason)> handleLogout;
    std::function<void()> showKickNoticeDialog;
    std::function<void(const QString& name, const Json& args)> toMethod;
};

class HomeState : public QObject {
    Q_OBJECT
public:
    // The popup slots in drawing order, lowest first.
    static const QStringList& popupOrder();

    HomeState(HomeCallbacks callbacks, UserPtr user, QObject* parent = nullptr);
    ~HomeState() override;

    // What the window shows (a change emits changed()).
    UserPtr user;
    QString currentPage = QStringLiteral("0");  // "0" home page, "1" shop, else settings
    QString showShop = QStringLiteral("1");
    QString showCheckin = QStringLiteral("0");  // the check-in switch of the user configuration
    QMap<QString, int> popupFlags;
    Json chargeSku = Json::object();
    Json regionScene = Json::object();
    Json bannerList = Json::array();
    Json newUserGift = Json::object();

    bool popupOpen(const QString& key) const { return popupFlags.value(key) == 1; }

    // Opening: the three loads (not awaited), the hub handlers, the gift.
    void initState();
    QCoro::Task<> setUserConfig();
    QCoro::Task<> getBannerlistFn();
    QCoro::Task<> getUserInfoFn();
    void showNewUserActivity();

    // The callbacks handed to the pages and popups.
    void toMethod(const QString& name, const Json& args);
    void setPageFn(const QString& page, const Json& data = Json());
    void closePopupFn();
    void closeInvitePopupFn();
    void toRechargeFn(const Json& sku);
    void toShowSignIn();
    void toShowInventPage();
    HomeContext context();

    // The logout confirmation; the dialog it opened (null when none is open).
    void logoutFn();
    PopWindowDialog* logoutDialog() const { return logoutDialog_; }

    void onZdMsg(const QString& topic, const Json& data);
    void onWsMsg(const QString& topic, const Json& data);
    // Reports a user event, again every 5 s until the server answers code 0. The
    // retry outlives the window and ends once the stored uid is 0 or another user's.
    // One event of a kind is under way at a time: the same event meanwhile merges into it.
    static QCoro::Task<> usereventFn(int event);
    // User events being sent now, and retries waiting for their time (diagnostics, tests).
    static int usereventRunsActive();
    static int usereventRetriesScheduled();

    // A new record from the root page: the top-up check, then it is shown.
    void updateUser(UserPtr record, RecordSource source);
    // Where `user` came from: only a user-information reply after another counts for a top-up.
    RecordSource userSource() const { return userSource_; }

    // "<n>天" above 72 hours (n rounded up), else "<hours>小时".
    static QString salePeriodText(qint64 hours);

    // Set by the window: the side menu's selection, and the home page's zone.
    std::function<void(int index)> setSideMenu;
    std::function<void(const Json& zone)> setCurRegion;

signals:
    void changed();

private:
    static QCoro::Task<> usereventRun(int event, qint64 ownerUid);
    void setFlags(std::initializer_list<std::pair<const char*, int>> flags);

    HomeCallbacks callbacks_;
    UserPtr lastGiven_;  // the root page's record of its last rebuild
    // The record the window opens with is never compared for a top-up: it is the
    // sign-in reply until the opening request or the root page's poll answers.
    RecordSource userSource_ = RecordSource::Initial;
    QPointer<PopWindowDialog> logoutDialog_;
};

class Home : public QWidget {
    Q_OBJECT
public:
    Home(HomeCallbacks callbacks, std::shared_ptr<Json> userInfo, QWidget* parent);
    ~Home() override;
    static Home* current();  // homeStateKey

    HomeState* state() const { return state_; }
    // The root page's record at each of its rebuilds (a new record is shown).
    void setUserInfo(std::shared_ptr<Json> userInfo, RecordSource source = RecordSource::UserInfo);
    std::shared_ptr<Json> userInfo() const;
    void toShowSignIn();
    void toShowInventPage();

    UserInfo* leftColumn() const { return left_; }
    QWidget* pageArea() const { return pageArea_; }
    HomeView* page() const { return page_; }          // the view of currentPage
    HomeView* homePage() const { return currentPageKey_ == QLatin1String("0") ? page_.data() : nullptr; }
    HomeView* popup(const QString& key) const;        // null while its flag is not 1
    // The popups shown, lowest first.
    QList<HomeView*> shownPopups() const;

    static constexpr int kColumnWidth = 276;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    void syncPage();
    void syncPopups();
    HomeView* makePopup(const QString& key);
    Json popupData(const QString& key) const;
    void layoutChildren();
    static void retire(QWidget* view);

    HomeState* state_ = nullptr;
    UserInfo* left_ = nullptr;
    QWidget* pageArea_ = nullptr;
    QPointer<HomeView> page_;
    QString currentPageKey_;
    QMap<QString, QPointer<HomeView>> popups_;
    QMap<QString, Json> popupInputs_;  // what each popup was last given by setData
    Json bannersGiven_;
    UserPtr userGiven_;
    QString themeMode_;
};

} // namespace quma
