#pragma once
// The home page's state, made anew for every visit of the page: the user record
// of the page, the scenes with their automatically chosen zones, the probes of
// those zones, the fee popups, and the tap handler that closes them.
#include "layout/home/components/home/home_page_scenes.h"
#include "layout/home/home_context.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace quma {

class HomePageState : public QObject {
    Q_OBJECT
public:
    using ScenePtr = homescene::ScenePtr;
    // Scene cards at most: a dozen rows of cards, more than a service offers.
    static constexpr int kMaxScenes = 30;
    // Zones the page probes at most for its automatic choice (the zone popup lists as many).
    static constexpr int kMaxProbedZones = zone::kMaxListedZones;

    HomePageState(HomeContext context, UserPtr user, QObject* parent = nullptr);
    ~HomePageState() override;

    // Start: the loads (user record, scenes, zones, probes), then the tap handler.
    void initState();
    // The main window's record of a rebuild: it becomes the page's record and is merged.
    void update(const UserPtr& user);

    // The zone chosen in the popup after a successful apply.
    void setCurRegion(const Json& record);
    void openRegion(const ScenePtr& scene);
    // Fee popups: the billing row (closes the others first), the fee icon, a row.
    void tapBilling(const ScenePtr& scene);
    void tapFeeIcon(const ScenePtr& scene);
    void chooseFee(const ScenePtr& scene, const QString& useType);
    void closeFeePop(const QString& sceneType);
    void setOverFeePop(bool over) { overFeePop_ = over; }
    // The state of a release the server confirmed: the page's own record takes it
    // at once (the record other screens compare is left to the next poll).
    void setReleasedState(qint64 resState);

    const Json& user() const { return *user_; }
    const UserPtr& pageUser() const { return user_; }
    const std::vector<ScenePtr>& sceneList() const { return sceneList_; }
    const QHash<QString, ScenePtr>& sceneMap() const { return sceneMap_; }
    ScenePtr sceneOf(const QString& sceneType) const { return sceneMap_.value(sceneType); }
    const QString& emptyText() const { return emptyText_; }
    const QString& showShop() const { return showShop_; }
    bool overFeePop() const { return overFeePop_; }
    const HomeContext& context() const { return context_; }
    // Probes started by this page (tests).
    int probesStarted() const { return probesStarted_; }

    QCoro::Task<> initData();

signals:
    // Something the page draws changed.
    void changed();
    // The cards should be drawn from the records again.
    void cardsDue();
    // A card's main button and cancel button (the scene card actions act on them).
    void startRequested(const quma::homescene::ScenePtr& scene);
    void endRequested(const quma::homescene::ScenePtr& scene);

private:
    QCoro::Task<Json> getUserInfoFn();
    QCoro::Task<> getBizscenelistFn(Json user);
    QCoro::Task<> getZoneListFn(Json user);
    void setSceneZoneMap(const Json& record);
    void speedTest(const zone::ZonePtr& zone);
    void initSceneZone(const Json& zone);
    void onProbeReport(const zone::ZonePtr& zone, int delay);
    void onProbeEnded(const zone::ZonePtr& zone);
    void scheduleCards() { emit cardsDue(); }
    // The merge after a take-over or a probe report, once per turn of the loop
    // however many come in it.
    void scheduleMerge();

    HomeContext context_;
    UserPtr viewUser_;
    UserPtr user_;
    QString showShop_;
    QString emptyText_;
    bool overFeePop_ = false;
    std::vector<ScenePtr> sceneList_;
    QHash<QString, ScenePtr> sceneMap_;
    int probesStarted_ = 0;
    bool mergeScheduled_ = false;
};

} // namespace quma
