#pragma once
// What a scene card's buttons do. The home page makes one SceneActions and
// hands it what it needs of the page; the cards call tap() for their main
// button and endFlowFn() for "注销"/"取消".
//
//   tap(scene): refresh the user record, require the WeChat binding, then the
//     checks of decide(): real-name popup, NoZoneDialog, relaunch (states 2/6),
//     nothing (1/4), NoCoinDialog (coins or time), apply, NoApplyDialog.
//     A tap while an earlier one is still running is ignored.
//   launchFn(): relaunch through the app-wide 2000 ms throttle; the new
//     companion starts 1500 ms after the reply, once the old one's stop ended.
//     A pending launch of either card is replaced (one session controller).
//   endFlowFn(): LogoutDialog for the page record's zone; a release confirmed
//     by the server ("ret"."code" 0) with an integer "res_state" hands that
//     state to onReleased, then "getUserInfo" is sent.
#include "layout/home/home_context.h"

#include <QPointer>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

namespace quma {

struct SceneActionsPage {
    HomeContext context;                      // toMethod: "openIdentity", "tocharge", "getUserInfo"
    std::function<UserPtr()> user;            // the page's user record (HomePageState::user)
    std::function<QString()> showShop;        // "0": the shop is hidden
    // The apply-check dialogs: NoCoinDialog with its text (its onCharge sends
    // "tocharge"), and NoApplyDialog.
    std::function<void(const QString& text)> showNoCoin;
    std::function<void()> showNoApply;
    // The state of a confirmed release, for the page's record.
    std::function<void(qint64 resState)> onReleased;
};

class SceneActions : public QObject {
    Q_OBJECT
public:
    enum class Decision { OpenIdentity, NoZone, Relaunch, Nothing, NoCoin, NoDuration, Apply, NoApply };
    // The checks of the main button, in order, for the page's user record and the card's scene.
    static Decision decide(const Json& user, const Json& scene);
    // The text of NoCoinDialog for NoCoin / NoDuration.
    static QString shortageText(Decision decision, const QString& showShop);

    // context: the page, over which the bind dialog opens; the actions end with it.
    SceneActions(SceneActionsPage page, QWidget* context);

    void tap(Json scene);
    QCoro::Task<> startFlowFn(Json scene);
    void launchFn();
    void endFlowFn();

    bool busy() const { return busy_; }

private:
    QCoro::Task<> runTap(Json scene);
    QCoro::Task<> apply(Json scene);
    QCoro::Task<> relaunch();
    UserPtr user() const;

    SceneActionsPage page_;
    QPointer<QWidget> context_;
    bool busy_ = false;
    bool relaunching_ = false;
};

// The dialog of a card without a zone: "提醒", "暂无配置区域,请联系管理员", "关闭".
void showNoZoneDialog(const QString& themeMode);

} // namespace quma
