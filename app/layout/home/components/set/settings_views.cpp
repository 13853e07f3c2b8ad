// Placeholders for the settings page and the real-name popup until they are built.
#include "layout/home/components/stand_in_view.h"
#include "layout/home/home_views.h"

namespace quma {

HomeView* makeSetPage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return new StandInView(QStringLiteral("设置"), QStringLiteral("退出登录"),
                           [context] { context.toMethod(QStringLiteral("logout"), Json::object()); },
                           context, user, parent);
}

HomeView* makeIdentity(const HomeContext& context, QWidget* parent)
{
    return new StandInView(QStringLiteral("实名认证"), QStringLiteral("关闭"),
                           [context] { context.toMethod(QStringLiteral("closeIdentity"), Json::object()); },
                           context, nullptr, parent);
}

} // namespace quma
