#include "main/my_home_page.h"

#include "layout/common/login_kick.h"
#include "layout/common/pop_window_dialog.h"
#include "layout/common/top_menu.h"
#include "layout/common/update_dialog.h"
#include "layout/home/home.h"
#include "layout/login/login.h"
#include "main/home_page_state.h"
#include "utils/constants.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/pub.h"
#include "utils/wechat_bind.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace quma {

// With QUMA_FRAME_PROBE set to a file, each frame handed to the display and each
// new user record are written there with the monotonic clock ("frame <ns>",
// "record <ns>"): the window benchmark reads them. Off otherwise.
class FrameProbe {
public:
    static FrameProbe* fromEnvironment()
    {
        const QByteArray path = qgetenv("QUMA_FRAME_PROBE");
        if (path.isEmpty()) return nullptr;
        // Kept from the programs the client starts: "e" is O_CLOEXEC, "N" the Windows runtime's no-inherit.
#if defined(_WIN32)
        std::FILE* file = std::fopen(path.constData(), "aN");
#else
        std::FILE* file = std::fopen(path.constData(), "ae");
#endif
        return file ? new FrameProbe(file) : nullptr;
    }
    ~FrameProbe() { std::fclose(file_); }
    void mark(const char* what)
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::fprintf(file_, "%s %lld\n", what, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
        std::fflush(file_);
    }

private:
    explicit FrameProbe(std::FILE* file) : file_(file) {}
    std::FILE* file_;
};

MyHomePage::MyHomePage(MyHomePageState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    contentHolder_ = new QWidget(this);
    topMenu_ = new TopMenu([s = state_](int reason) { if (s) detach(s->handleLogout(reason)); }, this);
    // What the root page's state asks of the views.
    state_->checkAndBind = [page = QPointer<MyHomePage>(this)](std::shared_ptr<Json> user) -> QCoro::Task<bool> {
        if (!page) co_return false;
        co_return co_await WechatBindUtil::checkAndBind(page, std::move(user));
    };
    state_->toShowSignIn = [] { if (auto* home = Home::current()) home->toShowSignIn(); };
    state_->toShowInventPage = [] { if (auto* home = Home::current()) home->toShowInventPage(); };
    connect(state_, &MyHomePageState::changed, this, &MyHomePage::build);
    connect(GlobalNotify::instance(), &GlobalNotify::changed, this, &MyHomePage::build);
    // Every pointer press anywhere in the window is published as a tap.
    qApp->installEventFilter(this);
    probe_ = FrameProbe::fromEnvironment();
    build();
}

MyHomePage::~MyHomePage()
{
    qApp->removeEventFilter(this);
    delete probe_;
}

MyHomePageState* MyHomePage::state() const { return state_; }

QWidget* MyHomePage::content() const
{
    if (home_) return home_;
    return login_;
}

bool MyHomePage::eventFilter(QObject* watched, QEvent* event)
{
    // A frame: the window's update request, painted and flushed, then marked.
    if (probe_ && (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose)
        && (watched == window()->windowHandle() || watched == window())) {
        const bool handled = watched->event(event);
        probe_->mark("frame");
        return handled;
    }
    // The window sees each press once, before it is handed to the widgets.
    if (event->type() == QEvent::MouseButtonPress && watched->isWindowType()
        && watched == window()->windowHandle())
        pub::publish(QStringLiteral("tap"), Json("0"));
    return QWidget::eventFilter(watched, event);
}

// A layer leaves at once but is deleted later: the change that removes it may
// come from inside one of its own handlers.
template <typename T>
void MyHomePage::retire(QPointer<T>& layer)
{
    if (!layer) return;
    layer->hide();
    layer->deleteLater();
    layer = nullptr;
}

void MyHomePage::fit(QWidget* layer)
{
    if (layer) layer->setGeometry(rect());
}

void MyHomePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    contentHolder_->setGeometry(rect());
    for (QWidget* w : {content(), static_cast<QWidget*>(updateDialog_), static_cast<QWidget*>(loginKick_),
                       static_cast<QWidget*>(notice_)})
        fit(w);
    if (topMenu_) topMenu_->setGeometry(0, 0, width(), TopMenu::kHeight);
}

void MyHomePage::restack()
{
    contentHolder_->lower();
    if (updateDialog_) updateDialog_->raise();
    if (loginKick_) loginKick_->raise();
    if (notice_) notice_->raise();
    topMenu_->raise();
}

void MyHomePage::build()
{
    if (building_) {
        buildAgain_ = true;
        return;
    }
    building_ = true;
    do {
        buildAgain_ = false;
        buildOnce();
    } while (buildAgain_);
    building_ = false;
}

void MyHomePage::buildOnce()
{
    if (!state_) return;
    auto* s = state_.data();
    const bool signedIn = GlobalNotify::instance()->loginState() == LOGIN_STATE::LOGIN_AUTH;

    // Layer 1: the main window at each login, a new sign-in screen at each logout.
    if (signedIn && !home_) {
        retire(login_);
        HomeCallbacks callbacks;
        callbacks.handleLogout = [s = state_](int reason) { if (s) detach(s->handleLogout(reason)); };
        callbacks.showKickNoticeDialog = [s = state_] { if (s) s->showKickNoticeDialog(); };
        callbacks.toMethod = [s = state_](const QString& name, const Json& args) { if (s) s->toMethod(name, args); };
        home_ = new Home(callbacks, s->userInfo, contentHolder_);
        fit(home_);
        home_->show();
    } else if (!signedIn && !login_) {
        retire(home_);
        LoginCallbacks callbacks;
        callbacks.getWxQrcodeFn = [s = state_] { if (s) detach(s->getWxQrcodeFn()); };
        callbacks.handleLogout = [s = state_](int reason) { if (s) detach(s->handleLogout(reason)); };
        callbacks.tryLogin = [s = state_](const Json& reply) { if (s) detach(s->tryLogin(reply)); };
        login_ = new Login(callbacks, contentHolder_);
        fit(login_);
        login_->show();
    }
    if (home_) home_->setUserInfo(s->userInfo, s->userInfoSource);
    if (probe_ && s->userInfo != recordSeen_) probe_->mark("record");
    recordSeen_ = s->userInfo;

    // Layer 2: the update dialog.
    if (s->showUpdate && !updateDialog_) {
        updateDialog_ = new UpdateDialog([st = state_](bool confirmed) { if (st) detach(st->handleUpdate(confirmed)); },
                                         contentHolder_, this);
        fit(updateDialog_);
        updateDialog_->show();
    } else if (!s->showUpdate && updateDialog_) {
        retire(updateDialog_);
    }
    if (updateDialog_) updateDialog_->setProgress(s->progress);

    // Layers 3 and 4: the prompts.
    if (s->showLoginKick && !loginKick_) {
        loginKick_ = new Loginkick([st = state_](int answer) { if (st) detach(st->handleLoginKick(answer)); }, contentHolder_, this);
        fit(loginKick_);
        loginKick_->show();
    } else if (!s->showLoginKick && loginKick_) {
        retire(loginKick_);
    }
    if (s->showNotice && !notice_) {
        notice_ = new Notice([st = state_] { if (st) st->backByKick(); }, contentHolder_, this);
        fit(notice_);
        notice_->show();
    } else if (!s->showNotice && notice_) {
        retire(notice_);
    }

    // Layer 5: the title bar, always.
    topMenu_->setValues(s->showCheckin, s->signInFlag, s->userInfo);
    restack();
}

} // namespace quma
