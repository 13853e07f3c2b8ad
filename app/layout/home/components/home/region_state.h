#pragma once
// The zone popup's state: the zones of one scene grouped by operator, one delay
// probe per zone and operator, the two recommendations, the user's choice of
// zone and billing type, and the confirm action with its checks. No widgets:
// the popup's view draws it and reacts to changed().
#include "layout/home/components/home/zone_records.h"
#include "layout/home/home_context.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

#include <qcoro/qcorotask.h>

namespace quma {

class RegionSelState : public QObject {
    Q_OBJECT
public:
    // toMethod is the main window's command entry; dialogHost is the widget the
    // popup's dialogs open over (null in tests that run no dialogs).
    RegionSelState(Json scene, UserPtr user, std::function<void(const QString&, const Json&)> toMethod,
                   QObject* parent = nullptr);
    ~RegionSelState() override;

    void setDialogHost(QWidget* host) { dialogHost_ = host; }

    // Opening: the scene's zone, the user record, then the zone list and the probes.
    void initState();
    // The main window's record of a rebuild.
    void setUser(const UserPtr& user);

    QCoro::Task<> getZoreListFn();
    void speedTest();
    bool isSpeedTest() const;
    void repeatInit();
    void getRecService(int delay, const zone::ZonePtr& zone);
    void selZone(const Json& zone);
    // A tap on a grid or recommendation card: the shown delay goes into the zone.
    void tapZone(const zone::ZonePtr& zone);
    void setOperatorTab(const QString& op);
    void setUseType(const QString& useType);
    bool isShowClass(const QString& op) const;
    int getTabWidth() const;

    // The confirm action ("确定"); presses while one runs, or while its apply is
    // pending, are ignored.
    void surefn();
    QCoro::Task<> startFlowFn();
    bool isConfirmPending() const { return confirmRunning_ || applyPending_; }

    // What the view draws.
    const Json& scene() const { return scene_; }
    const Json& user() const { return *user_; }
    const Json& selection() const { return selection_; }
    const QString& useType() const { return useType_; }
    const QString& operatorTab() const { return operatorTab_; }
    const zone::ZonesByOperator& zones() const { return zones_; }
    const std::vector<zone::ZonePtr>& getZoneList() const { return zones_.of(operatorTab_); }
    const zone::Recommendations& recommendations() const { return recs_; }
    // The zone's delay; nullopt while it has none.
    std::optional<int> delayOf(const Json& zone) const;
    bool isChosen(const Json& zone) const;
    // The "连接说明:" line.
    QString notesLine() const;
    bool zonesLoaded() const { return zonesLoaded_; }

signals:
    void changed();
    // The confirm action asks for a dialog (the view opens it).
    void wantsDialog(const QString& kind, const Json& args);

private:
    QCoro::Task<> getUserInfoFn();
    QCoro::Task<> runConfirm();
    void onProbeReport(int pass, const QString& alias, int delay, const zone::ZonePtr& zone);
    void onProbeEnded(int pass, const QString& alias);
    void rebuild() { emit changed(); }

    Json scene_;
    UserPtr user_;
    std::function<void(const QString&, const Json&)> toMethod_;
    QPointer<QWidget> dialogHost_;

    QString useType_ = QStringLiteral("1");
    QString operatorTab_ = QStringLiteral("1");
    zone::ZonesByOperator zones_;
    zone::Recommendations recs_;
    QHash<QString, int> delayMap_;
    Json selection_ = Json::object();
    int pass_ = 0;
    bool zonesLoaded_ = false;
    bool confirmRunning_ = false;
    bool applyPending_ = false;
};

} // namespace quma
