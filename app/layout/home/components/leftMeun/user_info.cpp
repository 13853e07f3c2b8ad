/*
 * Stacks the column's child widgets at fixed places and passes their requests on to the callbacks
 * in context_. Records and display flags come in through setValues, which gives them to the user
 * card before the queue card and then places the user card again. Page requests leave through
 * openAccount and commands through toMethod.
 */
#include "layout/home/components/leftMeun/user_info.h"

#include "layout/home/components/leftMeun/bottom_page.h"
#include "layout/home/components/leftMeun/header.h"
#include "layout/home/components/leftMeun/left_style.h"
#include "layout/home/components/leftMeun/side_menu.h"
#include "layout/home/home_views.h"

#include <QPainter>

namespace quma {

namespace {
// A guarded pointer: it turns null when the widget is destroyed, so current() then returns null
// and not a dangling address.
QPointer<UserInfo> g_userInfo;

constexpr int kMenuTop = UserInfo::kMargin + Header::kHeight + UserInfo::kMargin;
constexpr int kQueueTop = kMenuTop + SideMenu::kHeight + 1;
constexpr int kQueueWidth = 242;
constexpr int kQueueHeight = 193;
} // namespace

UserInfo* UserInfo::current() { return g_userInfo; }

UserInfo::UserInfo(HomeContext context, std::function<void(const QString&, const Json&)> rootToMethod,
                   QWidget* parent)
    : QWidget(parent), context_(std::move(context)), user_(std::make_shared<Json>(Json::object()))
{
    g_userInfo = this;
    header_ = new Header(std::move(rootToMethod), this);
    header_->move(kMargin, kMargin);
    menu_ = new SideMenu([this](const QString& page) { curSetPageFn(page); }, this);
    menu_->move(kMargin, kMenuTop);
    HomeContext queueContext = context_;
    // The queue card gets a copy of the context in which only toMethod is replaced, so its
    // commands pass through this object like those of the user card.
    queueContext.toMethod = [this](const QString& name, const Json& args) { toMethod(name, args); };
    queue_ = makeQueueCard(queueContext, user_, this);
    if (queue_) queue_->setGeometry(kMargin, kQueueTop, kQueueWidth, kQueueHeight);
    card_ = new BottomPage([this](const QString& page) { openAccount(page); },
                           [this](const QString& name, const Json& args) { toMethod(name, args); }, this);
    placeCard();
}

UserInfo::~UserInfo() = default;

void UserInfo::setValues(const QString& showShop, const QString& showCheckin, UserPtr user)
{
    if (!user) user = std::make_shared<Json>(Json::object());
    // Compares pointers, not contents: a record changed in place counts as the old one and is not
    // handed to the queue card again. A null user has just become a fresh empty object, so it
    // counts as new.
    const bool newRecord = user != user_;
    user_ = user;
    header_->setShowCheckin(showCheckin);
    menu_->setShowShop(showShop);
    // The card first: the defaults it fills in are what the queue card and the title bar see.
    card_->setValues(user_, showShop);
    if (queue_ && newRecord) queue_->setUser(user_);
    placeCard();
}

void UserInfo::placeCard()
{
    // The gap depends on whether the card shows its warning, so this has to run after
    // card_->setValues, which may change that.
    const int gap = card_->warningShown() ? BottomPage::kWarnGapBelowQueue : BottomPage::kGapBelowQueue;
    const QPoint at(kMargin, kQueueTop + kQueueHeight + gap);
    if (card_->pos() != at) card_->move(at);
}

void UserInfo::setSideMenuFn(int index)
{
    if (menu_) menu_->setSideMenuFn(index);
}

void UserInfo::openAccount(const QString& page)
{
    if (context_.setPageFn) context_.setPageFn(page, Json());
}

void UserInfo::toMethod(const QString& name, const Json& args)
{
    if (context_.toMethod) context_.toMethod(name, args);
}

void UserInfo::restyle()
{
    header_->restyle();
    menu_->restyle();
    card_->restyle();
    update();
}

void UserInfo::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

void UserInfo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(0, 0, kWidth, height()), leftstyle::colour("bg"));
    p.fillRect(QRect(kWidth - 1, 0, 1, height()), leftstyle::borderColour("bgborder"));
}

} // namespace quma
