/*
 * Runs the main window as state plus views. HomeState holds the user record, the current page and
 * a flag per popup; its methods change these and emit changed(), on which Home::sync() builds,
 * updates or retires views until they match. Views call back through the HomeContext closures and
 * do not create each other. Replies, channel messages and records handed in by the root page take
 * the same way through HomeState. User events run apart from this, in static functions with shared
 * bookkeeping, so their retries outlive the window.
 */
#include "layout/home/home.h"

#include "http/api.h"
#include "http/config.h"
#include "http/records.h"
#include "layout/common/pop_window_dialog.h"
#include "layout/common/theme_color.h"
#include "layout/home/components/leftMeun/user_info.h"
#include "layout/home/home_views.h"
#include "platform/timer/timer.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/pub.h"
#include "utils/shell.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "widget/focus_trap.h"

#include <QCoreApplication>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

namespace quma {

namespace {

// Turns null by itself when the window is destroyed, so current() does not return a dangling
// pointer.
QPointer<Home> g_home;

constexpr qint64 kMsgCmdId = 100001;  // MSG_TYPE "MSG"
constexpr qint64 kShutdown = 1;       // MSG_EVENT_TYPE "SHUTDOWN"
constexpr qint64 kKick = 2;           // MSG_EVENT_TYPE "KICK"
constexpr qint64 kInUse = 2;          // resStateMap "inuse"
constexpr int kFirstFrame = 10002;
constexpr int kCloseApp = 10005;
constexpr int kQuitApp = 10004;
constexpr int kUsereventRetryMs = 5000;
// Kept outside HomeState because runs and retries may outlive it. The second counter covers
// retries that wait for their timer.
int g_usereventRuns = 0;
int g_usereventRetries = 0;

// Counts a run of a user event while it lives.
struct RunCount {
    RunCount() { ++g_usereventRuns; }
    ~RunCount() { --g_usereventRuns; }
};

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A configuration or server value as text: "" for none, a number as its digits.
QString asText(const Json& v)
{
    if (v.is_null()) return {};
    if (v.is_string()) return toQ(v.get<std::string>());
    if (const auto n = jsonInteger(v)) return QString::number(*n);
    // Thrown rather than read as "", so that setUserConfig() takes its fallback path for a
    // malformed value.
    throw std::runtime_error("a value that is not a text: " + dumpJson(v));
}

QString valueText(const Json& map, const char* key)
{
    // No map or no key reads as "", the same as an empty text. A value of another type throws in
    // asText(), so callers need a handler.
    if (!map.is_object() || !map.contains(key)) return {};
    return asText(map[key]);
}

// One of the two JSON texts of the user-configuration reply: {} when the text is
// empty or absent; an error when it is not a JSON object.
Json configText(const Json& reply, const char* key)
{
    const QString text = valueText(reply, key);
    if (text.isEmpty()) return Json::object();
    // A malformed text throws here and ends up in the same handler as the error below.
    Json decoded = Json::parse(toStd(text));
    if (!decoded.is_object()) throw std::runtime_error(std::string(key) + " is not a JSON object");
    return decoded;
}

// 0 stands for nobody signed in; usereventFn() sends nothing then.
qint64 storedUid() { return SettingsStore::instance().getInt(QStringLiteral("uid")).value_or(0); }

// An integer of the record, written in as fallback when absent; an error when present but not an integer.
qint64 intOrWrite(Json& record, const char* key, qint64 fallback)
{
    // A record that is not an object is left alone; the fallback is returned but not stored.
    if (!record.is_object()) return fallback;
    if (!record.contains(key)) {
        // The record is shared, so its other holders see the added value as well.
        record[key] = fallback;
        return fallback;
    }
    const auto n = jsonInteger(record[key]);
    if (!n) throw std::runtime_error(std::string(key) + " is not an integer it can hold");
    return *n;
}

// The text doubles as a decision: logoutFn() treats a non-empty one as a resource or queue place
// to give up. State 2 warns of the disconnect, while 0 or -1 gives no text and leads to a plain
// logout.
QString logoutContent(qint64 resState)
{
    switch (resState) {
    case 6: return QStringLiteral("退出登录后将取消申请资源");
    case 4: return QStringLiteral("退出登录后将取消区服排队");
    case 2: return QStringLiteral("退出登录后将断开服务连接并停止计费");
    case 1: return QStringLiteral("退出登录后将取消申请资源");
    default: return {};
    }
}

// The logout once confirmed: with a resource held, the companion is stopped and
// the resource released (whatever the reply) before the login ends.
QCoro::Task<> confirmedLogout(std::function<void(int)> handleLogout, qint64 resState, qint64 zone, bool releases)
{
    if (releases) {
        // Stopping the companion is not waited for, whereas the release below is awaited, so the
        // login is still valid when that request goes out.
        detach(shell::killFlow(QString::fromUtf8("kill Zandor.exe: setPage")));
        Json params = Json::object();
        params["zone_id"] = zone;
        co_await api::toEndFlow(std::move(params));
    }
    InfoOptions options;
    options.isFlowReport = true;
    options.flowCode = QString::fromUtf8("LOGOUT");
    Log::info(QString::fromUtf8("user logout cur res_state=") + QString::number(resState), options);
    if (handleLogout) handleLogout(1);
}

} // namespace

// ---------------------------------------------------------------- HomeState

const QStringList& HomeState::popupOrder()
{
    // Runs from the lowest popup to the topmost. The same list creates the flags and drives
    // syncPopups(), so a key missing here is not shown even when its flag is set; a new key also
    // needs a branch in makePopup().
    static const QStringList order{QStringLiteral("pay"),        QStringLiteral("account"),
                                   QStringLiteral("region"),     QStringLiteral("signin"),
                                   QStringLiteral("invitePage"), QStringLiteral("inviteList"),
                                   QStringLiteral("newUser"),    QStringLiteral("identity")};
    return order;
}

// A null record becomes an empty object, and updateUser() refuses null, so code here may
// dereference user without a check.
HomeState::HomeState(HomeCallbacks callbacks, UserPtr record, QObject* parent)
    : QObject(parent), user(record ? std::move(record) : std::make_shared<Json>(Json::object())),
      callbacks_(std::move(callbacks))
{
    // Makes the root page's first hand-over of this same record count as already taken.
    lastGiven_ = user;
    for (const QString& key : popupOrder()) popupFlags.insert(key, 0);
}

HomeState::~HomeState() = default;

// The closures hold a guarded pointer, so a view that still calls after the state is gone does
// nothing, and its question about the record's source is answered with Initial.
HomeContext HomeState::context()
{
    QPointer<HomeState> self(this);
    HomeContext c;
    c.toMethod = [self](const QString& name, const Json& args) { if (self) self->toMethod(name, args); };
    c.setPageFn = [self](const QString& page, const Json& data) { if (self) self->setPageFn(page, data); };
    c.closePopupFn = [self] { if (self) self->closePopupFn(); };
    c.closeInvitePopupFn = [self] { if (self) self->closeInvitePopupFn(); };
    c.toRechargeFn = [self](const Json& sku) { if (self) self->toRechargeFn(sku); };
    c.userSource = [self] { return self ? self->userSource() : RecordSource::Initial; };
    return c;
}

// Starts three requests that run side by side and report through changed() as they finish. Home
// calls this last, once its views exist and listen.
void HomeState::initState()
{
    try {
        detach(setUserConfig());
        detach(getBannerlistFn());
        detach(getUserInfoFn());
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("initData homepage err ") + what(e));
    }
    pub::subscribe(QStringLiteral("ZD"), this, [this](const QString& topic, const Json& data) { onZdMsg(topic, data); });
    pub::subscribe(QStringLiteral("WS"), this, [this](const QString& topic, const Json& data) { onWsMsg(topic, data); });
    showNewUserActivity();
}

QCoro::Task<> HomeState::setUserConfig()
{
    QPointer<HomeState> self(this);
    bool failed = false;
    QString failure;
    try {
        const Json cfg = config::getConfigInfo();
        // Stores the local value first, so the cache has one while the request is under way; the
        // reply's value replaces it further down.
        storeage::saveDataFromCache(QStringLiteral("net_type"), Json(toStd(valueText(cfg, "net_type"))));
        const Json reply = co_await api::userconfig();
        if (!self) co_return;
        const Json uc = configText(reply, "user_config");
        const Json sc = configText(reply, "stream_config");
        // The user's own setting wins, then the local configuration, then "1" for the shop. With
        // an empty text from the server and "0" in the configuration the result is "0".
        QString shop = valueText(uc, "show_shop");
        if (shop.isEmpty()) shop = valueText(cfg, "show_shop");
        QString checkin = valueText(uc, "show_checkin");
        if (checkin.isEmpty()) checkin = valueText(cfg, "show_checkin");
        QString netType = valueText(sc, "net_type");
        if (netType.isEmpty()) netType = valueText(cfg, "net_type");
        if (shop.isEmpty()) shop = QStringLiteral("1");
        showShop = shop;
        showCheckin = checkin;
        emit changed();
        storeage::saveDataFromCache(QStringLiteral("show_shop"), Json(toStd(shop)));
        storeage::saveDataFromCache(QStringLiteral("net_type"), Json(toStd(netType)));
        storeage::saveDataFromCache(QStringLiteral("uprotocol"), Json(toStd(valueText(cfg, "user_protocol_url"))));
        storeage::saveDataFromCache(QStringLiteral("pprotocol"), Json(toStd(valueText(cfg, "privacy_protocol_url"))));
        storeage::saveDataFromCache(QStringLiteral("bprotocol"), Json(toStd(valueText(cfg, "buy_protocol_url"))));
        // The root page hears of the sign-in setting after showCheckin is set and the views have
        // been told.
        if (callbacks_.toMethod) callbacks_.toMethod(QStringLiteral("showSignIn"), Json(toStd(checkin)));
    } catch (const std::exception& e) {
        failed = true;
        failure = what(e);
    }
    if (!failed) co_return;
    Log::error(QStringLiteral("setUserConfig err ") + failure);
    const Json cfg = config::getConfigInfo();
    QString shop;
    // The shop setting may be the very value that failed above. A second failure leaves it empty,
    // and the default "1" applies.
    try {
        shop = valueText(cfg, "show_shop");
    } catch (const std::exception&) {
    }
    if (shop.isEmpty()) shop = QStringLiteral("1");
    showShop = shop;
    showCheckin = QStringLiteral("1");
    emit changed();
    storeage::saveDataFromCache(QStringLiteral("show_shop"), Json(toStd(shop)));
    if (callbacks_.toMethod) callbacks_.toMethod(QStringLiteral("showSignIn"), Json("1"));
}

QCoro::Task<> HomeState::getBannerlistFn()
{
    // The state may be destroyed while the request runs. self is null then, and the run ends
    // before it touches a member.
    QPointer<HomeState> self(this);
    const Json reply = co_await api::getBannerlist();
    if (!self) co_return;
    if (!reply.is_object() || !reply.contains("list")) co_return;
    const Json& list = reply["list"];
    // Null or an empty text is taken as no answer and keeps the banners already shown; an empty
    // list is a value and replaces them.
    if (list.is_null() || (list.is_string() && list.get<std::string>().empty())) co_return;
    // An unchanged list is not announced, which spares the views a pointless update.
    if (list == bannerList) co_return;
    bannerList = list;
    emit changed();
}

QCoro::Task<> HomeState::getUserInfoFn()
{
    QPointer<HomeState> self(this);
    Json reply = co_await api::getUserInfo();
    if (!self) co_return;
    if (reply.is_null() || (reply.is_string() && reply.get<std::string>().empty())) co_return;
    // A new record object, not an edit of the old one: sync() compares pointers to see that the
    // views need it. lastGiven_ stays as it is, so the root page handing in its older record again
    // does not undo this reply.
    user = std::make_shared<Json>(reply);
    // Marks the balance as one that updateUser() may compare with a later record.
    userSource_ = RecordSource::UserInfo;
    emit changed();
    const QString phone = jsonText(reply, "phone");
    if (!phone.isEmpty()) storeage::saveDataFromCache(QStringLiteral("userphone"), Json(toStd(phone)));
    // A resource still in use at this point means an earlier session was not ended, so the leave
    // event is sent now. It goes straight to the API, without the merging and retries of
    // usereventFn().
    if (recordread::integer(reply, "res_state", -1) == kInUse && reply["res_state"].is_number_integer()) {
        Log::info(QStringLiteral("user login and res_state=%1 should userevent request 10004").arg(kInUse),
                  {.isFlowReport = true, .flowCode = QStringLiteral("ClSOEZD")});
        Json params = Json::object();
        params["event"] = kQuitApp;
        detach(api::userevent(std::move(params)));
    }
}

void HomeState::showNewUserActivity()
{
    const QString text = storeage::getDataFromCache(QStringLiteral("new_user_ctivity"));
    if (text.isEmpty()) return;
    const QStringList parts = text.split(QLatin1Char('-'));
    bool ok = false;
    // With fewer than three parts ok stays false, so a short text and a bad number both end in the
    // error below. A text such as "1-20-96" passes and shows "4天".
    const qint64 hours = parts.size() >= 3 ? parts.at(2).toLongLong(&ok) : 0;
    if (!ok) {
        Log::error(QStringLiteral("showNewUserActivity err the stored gift is not <type>-<value>-<hours>: ") + text);
        return;
    }
    newUserGift = Json{{"saleType", toStd(parts.at(0))},
                       {"saleValue", toStd(parts.at(1))},
                       {"salePeriodText", toStd(salePeriodText(hours))}};
    // Set directly and announced in any case, since the gift itself may have changed while the
    // flag was already 1.
    popupFlags[QStringLiteral("newUser")] = 1;
    emit changed();
}

QString HomeState::salePeriodText(qint64 hours)
{
    // Days are rounded up: 73 hours give (73 + 23) / 24 = 4 days. Up to and including 72 the text
    // stays in hours.
    if (hours > 72) return QString::number((hours + 23) / 24) + QStringLiteral("天");
    return QString::number(hours) + QStringLiteral("小时");
}

// Applies several flags as one step, so the views are synced once and do not see a half-changed
// set. Flags that already have their value cause no signal.
void HomeState::setFlags(std::initializer_list<std::pair<const char*, int>> flags)
{
    bool any = false;
    for (const auto& [key, value] : flags) {
        int& flag = popupFlags[QString::fromLatin1(key)];
        if (flag == value) continue;
        flag = value;
        any = true;
    }
    if (any) emit changed();
}

// Takes the named requests of the views. Some are settled here, some go on to the root page, and
// an unknown name is ignored.
void HomeState::toMethod(const QString& name, const Json& args)
{
    if (name == QLatin1String("closePopup")) {
        closePopupFn();
    } else if (name == QLatin1String("curRegion")) {
        // The home page gets the new region at once; the root page is then asked for a fresh user
        // record.
        if (setCurRegion) setCurRegion(args);
        if (callbacks_.toMethod) callbacks_.toMethod(QStringLiteral("getUserInfo"), Json::object());
    } else if (name == QLatin1String("getUserInfo")) {
        if (callbacks_.toMethod) callbacks_.toMethod(QStringLiteral("getUserInfo"), Json::object());
    } else if (name == QLatin1String("tocharge")) {
        closePopupFn();
        setPageFn(QStringLiteral("shop"));
    } else if (name == QLatin1String("closeIdentity")) {
        setFlags({{"identity", 0}});
    } else if (name == QLatin1String("closenewuser")) {
        setFlags({{"newUser", 0}});
    } else if (name == QLatin1String("openIdentity")) {
        setFlags({{"identity", 1}});
    } else if (name == QLatin1String("toInvitelist")) {
        // Opens the invite page along with the list that lies above it, so closing the list
        // through closeInvitePopupFn() leads back to that page.
        setFlags({{"inviteList", 1}, {"invitePage", 1}});
    } else if (name == QLatin1String("identity")) {
        // Unlike "closeIdentity", this also has the user record fetched again.
        setFlags({{"identity", 0}});
        if (callbacks_.toMethod) callbacks_.toMethod(QStringLiteral("getUserInfo"), Json::object());
    } else if (name == QLatin1String("logout")) {
        logoutFn();
    }
}

// Three names are special: "shop" stands for page "1", while "account" and "region" open popups
// above the current page. Anything else is taken as a page key.
void HomeState::setPageFn(const QString& page, const Json& data)
{
    if (page == QLatin1String("shop")) {
        if (currentPage != QLatin1String("1")) {
            currentPage = QStringLiteral("1");
            emit changed();
        }
        // Called even when the shop is already shown, so the side menu's mark agrees with the
        // page.
        if (setSideMenu) setSideMenu(1);
    } else if (page == QLatin1String("account")) {
        setFlags({{"account", 1}});
    } else if (page == QLatin1String("region")) {
        const Json scene = data.is_object() ? data : Json::object();
        // The scene is stored before the flag is raised, because makePopup() reads it. When the
        // popup is already open, this signal brings the new scene to it.
        if (scene != regionScene) {
            regionScene = scene;
            emit changed();
        }
        setFlags({{"region", 1}});
    } else {
        if (currentPage != page) {
            currentPage = page;
            emit changed();
        }
        bool ok = false;
        // A page key that is not a number still switches the page but leaves the side menu alone.
        const int index = page.toInt(&ok);
        if (ok && setSideMenu) setSideMenu(index);
    }
}

void HomeState::closePopupFn()
{
    try {
        // "newUser" is left out on purpose of this list's effect: the gift stays until
        // "closenewuser" is received.
        setFlags({{"pay", 0}, {"account", 0}, {"region", 0}, {"signin", 0}, {"identity", 0}, {"invitePage", 0},
                  {"inviteList", 0}});
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("closePopupFn err ") + what(e));
    }
}

void HomeState::closeInvitePopupFn()
{
    try {
        setFlags({{"inviteList", 0}});
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("closePopupFn err ") + what(e));
    }
}

void HomeState::toRechargeFn(const Json& sku)
{
    chargeSku = sku;
    // Signals even when the payment is already open. setFlags() would see an unchanged flag and
    // stay silent, and the new good would not reach the view.
    popupFlags[QStringLiteral("pay")] = 1;
    emit changed();
}

void HomeState::toShowSignIn()
{
    // Gives way to another open popup instead of covering it. "newUser" and "identity" do not
    // block it.
    for (const char* key : {"pay", "account", "region", "invitePage", "inviteList"})
        if (popupOpen(QString::fromLatin1(key))) return;
    setFlags({{"signin", 1}});
}

void HomeState::toShowInventPage()
{
    // The same rule for the invite page, with an open sign-in popup blocking it as well.
    for (const char* key : {"pay", "account", "region", "signin", "inviteList"})
        if (popupOpen(QString::fromLatin1(key))) return;
    setFlags({{"invitePage", 1}});
}

void HomeState::logoutFn()
{
    // One confirmation at a time.
    if (logoutDialog_ && logoutDialog_->isOpen()) return;
    Json& record = *user;
    // -1 remains when a value cannot be read. An unreadable res_state thus ends in the plain
    // question, and logging out stays possible.
    qint64 r = -1;
    qint64 zone = -1;
    try {
        r = intOrWrite(record, "res_state", -1);
        zone = intOrWrite(record, "zone_id", -1);
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("logoutFn err ") + what(e));
    }
    const QString busy = logoutContent(r);
    auto handleLogout = callbacks_.handleLogout;
    const bool releases = !busy.isEmpty();
    // Captures values instead of the state, and confirmedLogout() takes them by value, so they
    // last in its coroutine while it waits for the release.
    std::function<QCoro::Task<>()> confirm = [handleLogout, r, zone, releases] {
        return confirmedLogout(handleLogout, r, zone, releases);
    };
    // With something to lose, the question moves up into the title and the consequence becomes the
    // content; otherwise the question is the content.
    const QString title = busy.isEmpty() ? QStringLiteral("提醒") : QStringLiteral("确定退出登录吗?");
    const QString content = busy.isEmpty() ? QStringLiteral("确定退出登录吗?") : busy;
    logoutDialog_ = new PopWindowDialog(content, title, std::move(confirm), GlobalNotify::instance()->themeMode());
    logoutDialog_->open();
}

void HomeState::onZdMsg(const QString& topic, const Json& data)
{
    if (topic != QLatin1String("ZDMsg")) return;
    try {
        if (!data.is_number_integer()) return;
        const qint64 code = data.get<qint64>();
        if (code == kFirstFrame) {
            // The first frame is reported whatever the user record says.
            detach(usereventFn(kFirstFrame));
        } else if (code == kCloseApp) {
            const Json& record = *user;
            if (!record.is_object() || !record.contains("res_state")) return;
            if (!record["res_state"].is_number_integer()) throw std::runtime_error("res_state is not an integer");
            // Closing the companion is reported only while the record says the resource is in use,
            // and as event 10004, not under the code received.
            if (record["res_state"].get<qint64>() == kInUse) detach(usereventFn(kQuitApp));
        }
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("onZdMsg err ") + what(e));
    }
}

namespace {
// User events being sent or waiting for their retry, by event and owner. A
// companion that repeats a code (or floods the channel with it) merges into the
// event already under way: one request of a kind at a time.
std::set<std::pair<int, qint64>>& eventsUnderWay()
{
    // One set for the whole process, so a new HomeState still sees events an earlier one left
    // waiting. The uid in the key keeps one user's event from blocking another's.
    static std::set<std::pair<int, qint64>> underWay;
    return underWay;
}

// Ends an event's turn when its run ends without a retry.
struct UnderWay {
    std::pair<int, qint64> key;
    bool retrying = false;
    ~UnderWay()
    {
        // Kept during a retry wait, so a repeated code cannot slip in between two attempts. The
        // next run makes its own guard for the same key and takes over the duty to erase it.
        if (!retrying) eventsUnderWay().erase(key);
    }
};
} // namespace

QCoro::Task<> HomeState::usereventFn(int event)
{
    const qint64 uid = storedUid();
    if (uid == 0) co_return;
    // insert() tests and claims the key in one step; false means the same event of this user is
    // already running or waiting.
    if (!eventsUnderWay().insert({event, uid}).second) co_return;
    co_await usereventRun(event, uid);
}

int HomeState::usereventRunsActive() { return g_usereventRuns; }
int HomeState::usereventRetriesScheduled() { return g_usereventRetries; }

QCoro::Task<> HomeState::usereventRun(int event, qint64 ownerUid)
{
    RunCount counted;
    // Frees the key on each way out of this run, early returns and exceptions included, unless a
    // retry is marked below.
    UnderWay underWay{{event, ownerUid}};
    bool retry = false;
    Json reply;
    try {
        const qint64 uid = storedUid();
        // Five seconds may lie between attempts. If the user has signed out or changed since, the
        // event is dropped rather than sent for another account.
        if (uid == 0 || uid != ownerUid) co_return;
        Json params = Json::object();
        params["event"] = event;
        reply = co_await api::userevent(std::move(params));
        const QString flowId = storeage::getDataFromCache(QStringLiteral("flow_id"));
        if (event == kFirstFrame)
            Log::info(QStringLiteral("userevent firstFrame code=10002"),
                      {.isFlowReport = true, .flowCode = QStringLiteral("FirstFrame"), .flow_id = flowId});
        else
            Log::info(QStringLiteral("zd leave userevent code=10004"),
                      {.isFlowReport = true, .flowCode = QStringLiteral("ClSOEZD"), .flow_id = flowId});
        const Json* ret = reply.is_object() && reply.contains("ret") ? &reply["ret"] : nullptr;
        // Success is an integer 0 in ret.code. A missing ret or a code of another type counts as
        // refused and leads to a retry.
        const bool ok = ret && ret->is_object() && ret->contains("code") && (*ret)["code"].is_number_integer()
                        && (*ret)["code"].get<qint64>() == 0;
        if (ok) {
            Log::info(QStringLiteral("userevent success %1= ").arg(event) + Log::recordText(reply));
            co_return;
        }
        retry = true;
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("usereventFn err ") + what(e));
        // An exception ends the event for good; the retry is for replies that arrived but did not
        // report success.
        co_return;
    }
    if (!retry) co_return;
    // The retry belongs to the run, not to the window that sent the event.
    underWay.retrying = true;
    ++g_usereventRetries;
    // Bound to the application, so the timer survives the closing of the window. The cycle goes on
    // every 5 seconds until a success, an exception or a change of user; the number of attempts
    // has no limit.
    Timer::singleShot(kUsereventRetryMs, QCoreApplication::instance(), [event, ownerUid, reply] {
        --g_usereventRetries;
        Log::error(QStringLiteral("userevent err ") + Log::recordText(reply));
        detach(usereventRun(event, ownerUid));
    });
}

void HomeState::onWsMsg(const QString& topic, const Json& data)
{
    if (topic != QLatin1String("WsMsg")) return;
    try {
        // Accepts the message as a text or as ready JSON. The text form is kept because the log
        // lines below quote it.
        const QString text = data.is_string() ? toQ(data.get<std::string>()) : toQ(dumpJson(data));
        const Json msg = Json::parse(toStd(text));
        if (!msg.is_object() || !msg.contains("header") || !msg["header"].is_object()) return;
        const Json& cmd = msg["header"].value("cmdid", Json());
        // Other commands on the channel are normal and are passed over without a log entry.
        if (!cmd.is_number_integer() || cmd.get<qint64>() != kMsgCmdId) return;
        const Json& message = msg.at("message");
        if (!message.is_string()) throw std::runtime_error("message is not a text");
        // The message is JSON packed as a text inside the outer JSON, hence the second parse. A
        // header with cmdid 100001 and a message text of {"type":2} ends in the kick notice.
        const Json inner = Json::parse(message.get<std::string>());
        const Json type = inner.is_object() ? inner.value("type", Json()) : Json();
        if (!type.is_number_integer()) return;
        if (type.get<qint64>() == kShutdown) {
            const QString line = QStringLiteral("WEBSOCKET SHUTDOWN Kill ZD ==>: ") + text;
            Log::info(line, {.isFlowReport = true, .flowCode = QStringLiteral("ENDFLOW")});
            // A shutdown stops the companion and leaves the user signed in. What follows a kick is
            // up to the root page's callback.
            detach(shell::killFlow(line));
        } else if (type.get<qint64>() == kKick) {
            Log::info(QStringLiteral("【WebSocket】 KICK >>>: ") + text,
                      {.isFlowReport = true, .flowCode = QStringLiteral("ENDFLOW")});
            if (callbacks_.showKickNoticeDialog) callbacks_.showKickNoticeDialog();
        }
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("onWsMsg err ") + what(e));
    }
}

void HomeState::updateUser(UserPtr record, RecordSource source)
{
    // The root page hands its record at every rebuild; only a new one is taken.
    if (!record || record == lastGiven_) return;
    lastGiven_ = record;
    // A sign-in reply is shown, but a balance difference to it is no top-up.
    const bool comparable = source == RecordSource::UserInfo && userSource_ == RecordSource::UserInfo;
    if (!popupOpen(QStringLiteral("signin")) && comparable) {
        bool charged = false;
        try {
            // Compares the held record with the new one, so it has to run before user is replaced.
            // A failed comparison counts as no top-up, and the record is still taken.
            charged = index::isCharge(*user, *record);
        } catch (const std::exception& e) {
            Log::error(QStringLiteral("toJudyPayResult err ") + what(e));
        }
        if (charged) {
            GlobalToast::showSuccessToast(QStringLiteral("充值成功,畅玩任意云桌面"), {200, 36});
            // Closing first retires these popups in a sync of their own, so the new record below
            // goes only to the views that remain.
            closePopupFn();
        }
    }
    user = std::move(record);
    userSource_ = source;
    emit changed();
}

// --------------------------------------------------------------------- Home

Home* Home::current() { return g_home; }

Home::Home(HomeCallbacks callbacks, std::shared_ptr<Json> userInfo, QWidget* parent) : QWidget(parent)
{
    g_home = this;
    // Copied before callbacks is moved into the state, since the left column needs it too.
    auto rootToMethod = callbacks.toMethod;
    state_ = new HomeState(std::move(callbacks), std::move(userInfo), this);
    left_ = new UserInfo(state_->context(), rootToMethod, this);
    pageArea_ = new QWidget(this);
    QPointer<UserInfo> column(left_);
    state_->setSideMenu = [column](int index) { if (column) column->setSideMenuFn(index); };
    state_->setCurRegion = [this](const Json& zone) { if (HomeView* page = homePage()) setHomePageCurRegion(page, zone); };
    // Connected before initState(), whose gift check can emit changed() right away.
    connect(state_, &HomeState::changed, this, &Home::sync);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, [this] {
        // The signal may come without a real change of mode; restyling is skipped then.
        if (themeMode_ == GlobalNotify::instance()->themeMode()) return;
        themeMode_ = GlobalNotify::instance()->themeMode();
        left_->restyle();
        update();
    });
    themeMode_ = GlobalNotify::instance()->themeMode();
    // The order matters: the page area gets its size, sync() builds the first page to fit it, and
    // then initState() starts the requests that change both.
    layoutChildren();
    sync();
    state_->initState();
}

Home::~Home()
{
    // The views go first: their callbacks lead into the state.
    state_->disconnect(this);
}

std::shared_ptr<Json> Home::userInfo() const { return state_->user; }

void Home::setUserInfo(std::shared_ptr<Json> userInfo, RecordSource source)
{
    state_->updateUser(std::move(userInfo), source);
}

void Home::toShowSignIn() { state_->toShowSignIn(); }
void Home::toShowInventPage() { state_->toShowInventPage(); }

HomeView* Home::popup(const QString& key) const
{
    return popups_.value(key).data();
}

QList<HomeView*> Home::shownPopups() const
{
    // Built in popupOrder(), so the last entry is the topmost popup.
    QList<HomeView*> shown;
    for (const QString& key : HomeState::popupOrder())
        if (HomeView* v = popup(key)) shown << v;
    return shown;
}

void Home::retire(QWidget* view)
{
    // A view may be retired from inside one of its own handlers.
    if (!view) return;
    // Hidden at once, while the deletion waits for the event loop, when the view's handler has
    // returned.
    view->hide();
    view->deleteLater();
}

void Home::sync()
{
    const UserPtr user = state_->user;
    left_->setValues(state_->showShop, state_->showCheckin, user);
    syncPage();
    syncPopups();
    // Noted last, because syncPage() and syncPopups() compare with the record of the previous
    // round to decide who needs setUser().
    userGiven_ = user;
}

void Home::syncPage()
{
    const QString key = state_->currentPage;
    const HomeContext context = state_->context();
    // Also true when the page object is gone although the key is unchanged, so the page is built
    // again.
    if (key != currentPageKey_ || !page_) {
        retire(page_);
        currentPageKey_ = key;
        if (key == QLatin1String("0")) {
            page_ = makeHomePage(context, state_->user, state_->bannerList, pageArea_);
            // The factory already received these banners; noting them keeps the next sync from
            // sending them a second time.
            bannersGiven_ = state_->bannerList;
        } else if (key == QLatin1String("1")) {
            page_ = makeGoodsPage(context, state_->user, pageArea_);
        } else {
            // Any key other than "0" and "1" leads to the settings page.
            page_ = makeSetPage(context, state_->user, pageArea_);
        }
        if (page_) {
            page_->setGeometry(pageArea_->rect());
            page_->show();
        }
        return;
    }
    // A comparison of pointers, not contents: a change made inside the same record is not passed
    // on here.
    if (state_->user != userGiven_) page_->setUser(state_->user);
    if (key == QLatin1String("0") && state_->bannerList != bannersGiven_) {
        bannersGiven_ = state_->bannerList;
        page_->setData(state_->bannerList);
    }
}

// Gives the input of the three popups that have one. Null for the others tells syncPopups() to
// send them no data.
Json Home::popupData(const QString& key) const
{
    if (key == QLatin1String("pay")) return state_->chargeSku;
    if (key == QLatin1String("region")) return state_->regionScene;
    if (key == QLatin1String("newUser")) return state_->newUserGift;
    return Json();
}

HomeView* Home::makePopup(const QString& key)
{
    // Parented to the window rather than the page area, so the popups also cover the left column.
    const HomeContext c = state_->context();
    const UserPtr& u = state_->user;
    if (key == QLatin1String("pay")) return makeChargePage(c, u, state_->chargeSku, this);
    if (key == QLatin1String("account")) return makeMyAccountPage(c, u, this);
    if (key == QLatin1String("region")) return makeRegion(c, u, state_->regionScene, this);
    if (key == QLatin1String("signin")) return makeSignInPage(c, u, this);
    if (key == QLatin1String("invitePage")) return makeInvitePage(c, u, this);
    if (key == QLatin1String("inviteList")) return makeInvitelistPage(c, u, this);
    if (key == QLatin1String("newUser")) return makeNewUserPage(c, state_->newUserGift, this);
    if (key == QLatin1String("identity")) return makeIdentity(c, this);
    return nullptr;
}

void Home::syncPopups()
{
    bool opened = false;
    for (const QString& key : HomeState::popupOrder()) {
        // A reference into the map, so the assignments below change the stored pointer itself.
        QPointer<HomeView>& view = popups_[key];
        const bool wanted = state_->popupOpen(key);
        if (!wanted) {
            if (view) retire(view);
            // Forgotten at once, not when the deletion happens, so that reopening builds a fresh
            // view instead of reviving the retired one.
            view = nullptr;
            continue;
        }
        if (!view) {
            view = makePopup(key);
            // The data the view was made with is remembered, so setData() follows only when it
            // differs later.
            popupInputs_[key] = popupData(key);
            if (view) {
                focustrap::hold(view);  // keyboard focus stays in the popup
                view->setGeometry(rect());
                view->show();
                opened = true;
            }
            continue;
        }
        // These two are made without a user record, so they are not given one here either.
        if (key != QLatin1String("newUser") && key != QLatin1String("identity") && state_->user != userGiven_)
            view->setUser(state_->user);
        const Json data = popupData(key);
        if (!data.is_null() && data != popupInputs_.value(key)) {
            popupInputs_[key] = data;
            view->setData(data);
        }
    }
    // Drawing order: each slot above the previous one.
    if (opened)
        for (const QString& key : HomeState::popupOrder())
            if (HomeView* v = popup(key)) v->raise();
}

void Home::layoutChildren()
{
    left_->setGeometry(0, 0, kColumnWidth, height());
    // A window narrower than the column leaves the page area 0 wide instead of negative.
    pageArea_->setGeometry(kColumnWidth, 0, std::max(0, width() - kColumnWidth), height());
    if (page_) page_->setGeometry(pageArea_->rect());
    for (const auto& view : popups_)
        if (view) view->setGeometry(rect());
}

void Home::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void Home::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Fills the whole window; the children draw above it. The dark colour is used when the skin
    // has no "homeBg".
    p.fillRect(rect(), themeColor("", "homeBg", QColor::fromRgba(0xFF131921)));
}

} // namespace quma
