// The left column: side menu, user card defaults and texts, the warning, the
// shop switch, hover-only logout and the WeChat-binding gate of the card.
#include "home_test_world.h"

#include "layout/common/bing_wechat_dialog.h"
#include "layout/home/components/leftMeun/bottom_page.h"
#include "layout/home/components/leftMeun/header.h"
#include "layout/home/components/leftMeun/side_menu.h"
#include "layout/home/components/leftMeun/tap_area.h"
#include "layout/home/components/leftMeun/user_info.h"
#include "main/home_page_state.h"
#include "main/my_home_page.h"
#include "utils/constants.h"
#include "utils/log.h"
#include "utils/themes.h"

#include <QAccessible>
#include <QBuffer>
#include <QLabel>
#include <QTest>

using namespace quma;
using namespace quma::test;

namespace {

// Encodes an 8 by 8 black image, small but decodable, to stand as the QR code in a scripted reply.
// QBuffer writes straight into the byte array, so the bytes can be read while the buffer is still
// open.
QString pngBase64()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Shares one HomeWorld between tests but builds the home page only when a test calls open(). SetUp
// leaves that step out so that a test can script its replies first, since the page requests its
// data as it opens.
class LeftColumnTest : public ::testing::Test {
protected:
    void SetUp() override { HomeWorld::get().reset(); }
    // Deletes the page ahead of its parent window, so its deferred deletions run before the theme
    // and the pub state are put back. A test that has already deleted its page leaves a null
    // pointer, which delete accepts. The theme is restored because it lives in a singleton and one
    // test ends in the light skin.
    void TearDown() override
    {
        delete home;
        home = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GlobalNotify::instance()->setThemeMode(THEME_MODE::DARK);
        pub::clearForTesting();
    }
    static HomeWorld& world() { return HomeWorld::get(); }

    void open()
    {
        window.resize(1200, 700);
        home = new Home(world().callbacks(), std::make_shared<Json>(HomeWorld::defaultUser()), &window);
        home->setGeometry(window.rect());
        window.show();
        // The showSignIn request marks the page as ready. Exactly one is expected, so a test that
        // opens several pages calls world().reset() before each of them.
        ASSERT_TRUE(waitFor([&] { return world().rootCallCount(QStringLiteral("showSignIn")) == 1; }));
    }
    BottomPage* card() const { return home->leftColumn()->userCard(); }
    SideMenu* menu() const { return home->leftColumn()->sideMenu(); }

    // Parent of the home page; as a member it outlives TearDown, where the page is deleted.
    QWidget window;
    Home* home = nullptr;
};

} // namespace

// The card writes its defaults into the record it is given, and the test reads them back through
// the same shared pointer. A missing name takes the phone number, and with neither present both
// become "-". In the last two rows the null phone means that the key stays absent once a name is
// there.
TEST_F(LeftColumnTest, CardFillsItsDefaultsIntoTheSharedRecord)
{
    open();
    struct Case {
        const char* name;
        Json record;
        const char* shownName;
        Json writtenName;
        Json writtenPhone;
        const char* coin;
        const char* time;
    } cases[] = {
        {"phone as name", {{"uid", 7}, {"phone", "13800000001"}}, "13800000001", "13800000001", "13800000001", "0", "0分钟"},
        {"neither", {{"uid", 7}}, "-", "-", "-", "0", "0分钟"},
        {"grouped coins", {{"uid", 7}, {"name", "a"}, {"coin", 1234567}, {"duration", -1}}, "a", "a", Json(), "1,234,567",
         "0分钟"},
        {"plain", {{"uid", 7}, {"name", "b"}, {"coin", 999}, {"duration", 75}}, "b", "b", Json(), "999", "75分钟"},
    };
    // Coins are grouped by thousands, 1234567 giving "1,234,567" and 999 staying as it is. A
    // duration of -1 is shown as 0 minutes and 75 as 75.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<Json>(c.record);
        home->setUserInfo(record);
        EXPECT_EQ(card()->nameText(), QString::fromUtf8(c.shownName));
        EXPECT_EQ(record->value("name", Json()), c.writtenName);
        EXPECT_EQ(record->value("phone", Json()), c.writtenPhone);
        EXPECT_EQ(record->value("headerurl", Json()), Json(""));
        // Checks only that the keys exist afterwards, also in the rows that left them out; the
        // stored values are not compared here.
        EXPECT_TRUE(record->contains("coin") && record->contains("duration"));
        EXPECT_EQ(card()->coinText(), QString::fromUtf8(c.coin));
        EXPECT_EQ(card()->timeText(), QString::fromUtf8(c.time));
        EXPECT_EQ(card()->idText(), QStringLiteral("ID: 7"));
    }
}

TEST_F(LeftColumnTest, ServiceTextsAreShownAsPlainText)
{
    open();
    home->setUserInfo(std::make_shared<Json>(Json{{"uid", 7}, {"name", "<b>x</b><img src=a>"}}));
    // QLabel's default format guesses from the content and would render this name as rich text.
    // The loop takes in each label under the left column, so one added later without the plain
    // format fails here too.
    for (QLabel* label : home->leftColumn()->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    EXPECT_EQ(card()->nameText(), QStringLiteral("<b>x</b><img src=a>"));
}

// Builds a root page of its own in place of open(), because the title bar belongs to that page.
// The card fills in the name from the phone and zeros for coin and duration, and the title bar
// must see them because both use one record.
TEST_F(LeftColumnTest, DefaultsReachTheTitleBarThroughTheRootPagesRecord)
{
    QWidget rootWindow;
    rootWindow.resize(1200, 700);
    auto* rootState = new MyHomePageState(&rootWindow);
    auto* page = new MyHomePage(rootState, &rootWindow);
    page->setGeometry(rootWindow.rect());
    // The record goes in before the login state changes. The page and title bar are asserted right
    // after that change with no event processing between, so they must exist by the time the call
    // returns.
    rootState->userInfo = std::make_shared<Json>(Json{{"uid", 7}, {"phone", "13800000002"}});
    GlobalNotify::instance()->setLoginState(LOGIN_STATE::LOGIN_AUTH);
    ASSERT_NE(page->home(), nullptr);
    ASSERT_NE(page->topMenu(), nullptr);
    const Json& seen = *page->topMenu()->userInfo();
    EXPECT_EQ(seen.value("name", Json()), Json("13800000002"));
    EXPECT_EQ(seen.value("coin", Json()), Json(0));
    EXPECT_EQ(seen.value("duration", Json()), Json(0));
    // The login state is global and would carry over into the next test. It is put back while the
    // root window still exists, and the deletions this queues run before the window leaves scope.
    GlobalNotify::instance()->setLoginState(LOGIN_STATE::NOT_LOGIN);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The rows fit one rule: warn when both values are at most 10 and they are not both zero. So 10/10
// and 0/1 warn, while 11/3, 3/11 and 0/0 do not.
TEST_F(LeftColumnTest, WarningRowsAndTheCardHeights)
{
    open();
    struct Case {
        int coin;
        int duration;
        bool warning;
    } cases[] = {{5, 0, true}, {0, 0, false}, {11, 3, false}, {10, 10, true}, {3, 11, false}, {0, 1, true}};
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge below
    // it.
    const int queueBottom = home->leftColumn()->queueCard()->geometry().bottom() + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coin << "/" << c.duration);
        home->setUserInfo(std::make_shared<Json>(Json{{"uid", 7}, {"name", "n"}, {"coin", c.coin}, {"duration", c.duration}}));
        EXPECT_EQ(card()->warningShown(), c.warning);
        EXPECT_EQ(card()->warningPanel()->isVisible(), c.warning);
        // The card grows upwards: 250 high with a gap of 20, or 190 with a gap of 80, both put its
        // lower edge 270 below the queue card.
        EXPECT_EQ(card()->height(), c.warning ? 250 : 190);
        EXPECT_EQ(card()->y() - queueBottom, c.warning ? 20 : 80);
        EXPECT_LE(card()->geometry().bottom(), 700);
    }
}

TEST_F(LeftColumnTest, ShopSwitchOffHidesTheTopUpButtonOnly)
{
    // Scripted before open(), because the page reads the switch while opening. The user_config
    // value is itself JSON text inside the JSON reply.
    world().server().setResponse(apiPathOf("userconfig"), HomeWorld::ok({{"user_config", R"({"show_shop":"0"})"}}));
    open();
    EXPECT_TRUE(card()->chargeButton()->isHidden());
    EXPECT_FALSE(card()->accountLink()->isHidden());
    EXPECT_FALSE(card()->exchangeButton()->isHidden());
    EXPECT_TRUE(menu()->entry(1)->isHidden());
    // The settings entry moved up into the shop entry's place.
    EXPECT_EQ(menu()->entry(2)->y(), SideMenu::kEntryHeight + SideMenu::kEntryGap);
    // Hiding the shop entry does not renumber the others: settings sits in the second place but
    // keeps index 2 and leads to page "2".
    QTest::mouseClick(menu()->entry(2), Qt::LeftButton);
    EXPECT_EQ(menu()->selected(), 2);
    EXPECT_EQ(home->state()->currentPage, QStringLiteral("2"));
}

TEST_F(LeftColumnTest, LogoutButtonOnlyWhileThePointerIsOnTheUserRow)
{
    open();
    EXPECT_TRUE(card()->logoutButton()->isHidden());
    // The hover is simulated by sending the enter and leave events straight to the row, so the
    // result does not depend on where a real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(card()->userRow(), &enter);
    EXPECT_TRUE(card()->logoutShown());
    EXPECT_FALSE(card()->logoutButton()->isHidden());
    QTest::mouseClick(card()->logoutButton(), Qt::LeftButton);
    ASSERT_NE(DialogLayer::instance()->top(), nullptr) << "the logout confirmation opened";
    EXPECT_FALSE(home->state()->popupOpen(QStringLiteral("account"))) << "the row's own tap did not run";
    // Closed before the row is clicked below, so the confirmation is no longer open when the
    // account popup is checked.
    DialogLayer::instance()->top()->closeDialog();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(card()->userRow(), &leave);
    EXPECT_TRUE(card()->logoutButton()->isHidden());
    // The counterpart to the check above: the row does open the account popup when it is clicked
    // itself, so its silence during the logout click means something.
    QTest::mouseClick(card()->userRow(), Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_TRUE(home->state()->popupOpen(QStringLiteral("account")));
}

TEST_F(LeftColumnTest, TopUpAndExchangePassTheBindingGateOnAFreshRecord)
{
    struct Case {
        const char* name;
        bool bound;
        bool exchange;
    } cases[] = {{"top-up bound", true, false}, {"top-up not bound", false, false},
                 {"exchange bound", true, true}, {"exchange not bound", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world().reset();
        open();
        Json fresh = HomeWorld::defaultUser();
        // Without wx_openid the record counts as not bound.
        if (!c.bound) fresh.erase("wx_openid");
        // Set after open(), so the card is built from a bound record and only the request made by
        // the button press gets this one.
        world().server().setResponse(apiPathOf("getuserinfo"), HomeWorld::ok(fresh));
        world().server().setResponse(apiPathOf("getwxqrcode"),
                                     HomeWorld::ok({{"qrcode_buff", toStd("data:image/png;base64," + pngBase64())}}));
        // The window and its home page ask for the record as they open; those
        // requests are in before counting starts. The card's own record is
        // bound: only the fresh one decides.
        ASSERT_TRUE(waitFor([&] { return world().server().requestCount(apiPathOf("getuserinfo")) >= 2; }));
        world().server().clearRequests();
        // A latch: it stays true once the dialog flag has been seen set, even if the flag is
        // cleared again before the test looks.
        bool exchangeOpened = false;
        QMetaObject::Connection watch = QObject::connect(
            GlobalNotify::instance(), &GlobalNotify::exchangeCodeDialogShowChanged, &window,
            [&] { exchangeOpened = exchangeOpened || GlobalNotify::instance()->exchangeCodeDialogShow(); });
        TapArea* button = c.exchange ? card()->exchangeButton() : card()->chargeButton();
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);  // ignored while the first is pending
        if (c.bound) {
            if (c.exchange) {
                ASSERT_TRUE(waitFor([&] { return exchangeOpened; }));
            } else {
                ASSERT_TRUE(waitFor([&] { return home->state()->currentPage == QLatin1String("1"); }));
            }
        } else {
            // The dialog layer may not exist yet, so it is tested for null first; qobject_cast
            // then rejects both an empty layer and a dialog of another type.
            ASSERT_TRUE(waitFor([] {
                return DialogLayer::instance() && qobject_cast<BingWechatDialog*>(DialogLayer::instance()->top());
            }));
            EXPECT_EQ(home->state()->currentPage, QStringLiteral("0"));
            DialogLayer::instance()->top()->closeDialog();
            // Closing the binding dialog must end the request without going on to the shop or the
            // exchange dialog, which the next two checks confirm.
            ASSERT_TRUE(waitFor([&] { return !card()->requestPending(); }));
            EXPECT_EQ(home->state()->currentPage, QStringLiteral("0"));
            EXPECT_FALSE(exchangeOpened);
        }
        // The lambda refers to exchangeOpened, which ends with this round, while its context
        // object, the window, lives on.
        QObject::disconnect(watch);
        // One fresh record for the two presses; the shop asks for its own as it opens.
        const int expected = c.bound && !c.exchange ? 2 : 1;
        // Waits for at least the expected number and then compares exactly, so a surplus request
        // shows up as a wrong count.
        ASSERT_TRUE(waitFor([&] { return world().server().requestCount(apiPathOf("getuserinfo")) >= expected; }));
        EXPECT_EQ(world().server().requestCount(apiPathOf("getuserinfo")), expected);
        ASSERT_TRUE(waitFor([&] { return !card()->requestPending(); }));
        // Each round opens a new page in the same window, so the old one has to go first; TearDown
        // would delete only the last.
        delete home;
        home = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(LeftColumnTest, MenuHoverAndSelectionMarks)
{
    open();
    EXPECT_EQ(menu()->selected(), 0);
    // -1 stands for no entry under the pointer. Selection is kept apart from it and starts at
    // entry 0.
    EXPECT_EQ(menu()->hovered(), -1);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(menu()->entry(2), &enter);
    EXPECT_EQ(menu()->hovered(), 2);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(menu()->entry(2), &leave);
    EXPECT_EQ(menu()->hovered(), -1);
    menu()->setSideMenuFn(5);  // out of range: ignored
    EXPECT_EQ(menu()->selected(), 0);
}

TEST_F(LeftColumnTest, MenuIconsAndLabelColoursBySkin)
{
    open();
    struct Case {
        const char* mode;
        bool whiteLabel;
    } cases[] = {{"DARK", true}, {"LIGHT", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Switched while the page is open, so the existing menu has to repaint itself in the new
        // skin.
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(c.mode));
        const QImage entry = menu()->entry(0)->grab().toImage();
        // A point near the left edge, outside the icon area (x 18 to 37) and the label area (x 48
        // to 89) sampled below. Entry 0 is the selected one, hence the comparison with overStyle;
        // rgb() ignores the alpha stored in the theme value.
        const QColor background = entry.pixelColor(3, 20);
        EXPECT_EQ(background.rgb(), QColor::fromRgba(themeValue(GlobalNotify::instance()->theme(), "leftNab", "overStyle")
                                                         .get<qint64>()).rgb());
        // The label's strongest pixel: white in the dark skin, the skin's text colour in the light one.
        int darkest = 255 * 3, lightest = 0;
        for (int x = 48; x < 90; ++x)
            for (int y = 10; y < 30; ++y) {
                const QColor px = entry.pixelColor(x, y);
                darkest = std::min(darkest, px.red() + px.green() + px.blue());
                lightest = std::max(lightest, px.red() + px.green() + px.blue());
            }
        if (c.whiteLabel) {
            EXPECT_GT(lightest, 740);
        } else {
            EXPECT_LT(darkest, 200);
        }
        // Icon: the selected (filled white) icon only in the dark skin.
        int whiteIconPixels = 0;
        // The area holds 20 by 20, or 400, pixels. The limits of 20 and 5 leave room for blended
        // edges in either skin.
        for (int x = 18; x < 38; ++x)
            for (int y = 10; y < 30; ++y)
                if (QColor px = entry.pixelColor(x, y); px.red() > 248 && px.green() > 248 && px.blue() > 248)
                    ++whiteIconPixels;
        if (c.whiteLabel) {
            EXPECT_GT(whiteIconPixels, 20);
        } else {
            EXPECT_LT(whiteIconPixels, 5) << "the light skin keeps the plain icon";
        }
    }
}

TEST_F(LeftColumnTest, HandDrawnControlsCarryNameAndButtonRole)
{
    open();
    // The user row's accessible name is the name in the record, so a known one is set before the
    // table is checked.
    home->setUserInfo(std::make_shared<Json>(Json{{"uid", 7}, {"name", "小澜"}, {"coin", 1}, {"duration", 1}}));
    struct Case {
        QWidget* control;
        const char* name;
    } cases[] = {{menu()->entry(0), "首页"}, {menu()->entry(1), "商城"}, {menu()->entry(2), "设置"},
                 {card()->accountLink(), "我的账户"}, {card()->chargeButton(), "充值"},
                 {card()->exchangeButton(), "兑换"}, {card()->logoutButton(), "退出登录"},
                 {card()->userRow(), "小澜"}, {home->leftColumn()->header()->inviteEntry(), "邀请好友"},
                 {home->leftColumn()->header()->signInEntry(), "每日签到"}};
    for (const Case& c : cases) {
        // Qt owns and caches the interface, so it is not deleted here. The logout button is hidden
        // at this point and must still report its name and role.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.control);
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(a->role(), QAccessible::Button) << c.name;
    }
}

TEST_F(LeftColumnTest, CheckInAndInviteEntriesAskTheRootPage)
{
    struct Case {
        const char* checkin;
        bool shown;
    } cases[] = {{"1", true}, {"0", false}};
    for (const Case& c : cases) {
        // Clears the calls of the previous round, so the counts of 1 below hold for each page; the
        // switch is then scripted before the page opens and reads it.
        world().reset();
        world().server().setResponse(apiPathOf("userconfig"),
                                     HomeWorld::ok({{"user_config", toStd(QStringLiteral(R"({"show_checkin":"%1"})")
                                                                              .arg(QLatin1String(c.checkin)))}}));
        open();
        Header* header = home->leftColumn()->header();
        EXPECT_EQ(!header->signInEntry()->isHidden(), c.shown) << c.checkin;
        QTest::mouseClick(header->inviteEntry(), Qt::LeftButton);
        EXPECT_EQ(world().rootCallCount(QStringLiteral("showInvent")), 1);
        if (c.shown) {
            QTest::mouseClick(header->signInEntry(), Qt::LeftButton);
            EXPECT_EQ(world().rootCallCount(QStringLiteral("signIn")), 1);
        }
        delete home;
        home = nullptr;
    }
}

namespace {
// Gives the plain function below access to the running test's list; null while no test is
// capturing.
QStringList* g_console = nullptr;
// Keeps the text without passing it to the previous handler, so messages logged during the capture
// do not reach the normal output.
void captureConsole(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (g_console) *g_console << text;
}
} // namespace

TEST_F(LeftColumnTest, EachMenuSelectionWritesOneLocalLineAndNoReport)
{
    open();
    QStringList console;
    g_console = &console;
    const QtMessageHandler previous = qInstallMessageHandler(captureConsole);
    QTest::mouseClick(menu()->entry(2), Qt::LeftButton);
    QTest::mouseClick(menu()->entry(0), Qt::LeftButton);
    Log::info(QStringLiteral("probe line for the event report"));
    // The handler is put back before the pointer is cleared, because the list is a local of this
    // test.
    qInstallMessageHandler(previous);
    g_console = nullptr;
    EXPECT_EQ(console.filter(QStringLiteral("setCurrent nav 设置")).size(), 1);
    EXPECT_EQ(console.filter(QStringLiteral("setCurrent nav 首页")).size(), 1);
    // The reports are posted: the probe line arrives, the menu lines never do.
    ASSERT_TRUE(waitFor([&] { return world().reportsWith(QStringLiteral("probe line for the event report")) == 1; }));
    // A count of zero proves something only when no report is still on its way. The probe shows
    // that reporting works, and this wait lets the remaining reports finish.
    ASSERT_TRUE(waitFor([] { return reporting::inFlight() == 0; }));
    EXPECT_EQ(world().reportsWith(QStringLiteral("setCurrent nav")), 0);
}
