#include "layout/home/home.h"

#include "http/records.h"
#include "layout/common/pop_window_dialog.h"
#include "layout/common/theme_color.h"
#include "utils/global_notify.h"
#include "widget/fonts.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quma {

namespace {
QPointer<Home> g_home;

qint64 intOf(const Json& r, const char* key)
{
    return recordread::integer(r, key, 0);
}
} // namespace

Home* Home::current() { return g_home; }

Home::Home(HomeCallbacks callbacks, std::shared_ptr<Json> userInfo, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)), userInfo_(std::move(userInfo))
{
    g_home = this;
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    name_ = new QLabel(this);
    name_->setFont(appFont(24, QFont::Bold));
    name_->setAlignment(Qt::AlignCenter);
    detail_ = new QLabel(this);
    detail_->setFont(appFont(14));
    detail_->setAlignment(Qt::AlignCenter);
    logout_ = new QPushButton(QStringLiteral("退出登录"), this);
    logout_->setFont(appFont(14));
    logout_->setFixedSize(160, 40);
    logout_->setCursor(Qt::PointingHandCursor);
    logout_->setStyleSheet(QStringLiteral(
        "QPushButton{background:#006BFD;color:white;border:none;border-radius:8px;}"));
    connect(logout_, &QPushButton::clicked, this, &Home::confirmLogout);
    column->addWidget(name_);
    column->addSpacing(12);
    column->addWidget(detail_);
    column->addSpacing(32);
    column->addWidget(logout_, 0, Qt::AlignCenter);
    connect(GlobalNotify::instance(), &GlobalNotify::changed, this, &Home::refresh);
    refresh();
}

void Home::setUserInfo(std::shared_ptr<Json> userInfo)
{
    userInfo_ = std::move(userInfo);
    refresh();
}

void Home::refresh()
{
    const Json& user = userInfo_ ? *userInfo_ : Json::object();
    QString name = jsonText(user, "name");
    if (name.isEmpty()) name = jsonText(user, "phone");
    name_->setText(name);
    detail_->setText(QStringLiteral("ID: %1    %2 币    %3分钟")
                         .arg(intOf(user, "uid")).arg(intOf(user, "coin")).arg(intOf(user, "duration")));
    const QColor text = themeColor("", "fontNormal", Qt::white);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, text);
    name_->setPalette(p);
    detail_->setPalette(p);
    update();
}

void Home::confirmLogout()
{
    auto logout = callbacks_.handleLogout;
    auto* dialog = new PopWindowDialog(
        QStringLiteral("确定退出登录吗?"), QStringLiteral("提醒"),
        [logout]() -> QCoro::Task<> {
            if (logout) logout(1);
            co_return;
        },
        GlobalNotify::instance()->themeMode());
    dialog->open();
}

void Home::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), themeColor("", "homeBg", QColor::fromRgba(0xFF131921)));
}

} // namespace quma
