#pragma once
// The root page's state: the start sequence, the login state machine with its
// polls and countdown, logout with its three reasons, the companion watchdogs
// and the update check. It holds no widgets: the root page view rebuilds from
// it on changed().
#include "http/records.h"
#include "utils/json.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace quma {

class Timer;

class MyHomePageState : public QObject {
    Q_OBJECT
public:
    explicit MyHomePageState(QObject* parent = nullptr);
    ~MyHomePageState() override;

    // Fields read by the views (see changed()).
    bool wsStarted = false;
    bool showUpdate = false;
    double progress = 0;          // 0..1; negative while the total size is unknown
    QString downloadUrl;
    bool updateChecked = false;
    bool showLoginKick = false;
    bool showNotice = false;
    bool isOnline = true;
    int disconnectCount = 0;
    QString showCheckin = QStringLiteral("0");
    QString signInFlag = QStringLiteral("0");
    // The latest user record, shared with the views that fill in missing keys.
    std::shared_ptr<Json> userInfo;
    RecordSource userInfoSource = RecordSource::Initial;  // where userInfo came from

    // Start: subscribes under "MZD" and starts the start sequence.
    void initState();
    // The end of the root page (the app exits): polls, countdown and one-shot
    // timers stopped, the push channel closed with no reconnect, companion
    // events no longer followed. Replies that arrive later change nothing.
    void dispose();
    bool disposed() const { return disposed_; }

    QCoro::Task<> initData();
    QCoro::Task<> checkSharedPreferences();
    QCoro::Task<> settingInit();

    // Sign-in QR code and the login machine.
    QCoro::Task<> getWxQrcodeFn();
    void refreshQrcode(int seconds);
    QCoro::Task<> checkLoginStatus();
    void pollLoginInfo();
    QCoro::Task<> getLoginInfo();
    QCoro::Task<> tryLogin(Json reply);
    QCoro::Task<> setLoginState(Json reply);
    void pollUserInfo();
    QCoro::Task<> getUserInfoFn();
    void toJudyUserResult(Json newRecord);
    QCoro::Task<> handleLoginKick(int answer);
    QCoro::Task<> handleLogout(int reason);
    void showKickNoticeDialog();
    void backByKick();
    void toMethod(const QString& name, const Json& args);
    void onZdMsg(const QString& topic, const Json& data);
    void checkUserIsFree();

    // Update check and hand-off.
    QCoro::Task<> deleteDownloadZip();
    QCoro::Task<> checkUpdate(QString phone);
    QCoro::Task<> handleUpdate(bool confirmed);
    QCoro::Task<> updateQuma();
    QCoro::Task<> openUpdater();

    // Hooks filled by the views. Empty hooks do nothing (checkAndBind: no dialog).
    std::function<QCoro::Task<bool>(std::shared_ptr<Json> user)> checkAndBind;
    std::function<void()> closeExchangeCode;
    std::function<void()> closeQueueLogoutDialog;
    std::function<void()> closeFlowLogoutDialog;
    std::function<void()> toShowSignIn;
    std::function<void()> toShowInventPage;
    // Ends the process after the updater started, through the app's one way out
    // (tests replace it).
    std::function<void(int code)> exitApplication;

    bool loginPollActive() const;
    bool userPollActive() const;
    bool qrCountdownActive() const;
    int qrSecondsLeft() const { return qrSecondsLeft_; }
    bool logoutRunning() const { return logoutRunning_; }

signals:
    // Any field above changed: views rebuild.
    void changed();

private:
    void setUserInfo(Json record, RecordSource source);
    void cancelPushStart();
    void cancelLogoutRearm();

    Timer* loginTimer_ = nullptr;
    Timer* userInfoTimer_ = nullptr;
    Timer* qrcodeTimer_ = nullptr;
    QPointer<Timer> pushStart_;     // belongs to the login that started it
    QPointer<Timer> logoutRearm_;   // belongs to the logout that started it
    int qrSecondsLeft_ = 0;
    // Replies of a login poll sent before the login state changed are dropped.
    quint64 loginGeneration_ = 0;
    bool loginPollInFlight_ = false;
    bool userPollInFlight_ = false;
    // The last poll's answer and the record made of it: an equal answer while
    // that record is still shown changes nothing (no rebuild while idle).
    Json lastPollAnswer_;
    std::shared_ptr<Json> lastPollRecord_;
    bool userInfoAgain_ = false;  // "getUserInfo" asked for while a request was out
    bool logoutRunning_ = false;
    bool disposed_ = false;
};

} // namespace quma
