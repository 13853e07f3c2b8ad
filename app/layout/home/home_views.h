#pragma once
// The pages and popups that the main window and its left column make. Each maker gives a view
// owned by parent; the window places and sizes it.
#include "layout/home/home_context.h"

namespace quma {

// Cloud-PC session (layout/home/components/home/).
HomeView* makeHomePage(const HomeContext& context, UserPtr user, const Json& bannerList, QWidget* parent);
// The zone chosen after a successful apply ("curRegion"), for the home page made by makeHomePage.
void setHomePageCurRegion(HomeView* homePage, const Json& zone);
HomeView* makeRegion(const HomeContext& context, UserPtr user, const Json& regionScene, QWidget* parent);
// The queue and in-use card of the left column, 242 x 193.
HomeView* makeQueueCard(const HomeContext& context, UserPtr user, QWidget* parent);
// The exchange-code dialog of the user card's "兑换"; sets and clears its GlobalNotify flag.
void openExchangeCodeDialog(UserPtr user);
// At logout: close the open exchange-code dialog or end-flow dialog (queue card,
// scene cards) and clear its GlobalNotify flag; each closes only its own dialog.
void closeExchangeCodeDialog();
void closeQueueLogoutDialog();
void closeFlowLogoutDialog();

// Settings page and real-name popup (layout/home/components/set/, .../identity/).
HomeView* makeSetPage(const HomeContext& context, UserPtr user, QWidget* parent);
HomeView* makeIdentity(const HomeContext& context, QWidget* parent);

// Shop, payment and account (layout/home/components/store/).
HomeView* makeGoodsPage(const HomeContext& context, UserPtr user, QWidget* parent);
HomeView* makeChargePage(const HomeContext& context, UserPtr user, const Json& chargeSku, QWidget* parent);
HomeView* makeMyAccountPage(const HomeContext& context, UserPtr user, QWidget* parent);

// Activities (layout/home/components/activity/).
HomeView* makeSignInPage(const HomeContext& context, UserPtr user, QWidget* parent);
HomeView* makeInvitePage(const HomeContext& context, UserPtr user, QWidget* parent);
HomeView* makeInvitelistPage(const HomeContext& context, UserPtr user, QWidget* parent);
HomeView* makeNewUserPage(const HomeContext& context, const Json& newUserGift, QWidget* parent);

} // namespace quma
