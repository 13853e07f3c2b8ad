#pragma once
// The signed-in view: for now it shows the signed-in user and offers the
// logout through the shared confirmation dialog.
#include "utils/json.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace quma {

struct HomeCallbacks {
    std::function<void(int reason)> handleLogout;
    std::function<void()> showKickNoticeDialog;
    std::function<void(const QString& name, const Json& args)> toMethod;
};

class Home : public QWidget {
    Q_OBJECT
public:
    Home(HomeCallbacks callbacks, std::shared_ptr<Json> userInfo, QWidget* parent);
    static Home* current();  // homeStateKey

    void setUserInfo(std::shared_ptr<Json> userInfo);
    std::shared_ptr<Json> userInfo() const { return userInfo_; }
    void toShowSignIn() {}
    void toShowInventPage() {}
    // The logout confirmation ("退出登录").
    void confirmLogout();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    HomeCallbacks callbacks_;
    std::shared_ptr<Json> userInfo_;
    QLabel* name_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* logout_ = nullptr;
};

} // namespace quma
