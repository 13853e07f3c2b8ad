/*
 * Settles what a press on a scene card leads to and carries it out. tap() detaches a coroutine
 * that fetches the user record, waits for the binding check and then lets startFlowFn() act on
 * decide(), which only reads its two JSON records. The result can be a dialog, a command to the
 * main window, an apply request or a relaunch; releasing a zone takes its own path through
 * endFlowFn() and ends in a callback. A wait can outlast the page, so these coroutines hold a
 * QPointer or copies of what they need afterwards.
 */
#include "layout/home/components/home/scene_actions.h"

#include "http/api.h"
#include "http/records.h"
#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "layout/home/components/home/queue_logout_dialog.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/res_state.h"
#include "utils/session_flow.h"
#include "utils/wechat_bind.h"
#include "widget/fonts.h"
#include "widget/overlay.h"
#include "widget/plain_text.h"

#include <QLabel>
#include <QVBoxLayout>
#include <exception>

namespace quma {

namespace {

qint64 intOr(const Json& record, const char* key, qint64 fallback)
{
    return recordread::integer(record, key, fallback);
}

// A value as the log writes it ("" when missing).
QString logValue(const Json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key)) return {};
    return session::stateText(record[key]);
}

// Tells a real 0 from a missing or unreadable value: the key must hold a number, and the fallback
// of 1 keeps an unreadable one from counting as zero. So {"is_real_name": 0} gives true, while {}
// and {"is_real_name": "0"} give false.
bool isIntegerZero(const Json& record, const char* key)
{
    if (!record.is_object()) return false;
    auto it = record.find(key);
    return it != record.end() && it->is_number() && recordread::integer(record, key, 1) == 0;
}

// The billing type may be text or a number; "1" and 1 both become "1", so callers can compare
// strings. A missing key or another type matches neither balance check in decide().
QString useTypeOf(const Json& scene)
{
    const Json v = scene.is_object() ? scene.value("use_type", Json()) : Json();
    if (v.is_string()) return toQ(v.get<std::string>());
    if (const auto n = jsonInteger(v)) return QString::number(*n);
    return {};
}

// No layout places the box inside the overlay, so resizeEvent() centres it: on an overlay of 800
// by 600 the 300 by 160 box lands at (250, 220).
class NoZoneDialog : public OverlayDialog {
public:
    explicit NoZoneDialog(const QString& themeMode)
    {
        setObjectName(QStringLiteral("NoZoneDialog"));
        setBarrierColor(QColor(0, 0, 0, 0x66));
        const bool light = themeMode == QStringLiteral("LIGHT");
        box_ = new DialogBox(this, QSize(300, 160), 8);
        box_->setBackground(light ? QColor::fromRgba(0xFFF5F5F5) : themeColor("home", "regionBg"));
        auto* column = new QVBoxLayout(box_);
        column->setContentsMargins(20, 16, 20, 16);
        QLabel* title = plainLabel(QStringLiteral("提醒"), box_);
        title->setAlignment(Qt::AlignCenter);
        title->setFont(appFont(16, 800));
        QPalette tp = title->palette();
        tp.setColor(QPalette::WindowText, light ? QColor(69, 69, 69) : themeColor("home", "text", Qt::white));
        title->setPalette(tp);
        QLabel* text = plainLabel(QStringLiteral("暂无配置区域,请联系管理员"), box_);
        text->setAlignment(Qt::AlignCenter);
        text->setFont(appFont(14));
        QPalette xp = text->palette();
        xp.setColor(QPalette::WindowText, QColor::fromRgba(0xFF78808F));
        text->setPalette(xp);
        auto* close = new FilledButton(QStringLiteral("关闭"), QSize(170, 36), 5, box_);
        close->setObjectName(QStringLiteral("close"));
        close->setAccessibleName(close->text());
        close->setFont(appFont(14));
        close->setColors(QColor::fromRgba(0xFF006BFD), Qt::white);
        connect(close, &QAbstractButton::clicked, this, [this] { closeDialog(); });
        column->addWidget(title);
        column->addWidget(text, 1);
        column->addWidget(close, 0, Qt::AlignHCenter);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        OverlayDialog::resizeEvent(event);
        box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
    }

private:
    DialogBox* box_ = nullptr;
};

} // namespace

void showNoZoneDialog(const QString& themeMode)
{
    (new NoZoneDialog(themeMode))->open();
}

// The first match decides, so the order matters. A scene that is not free is settled before the
// balances are read, which lets a user with no time left still relaunch. Only the balance of the
// scene's own billing type counts: with use_type "1", duration 0 and coin 300 the answer is
// NoDuration, while use_type "0" passes both balance checks. A missing balance reads as 0. The
// user's own res_state comes last and separates Apply from NoApply.
SceneActions::Decision SceneActions::decide(const Json& user, const Json& scene)
{
    if (isIntegerZero(user, "is_real_name")) return Decision::OpenIdentity;
    if (intOr(scene, "zone_id", 0) == 0) return Decision::NoZone;
    const qint64 sceneState = intOr(scene, "res_state", 0);
    if (!index::isFree(sceneState)) {
        if (sceneState == resStateMap::inuse || sceneState == resStateMap::applySuccess) return Decision::Relaunch;
        return Decision::Nothing;
    }
    const QString useType = useTypeOf(scene);
    if (intOr(user, "coin", 0) == 0 && useType == QLatin1String("0")) return Decision::NoCoin;
    if (intOr(user, "duration", 0) == 0 && useType == QLatin1String("1")) return Decision::NoDuration;
    if (index::isFree(intOr(user, "res_state", 0))) return Decision::Apply;
    return Decision::NoApply;
}

QString SceneActions::shortageText(Decision decision, const QString& showShop)
{
    const QString what = decision == Decision::NoDuration ? QStringLiteral("时长不足,") : QStringLiteral("金币不足,");
    return what + (showShop == QLatin1String("0") ? QStringLiteral("请联系管理员充值后再试!") : QStringLiteral("请充值后再试!"));
}

SceneActions::SceneActions(SceneActionsPage page, QWidget* context)
    : QObject(context), page_(std::move(page)), context_(context)
{
}

// Never null: without a callback or a record it returns an empty object, so callers can
// dereference the result directly.
UserPtr SceneActions::user() const
{
    UserPtr u = page_.user ? page_.user() : nullptr;
    return u ? u : std::make_shared<Json>(Json::object());
}

void SceneActions::tap(Json scene)
{
    if (busy_) return;
    detach(runTap(std::move(scene)));
}

// The scene is taken by value because the caller's object may be gone when the coroutine resumes.
// busy_ stays set across the waits and is cleared after a std::exception too, so a failed request
// does not block later taps. Once this object is gone the flag is not touched.
QCoro::Task<> SceneActions::runTap(Json scene)
{
    QPointer<SceneActions> self(this);
    busy_ = true;
    try {
        Json fresh = co_await api::getUserInfo();
        if (!self) co_return;
        // An object with a "code" key is taken for an error reply, and an empty one has nothing to
        // check; in both cases the page's own record goes to the binding check instead.
        const bool isRecord = fresh.is_object() && !fresh.empty() && !fresh.contains("code");
        UserPtr forBind = isRecord ? std::make_shared<Json>(std::move(fresh)) : user();
        const bool bound = co_await WechatBindUtil::checkAndBind(context_, forBind);
        if (!self) co_return;
        if (bound) co_await startFlowFn(std::move(scene));
        if (!self) co_return;
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("startFlowFn err ") + QString::fromUtf8(e.what()));
        if (!self) co_return;
    }
    busy_ = false;
}

QCoro::Task<> SceneActions::startFlowFn(Json scene)
{
    const Decision decision = decide(*user(), scene);
    const QString showShop = page_.showShop ? page_.showShop() : QString();
    switch (decision) {
    case Decision::OpenIdentity:
        if (page_.context.toMethod) page_.context.toMethod(QStringLiteral("openIdentity"), Json::object());
        break;
    case Decision::NoZone:
        showNoZoneDialog(GlobalNotify::instance()->themeMode());
        break;
    case Decision::Relaunch:
        launchFn();
        break;
    case Decision::Nothing:
        break;
    case Decision::NoCoin:
    case Decision::NoDuration:
        if (page_.showNoCoin) page_.showNoCoin(shortageText(decision, showShop));
        break;
    case Decision::Apply:
        // Nothing of this object may be used after this wait, as the page can close during it.
        co_await apply(std::move(scene));
        break;
    case Decision::NoApply:
        if (page_.showNoApply) page_.showNoApply();
        break;
    }
}

QCoro::Task<> SceneActions::apply(Json scene)
{
    const Json u = *user();
    Log::info(QStringLiteral("apply resources===>coin:") + logValue(u, "coin") + QStringLiteral(" duration:")
                  + logValue(u, "duration") + QStringLiteral(" zone_id:") + logValue(u, "zone_id")
                  + QStringLiteral(" at homepage"),
              {.isFlowReport = true, .flowCode = QStringLiteral("APPLAYRES")});
    Json params = Json::object();
    params["zone_id"] = scene.value("zone_id", Json(0));
    params["type"] = useTypeOf(scene).toInt();
    params["scene_type"] = scene.value("scene_type", Json());
    // The refresh outlives the home page: the record shows the applied resource even
    // when the page was left meanwhile.
    const auto toMethod = page_.context.toMethod;
    // If this throws, the refresh below is skipped and, for a tap, runTap() logs the error.
    co_await api::toApplyRes(std::move(params));
    if (toMethod) toMethod(QStringLiteral("getUserInfo"), Json::object());
}

void SceneActions::launchFn()
{
    if (relaunching_) return;
    QPointer<SceneActions> self(this);
    // The QPointer guards against a call after the page has closed. relaunching_ blocks further
    // launches for as long as a start is running, whatever the throttle interval.
    index::throttle([self] { if (self) detach(self->relaunch()); }, session::kRelaunchThrottleMs);
}

// Starts the zone held by the user record, not the one of the tapped scene. Without a zone id it
// logs and returns before relaunching_ is set, so a later press can try again.
QCoro::Task<> SceneActions::relaunch()
{
    QPointer<SceneActions> self(this);
    const Json u = *user();
    const auto zone = session::zoneIdOf(u.value("zone_id", Json()));
    if (!zone) {
        Log::info(QStringLiteral("launchFn zone_id null ") + Log::recordText(u) + QStringLiteral(" at homepage"));
        co_return;
    }
    session::StartRequest request;
    request.zoneId = *zone;
    request.reportText = QStringLiteral("start flow===>coin:") + logValue(u, "coin") + QStringLiteral(" duration:")
                         + logValue(u, "duration") + QStringLiteral("  zone_id=") + QString::number(*zone)
                         + QStringLiteral(" at homepage");
    request.flowCode = QStringLiteral("STARTFLOWAGAIN");
    request.delayMs = session::kRelaunchDelayMs;
    request.stopReason = QStringLiteral("kill Zandor.exe - homepage");
    request.startLog = QStringLiteral("launchFlow-homepage");
    relaunching_ = true;
    co_await session::startFlow(request);
    if (!self) co_return;
    relaunching_ = false;
}

void SceneActions::endFlowFn()
{
    if (LogoutDialog::current()) return;
    const Json u = *user();
    const Json state = u.value("res_state", Json());
    const session::EndConfirm confirm = session::endConfirm(state);
    EndFlowSpec spec;
    spec.zoneId = session::zoneIdOf(u.value("zone_id", Json())).value_or(0);
    spec.text = confirm.text;
    spec.title = confirm.title;
    spec.logText = QStringLiteral("endflowFn coin=>") + logValue(u, "coin") + QStringLiteral(", duration=")
                   + logValue(u, "duration") + QStringLiteral(", zone_id=") + logValue(u, "zone_id")
                   + QStringLiteral(" res_state=") + logValue(u, "res_state") + QStringLiteral(" at homepage");
    QPointer<SceneActions> self(this);
    // The callback owns a copy of toMethod and only watches this object. Without a resState there
    // is nothing to hand to onReleased, but the refresh is still sent.
    spec.onDone = [self, toMethod = page_.context.toMethod](std::optional<qint64> resState) {
        if (self && resState && self->page_.onReleased) self->page_.onReleased(*resState);
        if (toMethod) toMethod(QStringLiteral("getUserInfo"), Json::object());  // outlives the page
    };
    spec.themeMode = GlobalNotify::instance()->themeMode();
    LogoutDialog::show(std::move(spec));
}

} // namespace quma
