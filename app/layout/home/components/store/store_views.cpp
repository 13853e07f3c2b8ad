// Placeholders for the shop, payment and account views until they are built.
#include "layout/home/components/stand_in_view.h"
#include "layout/home/home_views.h"

namespace quma {

HomeView* makeGoodsPage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return new StandInView(QStringLiteral("商城"), QStringLiteral("购买"),
                           [context] { if (context.toRechargeFn) context.toRechargeFn(Json::object()); },
                           context, user, parent);
}

HomeView* makeChargePage(const HomeContext& context, UserPtr user, const Json&, QWidget* parent)
{
    return closingStandIn(QStringLiteral("支付"), context, user, parent);
}

HomeView* makeMyAccountPage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return closingStandIn(QStringLiteral("我的账户"), context, user, parent);
}

} // namespace quma
