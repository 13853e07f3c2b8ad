/*
 * Holds what the zone popup shows and does: the zone list, the chosen zone, measured delays,
 * recommendations, billing type and the confirm flow. initState starts the user and zone requests;
 * a loaded list starts a speed test, whose reports fill a delay map keyed by zone alias and feed
 * the recommendations. Confirming runs a chain of checks that ends in a dialog, a hand-over to the
 * main window or the apply request. Requests and probes can outlast the object, so code resumed
 * after a wait checks a QPointer before it touches members.
 */
#include "layout/home/components/home/region_state.h"

#include "http/api.h"
#include "http/delay_probe.h"
#include "layout/home/components/home/apply_checks.h"
#include "layout/home/components/home/apply_dialogs.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "utils/wechat_bind.h"

#include <QWidget>

namespace quma {

namespace {
// Keep equal to the tab width in region.cpp, which places the tabs that getTabWidth makes room
// for.
constexpr int kTabWidth = 71;
}

// A scene that is not an object and a null user both become empty objects. Since setUser refuses
// null as well, user_ can be dereferenced without a check.
RegionSelState::RegionSelState(Json scene, UserPtr user, std::function<void(const QString&, const Json&)> toMethod,
                               QObject* parent)
    : QObject(parent),
      scene_(scene.is_object() ? std::move(scene) : Json::object()),
      user_(user ? std::move(user) : std::make_shared<Json>(Json::object())),
      toMethod_(std::move(toMethod))
{
}

RegionSelState::~RegionSelState() = default;

void RegionSelState::initState()
{
    // initCurZone: a scene that holds a zone opens on that zone's tab and billing type.
    // The selection starts from the scene record in any case, so a zone chosen on a
    // scene without one still carries the scene's type to the apply and back to
    // the home page.
    selection_ = scene_;
    if (zone::integerOf(scene_, "zone_id", 0) > 0) {
        const QString op = zone::operatorKey(scene_.value("operator", Json()));
        if (!op.isEmpty()) operatorTab_ = op;
        const QString useType = zone::textOf(scene_, "use_type");
        // Any other value leaves the default billing type in place.
        if (useType == QStringLiteral("0") || useType == QStringLiteral("1")) useType_ = useType;
        rebuild();
    }
    // Both requests start after selection_ is set, because the list request reads the chosen alias
    // from it.
    detach(getUserInfoFn());
    detach(getZoreListFn());
}

void RegionSelState::setUser(const UserPtr& user)
{
    if (!user) return;
    // A new record object with the same content draws nothing new; the same
    // object may have been filled in place, so it is drawn again.
    const bool unchanged = user != user_ && *user == *user_;
    // Stored even when nothing is redrawn, so that later in-place changes are seen through the
    // object now in use.
    user_ = user;
    if (!unchanged) rebuild();
}

QCoro::Task<> RegionSelState::getUserInfoFn()
{
    QPointer<RegionSelState> self(this);
    const Json reply = co_await api::getUserInfo();
    if (!self) co_return;
    // A null reply keeps the record already held.
    if (reply.is_null()) co_return;
    // Points to a new record and leaves the shared one untouched, so other holders of the old
    // pointer see no change.
    user_ = std::make_shared<Json>(reply);
    rebuild();
}

QCoro::Task<> RegionSelState::getZoreListFn()
{
    QPointer<RegionSelState> self(this);
    const Json body = co_await api::getZoreList(scene_.value("scene_type", Json()));
    if (!self) co_return;
    try {
        // The chosen alias goes in so that the grouping can return the matching record of the new
        // list, which then replaces the selection. If this throws, zones_ has not been assigned
        // and the earlier list stays.
        zone::Grouping grouping = zone::groupZones(body, zone::textOf(selection_, "zone_id_alias"));
        zones_ = std::move(grouping.zones);
        zonesLoaded_ = true;
        if (grouping.reselected) selZone(*grouping.reselected);
        rebuild();
        speedTest();
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("getZoreListFn err: ") + QString::fromUtf8(e.what()));
    }
}

// There is no separate flag: a test runs as long as one map entry is still kMeasuring. Each probe
// therefore has to end in another value, or speedTest would refuse to start again.
bool RegionSelState::isSpeedTest() const
{
    for (auto it = delayMap_.cbegin(); it != delayMap_.cend(); ++it)
        if (it.value() == zone::kMeasuring) return true;
    return false;
}

void RegionSelState::repeatInit()
{
    recs_.reset();
    rebuild();
}

void RegionSelState::speedTest()
{
    if (isSpeedTest()) return;
    repeatInit();
    // Reports carry this number, and those of an earlier pass are dropped by comparing it with
    // pass_.
    const int pass = ++pass_;
    QPointer<RegionSelState> self(this);
    for (const QString& op : zone::operatorKeys()) {
        for (const zone::ZonePtr& z : zones_.of(op)) {
            QString error;
            const auto target = zone::probeTargetOf(*z, &error);
            const QString alias = zone::textOf(*z, "zone_id_alias");
            if (!target || target->url.isEmpty()) {
                // Nothing to measure: the zone counts as failed, and the pass can end.
                if (!target) Log::error(QStringLiteral("speedTest region err ") + error);
                delayMap_[alias] = zone::kMeasuring;
                // The entry is marked as measuring and then reported as failed, so an unmeasurable
                // zone takes the same path as a probed one, recommendations included.
                onProbeReport(pass, alias, zone::kFailed, z);
                continue;
            }
            delayMap_[alias] = zone::kMeasuring;
            rebuild();
            // The probe outlives the popup: its reports reach this state only while it lives.
            auto onReport = [self, pass, z](const QString& id, int delay, const Json&) {
                if (self) self->onProbeReport(pass, id, delay, z);
            };
            // All values are passed as parameters because a coroutine copies its parameters into
            // its frame; captures would live in the temporary lambda, which is gone once the probe
            // first suspends.
            detach([](QPointer<RegionSelState> self, int pass, QString url, QString alias, Json zone,
                      testSpeedWs::Callback onReport) -> QCoro::Task<> {
                co_await testSpeedWs::testSdWsTask(url, alias, zone, onReport);
                if (self) self->onProbeEnded(pass, alias);
            }(self, pass, target->url, alias, *z, onReport));
        }
    }
}

void RegionSelState::onProbeReport(int pass, const QString& alias, int delay, const zone::ZonePtr& z)
{
    if (pass != pass_) return;  // a report of an earlier pass
    getRecService(delay, z);
    delayMap_[alias] = delay;
    rebuild();
}

void RegionSelState::onProbeEnded(int pass, const QString& alias)
{
    // A probe that ended without a value (the connection closed before the last
    // echo) counts as failed, so the pass ends.
    if (pass != pass_) return;
    auto it = delayMap_.find(alias);
    // A zone that already reported a value keeps it; only one still waiting turns into a failure.
    if (it == delayMap_.end() || it.value() != zone::kMeasuring) return;
    it.value() = zone::kFailed;
    rebuild();
}

void RegionSelState::getRecService(int delay, const zone::ZonePtr& z)
{
    if (recs_.report(delay, z)) rebuild();
}

// An empty result means the zone was not part of a test yet, which differs from kMeasuring and
// kFailed, both stored values.
std::optional<int> RegionSelState::delayOf(const Json& z) const
{
    auto it = delayMap_.constFind(zone::textOf(z, "zone_id_alias"));
    if (it == delayMap_.cend()) return std::nullopt;
    return it.value();
}

bool RegionSelState::isChosen(const Json& z) const
{
    const QString alias = zone::textOf(z, "zone_id_alias");
    // Without the empty check, a selection and a zone that both lack an alias would compare equal
    // and the tile would show as chosen.
    return !alias.isEmpty() && alias == zone::textOf(selection_, "zone_id_alias");
}

void RegionSelState::selZone(const Json& z)
{
    try {
        // If chooseZone throws, the assignment does not happen and the previous selection stands.
        selection_ = zone::chooseZone(selection_, z);
        rebuild();
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("selZone err ") + QString::fromUtf8(e.what()));
    }
}

void RegionSelState::tapZone(const zone::ZonePtr& z)
{
    if (!z) return;
    (*z)["delay_time"] = delayOf(*z).value_or(zone::kMeasuring);
    selZone(*z);
}

void RegionSelState::setOperatorTab(const QString& op)
{
    if (op == operatorTab_) return;
    operatorTab_ = op;
    rebuild();
}

void RegionSelState::setUseType(const QString& useType)
{
    if (useType == useType_) return;
    useType_ = useType;
    rebuild();
}

bool RegionSelState::isShowClass(const QString& op) const
{
    try {
        return !zones_.of(op).empty();
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("isShowClass err ") + QString::fromUtf8(e.what()));
        return false;
    }
}

int RegionSelState::getTabWidth() const
{
    int tabs = 0;
    for (const QString& op : zone::operatorKeys())
        if (isShowClass(op)) ++tabs;
    // Two operators with zones give 2 * 71 = 142, none gives 0.
    return tabs * kTabWidth;
}

QString RegionSelState::notesLine() const { return applychecks::notesLine(useType_, selection_, *user_); }

void RegionSelState::surefn()
{
    // A second press while a confirmation is pending is dropped.
    if (isConfirmPending()) return;
    detach(runConfirm());
}

QCoro::Task<> RegionSelState::runConfirm()
{
    QPointer<RegionSelState> self(this);
    confirmRunning_ = true;
    // The destructor clears the flag on every way out, including the early co_return statements,
    // and skips it when the object died during a wait.
    struct Done {
        QPointer<RegionSelState> self;
        ~Done() { if (self) self->confirmRunning_ = false; }
    } done{self};

    // Read before any wait: a record that arrives meanwhile does not change these.
    const applychecks::Snapshot snapshot = applychecks::snapshotOf(selection_, *user_);
    const QString showShop = storeage::getDataFromCache(QStringLiteral("show_shop"));
    if (snapshot.zoneId == 0) co_return;

    Json fresh = co_await api::getUserInfo();
    if (!self) co_return;
    // A null or empty reply falls back to the record already held, so the binding check always
    // gets one to work with.
    auto bindRecord = (fresh.is_null() || (fresh.is_object() && fresh.empty()))
                          ? user_
                          : std::make_shared<Json>(std::move(fresh));
    const bool bound = co_await WechatBindUtil::checkAndBind(dialogHost_.data(), bindRecord);
    if (!self || !bound) co_return;

    // The snapshot dates from the press, while the user record and billing type are read as they
    // are after the waits.
    const applychecks::Decision decision = applychecks::decide(snapshot, *user_, useType_, showShop);
    const QString theme = GlobalNotify::instance()->themeMode();
    switch (decision.step) {
    case applychecks::Step::Stop:
        break;
    case applychecks::Step::OpenIdentity:
        if (toMethod_) toMethod_(QStringLiteral("openIdentity"), Json::object());
        break;
    case applychecks::Step::NoApply:
        (new NoApplyDialog(theme, dialogHost_.data()))->open();
        break;
    case applychecks::Step::NoCoin: {
        // Copied so the dialog's handler does not depend on this object still being there when it
        // is pressed.
        auto toMethod = toMethod_;
        auto onCharge = [toMethod] { if (toMethod) toMethod(QStringLiteral("tocharge"), Json::object()); };
        (new NoCoinDialog(onCharge, decision.text, showShop, theme, dialogHost_.data()))->open();
        break;
    }
    case applychecks::Step::Wait: {
        // The press may come long after this coroutine has ended, hence the check on self.
        auto onConfirm = [self] { if (self) detach(self->startFlowFn()); };
        (new WaitDialog(selection_, notesLine(), onConfirm, theme, dialogHost_.data()))->open();
        break;
    }
    case applychecks::Step::Apply:
        detach(startFlowFn());
        break;
    }
}

QCoro::Task<> RegionSelState::startFlowFn()
{
    // Reached directly and from the wait dialog, so it needs its own guard against a second
    // request.
    if (applyPending_) co_return;
    QPointer<RegionSelState> self(this);
    applyPending_ = true;
    // A copy, so tapping another zone during the request does not change which zone is handed over
    // on success.
    const Json chosen = selection_;
    const Json body = applychecks::applyBody(chosen, useType_);
    Log::info(QStringLiteral("apply resources===>coin:") + zone::textOf(*user_, "coin") + QStringLiteral(" dur:")
                  + zone::textOf(*user_, "duration") + QStringLiteral(" zone_id:") + zone::textOf(chosen, "zone_id")
                  + QStringLiteral(" region page"),
              InfoOptions{.isReport = true, .isFlowReport = true, .flowCode = QStringLiteral("APPLAYRES")});
    // The main window's entry outlives the popup: an apply granted after the popup
    // closed still hands the zone over, refreshes the record and says so.
    const auto toMethod = toMethod_;
    const Json reply = co_await api::toApplyRes(body);
    // Cleared before the reply is judged, so a refused apply can be tried again.
    if (self) self->applyPending_ = false;
    if (!applychecks::isOk(reply)) co_return;
    if (toMethod) {
        // "closePopup" closes every popup: only this one's own success may ask for it.
        if (self) toMethod(QStringLiteral("closePopup"), Json::object());
        toMethod(QStringLiteral("curRegion"), chosen);
    }
    GlobalToast::showSuccessToast(QStringLiteral("操作成功"), {100, 36});
}

} // namespace quma
