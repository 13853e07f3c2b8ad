// The real client's shop, account and activity screens, driven through a real X
// display against the fake service: a buy with its payment code, paid at the
// service, which closes the payment popup and reloads the shop once;
// the account popup's cards and history with a search and the next page; the
// daily sign-in with its prize; the invite page, its records and a code check
// that the service deciphers and accepts; and the new-user gift of a first
// phone sign-in, shown by the main window and forgotten on "开心收下".
#include "app_world.h"

namespace {

using namespace e2e;

// Places in the window (1200 x 700), as the screens lay them out.
const QPoint kShopEntry(16 + 121, 80 + 1 * 48 + 20);  // the side menu's "商城"
const QPoint kFirstPackPrice(414, 255);               // the price button of the first coin pack
const QPoint kPayCodeBox(525, 450);                   // inside the payment popup's white code box
const QPoint kMyAccount(56, 586);                     // "我的账户" of the user card
const QPoint kCostTab(349, 286);
const QPoint kOrderTab(256, 286);
const QPoint kSearchField(830, 288);
const QPoint kSearchWord(955, 288);                   // "搜索"
const QPoint kNextPage(949, 582);                     // "下一页"
const QPoint kAccountClose(1037, 66);
const QPoint kSignInEntry(162, 39);                   // "每日签到" of the left column's head
const QPoint kSignButton(599, 511);
const QPoint kPrizeGoOn(599, 457);                    // "立即前往" of the prize dialog
const QPoint kInviteEntry(228, 39);                   // "邀请好友"
const QPoint kInviteRecords(753, 371);                // "邀请记录"
const QPoint kRecordsClose(801, 132);
const QPoint kUseCode(596, 518);                      // "使用推荐码"
const QPoint kCodeField(545, 310);
const QPoint kCodeConfirm(738, 310);                  // "确 定"
// The sign-in screen's text-message form, and the gift popup's "开心收下".
const QPoint kPhoneTab(897, 183);
const QPoint kPhoneField(837, 279);
const QPoint kSendCode(956, 345);
const QPoint kCodeInput(780, 345);
const QPoint kSignInButton(837, 457);
const QPoint kGiftAccept(599, 457);

class ShopEndToEnd : public AppWorld {
protected:
    ShopEndToEnd() { keepFrameBuffer = true; }

    // The bodies of the requests whose path holds part, oldest first.
    std::vector<Json> bodies(const QString& part)
    {
        std::vector<Json> out;
        const Json list = requests(part);
        if (list.is_array())
            for (const Json& r : list) out.push_back(r.value("body", Json::object()));
        return out;
    }
    bool requestsReach(const QString& part, int n, int boundMs = 15000)
    {
        return waitFor([&] { return countRequests(part) >= n; }, boundMs);
    }
    // One click, and the service sees the n-th request it sends.
    bool clickOnce(QPoint at, const QString& part, int n)
    {
        click(at);
        return requestsReach(part, n);
    }
};

} // namespace

TEST_F(ShopEndToEnd, BuyPayAccountHistorySignInAndInvite)
{
    ASSERT_NO_FATAL_FAILURE(startApp(appEnvironment()));
    ASSERT_TRUE(waitFor([&] { return polls() >= 2 || app.state() == QProcess::NotRunning; }, 40000))
        << app.readAll().constData();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().constData();
    // The sign-in's WeChat binding is done once the service has bound it and the app has seen it.
    ASSERT_TRUE(waitFor([&] { return !serviceUser().value("wx_openid", "").empty(); }, 20000));
    ASSERT_TRUE(twoMorePolls());

    // The shop: its goods are asked for once.
    ASSERT_TRUE(pressUntil(kShopEntry, QStringLiteral("/mall"), 1));
    ASSERT_TRUE(twoMorePolls());
    EXPECT_EQ(countRequests(QStringLiteral("/mall")), 1);

    // A buy: a fresh user record, then one payment code for the first coin pack.
    // The service pays only when told, so the code is seen on the screen first.
    httpPostJson(port, QStringLiteral("/control/options"), Json{{"pay_delay_ms", -1}});
    const Json before = serviceUser();
    const int pollsBeforeBuy = polls();
    ASSERT_TRUE(pressUntil(kFirstPackPrice, QStringLiteral("nativeprepay"), 1));
    EXPECT_GT(polls(), pollsBeforeBuy);
    const std::vector<Json> asked = bodies(QStringLiteral("nativeprepay"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value("sale_id", Json()), Json(101)) << asked[0].dump();
    EXPECT_TRUE(screenShows(kPayCodeBox, 0xFFFFFF)) << "the code box: " << hex(screen(kPayCodeBox));

    // Paid: the next poll carries the coins, the payment popup closes and the
    // shop reloads its goods, once.
    ASSERT_TRUE(twoMorePolls());
    EXPECT_EQ(countRequests(QStringLiteral("/mall")), 1) << "no reload before the payment";
    httpPostJson(port, QStringLiteral("/control/pay"), Json::object());
    ASSERT_TRUE(waitFor([&] { return serviceUser().value("coin", 0) > before.value("coin", 0); }, 20000));
    ASSERT_TRUE(requestsReach(QStringLiteral("/mall"), 2));
    EXPECT_TRUE(waitFor([&] {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1")});
        return screen(kPayCodeBox) != 0xFFFFFFu;
    }, 10000)) << "the payment popup closed";
    ASSERT_TRUE(twoMorePolls());
    EXPECT_EQ(countRequests(QStringLiteral("/mall")), 2);
    EXPECT_EQ(countRequests(QStringLiteral("nativeprepay")), 1);

    // The account popup: cards (limit 1000) and the first page of orders.
    ASSERT_TRUE(pressUntil(kMyAccount, QStringLiteral("orderhistory"), 1));
    ASSERT_TRUE(requestsReach(QStringLiteral("/account"), 1));
    const std::vector<Json> cards = bodies(QStringLiteral("/account"));
    EXPECT_EQ(cards.back().value("limit", 0), 1000);
    EXPECT_EQ(bodies(QStringLiteral("orderhistory")).back().value("offset", -1), 0);
    // The cost tab, a search sent by "搜索", back to the orders, the next page.
    ASSERT_TRUE(twoMorePolls());
    ASSERT_TRUE(clickOnce(kCostTab, QStringLiteral("costhistory"), 1));
    click(kSearchField);
    xdotool({QStringLiteral("type"), QStringLiteral("2000")});
    ASSERT_TRUE(twoMorePolls());
    EXPECT_EQ(countRequests(QStringLiteral("costhistory")), 1) << "typing sends nothing";
    ASSERT_TRUE(clickOnce(kSearchWord, QStringLiteral("costhistory"), 2));
    EXPECT_EQ(bodies(QStringLiteral("costhistory")).back().value("cond_list", Json()),
              Json::array({"detail_key__contains:2000"}));
    const int orders = countRequests(QStringLiteral("orderhistory"));
    ASSERT_TRUE(clickOnce(kOrderTab, QStringLiteral("orderhistory"), orders + 1));
    EXPECT_EQ(bodies(QStringLiteral("orderhistory")).back().value("cond_list", Json()), Json::array())
        << "a tab switch clears the search";
    ASSERT_TRUE(clickOnce(kNextPage, QStringLiteral("orderhistory"), orders + 2));
    EXPECT_EQ(bodies(QStringLiteral("orderhistory")).back().value("offset", -1), 10);
    click(kAccountClose);

    // The daily sign-in: the calendar, one prize for the press, the calendar again.
    ASSERT_TRUE(pressUntil(kSignInEntry, QStringLiteral("getcheckinlist"), 1));
    ASSERT_TRUE(twoMorePolls());
    ASSERT_TRUE(clickOnce(kSignButton, QStringLiteral("checkinprize"), 1));
    EXPECT_EQ(bodies(QStringLiteral("checkinprize")).front().value("prize_id", Json()), Json("checkin-3"));
    ASSERT_TRUE(requestsReach(QStringLiteral("getcheckinlist"), 2));
    ASSERT_TRUE(twoMorePolls());
    EXPECT_EQ(countRequests(QStringLiteral("checkinprize")), 1);

    // The invite page and its records (sent without a uid in the body).
    ASSERT_TRUE(waitFor([&] {
        if (countRequests(QStringLiteral("getinvitecode")) >= 1) return true;
        click(kPrizeGoOn);  // the prize dialog closes the sign-in popup
        click(kInviteEntry);
        return waitFor([&] { return countRequests(QStringLiteral("getinvitecode")) >= 1; }, 1500);
    }, 20000));
    ASSERT_TRUE(pressUntil(kInviteRecords, QStringLiteral("getinviterecord"), 1));
    const Json records = bodies(QStringLiteral("getinviterecord")).front();
    EXPECT_EQ(records.value("offset", -1), 0);
    EXPECT_FALSE(records.contains("uid")) << records.dump();

    // Somebody else's code: the service deciphers uid, marker, time and code, and grants 20 coins.
    click(kRecordsClose);
    ASSERT_TRUE(twoMorePolls());
    click(kUseCode);
    ASSERT_TRUE(twoMorePolls());
    click(kCodeField);
    xdotool({QStringLiteral("type"), QStringLiteral("AB12CD")});
    const qint64 coins = serviceUser().value("coin", 0);
    ASSERT_TRUE(pressUntil(kCodeConfirm, QStringLiteral("checkinvitecode"), 1));
    const Json check = bodies(QStringLiteral("checkinvitecode")).front();
    EXPECT_EQ(check.value("invite_code", ""), "AB12CD");
    EXPECT_FALSE(check.contains("uid")) << check.dump();
    EXPECT_TRUE(waitFor([&] { return serviceUser().value("coin", 0) == coins + 20; }, 10000))
        << "the service took the code: " << serviceUser().dump();
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(ShopEndToEnd, TheFirstPhoneSignInsGiftIsShownAndForgottenOnAccept)
{
    // The sign-in QR code is never scanned: the text-message form signs in.
    httpPostJson(port, QStringLiteral("/control/options"), Json{{"scan_delay_ms", -1}});
    ASSERT_NO_FATAL_FAILURE(startApp(appEnvironment()));
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getwxqrcode")) >= 1 || app.state() == QProcess::NotRunning; },
                        40000)) << app.readAll().constData();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().constData();
    const QString phone = QString::fromStdString(serviceUser().value("phone", "13800138000"));
    ASSERT_TRUE(waitFor([&] {
        if (countRequests(QStringLiteral("getcaptcha")) >= 1) return true;
        click(kPhoneTab);
        typeInto(kPhoneField, phone);
        click(kSendCode);
        return waitFor([&] { return countRequests(QStringLiteral("getcaptcha")) >= 1; }, 3000);
    }, 30000));
    std::string code;
    ASSERT_TRUE(waitFor([&] {
        const Json state = Json::parse(httpGet(port, QStringLiteral("/control/state")).toStdString(), nullptr, false);
        code = state.is_object() && state.value("captcha", Json()).is_string() ? state["captcha"].get<std::string>() : "";
        return !code.empty();
    }, 10000));
    click(kCodeInput);
    xdotool({QStringLiteral("type"), QString::fromStdString(code)});
    click(kSignInButton);

    // Signed in with a gift: it is kept as "<type>-<value>-<hours>" and the main window shows it.
    ASSERT_TRUE(waitFor([&] { return storedSettings().value("new_user_ctivity", "") == "101-120-72"; }, 30000))
        << storedSettings().dump();
    ASSERT_TRUE(waitFor([&] { return polls() >= 2; }, 30000));
    // "开心收下" forgets it (the popup is there: nothing else empties the text).
    ASSERT_TRUE(waitFor([&] {
        if (storedSettings().value("new_user_ctivity", "x").empty()) return true;
        click(kGiftAccept);
        return waitFor([&] { return storedSettings().value("new_user_ctivity", "x").empty(); }, 3000);
    }, 20000)) << storedSettings().dump();
    EXPECT_EQ(app.state(), QProcess::Running);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
