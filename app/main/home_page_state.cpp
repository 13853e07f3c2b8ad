/*
 * Runs the sign-in life cycle behind the root page, along with the update and the hand-off to the
 * updater. getLoginInfo polls until a reply carries a uid, tryLogin stores token and uid, and
 * setLoginState swaps the login poll for the user record poll, whose answers go into userInfo.
 * handleLogout undoes this and, half a second later, starts again with a new QR code. Coroutines
 * check through a QPointer that the page still exists after a wait, and loginGeneration_ tells
 * replies of an earlier login from current ones.
 */
#include "main/home_page_state.h"

#include "http/api.h"
#include "http/config.h"
#include "http/crash_report.h"
#include "http/records.h"
#include "layout/home/home_views.h"
#include "main/app_exit.h"
#include "platform/timer/timer.h"
#include "utils/constants.h"
#include "utils/detach.h"
#include "utils/dll_message.h"
#include "utils/download_updater.h"
#include "utils/global_notify.h"
#include "utils/global_state.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/mask.h"
#include "utils/pub.h"
#include "utils/shell.h"
#include "utils/storeage.h"
#include "utils/app_info.h"
#include "utils/toast.h"
#include "utils/websocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <utility>

namespace quma {

namespace {

// The record of a signed-out page: the constructor starts from it and handleLogout returns to it.
Json resStateOnly() { return UserRecord::initial(); }

qint64 intOf(const Json& record, const char* key, qint64 fallback)
{
    return recordread::integer(record, key, fallback);
}

// Text is taken as it is, null becomes empty and other values become their JSON text, so a phone
// sent as a number can still be used.
QString textOf(const Json& v)
{
    if (v.is_string()) return toQ(v.get<std::string>());
    if (v.is_null()) return {};
    return toQ(dumpJson(v));
}

GlobalNotify& notify() { return *GlobalNotify::instance(); }

} // namespace

MyHomePageState::MyHomePageState(QObject* parent)
    : QObject(parent), userInfo(std::make_shared<Json>(resStateOnly()))
{
    loginTimer_ = new Timer(this);
    loginTimer_->setPeriodic(true);
    // A tick starts the coroutine and does not wait for it, so a slow reply can outlast several
    // ticks. The in-flight flags of the two polls keep requests from piling up.
    connect(loginTimer_, &Timer::timeout, this, [this] { detach(getLoginInfo()); });
    userInfoTimer_ = new Timer(this);
    userInfoTimer_->setPeriodic(true);
    connect(userInfoTimer_, &Timer::timeout, this, [this] { detach(getUserInfoFn()); });
    qrcodeTimer_ = new Timer(this);
    qrcodeTimer_->setPeriodic(true);
    connect(qrcodeTimer_, &Timer::timeout, this, [this] {
        // With 60 seconds, 59 ticks bring the counter down to 1 and the 60th marks the code as
        // expired.
        if (qrSecondsLeft_ > 1) {
            --qrSecondsLeft_;
            return;
        }
        Log::info("二维码失效");
        qrcodeTimer_->stop();
        notify().setQrcodeValid(false);
    });
    exitApplication = [](int code) { AppExit::request(code); };
    closeExchangeCode = [] { closeExchangeCodeDialog(); };
    // The quma:: prefix is needed, since the plain name would find the member that is being
    // assigned here.
    closeQueueLogoutDialog = [] { quma::closeQueueLogoutDialog(); };
    closeFlowLogoutDialog = [] { quma::closeFlowLogoutDialog(); };
}

MyHomePageState::~MyHomePageState() = default;

bool MyHomePageState::loginPollActive() const { return loginTimer_->isActive(); }
bool MyHomePageState::userPollActive() const { return userInfoTimer_->isActive(); }
bool MyHomePageState::qrCountdownActive() const { return qrcodeTimer_->isActive(); }

void MyHomePageState::setUserInfo(Json record, RecordSource source)
{
    // A new object replaces the old one instead of overwriting it. Holders of the earlier pointer
    // keep what they had, and getUserInfoFn can tell by the pointer whether the record was set by
    // someone else since its last poll.
    userInfo = std::make_shared<Json>(std::move(record));
    userInfoSource = source;
    emit changed();
}

void MyHomePageState::initState()
{
    detach(initData());
    pub::subscribe(QStringLiteral("MZD"), this, [this](const QString& topic, const Json& data) {
        onZdMsg(topic, data);
    });
}

void MyHomePageState::dispose()
{
    // disposed_ stays set from here on. refreshQrcode, pollLoginInfo and pollUserInfo test it, so
    // a coroutine that resumes later cannot restart the timers stopped below.
    if (std::exchange(disposed_, true)) return;
    ++loginGeneration_;  // replies of polls under way are stale from now on
    loginTimer_->stop();
    userInfoTimer_->stop();
    qrcodeTimer_->stop();
    cancelPushStart();
    cancelLogoutRearm();
    WebSocket::dispose();
}

QCoro::Task<> MyHomePageState::initData()
{
    QPointer<MyHomePageState> self(this);
    Log::info("", {.isFlowReport = true, .flowCode = QStringLiteral("OPENAPP")});
    // Awaited first, because settingInit and checkLoginStatus read the settings store that is
    // opened or reset here.
    co_await checkSharedPreferences();
    if (!self) co_return;
    DllMessage::init();
    config::getConfigInfo();
    detach(downloadUpdater::checkUpdaterVersion());
    detach(settingInit());
    GlobalState::init();
    GlobalState::initflowID();
    detach(checkLoginStatus());
}

QCoro::Task<> MyHomePageState::checkSharedPreferences()
{
    auto& store = SettingsStore::instance();
    if (store.open()) {
        store.remove(QStringLiteral("curZore"));
        store.remove(QStringLiteral("userphone"));
        co_return;
    }
    Log::info(QStringLiteral("【checkSharedPreferences】 error: ") + store.openError());
    const QString path = store.filePath();
    // A store that does not open costs the whole file, and the stored token, uid, theme and
    // quality go with it.
    if (QFile::exists(path)) {
        QFile file(path);
        if (!file.remove()) {
            Log::error(QStringLiteral("删除文件时出错: ") + path + QStringLiteral(": ") + file.errorString());
            // The store keeps working in memory so that sign-in still goes on.
            store.resetFile();
            co_return;
        }
        Log::info(QStringLiteral("文件已删除: ") + path);
    } else {
        Log::info(QStringLiteral("文件不存在: ") + path);
    }
    store.resetFile();
    emit changed();
}

QCoro::Task<> MyHomePageState::settingInit()
{
    auto& store = SettingsStore::instance();
    // Doubles as the error flag: the first problem fills it, the steps that follow are skipped,
    // and the last block sets the dark theme and a fixed bit rate.
    QString failure;
    // A stored value that is not text cannot be restored: the step fails as a whole.
    auto storedText = [&](const char* key) {
        const Json value = store.get(QString::fromLatin1(key));
        if (value.is_string()) return toQ(value.get<std::string>());
        // Null means that nothing was stored, which is no failure; only the first value of a wrong
        // type is kept as the reason.
        if (!value.is_null() && failure.isEmpty())
            failure = QString::fromLatin1(key) + QStringLiteral(" is not a text: ") + Log::recordText(value);
        return QString();
    };
    const QString storedQuality = storedText("qualitys");
    const QString storedTheme = storedText("themeMode");
    const QString themeMode = storedTheme.isEmpty() ? QString(THEME_MODE::DARK) : storedTheme;
    QString quality = storedQuality;
    if (failure.isEmpty() && quality.isEmpty()) {
        // The default quality is the second entry of the list, index 1, so a list with a single
        // entry is not enough.
        const Json rates = config::getConfigInfo().value("bit_rate", Json());
        if (rates.is_array() && rates.size() > 1 && rates[1].is_object() && rates[1].contains("value")
            && rates[1]["value"].is_string())
            quality = toQ(rates[1]["value"].get<std::string>());
        else
            failure = QStringLiteral("no second bit_rate entry in the configuration");
    }
    if (failure.isEmpty()) {
        Log::info(QStringLiteral("settingInit ") + storedTheme + QStringLiteral(" --- ") + storedQuality
                  + QStringLiteral(" cur setting quality=") + quality + QStringLiteral(", themeMode=") + themeMode);
        notify().setBitRate(quality);
        // An unknown theme name is refused here, after the bit rate has been set. The fallback
        // below then replaces both, so they are reset together.
        if (!notify().setThemeMode(themeMode)) failure = QStringLiteral("unknown theme mode ") + themeMode;
    }
    if (!failure.isEmpty()) {
        Log::error(QStringLiteral("settingInit err ") + failure);
        notify().setThemeMode(THEME_MODE::DARK);
        notify().setBitRate(QStringLiteral("4500000-2"));
    }
    co_return;
}

QCoro::Task<> MyHomePageState::getWxQrcodeFn()
{
    QPointer<MyHomePageState> self(this);
    Json reply = co_await api::getwxqrcodeForLogin();
    if (!self) co_return;
    notify().setQrcodeValid(true);
    // 60 seconds is the fallback when the reply has no usable expire_seconds.
    refreshQrcode(int(intOf(reply, "expire_seconds", 60)));
    if (reply.is_object() && reply.contains("qrcode_buff")) {
        const QString buff = textOf(reply["qrcode_buff"]);
        const int comma = buff.indexOf(u',');
        if (comma < 0) {
            // The reply, masked, tells what came instead of an image.
            crash::reportError(QStringLiteral("getWxQrcodeFn err qrcode_buff without a comma"), reply);
            co_return;
        }
        // Only the text after the first comma is kept, as QrcodeFrame decodes plain base64:
        // "x,QUJD" gives "QUJD".
        notify().setWxQrcode(buff.mid(comma + 1));
    } else {
        // Without an image the old code is taken down, and the frame shows its empty square.
        notify().setWxQrcode(QString());
    }
    emit changed();
}

void MyHomePageState::refreshQrcode(int seconds)
{
    // A QR reply can arrive after dispose and must not start the countdown again.
    if (disposed_) return;
    qrcodeTimer_->stop();
    qrSecondsLeft_ = seconds;
    qrcodeTimer_->start(1000);
}

QCoro::Task<> MyHomePageState::checkLoginStatus()
{
    QPointer<MyHomePageState> self(this);
    auto& store = SettingsStore::instance();
    const bool autoLogin = store.getBool(QStringLiteral("isAutoLogin")).value_or(false);
    const qint64 uid = store.getInt(QStringLiteral("uid")).value_or(0);
    Log::info(QStringLiteral("checkLoginStatus isAutoLogin: %1 - uid: %2").arg(autoLogin ? "true" : "false").arg(uid),
              {.isReport = false});
    // Fetched even when an automatic sign-in is tried below, so a code is at hand if that check
    // does not succeed.
    detach(getWxQrcodeFn());
    // Both are needed: a ticked choice without a stored uid, read as 0, leaves only the QR code.
    if (autoLogin && uid != 0) {
        Log::info(QStringLiteral("用户自动登录 ---> %1").arg(uid));
        Log::info("", {.isFlowReport = true, .flowCode = QStringLiteral("LOGIN_3")});
        // The check is awaited here but the poll below starts at once, as before.
        detach([](QPointer<MyHomePageState> page) -> QCoro::Task<> {
            // The page pointer is a parameter and not a capture. A coroutine keeps its parameters
            // in its own frame, while captures live in the lambda object, which is gone at the end
            // of this statement, before the reply arrives.
            Json reply = co_await api::checklogin();
            if (page) co_await page->tryLogin(reply);
        }(self));
    } else {
        Log::info("checkLoginStatus：not autoLogin");
        store.remove(QStringLiteral("uid"));
    }
    pollLoginInfo();
    co_return;
}

void MyHomePageState::pollLoginInfo()
{
    if (disposed_) return;
    loginTimer_->stop();
    loginTimer_->start(2000);
}

QCoro::Task<> MyHomePageState::getLoginInfo()
{
    // One request in flight; a reply sent before the login state moved is stale.
    if (loginPollInFlight_ || disposed_) co_return;
    QPointer<MyHomePageState> self(this);
    // setLoginState, handleLogout and dispose raise the counter, so a different value after the
    // wait means that the reply belongs to an earlier state.
    const quint64 generation = loginGeneration_;
    loginPollInFlight_ = true;
    Json reply = co_await api::checkwxqrcodeinfo();
    if (!self) co_return;
    // Lowered before the stale check, or one discarded reply would block the poll for good.
    loginPollInFlight_ = false;
    if (generation != loginGeneration_ || notify().loginState() == LOGIN_STATE::LOGIN_AUTH || logoutRunning_)
        co_return;
    // Only with this login type can a poll reply sign in or reset the state; with another type it
    // merely becomes the record. A uid other than 0 is what marks a sign-in.
    if (notify().loginType() == LOGIN_TYPE::QRCODE) {
        if (reply.is_object() && intOf(reply, "uid", 0) != 0) {
            Log::info("", {.isFlowReport = true, .flowCode = QStringLiteral("LOGIN_1")});
            notify().setToken(jsonText(reply, "token"));
            detach(tryLogin(reply));
            setUserInfo(reply, RecordSource::SignIn);
            co_return;
        }
        // A reply without a uid also ends a pending LOGIN_NOT_BIND, which takes the QR panel off
        // its binding page.
        notify().setLoginState(LOGIN_STATE::NOT_LOGIN);
    }
    setUserInfo(reply.is_object() ? reply : Json::object(), RecordSource::SignIn);
}

QCoro::Task<> MyHomePageState::tryLogin(Json reply)
{
    QPointer<MyHomePageState> self(this);
    Log::info(QStringLiteral("tryLogin ------> : ") + Log::recordText(reply));
    // Token and uid are both checked before anything is saved, so a malformed reply leaves the
    // stored pair as it was.
    if (!reply.is_object() || !reply.contains("token") || !reply["token"].is_string()) {
        crash::reportError(QStringLiteral("tryLogin err the reply's token is not text"), reply);
        co_return;
    }
    const Json& uidValue = reply.value("uid", Json());
    if (!jsonInteger(uidValue)) {
        crash::reportError(QStringLiteral("tryLogin err the reply's uid is not an integer"), reply);
        co_return;
    }
    const QString token = toQ(reply["token"].get<std::string>());
    // Set before the is_login test, because handleLoginKick sends this token to the server if the
    // user agrees.
    notify().setToken(token);
    auto& store = SettingsStore::instance();
    store.setText(QStringLiteral("token"), token);
    store.setInt(QStringLiteral("uid"), intOf(reply, "uid", 0));
    setUserInfo(reply, RecordSource::SignIn);
    // The sign-in pauses here with the prompt raised. handleLoginKick resumes it by calling
    // setLoginState itself.
    if (intOf(reply, "is_login", 0) == 1) {
        showLoginKick = true;
        emit changed();
        co_return;
    }
    detach(setLoginState(reply));
    Q_UNUSED(self);
}

QCoro::Task<> MyHomePageState::setLoginState(Json reply)
{
    QPointer<MyHomePageState> self(this);
    if (disposed_) co_return;
    if (!reply.is_object() || !reply.contains("phone")) {
        Log::error(QStringLiteral("setLoginState err the reply has no phone"));
        co_return;
    }
    const QString phone = textOf(reply["phone"]);
    // The login poll is still running at this point. Once the phone is bound, one of its next
    // replies carries the number and comes through here again, this time past this check.
    if (phone.isEmpty()) {
        notify().setLoginState(LOGIN_STATE::LOGIN_NOT_BIND);
        co_return;
    }
    if (notify().loginState() == LOGIN_STATE::LOGIN_AUTH) co_return; // a second reply of the same login
    Log::info(QStringLiteral("用户扫码登录,手机号码: ") + phone + QStringLiteral(" "));
    qrcodeTimer_->stop();
    // No co_await stands between here and the change to LOGIN_AUTH, so no poll reply can slip in
    // while the timers, the counter and the state are being switched.
    loginTimer_->stop();
    // A restart still pending from the last logout would otherwise start the login poll again in
    // the middle of this login.
    cancelLogoutRearm();
    ++loginGeneration_;
    pollUserInfo();
    notify().setLoginState(LOGIN_STATE::LOGIN_AUTH);
    GlobalToast::showSuccessToast(QStringLiteral("登录成功"));
    // Taken after the counter was raised, so it stands for this login. After each wait below, a
    // different value means a logout or newer login has come, and the rest is dropped.
    const quint64 login = loginGeneration_;
    const bool remember = notify().autoLogin();
    if (remember) SettingsStore::instance().setBool(QStringLiteral("isAutoLogin"), true);

    Json record = co_await api::getUserInfo();
    if (!self || login != loginGeneration_) co_return;
    if (checkAndBind) {
        // The fresh record is used only if it is a non-empty object without a "code" field, the
        // field by which getUserInfoFn recognises failures. Otherwise the sign-in reply is passed
        // on.
        auto user = std::make_shared<Json>(record.is_object() && !record.empty() && !record.contains("code") ? record : reply);
        detach(checkAndBind(user));
    }
    // handleLogout resets wsStarted but not this flag, so the update check runs for the first
    // login only, while the push channel is opened for each one.
    if (!updateChecked) {
        co_await deleteDownloadZip();
        if (!self || login != loginGeneration_) co_return;
        updateChecked = true;
        emit changed();
        detach(checkUpdate(phone));
    }
    if (!wsStarted) {
        const qint64 uid = intOf(reply, "uid", 0);
        Log::info(QStringLiteral("【WebSocket】Login success connect >>> %1").arg(uid));
        wsStarted = true;
        emit changed();
        cancelPushStart();
        // A logout or dispose within these two seconds cancels the start through cancelPushStart,
        // so no channel opens for a user who has already left.
        pushStart_ = Timer::singleShot(2000, this, [uid] {
            WebSocket::close();
            WebSocket::clear();
            WebSocket::init(uid);
        });
    }
}

void MyHomePageState::cancelPushStart()
{
    if (pushStart_) {
        // Stopped first, because deleteLater leaves the timer alive until the event loop gets to
        // it.
        pushStart_->stop();
        pushStart_->deleteLater();
    }
    pushStart_ = nullptr;
}

void MyHomePageState::cancelLogoutRearm()
{
    // Called by a new sign-in, by dispose and before a new restart is planned, so at most one
    // restart is pending.
    if (logoutRearm_) {
        logoutRearm_->stop();
        logoutRearm_->deleteLater();
    }
    logoutRearm_ = nullptr;
}

void MyHomePageState::pollUserInfo()
{
    if (disposed_) return;
    userInfoTimer_->stop();
    userInfoTimer_->start(2000);
}

QCoro::Task<> MyHomePageState::getUserInfoFn()
{
    // A tick during a request is simply dropped. Only a refresh asked for through toMethod is
    // remembered, in userInfoAgain_.
    if (userPollInFlight_ || disposed_) co_return;
    QPointer<MyHomePageState> self(this);
    const quint64 login = loginGeneration_;
    userPollInFlight_ = true;
    Json answer = co_await api::getUserInfo();
    if (!self) co_return;
    userPollInFlight_ = false;
    // A refresh asked for while this request was out (a release, an apply) may
    // need a newer record than this reply: it runs once this reply is handled.
    if (std::exchange(userInfoAgain_, false))
        QMetaObject::invokeMethod(this, [this] { detach(getUserInfoFn()); }, Qt::QueuedConnection);
    // A reply that belongs to an ended login, or arrives during a logout, changes nothing.
    if (login != loginGeneration_ || logoutRunning_ || notify().loginState() != LOGIN_STATE::LOGIN_AUTH) co_return;
    if (answer.is_null()) co_return;
    const qint64 code = intOf(answer, "code", 0);
    // Both codes are logged as "not signed in" and end the login. Reason 999 makes handleLogout
    // skip the server call.
    if (answer.is_object() && (code == 3584901 || code == 3584909)) {
        Log::error(QStringLiteral("【getUserInfoFn】: 用户未登录 ") + Log::recordText(answer));
        detach(handleLogout(999));
        co_return;
    }
    // Code -1 is treated as a lost connection: the last record stays, and the next usable one sets
    // isOnline again.
    if (answer.is_object() && answer.contains("code") && code == -1) {
        isOnline = false;
        co_return;
    }
    if (!answer.is_object()) {
        Log::error(QStringLiteral("getUserInfoFn err the user record is not a map"));
        co_return;
    }
    // Equal content is not enough. If a sign-in or logout has replaced userInfo since the last
    // poll, the pointers differ and the answer must be set again. When nothing has moved, the page
    // is spared a changed signal every two seconds.
    const bool unchanged = lastPollRecord_ && userInfo == lastPollRecord_ && answer == lastPollAnswer_;
    if (!unchanged) {
        lastPollAnswer_ = answer;
        // Must come before setUserInfo, since it compares the new record with the one still held
        // in userInfo.
        toJudyUserResult(answer);
        setUserInfo(answer, RecordSource::UserInfo);
        lastPollRecord_ = userInfo;
    }
    if (!isOnline) {
        Log::info("【getUserInfoFn】: 网络连接恢复");
        isOnline = true;
        emit changed();
    }
}

void MyHomePageState::toJudyUserResult(Json newRecord)
{
    Json& old = *userInfo;
    if (!index::isUseOut(old, newRecord)) return;
    const QString text = QStringLiteral("users no rights kill ZD: coin: %1->%2 duration: %3->%4")
                             .arg(intOf(newRecord, "coin", -1)).arg(intOf(old, "coin", -1))
                             .arg(intOf(newRecord, "duration", -1)).arg(intOf(old, "duration", -1));
    Log::info(text, {.isFlowReport = true, .flowCode = QStringLiteral("ENDFLOW")});
    detach(shell::killFlow(text));
}

QCoro::Task<> MyHomePageState::handleLoginKick(int answer)
{
    QPointer<MyHomePageState> self(this);
    // Answer 1 calls kickuser and goes on with a freshly read record; any other answer drops the
    // token and fetches a new code.
    if (answer == 1) {
        Json params = Json::object();
        params["token"] = toStd(notify().token());
        Json response = co_await api::kickuser(std::move(params));
        if (!self) co_return;
        Log::info(QString::fromUtf8("【handleLoginKick】 resp ----> ") + Log::recordText(response));
        Json record = co_await api::getUserInfo();
        if (!self) co_return;
        detach(setLoginState(record));
    } else {
        detach(getWxQrcodeFn());
        notify().setToken(QString());
    }
    // Lowered only after the requests, so the prompt stays up while they run.
    showLoginKick = false;
    emit changed();
}

// The reason decides how much is undone. 999 resets the local state without telling the server. 2
// keeps uid, token and auto-login choice in the store, so a later start can sign in by itself.
// Other values do both: they call the server and clear the stored values.
QCoro::Task<> MyHomePageState::handleLogout(int reason)
{
    QPointer<MyHomePageState> self(this);
    Log::info(QStringLiteral("Main handleLogout --->") + notify().loginState() + QStringLiteral("-->%1").arg(reason));
    if (notify().loginState() == LOGIN_STATE::NOT_LOGIN) co_return;
    if (logoutRunning_ || disposed_) co_return; // one logout at a time; none once the app ends
    // Up during the server call, so that a second logout returns at once, both polls discard their
    // replies and AppExit knows there is something to wait for.
    logoutRunning_ = true;
    // Raised before the wait, so replies already on their way count as old even if they arrive
    // after the logout is done.
    ++loginGeneration_;
    userInfoTimer_->stop();
    cancelPushStart();
    if (reason != 999) {
        co_await api::logout();
        if (!self) co_return;
        if (disposed_) {
            // The app ended while the answer was on its way (the close's grace ran out).
            logoutRunning_ = false;
            co_return;
        }
    }
    showCheckin = QStringLiteral("0");
    signInFlag = QStringLiteral("0");
    setUserInfo(resStateOnly(), RecordSource::Initial);
    if (notify().exchangeCodeDialogShow() && closeExchangeCode) closeExchangeCode();
    if (notify().queueDialogShow() && closeQueueLogoutDialog) closeQueueLogoutDialog();
    if (notify().flowDialogShow() && closeFlowLogoutDialog) closeFlowLogoutDialog();
    detach(shell::killFlow(QStringLiteral("Main handleLogout: kill Zandor.exe: logout!")));
    auto& store = SettingsStore::instance();
    store.remove(QStringLiteral("userphone"));
    GlobalState::init();
    if (reason != 2) {
        store.remove(QStringLiteral("uid"));
        store.remove(QStringLiteral("token"));
        store.remove(QStringLiteral("isAutoLogin"));
    }
    // getLoginInfo signs in only with the QRCODE type, so the restarted poll depends on this
    // reset.
    notify().setLoginType(LOGIN_TYPE::QRCODE);
    notify().setLoginState(LOGIN_STATE::NOT_LOGIN);
    notify().setWxQrcode(QString());
    notify().setToken(QString());
    WebSocket::close();
    WebSocket::clear();
    WebSocket::cancelReconnect();
    userInfoTimer_->stop();
    isOnline = true;
    wsStarted = false;
    showLoginKick = false;
    // Lowered before changed is emitted, so listeners that ask find the logout finished.
    logoutRunning_ = false;
    emit changed();
    cancelLogoutRearm();
    logoutRearm_ = Timer::singleShot(500, this, [this] {
        // The single shot has fired, so it is forgotten and cancelLogoutRearm leaves it alone.
        logoutRearm_ = nullptr;
        // A logout that ended while the app waits on its way out signs nobody in again.
        if (AppExit::begun()) {
            Log::info("【Main】 handleLogout: the app is on its way out, no new QR code", {.isReport = false});
            return;
        }
        Log::info("【Main】 handleLogout: 重新获取二维码，重新轮询登录信息");
        detach(getWxQrcodeFn());
        pollLoginInfo();
    });
}

void MyHomePageState::showKickNoticeDialog()
{
    // With reason 999 no co_await is reached, so the sign-out has run through before the notice is
    // raised below.
    detach(handleLogout(999));
    detach(shell::killFlow(QStringLiteral("kill Zandor.exe: kick notice!")));
    showNotice = true;
    emit changed();
}

void MyHomePageState::backByKick()
{
    showNotice = false;
    emit changed();
}

void MyHomePageState::toMethod(const QString& name, const Json& args)
{
    // Maps a method name to an action of this page; a name not listed does nothing.
    if (name == QLatin1String("getUserInfo")) {
        if (userPollInFlight_)
            userInfoAgain_ = true;
        else
            detach(getUserInfoFn());
    } else if (name == QLatin1String("showSignIn")) {
        showCheckin = textOf(args);
        signInFlag = QStringLiteral("1");
        emit changed();
    } else if (name == QLatin1String("signIn")) {
        if (toShowSignIn) toShowSignIn();
    } else if (name == QLatin1String("showInvent")) {
        if (toShowInventPage) toShowInventPage();
    }
}

void MyHomePageState::onZdMsg(const QString& topic, const Json& data)
{
    if (topic != QLatin1String("ZDMsg") || disposed_) return;
    // Data that is not an integer yields an empty optional, which also differs from 10000, so it
    // is ignored too.
    if (jsonInteger(data) != std::optional<qint64>(10000)) return;
    checkUserIsFree();
}

void MyHomePageState::checkUserIsFree()
{
    const qint64 uid = intOf(*userInfo, "uid", 0);
    const qint64 state = intOf(*userInfo, "res_state", -1);
    if (uid == 0) return;
    // The counter is for messages in a row that find the resource free; one that finds it in use
    // starts the count again.
    if (!index::isFree(int(state))) {
        disconnectCount = 0;
        return;
    }
    ++disconnectCount;
    const QString text = QStringLiteral("detection resource has been released disconnectCount=%1 res_state=%2 kill ZD")
                             .arg(disconnectCount).arg(state);
    Log::info(text);
    // Six messages only leave a log line. The seventh ends the flow and sets the counter back to
    // 0.
    if (disconnectCount > 6) {
        disconnectCount = 0;
        Log::info(text, {.isFlowReport = true, .flowCode = QStringLiteral("ENDFLOW")});
        detach(shell::killFlow(text));
    }
}

QCoro::Task<> MyHomePageState::deleteDownloadZip()
{
    downloadUpdater::deleteDownloadZip();
    co_return;
}

QCoro::Task<> MyHomePageState::checkUpdate(QString phone)
{
    QPointer<MyHomePageState> self(this);
    const QString version = appVersion();
    Log::info(QStringLiteral("检查当前版本号：") + version, {.isReport = false});
    emit changed();
    Log::info("HALVORN检查更新--------------", {.isReport = false});
    Json info = co_await api::getUpdateInfo(version, phone);
    if (!self) co_return;
    Log::info(QStringLiteral("HALVORN 检查更新结果 >>>：") + Log::recordText(info), {.isReport = false});
    if (downloadUpdater::shouldOffer(info, version)) {
        Log::info(QStringLiteral("HALVORN 需要更新，当前版本号：") + version + QStringLiteral(", 目标版本:")
                  + textOf(info["version"]));
        // This only raises the prompt. The download starts in handleUpdate once the user agrees,
        // from the address kept in the next line.
        showUpdate = true;
        downloadUrl = jsonText(info, "download_url");
        emit changed();
    } else {
        Log::info(QStringLiteral("HALVORN已是最新版本，版本号：") + version + QStringLiteral("，无需更新"));
    }
}

QCoro::Task<> MyHomePageState::handleUpdate(bool confirmed)
{
    // After a yes the flag stays up during the download, while progress is reported through
    // changed; a no takes the prompt down.
    showUpdate = confirmed;
    emit changed();
    if (confirmed) co_await updateQuma();
}

QCoro::Task<> MyHomePageState::updateQuma()
{
    QPointer<MyHomePageState> self(this);
    auto onProgress = [self](qint64 received, qint64 total) {
        if (!self) return;
        // 50 of 200 bytes give 0.25. A total of 0 or less gives -1, which avoids the division and
        // marks the progress as unknown.
        self->progress = total > 0 ? double(received) / double(total) : -1.0;
        emit self->changed();
    };
    // The call is made before the co_await, not inside it: g++ 12 destroyed the
    // lambda temporary of an awaited call twice, one QPointer release too many,
    // and the freed guard block was written to again when the process ended.
    QCoro::Task<bool> transfer = downloadUpdater::download(downloadUrl, downloadUpdater::archivePath(), this, onProgress);
    const bool complete = co_await std::move(transfer);
    if (!self || !complete || disposed_) co_return;  // an app that ended starts nothing
    Log::info("------------下载完成-------------");
    co_await openUpdater();
}

QCoro::Task<> MyHomePageState::openUpdater()
{
    // A download that ended after the window closed: the user is gone, nothing is handed off.
    if (AppExit::begun()) {
        Log::info("UPDATER --- not started: the app is on its way out-------------------", {.isReport = false});
        co_return;
    }
    QString error;
    if (downloadUpdater::startUpdater(&error)) {
        Log::info("UPDATER --- 拉起updater，同时自己应该退出-------------------");
        // By default this goes through AppExit::request, which does not wait for a logout or
        // reports. If the updater could not be started, the error is logged and the app keeps
        // running.
        if (exitApplication) exitApplication(0);
    } else {
        Log::info(QStringLiteral("UPDATER --- 拉起updater出错！，") + error + QStringLiteral("-------------------"));
    }
    co_return;
}

} // namespace quma
