/*
 * Loads the user record, then the scenes, then the zones, and gives scenes a zone chosen by
 * probing. Control starts in initState(); a rebuild's record, a better probe result, a region
 * picked by hand and a release all end in setSceneZoneMap(), which merges user_ into the scenes
 * and signals the view. Scenes are shared pointers, so an edit made through sceneMap_ also shows
 * in sceneList_ while both hold the same object. The coroutines keep a QPointer to the page and
 * test it after a co_await before touching members, because the page can be destroyed while a
 * request is out.
 */
#include "layout/home/components/home/home_page_state.h"

#include "http/api.h"
#include "http/delay_probe.h"
#include "utils/detach.h"
#include "utils/list_bound.h"
#include "utils/log.h"
#include "utils/pub.h"
#include "utils/storeage.h"

namespace quma {

namespace {

// A null or non-object record becomes an empty object, so user_ is never null and the methods
// below dereference it without a test.
UserPtr copyOf(const UserPtr& user)
{
    return std::make_shared<Json>(user && user->is_object() ? *user : Json::object());
}

} // namespace

// user_ is copied from the member viewUser_, not from the moved-from parameter, which relies on
// viewUser_ being declared before user_.
HomePageState::HomePageState(HomeContext context, UserPtr user, QObject* parent)
    : QObject(parent), context_(std::move(context)), viewUser_(std::move(user)), user_(copyOf(viewUser_))
{
}

HomePageState::~HomePageState() = default;

void HomePageState::initState()
{
    detach(initData());
    QPointer<HomePageState> self(this);
    // Any publication closes the fee popups unless the pointer is over one of them.
    pub::subscribe(QStringLiteral("tap"), this, [self](const QString&, const Json&) {
        if (self && !self->overFeePop_) self->closeFeePop(QString());
    });
}

void HomePageState::update(const UserPtr& user)
{
    viewUser_ = user;
    // The page keeps a record of its own: what it writes never reaches the
    // record that other screens compare.
    user_ = copyOf(user);
    // user_ has to be replaced first, since the merge reads it as well as the record passed in.
    setSceneZoneMap(*user_);
}

QCoro::Task<> HomePageState::initData()
{
    QPointer<HomePageState> self(this);
    Json user = co_await getUserInfoFn();
    if (!self) co_return;
    // The scenes wait for the user record because initScene() takes it for each scene.
    co_await getBizscenelistFn(std::move(user));
    if (!self) co_return;
    showShop_ = storeage::getDataFromCache(QStringLiteral("show_shop"));
    emit changed();
}

QCoro::Task<Json> HomePageState::getUserInfoFn()
{
    QPointer<HomePageState> self(this);
    Json reply = co_await api::getUserInfo();
    if (!self) co_return Json::object();
    // A null reply leaves user_ as it was; the scenes are still loaded, with an empty user.
    if (reply.is_null()) co_return Json::object();
    user_ = std::make_shared<Json>(reply);
    setSceneZoneMap(*user_);
    co_return reply;
}

QCoro::Task<> HomePageState::getBizscenelistFn(Json user)
{
    QPointer<HomePageState> self(this);
    // Blank while the request is out and set once it is answered, even when scenes came, so a
    // filled text alone does not mean an empty list.
    emptyText_.clear();
    const Json reply = co_await api::getBizscenelist();
    if (!self) co_return;
    std::vector<ScenePtr> list;
    QHash<QString, ScenePtr> map;
    if (reply.is_object() && reply.contains("list") && reply["list"].is_array()) {
        const Json& scenes = reply["list"];
        const qint64 taken = listbound::take("home scenes", qint64(scenes.size()), kMaxScenes);
        for (const Json& raw : Json(scenes.begin(), scenes.begin() + taken)) {
            // Skipped entries have already counted towards the bound, so the list can end up
            // shorter than taken.
            if (!raw.is_object()) continue;
            auto scene = std::make_shared<Json>(raw);
            homescene::initScene(*scene, user);
            list.push_back(scene);
            // With two scenes of one scene_type the list keeps both while the map keeps the later
            // one, and just that one receives zones and merges.
            map.insert(zone::textOf(*scene, "scene_type"), scene);
        }
    }
    emptyText_ = QStringLiteral("暂无数据，请联系管理员!!!");
    sceneMap_ = std::move(map);
    sceneList_ = std::move(list);
    emit changed();
    scheduleCards();
    if (sceneList_.empty()) co_return;
    co_await getZoneListFn(user);
    if (!self) co_return;
    // Merges at once after the zones were handed out, ahead of the merge their take-over has
    // queued.
    setSceneZoneMap(*user_);
}

void HomePageState::setSceneZoneMap(const Json& record)
{
    for (const ScenePtr& scene : sceneMap_) homescene::mergeUser(*scene, record, *user_);
    emit changed();
    scheduleCards();
}

QCoro::Task<> HomePageState::getZoneListFn(Json user)
{
    QPointer<HomePageState> self(this);
    const qint64 u = zone::integerOf(user, "zone_id", 0);
    const Json body = co_await api::getZoreList(Json(""));
    if (!self) co_return;
    // An exception from a malformed reply ends here: it is logged, and zones whose probes have
    // already started keep running.
    try {
        QSet<QString> sceneTypes;
        for (auto it = sceneMap_.cbegin(); it != sceneMap_.cend(); ++it) sceneTypes.insert(it.key());
        std::vector<zone::ZonePtr> zones = homescene::zonesToProbe(body, u, sceneTypes);
        // Cuts the tail, so the order zonesToProbe() returns decides which zones are measured.
        zones.resize(listbound::take("home zones probed", qint64(zones.size()), kMaxProbedZones));
        for (const zone::ZonePtr& z : zones) speedTest(z);
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("getZoreListFn err ") + QString::fromUtf8(e.what()));
    }
}

void HomePageState::speedTest(const zone::ZonePtr& z)
{
    QString error;
    const auto dial = homescene::dialSourceOf(*z, &error);
    if (!dial) {
        Log::error(QStringLiteral("speedTest home err ") + error);
        return;
    }
    // The id is also the first half of the alias: zone 12 with operator "op" becomes "12-op".
    const QString id = zone::textOf(*z, "zone_id");
    if (!sceneMap_.contains(zone::textOf(*z, "scene_type"))) {
        Log::error(QStringLiteral("speedTest home err no scene ") + zone::textOf(*z, "scene_type") + QStringLiteral(" for zone ") + id);
        return;
    }
    (*z)["zone_id_alias"] = toStd(id + QLatin1Char('-') + dial->op);
    (*z)["operator"] = toStd(dial->op);
    (*z)["delay_time"] = zone::kMeasuring;
    // The scene takes the zone over, marked as measuring, before any report for it can arrive.
    initSceneZone(*z);
    // Counts a zone without a url too, although no connection is opened for it.
    ++probesStarted_;
    if (dial->url.isEmpty()) {
        // Nothing to measure: the zone counts as failed.
        onProbeReport(z, zone::kFailed);
        return;
    }
    QPointer<HomePageState> self(this);
    auto onReport = [self, z](const QString&, int delay, const Json&) {
        if (self) self->onProbeReport(z, delay);
    };
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine frame, while captures would die with the temporary closure at the first
    // suspension.
    detach([](QPointer<HomePageState> self, QString url, QString id, zone::ZonePtr z, testSpeedWs::Callback onReport)
        -> QCoro::Task<> {
        co_await testSpeedWs::testSdWsTask(url, id, *z, onReport);
        if (self) self->onProbeEnded(z);
    }(self, dial->url, id, z, onReport));
}

void HomePageState::initSceneZone(const Json& z)
{
    ScenePtr scene = sceneOf(zone::textOf(z, "scene_type"));
    if (!scene) return;
    homescene::takeOver(*scene, z);
    scheduleMerge();
}

void HomePageState::scheduleMerge()
{
    if (mergeScheduled_) return;
    mergeScheduled_ = true;
    // The flag is cleared before the merge, so a later request queues a new one. With this as the
    // context object, Qt drops the queued call if the page is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] {
            mergeScheduled_ = false;
            setSceneZoneMap(*user_);
        },
        Qt::QueuedConnection);
}

void HomePageState::onProbeReport(const zone::ZonePtr& z, int delay)
{
    (*z)["delay_time"] = delay;
    ScenePtr scene = sceneOf(zone::textOf(*z, "scene_type"));
    if (!scene) return;
    if (homescene::keepBetter(*scene, *z, delay)) scheduleMerge();
}

void HomePageState::onProbeEnded(const zone::ZonePtr& z)
{
    // A probe that ended without a value counts as failed.
    if (zone::integerOf(*z, "delay_time", zone::kMeasuring) == zone::kMeasuring) onProbeReport(z, zone::kFailed);
}

void HomePageState::setCurRegion(const Json& record)
{
    if (!record.is_object()) return;
    const QString type = zone::textOf(record, "scene_type");
    // Replaces the map's entry, or adds one for a new type; sceneList_ keeps the earlier object,
    // so sceneOf() is the way to the current record.
    sceneMap_.insert(type, std::make_shared<Json>(record));
    emit changed();
    setSceneZoneMap(*user_);
}

void HomePageState::openRegion(const ScenePtr& scene)
{
    if (scene && context_.setPageFn) context_.setPageFn(QStringLiteral("region"), *scene);
}

// The scene of the given type is left as it is and the others are closed. The cards are redrawn
// just when a popup was really open, so a tap with nothing open costs no redraw.
void HomePageState::closeFeePop(const QString& sceneType)
{
    try {
        bool wasOpen = false;
        for (auto it = sceneMap_.begin(); it != sceneMap_.end(); ++it) {
            if (it.key() == sceneType || !it.value()) continue;
            Json& scene = *it.value();
            if (scene.value("show_fee", Json(false)) == Json(true)) wasOpen = true;
            scene["show_fee"] = false;
        }
        if (wasOpen) scheduleCards();
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("closeFeePop err ") + QString::fromUtf8(e.what()));
    }
}

void HomePageState::tapBilling(const ScenePtr& scene)
{
    if (!scene) return;
    // The tapped scene is exempt so that the toggle below sees its true state; closing it here
    // would make a tap on an open popup open it again.
    closeFeePop(zone::textOf(*scene, "scene_type"));
    tapFeeIcon(scene);
}

void HomePageState::tapFeeIcon(const ScenePtr& scene)
{
    if (!scene) return;
    const bool open = scene->value("show_fee", Json(false)) == Json(true);
    (*scene)["show_fee"] = !open;
    scheduleCards();
}

void HomePageState::chooseFee(const ScenePtr& scene, const QString& useType)
{
    if (!scene) return;
    (*scene)["show_fee"] = false;
    (*scene)["use_type"] = toStd(useType);
    scheduleCards();
}

// The written state lasts until update() or a fresh load replaces user_.
void HomePageState::setReleasedState(qint64 resState)
{
    (*user_)["res_state"] = resState;
    setSceneZoneMap(*user_);
}

} // namespace quma
