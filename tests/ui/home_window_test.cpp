// The main window: pages and popups, its commands, the opening loads, companion
// and push events, the user-event retry, the logout confirmation, the gift and
// the top-up toast.
#include "home_test_world.h"

#include "layout/common/pop_window_dialog.h"
#include "layout/home/components/leftMeun/side_menu.h"
#include "layout/home/components/leftMeun/tap_area.h"
#include "layout/home/components/leftMeun/user_info.h"
#include "platform/timer/timer.h"
#include "utils/index.h"

#include <QTest>
#include <set>

using namespace quma;
using namespace quma::test;

namespace {

// Each test gets a fresh fixture, but the world behind it is shared, so SetUp() resets it before a
// window exists. Tests that need other replies or stored values set them between SetUp() and
// open().
class HomeWindowTest : public ::testing::Test {
protected:
    void SetUp() override { world().reset(); }
    void TearDown() override
    {
        // Home is a child of the window member, which is destroyed only later with the fixture.
        // Deleting it here lets the deferred deletions and the hub be cleared while nothing of the
        // window is left. A test that already deleted it has set the pointer to null, which delete
        // accepts.
        delete home;
        home = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pub::clearForTesting();
    }

    static HomeWorld& world() { return HomeWorld::get(); }

    // Opens a window and waits until its three opening loads were answered.
    void open(Json record = HomeWorld::defaultUser())
    {
        // Kept as a member because the wait below compares pointers: the server's record may have
        // the same content as this one, and only the replaced pointer shows that the reply was
        // taken in.
        opening = std::make_shared<Json>(std::move(record));
        window.resize(1200, 700);
        home = new Home(world().callbacks(), opening, &window);
        home->setGeometry(window.rect());
        window.show();
        // The showSignIn call stands for the answered userconfig load, since its argument is the
        // check-in switch from there. The replaced user and the filled banner list stand for the
        // other two loads.
        ASSERT_TRUE(waitFor([&] { return world().rootCallCount(QStringLiteral("showSignIn")) == 1; }));
        ASSERT_TRUE(waitFor([&] { return home->state()->user != opening; }));
        ASSERT_TRUE(waitFor([&] { return !home->state()->bannerList.empty(); }));
    }

    HomeState& state() { return *home->state(); }
    // Null both when there is no layer and when the top dialog is of another type, or none is
    // open, because qobject_cast passes null through.
    PopWindowDialog* topDialog() const
    {
        return DialogLayer::instance() ? qobject_cast<PopWindowDialog*>(DialogLayer::instance()->top()) : nullptr;
    }

    QWidget window;
    Home* home = nullptr;
    UserPtr opening;
};

} // namespace

// Five popups are opened in the order pay, region, identity, newUser, account, while the expected
// stacking is pay, account, region, newUser, identity. The two orders differ, so stacking by time
// of opening would fail here.
TEST_F(HomeWindowTest, PopupsDrawInSlotOrderAndClosePopupKeepsTheGift)
{
    open();
    state().toRechargeFn(Json{{"id", 3}});
    state().setPageFn(QStringLiteral("region"), Json{{"scene", 1}});
    state().toMethod(QStringLiteral("openIdentity"), Json::object());
    // Stored before the next call, which takes the gift from the store and not from an argument.
    storeage::saveDataFromCache(QStringLiteral("new_user_ctivity"), Json("101-120-72"));
    state().showNewUserActivity();
    state().setPageFn(QStringLiteral("account"));  // opened last, drawn below the zone popup

    const QList<HomeView*> shown = home->shownPopups();
    ASSERT_EQ(shown.size(), 5);
    // Among sibling widgets a later place in children() is drawn above an earlier one, so list
    // positions are enough to check the stacking.
    const QObjectList order = home->children();
    const QStringList expected{QStringLiteral("pay"), QStringLiteral("account"), QStringLiteral("region"),
                               QStringLiteral("newUser"), QStringLiteral("identity")};
    // Starts at 1 because each popup is compared with the one before it; four comparisons fix the
    // order of all five.
    for (int i = 1; i < expected.size(); ++i)
        EXPECT_LT(order.indexOf(home->popup(expected[i - 1])), order.indexOf(home->popup(expected[i])))
            << expected[i - 1].toStdString() << " below " << expected[i].toStdString();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(state().chargeSku, (Json{{"id", 3}}));
    EXPECT_EQ(state().regionScene, (Json{{"scene", 1}}));

    state().closePopupFn();
    // Runs pending deleteLater calls now, so the checks below see the window after closed views
    // have gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QString& key : HomeState::popupOrder())
        EXPECT_EQ(state().popupFlags.value(key), key == QLatin1String("newUser") ? 1 : 0) << key.toStdString();
    ASSERT_EQ(home->shownPopups().size(), 1);
    EXPECT_EQ(home->shownPopups().front(), home->popup(QStringLiteral("newUser")));
}

TEST_F(HomeWindowTest, SignInAndInvitePopupsOpenOnlyOverTheirAllowedPopups)
{
    open();
    // Each row names the one popup already open and whether either request then ends with its
    // popup open. Where the row's own popup is requested again, as signin for sign-in, true means
    // that it stays open.
    struct Case {
        const char* open;
        bool signInOpens;
        bool inviteOpens;
    } cases[] = {
        {"", true, true},          {"identity", true, true}, {"newUser", true, true},
        {"pay", false, false},     {"account", false, false}, {"region", false, false},
        {"invitePage", false, true}, {"inviteList", false, false}, {"signin", true, false},
    };
    for (const Case& c : cases) {
        // The flags are written directly, since opening popups through their functions would apply
        // the very rules under test and could leave an earlier row's popup open.
        for (const QString& key : HomeState::popupOrder()) state().popupFlags[key] = 0;
        if (*c.open) state().popupFlags[QString::fromLatin1(c.open)] = 1;
        state().toShowSignIn();
        EXPECT_EQ(state().popupOpen(QStringLiteral("signin")), c.signInOpens) << "sign-in over " << c.open;
        // Puts the sign-in flag back to what the row says. In the row with nothing open, the
        // sign-in popup has just opened, and left there it would block the invite page, as the
        // last row shows.
        state().popupFlags[QStringLiteral("signin")] = std::string_view(c.open) == "signin" ? 1 : 0;
        state().toShowInventPage();
        EXPECT_EQ(state().popupOpen(QStringLiteral("invitePage")), c.inviteOpens) << "invite over " << c.open;
    }
}

TEST_F(HomeWindowTest, InviteRecordsOpenAboveTheInvitePageAndCloseBackToIt)
{
    open();
    state().toShowInventPage();
    state().toMethod(QStringLiteral("toInvitelist"), Json::object());
    HomeView* page = home->popup(QStringLiteral("invitePage"));
    HomeView* records = home->popup(QStringLiteral("inviteList"));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(records, nullptr);
    EXPECT_LT(home->children().indexOf(page), home->children().indexOf(records));
    // One call closes the records and leaves the page beneath. The pointer comparison afterwards
    // also proves that the page kept its view and was not rebuilt.
    state().closeInvitePopupFn();
    EXPECT_EQ(home->popup(QStringLiteral("inviteList")), nullptr);
    EXPECT_EQ(home->popup(QStringLiteral("invitePage")), page);
}

TEST_F(HomeWindowTest, PageSwitchesAndTheMenuFollowingThem)
{
    open();
    SideMenu* menu = home->leftColumn()->sideMenu();
    // The order of rows matters. "shop" is another name for page "1", and page "7" has no entry of
    // its own, so the menu keeps the 1 selected by the row before it.
    struct Case {
        const char* page;
        const char* current;
        int selected;
    } cases[] = {{"shop", "1", 1}, {"2", "2", 2}, {"0", "0", 0}, {"1", "1", 1}, {"7", "7", 1}};
    for (const Case& c : cases) {
        HomeView* before = home->page();
        state().setPageFn(QString::fromLatin1(c.page));
        EXPECT_EQ(state().currentPage, QString::fromLatin1(c.current)) << c.page;
        EXPECT_EQ(menu->selected(), c.selected) << c.page;
        EXPECT_NE(home->page(), nullptr);
        (void)before;
    }
    // The same page again keeps its view; another one is made anew.
    HomeView* settings = home->page();
    // The loop ended on page "7", so this asks for the page already shown, and the view must be
    // the same object.
    state().setPageFn(QStringLiteral("7"));
    EXPECT_EQ(home->page(), settings);
    state().setPageFn(QStringLiteral("0"));
    EXPECT_NE(home->page(), settings);
    EXPECT_EQ(home->homePage(), home->page());

    // "region" without data gives an empty scene; "tocharge" closes the popups and shows the shop.
    state().setPageFn(QStringLiteral("region"));
    // A missing argument becomes an empty object and not null, so readers of the scene can look up
    // keys in it.
    EXPECT_EQ(state().regionScene, Json::object());
    EXPECT_TRUE(state().popupOpen(QStringLiteral("region")));
    state().toMethod(QStringLiteral("tocharge"), Json::object());
    EXPECT_FALSE(state().popupOpen(QStringLiteral("region")));
    EXPECT_EQ(state().currentPage, QStringLiteral("1"));
    EXPECT_EQ(menu->selected(), 1);
}

TEST_F(HomeWindowTest, ShopSwitchOffStillSwitchesToTheShopWithNoEntryDrawnHighlighted)
{
    // Scripted after SetUp() and before open(), because the switch is fetched while the window
    // opens. The file still says "1", so the "0" seen below can only come from the server.
    world().server().setResponse(apiPathOf("userconfig"), HomeWorld::ok({{"user_config", R"({"show_shop":"0"})"}}));
    open();
    SideMenu* menu = home->leftColumn()->sideMenu();
    EXPECT_EQ(menu->showShop(), QStringLiteral("0"));
    // isHidden() reports that the entry itself was hidden, whereas !isVisible() would also be true
    // for a child of a window not shown.
    EXPECT_TRUE(menu->entry(1)->isHidden());
    state().toMethod(QStringLiteral("tocharge"), Json::object());
    EXPECT_EQ(state().currentPage, QStringLiteral("1"));
    EXPECT_EQ(menu->selected(), 1);
    EXPECT_TRUE(menu->entry(1)->isHidden());
}

TEST_F(HomeWindowTest, CommandsForTheRootPageAndThePopupFlags)
{
    open();
    // Drops the showSignIn call made by the opening, so the counts at the end cover the commands
    // below alone.
    world().rootCalls.clear();
    state().toMethod(QStringLiteral("getUserInfo"), Json::object());
    state().toMethod(QStringLiteral("openIdentity"), Json::object());
    EXPECT_TRUE(state().popupOpen(QStringLiteral("identity")));
    // Despite its name this command closes the popup; openIdentity is the one that opens it.
    state().toMethod(QStringLiteral("identity"), Json::object());
    EXPECT_FALSE(state().popupOpen(QStringLiteral("identity")));
    state().toMethod(QStringLiteral("openIdentity"), Json::object());
    state().toMethod(QStringLiteral("closeIdentity"), Json::object());
    EXPECT_FALSE(state().popupOpen(QStringLiteral("identity")));
    state().toMethod(QStringLiteral("curRegion"), Json{{"id", 2}});
    state().toMethod(QStringLiteral("no such command"), Json::object());
    // Of the seven commands sent, exactly three calls reach the root page and all are getUserInfo.
    // Together with the total below, this shows that the unknown command was not passed on under
    // its own name.
    EXPECT_EQ(world().rootCallCount(QStringLiteral("getUserInfo")), 3);
    EXPECT_EQ(int(world().rootCalls.size()), 3);
}

TEST_F(HomeWindowTest, UserConfigurationServerTextsWinOverTheConfigurationAndBrokenOnesTakeTheErrorPath)
{
    // The file holds show_shop "1", show_checkin "0" and net_type "1", so each expected value
    // shows its source. In the first row all three come from the server; with empty or absent
    // texts they fall back to the file. In the broken row show_checkin is "1", which is not the
    // file's value, while the readable stream text still gives net_type "3".
    struct Case {
        const char* name;
        Json reply;
        const char* showShop;
        const char* checkin;
        const char* netType;
        bool errorPath = false;
    } cases[] = {
        {"server wins", {{"user_config", R"({"show_shop":"0","show_checkin":"1"})"}, {"stream_config", R"({"net_type":"3"})"}},
         "0", "1", "3"},
        {"empty texts", {{"user_config", ""}, {"stream_config", ""}}, "1", "0", "1"},
        {"no texts", Json::object(), "1", "0", "1"},
        {"not JSON", {{"user_config", "{show_shop"}, {"stream_config", R"({"net_type":"3"})"}}, "1", "1", "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each round: the store would keep the protocol addresses of a good case, and
        // the error case expects them absent.
        world().reset();
        world().server().setResponse(apiPathOf("userconfig"), HomeWorld::ok(c.reply));
        open();
        EXPECT_EQ(state().showShop, QString::fromLatin1(c.showShop));
        ASSERT_EQ(world().rootCallCount(QStringLiteral("showSignIn")), 1);
        // The argument is the bare check-in value, not an object around it. back() works because
        // showSignIn is the last call the opening makes to the root page.
        EXPECT_EQ(world().rootCalls.back().args, Json(c.checkin));
        EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("show_shop")), QString::fromLatin1(c.showShop));
        EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("net_type")), QString::fromLatin1(c.netType));
        // The error path stores only the shop switch (and the asset's network type, stored first).
        EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("uprotocol")),
                  c.errorPath ? QString() : QStringLiteral("https://example.invalid/user"));
        EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("bprotocol")),
                  c.errorPath ? QString() : QStringLiteral("https://example.invalid/buy"));
        EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("userphone")), QStringLiteral("13800000000"));
        // The next round's open() overwrites the pointer, and TearDown() deletes just the last
        // window.
        delete home;
        home = nullptr;
    }
}

TEST_F(HomeWindowTest, LogoutConfirmationByResourceState)
{
    // States 1, 2, 4 and 6 warn that something will be cancelled or disconnected and must release
    // it; 0, 3 and an absent state get the plain question and send no release.
    struct Case {
        Json resState;  // null: absent
        const char* title;
        const char* content;
        bool releases;
    } cases[] = {
        {Json(), "提醒", "确定退出登录吗?", false},
        {0, "提醒", "确定退出登录吗?", false},
        {3, "提醒", "确定退出登录吗?", false},
        {1, "确定退出登录吗?", "退出登录后将取消申请资源", true},
        {2, "确定退出登录吗?", "退出登录后将断开服务连接并停止计费", true},
        {4, "确定退出登录吗?", "退出登录后将取消区服排队", true},
        {6, "确定退出登录吗?", "退出登录后将取消申请资源", true},
    };
    // Lets the test pass the confirmation's throttle by moving the clock instead of waiting.
    VirtualTime time;
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resState.dump());
        world().logouts.clear();
        world().stops.clear();
        world().server().clearRequests();
        Json record = HomeWorld::defaultUser();
        // With no zone in the record, the -1 checked below has to be the default filled in for it,
        // both in the held record and in the body of the release request.
        record.erase("zone_id");
        if (c.resState.is_null()) record.erase("res_state");
        else record["res_state"] = c.resState;
        home->setUserInfo(std::make_shared<Json>(record));
        state().toMethod(QStringLiteral("logout"), Json::object());
        PopWindowDialog* dialog = topDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog->content(), QString::fromUtf8(c.content));
        EXPECT_EQ(state().user->value("zone_id", Json()), Json(-1));
        if (c.resState.is_null()) {
            EXPECT_EQ(state().user->value("res_state", Json()), Json(-1));
        }
        // A second request while it is open shows no second dialog.
        state().logoutFn();
        EXPECT_EQ(DialogLayer::instance()->openCount(), 1);
        // Takes the place of the press on the confirm button. The logout callback is awaited
        // first, so the release and the stop checked afterwards must have come before it.
        dialog->endFlowFn();
        ASSERT_TRUE(waitFor([&] { return !world().logouts.empty(); }));
        EXPECT_EQ(world().logouts, std::vector<int>{1});
        const auto releases = world().server().requestsTo(apiPathOf("releaseresource"));
        ASSERT_EQ(releases.size(), c.releases ? 1u : 0u);
        if (c.releases) {
            EXPECT_EQ(Json::parse(releases.front().body.toStdString()).value("zone_id", Json()), Json(-1));
            EXPECT_EQ(world().stops, QStringList{QStringLiteral("Zandor.exe")});
        } else {
            EXPECT_TRUE(world().stops.isEmpty());
        }
        // The next round asks for the top dialog, and one still closing would be taken for the new
        // one.
        ASSERT_TRUE(waitFor([&] { return DialogLayer::instance()->openCount() == 0; }));
        // The throttle of the confirmation would drop the next case's press.
        time.advance(PopWindowDialog::kThrottleMs);
        EXPECT_FALSE(index::isThrottled());
    }
}

TEST_F(HomeWindowTest, GiftPeriodTextAndStoredGiftShapes)
{
    // The stored text is type, value and hours joined by dashes. 72 hours are shown as hours;
    // above that the text counts days, rounded up: 73 / 24 gives 4, 96 / 24 is exactly 4, and 97 /
    // 24 gives 5. A missing or non-numeric third part shows no gift.
    struct Case {
        const char* stored;
        bool shown;
        const char* period;
    } cases[] = {
        {"101-120-72", true, "72小时"}, {"101-120-73", true, "4天"}, {"0-50-96", true, "4天"},
        {"0-50-97", true, "5天"},       {"101-120", false, ""},      {"101-120-x", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Comes before the gift is stored, because reset() removes that key. The gift in turn must
        // be stored before open(), which shows the popup by itself.
        world().reset();
        storeage::saveDataFromCache(QStringLiteral("new_user_ctivity"), Json(c.stored));
        open();
        EXPECT_EQ(state().popupOpen(QStringLiteral("newUser")), c.shown);
        EXPECT_EQ(home->popup(QStringLiteral("newUser")) != nullptr, c.shown);
        if (c.shown) {
            const QStringList parts = QString::fromLatin1(c.stored).split(QLatin1Char('-'));
            // Type and value stay texts as stored, and the hours survive only as the finished
            // period text.
            EXPECT_EQ(state().newUserGift, (Json{{"saleType", toStd(parts[0])},
                                                 {"saleValue", toStd(parts[1])},
                                                 {"salePeriodText", c.period}}));
        }
        delete home;
        home = nullptr;
    }
}

TEST_F(HomeWindowTest, CompanionEventsBecomeUserEventsByResourceState)
{
    open();
    // Code 10005 becomes event 10004 while the resource state is 2 and nothing in states 6 and 0.
    // Code 10002 passes under its own number, and 10000 sends nothing even in state 2.
    struct Case {
        int resState;
        int code;
        int expectedEvent;  // 0: none
    } cases[] = {{2, 10005, 10004}, {6, 10005, 0}, {0, 10005, 0}, {6, 10002, 10002}, {2, 10000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resState << "/" << c.code);
        world().server().clearRequests();
        Json record = HomeWorld::defaultUser();
        record["res_state"] = c.resState;
        home->setUserInfo(std::make_shared<Json>(record));
        pub::publish(QStringLiteral("ZDMsg"), Json(c.code));
        if (c.expectedEvent) {
            ASSERT_TRUE(waitFor([&] { return world().userEvents().size() == 1; }));
            EXPECT_EQ(world().userEvents().front().value("event", Json()), Json(c.expectedEvent));
            EXPECT_EQ(world().userEvents().front().value("uid", Json()), Json(7));
        } else {
            // A probe event shows the hub delivered and nothing came before it.
            pub::publish(QStringLiteral("ZDMsg"), Json(10002));
            // Had the code before the probe sent an event, either two requests would be counted or
            // the first would carry another number.
            ASSERT_TRUE(waitFor([&] { return world().userEvents().size() == 1; }));
            EXPECT_EQ(world().userEvents().front().value("event", Json()), Json(10002));
        }
        // Answered before the next case: an event still under way would take the next one in.
        ASSERT_TRUE(waitFor([] { return HomeState::usereventRunsActive() == 0; }));
    }
}

TEST_F(HomeWindowTest, OpeningWithTheResourceInUseSendsOneQuitEventWithoutRetry)
{
    VirtualTime time;
    Json record = HomeWorld::defaultUser();
    record["res_state"] = 2;
    world().server().setResponse(apiPathOf("getuserinfo"), HomeWorld::ok(record));
    world().server().setResponse(apiPathOf("userevent"), HomeWorld::code(5001));
    // The window starts with the default record in state 0, so state 2 reaches it through the
    // server's reply alone. No companion code is published here; the quit event comes from the
    // opening itself.
    open(HomeWorld::defaultUser());
    ASSERT_TRUE(waitFor([&] { return world().userEvents().size() == 1; }));
    EXPECT_EQ(world().userEvents().front().value("event", Json()), Json(10004));
    // Covers two retry periods of 5 seconds, so a scheduled retry would have fired. The condition
    // on the next line is never true, which gives a stray request time to arrive over the real
    // connection.
    time.advance(12000);
    waitFor([] { return false; }, 200);
    EXPECT_EQ(world().userEvents().size(), 1u);
}

TEST_F(HomeWindowTest, UserEventRetryEvery5SecondsUntilAcceptedSignedOutOrAnotherUser)
{
    // The first row sends at 0, 5000 and 10000 ms: two refusals, then the accepted one, three in
    // all. In the other rows the stored uid no longer matches when the retry is due, so the first
    // send remains the only one.
    struct Case {
        const char* name;
        std::function<void()> afterFirstRefusal;
        size_t expectedSends;
    } cases[] = {
        {"refused then accepted", [] {}, 3},
        {"signed out", [] { SettingsStore::instance().remove(QStringLiteral("uid")); }, 1},
        {"another user", [] { SettingsStore::instance().setInt(QStringLiteral("uid"), 8); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world().reset();
        VirtualTime time;
        // Queued replies are used up in order before the standing one applies, which gives two
        // refusals and then acceptance.
        world().server().enqueueResponse(apiPathOf("userevent"), HomeWorld::code(5001));
        world().server().enqueueResponse(apiPathOf("userevent"), HomeWorld::code(5001));
        world().server().setResponse(apiPathOf("userevent"), HomeWorld::ok(Json::object()));
        open();
        auto settled = [] { return HomeState::usereventRunsActive() == 0; };
        pub::publish(QStringLiteral("ZDMsg"), Json(10002));
        // Both conditions are needed: no run is active before the answer is processed, and the
        // scheduled retry shows that the refusal has arrived.
        ASSERT_TRUE(waitFor([&] { return settled() && HomeState::usereventRetriesScheduled() == 1; }));
        EXPECT_EQ(world().userEvents().size(), 1u);
        c.afterFirstRefusal();
        // The retry outlives the window that sent the event.
        delete home;
        home = nullptr;
        // One millisecond short of the period; the first round below adds the missing 1 and
        // reaches exactly 5000.
        time.advance(4999);
        EXPECT_EQ(world().userEvents().size(), 1u);
        // The rounds end at 5000, 10000, 15000 and 20000 ms. The last two lie after the acceptance
        // and would reveal a retry that goes on.
        for (int round = 0; round < 4; ++round) {
            time.advance(round == 0 ? 1 : 5000);
            ASSERT_TRUE(waitFor(settled));
        }
        EXPECT_EQ(HomeState::usereventRetriesScheduled(), 0);
        EXPECT_EQ(world().userEvents().size(), c.expectedSends);
    }
}

TEST_F(HomeWindowTest, AFloodOfCompanionCodesMergesIntoOneUserEventOfEachKind)
{
    VirtualTime time;
    // The first request of each kind is refused, every later one accepted.
    world().server().enqueueResponse(apiPathOf("userevent"), HomeWorld::code(5001));
    world().server().enqueueResponse(apiPathOf("userevent"), HomeWorld::code(5001));
    open();
    Json record = HomeWorld::defaultUser();
    // In state 2 code 10005 turns into event 10004, so the flood produces two kinds of event.
    record["res_state"] = 2;
    home->setUserInfo(std::make_shared<Json>(record));
    auto flood = [] {
        for (int i = 0; i < 1000; ++i) {
            pub::publish(QStringLiteral("ZDMsg"), Json(10002));
            pub::publish(QStringLiteral("ZDMsg"), Json(10005));
        }
    };
    auto settled = [] { return HomeState::usereventRunsActive() == 0; };
    auto events = [&] {
        // A multiset keeps how often each event was sent but not the order, which is not fixed
        // between two requests in flight together.
        std::multiset<qint64> out;
        for (const Json& e : world().userEvents()) out.insert(e.value("event", qint64(0)));
        return out;
    };

    // Sent while the first two are in flight, the rest of the flood merges into them.
    flood();
    ASSERT_TRUE(waitFor([&] { return settled() && HomeState::usereventRetriesScheduled() == 2; }));
    EXPECT_EQ(events(), (std::multiset<qint64>{10002, 10004}));
    // And into their retries while these wait.
    flood();
    waitFor(settled);
    EXPECT_EQ(world().userEvents().size(), 2u);

    // Both retries fall due together and are accepted: two refused and two accepted requests make
    // four.
    time.advance(5000);
    ASSERT_TRUE(waitFor([&] { return settled() && HomeState::usereventRetriesScheduled() == 0 && events().size() == 4; }));
    EXPECT_EQ(events(), (std::multiset<qint64>{10002, 10002, 10004, 10004}));

    // Once accepted, a later code starts a new event.
    pub::publish(QStringLiteral("ZDMsg"), Json(10002));
    ASSERT_TRUE(waitFor([&] { return settled() && events().size() == 5; }));
    // The three are the refused one, its accepted retry and the new one.
    EXPECT_EQ(events().count(10002), 3u);
    EXPECT_EQ(HomeState::usereventRetriesScheduled(), 0);
}

TEST_F(HomeWindowTest, PushMessagesKillTheCompanionOrEndTheLogin)
{
    open();
    // Encoded twice: the envelope is published as a JSON text, and its message is normally a JSON
    // text again. The last case puts an object there instead, and it must be ignored.
    auto envelope = [](Json cmdid, Json message) {
        return Json(Json{{"header", {{"cmdid", cmdid}}}, {"message", message}}.dump());
    };
    // With command id 100001, type 2 ends the login and type 1 stops the companion; another id or
    // type does neither.
    struct Case {
        const char* name;
        Json text;
        int kicks;
        int stops;
    } cases[] = {
        {"kick without a resource", envelope(100001, R"({"type":2})"), 1, 0},
        {"shutdown", envelope(100001, R"({"type":1})"), 0, 1},
        {"other command id", envelope(100002, R"({"type":2})"), 0, 0},
        {"other type", envelope(100001, R"({"type":3})"), 0, 0},
        {"not JSON", Json("{not json"), 0, 0},
        {"message not a text", envelope(100001, Json{{"type", 2}}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world().kicks = 0;
        world().stops.clear();
        pub::publish(QStringLiteral("WsMsg"), c.text);
        // A stop may finish after publish() returns and is waited for, while the kick count is
        // read straight away.
        if (c.stops) {
            ASSERT_TRUE(waitFor([&] { return world().stops.size() == c.stops; }));
        }
        EXPECT_EQ(world().kicks, c.kicks);
        EXPECT_EQ(int(world().stops.size()), c.stops);
    }
}

TEST_F(HomeWindowTest, TopUpToastComparesTwoUserInformationRecords)
{
    // The opening load does not answer: the window holds the sign-in reply until the first poll.
    world().server().setResponse(apiPathOf("getuserinfo"), ScriptedResponse::hanging());
    // This record has no coin or duration to compare with. open() is not used because it waits for
    // the user to be replaced by a reply that does not come here.
    opening = std::make_shared<Json>(Json{{"uid", 7}, {"token", "t"}, {"phone", "13800000000"}});
    window.resize(1200, 700);
    home = new Home(world().callbacks(), opening, &window);
    Json first = HomeWorld::defaultUser();
    home->setUserInfo(std::make_shared<Json>(first));
    EXPECT_TRUE(world().successToasts().isEmpty()) << "the sign-in reply to the first record is no top-up";

    // Each row changes the default record with coin 1280 and duration 600. 1380 or 700 is growth
    // and gives the toast; 1000 is not. Growth is ignored for another uid, while the sign-in popup
    // is open, or when the new duration is -1, even with coin at 99999.
    struct Case {
        const char* name;
        Json change;
        bool signinOpen;
        bool toast;
    } cases[] = {
        {"coin grew", {{"coin", 1380}}, false, true},
        {"duration grew", {{"duration", 700}}, false, true},
        {"nothing grew", {{"coin", 1000}}, false, false},
        {"other uid", {{"uid", 8}, {"coin", 5000}}, false, false},
        {"sign-in popup open", {{"coin", 9000}}, true, false},
        {"duration -1", {{"coin", 99999}, {"duration", -1}}, false, false},
    };
    Json previous = first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world().toasts.clear();
        // Opens the payment popup in each round, so that its closing with the toast, or its
        // staying open without one, can be checked.
        state().toRechargeFn(Json{{"id", 1}});
        if (c.signinOpen) state().popupFlags[QStringLiteral("signin")] = 1;
        Json next = previous;
        for (auto& [k, v] : c.change.items()) next[k] = v;
        home->setUserInfo(std::make_shared<Json>(next));
        EXPECT_EQ(world().successToasts(),
                  c.toast ? QStringList{QStringLiteral("充值成功,畅玩任意云桌面")} : QStringList());
        if (c.toast) {
            EXPECT_EQ(world().toasts.front().width, 200);
        }
        EXPECT_EQ(state().popupOpen(QStringLiteral("pay")), !c.toast) << "the payment popup closes with the toast";
        state().popupFlags[QStringLiteral("signin")] = 0;
        previous = HomeWorld::defaultUser();
        home->setUserInfo(std::make_shared<Json>(previous));
        // Going back to the default record can itself count as a top-up: after the row with coin
        // 1000 the step to 1280 is growth. That toast does not belong to the next case.
        world().toasts.clear();
    }
}
