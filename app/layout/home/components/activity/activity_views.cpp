// Placeholders for the activity popups until they are built.
#include "layout/home/components/stand_in_view.h"
#include "layout/home/home_views.h"
#include "utils/storeage.h"

namespace quma {

HomeView* makeSignInPage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return closingStandIn(QStringLiteral("每日签到"), context, user, parent);
}

HomeView* makeInvitePage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return closingStandIn(QStringLiteral("邀请好友"), context, user, parent);
}

HomeView* makeInvitelistPage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return new StandInView(QStringLiteral("邀请记录"), QStringLiteral("关闭"),
                           [context] { if (context.closeInvitePopupFn) context.closeInvitePopupFn(); },
                           context, user, parent);
}

HomeView* makeNewUserPage(const HomeContext& context, const Json&, QWidget* parent)
{
    return new StandInView(QStringLiteral("新人礼包"), QStringLiteral("关闭"), [context] {
        storeage::saveDataFromCache(QStringLiteral("new_user_ctivity"), Json(""));
        context.toMethod(QStringLiteral("closenewuser"), Json::object());
    }, context, nullptr, parent);
}

} // namespace quma
