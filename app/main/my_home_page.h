#pragma once
// The root page: a full-window stack of five layers, bottom first: the main
// window or the sign-in screen, the update dialog, the sign-in-elsewhere
// prompt, the kick notice and the title bar. It follows MyHomePageState and
// GlobalNotify and updates its layers in place.
#include "layout/common/login_kick.h"
#include "layout/common/pop_window_dialog.h"
#include "layout/common/top_menu.h"
#include "layout/common/update_dialog.h"
#include "layout/home/home.h"
#include "layout/login/login.h"

#include <QPointer>
#include <QWidget>

namespace quma {

class MyHomePageState;

class MyHomePage : public QWidget {
    Q_OBJECT
public:
    MyHomePage(MyHomePageState* state, QWidget* parent);
    ~MyHomePage() override;

    MyHomePageState* state() const;
    QWidget* content() const;  // the sign-in screen or the main window
    Login* login() const { return login_; }
    Home* home() const { return home_; }
    TopMenu* topMenu() const { return topMenu_; }
    UpdateDialog* updateDialog() const { return updateDialog_; }
    Loginkick* loginKick() const { return loginKick_; }
    Notice* notice() const { return notice_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void buildOnce();
    void fit(QWidget* layer);
    template <typename T>
    void retire(QPointer<T>& layer);
    void restack();

    QPointer<MyHomePageState> state_;
    QWidget* contentHolder_ = nullptr;
    QPointer<Login> login_;
    QPointer<Home> home_;
    QPointer<UpdateDialog> updateDialog_;
    QPointer<Loginkick> loginKick_;
    QPointer<Notice> notice_;
    QPointer<TopMenu> topMenu_;
    bool homeShown_ = false;
    // A change announced while the layers are being made (a new main window
    // reports its configuration at once) builds again after this build.
    bool building_ = false;
    bool buildAgain_ = false;
    std::shared_ptr<Json> recordSeen_;
    class FrameProbe* probe_ = nullptr;
};

} // namespace quma
