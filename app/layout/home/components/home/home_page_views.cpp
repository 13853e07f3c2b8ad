// The makers of the home page and the zone popup.
#include "layout/home/components/home/home_page.h"
#include "layout/home/components/home/home_page_state.h"
#include "layout/home/components/home/region.h"
#include "layout/home/home_views.h"

namespace quma {

HomeView* makeHomePage(const HomeContext& context, UserPtr user, const Json& bannerList, QWidget* parent)
{
    return new HomePage(context, std::move(user), bannerList, parent);
}

// qobject_cast gives null for a null view and for one that is not a HomePage, so in both cases the
// zone is dropped without effect.
void setHomePageCurRegion(HomeView* homePage, const Json& zone)
{
    if (auto* page = qobject_cast<HomePage*>(homePage)) page->state()->setCurRegion(zone);
}

// The Region takes over the caller's share of the user record through the move.
HomeView* makeRegion(const HomeContext& context, UserPtr user, const Json& regionScene, QWidget* parent)
{
    return new Region(context, std::move(user), regionScene, parent);
}

} // namespace quma
