// The activity popups the main window makes: daily sign-in, invite, invite
// records and the new-user gift.
#include "layout/home/components/activity/invite_page.h"
#include "layout/home/components/activity/invitelist_page.h"
#include "layout/home/components/activity/new_user_page.h"
#include "layout/home/components/activity/signin_page.h"
#include "layout/home/home_views.h"

namespace quma {

// The new page is handed parent, and its shared user pointer is moved along, so this function
// keeps neither.
HomeView* makeSignInPage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return new SignInPage(context, std::move(user), parent);
}

HomeView* makeInvitePage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    // The InvitePage constructor already starts the page's two requests, so calling this sends
    // them even before the popup is shown.
    return new InvitePage(context, std::move(user), parent);
}

HomeView* makeInvitelistPage(const HomeContext& context, UserPtr user, QWidget* parent)
{
    return new InvitelistPage(context, std::move(user), parent);
}

HomeView* makeNewUserPage(const HomeContext& context, const Json& newUserGift, QWidget* parent)
{
    // The gift goes in place of a user.
    return new NewUserPage(context, newUserGift, parent);
}

} // namespace quma
