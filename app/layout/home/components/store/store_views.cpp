// The shop, payment and account views the main window makes.
#include "layout/home/components/store/account_page.h"
#include "layout/home/components/store/charge_page.h"
#include "layout/home/components/store/goods_page.h"
#include "layout/home/home_views.h"

namespace quma {

// Returned as a HomeView, so the caller needs no header of the concrete page class.
HomeView* makeGoodsPage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return new GoodsPage(context, std::move(user), parent);
}

// chargeSku is the good to pay for at creation. A different good chosen while the view is open
// reaches it through setData().
HomeView* makeChargePage(const HomeContext& context, UserPtr user, const Json& chargeSku, QWidget* parent)
{
    return new ChargePage(context, std::move(user), chargeSku, parent);
}

HomeView* makeMyAccountPage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return new MyAccountPage(context, std::move(user), parent);
}

} // namespace quma
