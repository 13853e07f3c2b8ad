// Placeholders for the cloud-PC home page and zone popup until they are built.
#include "layout/home/components/stand_in_view.h"
#include "layout/home/home_views.h"

namespace quma {

HomeView* makeHomePage(const HomeContext& context, UserPtr user, const Json&, QWidget* parent)
{
    return new StandInView(QStringLiteral("首页"), QStringLiteral("启动"), [context, user] {
        if (user && user->is_object() && user->value("is_real_name", Json(0)) == Json(0))
            context.toMethod(QStringLiteral("openIdentity"), Json::object());
    }, context, user, parent);
}

void setHomePageCurRegion(HomeView*, const Json&) {}

HomeView* makeRegion(const HomeContext& context, UserPtr user, const Json&, QWidget* parent)
{
    return new StandInView(QStringLiteral("选择区服"), QStringLiteral("关闭"),
                           [context] { context.toMethod(QStringLiteral("closePopup"), Json::object()); },
                           context, user, parent);
}

} // namespace quma
