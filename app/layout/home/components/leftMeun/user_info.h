#pragma once
// The left column of the main window: the header, the side menu, the queue card
// and the user card, one below the other. It lays them out and relays their
// requests to the window: page switches to setPageFn, commands to toMethod.
#include "layout/home/home_context.h"

#include <QPointer>
#include <QWidget>

namespace quma {

class BottomPage;
class Header;
class SideMenu;

class UserInfo : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 275;
    static constexpr int kMargin = 16;

    // context: the window's callbacks; rootToMethod: the root page's command entry.
    UserInfo(HomeContext context, std::function<void(const QString&, const Json&)> rootToMethod, QWidget* parent);
    ~UserInfo() override;
    static UserInfo* current();  // userInfoStateKey

    // The window's values at each of its rebuilds.
    void setValues(const QString& showShop, const QString& showCheckin, UserPtr user);
    // The window's page switch selects a menu entry.
    void setSideMenuFn(int index);
    // The side menu's relay and the user card's openAccount.
    void openAccount(const QString& page);
    void curSetPageFn(const QString& page) { openAccount(page); }
    void toMethod(const QString& name, const Json& args);

    UserPtr user() const { return user_; }
    Header* header() const { return header_; }
    SideMenu* sideMenu() const { return menu_; }
    HomeView* queueCard() const { return queue_; }
    BottomPage* userCard() const { return card_; }
    // The skin changed.
    void restyle();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCard();

    HomeContext context_;
    UserPtr user_;
    Header* header_ = nullptr;
    SideMenu* menu_ = nullptr;
    QPointer<HomeView> queue_;
    BottomPage* card_ = nullptr;
};

} // namespace quma
