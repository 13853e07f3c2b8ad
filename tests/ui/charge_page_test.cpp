// The payment popup against a loopback service, on a virtual clock: the prices,
// the code drawn from "wx_code_url" (read back with zbarimg), the 180-second
// expiry as the only way to ask again, replies after closing, failures and the
// agreement row.
#include "goods_test_env.h"
#include "support/qr_read.h"

#include "layout/home/components/store/charge_page.h"
#include "layout/home/components/store/charge_qr.h"
#include "layout/home/home_views.h"
#include "platform/timer/timer.h"

#include <QLabel>
#include <QStandardPaths>

using namespace quma;
using namespace quma::test;

namespace {

const char* kCodeUrl = "weixin://wxpay/bizpayurl?pr=Ab12Cd34Ef";

TEST(ChargeCode, DrawnWithWholePixelModulesAndAQuietMargin)
{
    // A missing reader fails the test instead of skipping it, since the read-back below is what
    // proves the codes can be scanned.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) << "zbar-tools is missing";
    // Texts of 38, 88 and 29 characters, so that codes with different module counts go through the
    // same pixel checks.
    const QString texts[] = {QString::fromLatin1(kCodeUrl), QStringLiteral("weixin://wxpay/bizpayurl?pr=") + QString(60, 'x'),
                             QStringLiteral("weixin://wxpay/bizpayurl?pr=Z")};
    int n = 0;
    for (const QString& text : texts) {
        const QImage image = chargeqr::render(text);
        ASSERT_EQ(image.size(), QSize(158, 158));
        const int modules = chargeqr::moduleCount(text);
        ASSERT_GT(modules, 0);
        // The 20 pixels are a margin of 10 on both sides, and the division rounds down to whole
        // pixels. With 29 modules the scale is 138 / 29 = 4, the code is 116 pixels wide and
        // starts at (158 - 116) / 2 = 21.
        const int scale = (158 - 20) / modules;
        ASSERT_GE(scale, 1);
        const int origin = (158 - modules * scale) / 2;
        EXPECT_GE(origin, 10);
        // Only black and white, and every module is one flat square of scale x scale pixels.
        for (int y = 0; y < 158; ++y)
            for (int x = 0; x < 158; ++x) {
                const QRgb px = image.pixel(x, y) & 0xFFFFFF;
                ASSERT_TRUE(px == 0 || px == 0xFFFFFF) << x << "," << y;
                const bool inside = x >= origin && y >= origin && x < origin + modules * scale && y < origin + modules * scale;
                // Outside the code everything must be white. Inside, integer division snaps a
                // pixel to the top left pixel of its module: with origin 21 and scale 4, x = 30 is
                // compared with 21 + 9 / 4 * 4 = 29.
                if (!inside) ASSERT_EQ(px, 0xFFFFFFu) << x << "," << y;
                else ASSERT_EQ(px, image.pixel(origin + (x - origin) / scale * scale, origin + (y - origin) / scale * scale) & 0xFFFFFF);
            }
        EXPECT_EQ(readQrCode(image, QStringLiteral("charge_code_%1").arg(n++)), text);
    }
    // An empty text has no code to draw and must still give a readable white image; every seventh
    // pixel is sampled in both directions.
    const QImage blank = chargeqr::render(QString());
    for (int y = 0; y < 158; y += 7)
        for (int x = 0; x < 158; x += 7) ASSERT_EQ(blank.pixel(x, y) & 0xFFFFFF, 0xFFFFFFu);
}

// Every test gets a reset StoreWorld that answers code requests with kCodeUrl, plus its own
// virtual clock. A test opens a page, lets the reply through with waitForCodes() or
// flushReplies(), then moves the clock by hand to reach the expiry.
class ChargePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The world is shared by all tests, so the reset has to come before the default answer, or
        // it could wipe it.
        StoreWorld::get().reset();
        world().answer(kCreateQrPath, Json{{"wx_code_url", kCodeUrl}});
    }
    void TearDown() override
    {
        // The page goes before settle(), while the clock and the window calls it was built with
        // still exist.
        page.reset();
        settle();
    }
    StoreWorld& world() { return StoreWorld::get(); }

    void open(const Json& sku)
    {
        // The counter restarts with each page, so waitForCodes() counts codes of the current page
        // only. The connection can be made after construction because the request goes out once
        // the event loop runs, so no code is missed.
        shown = 0;
        page.reset(static_cast<ChargePage*>(makeChargePage(calls.context(), std::make_shared<Json>(Json::object()), sku, nullptr)));
        QObject::connect(page.get(), &ChargePage::codeShown, [this] { ++shown; });
        page->resize(1200, 700);
        page->show();
    }
    // Opens and waits until the first code was taken.
    void openWithCode(const Json& sku = Json{{"id", 7}, {"price", 1990}, {"origin_price", 2990}})
    {
        open(sku);
        ASSERT_TRUE(waitForCodes(1));
        ASSERT_EQ(page->qrText(), QString::fromLatin1(kCodeUrl));
    }

    // Waits until n replies' codes were taken in all.
    bool waitForCodes(int n) { return waitFor([&] { return shown >= n; }); }

    // Members are destroyed in reverse order, so the clock, declared first, outlives the page and
    // its timers.
    VirtualTime clock;
    WindowCalls calls;
    std::unique_ptr<ChargePage> page;
    int shown = 0;
};

TEST_F(ChargePageTest, PricesAndSavings)
{
    struct Case { Json sku; const char* price; const char* origin; const char* saving; };
    // Amounts are in hundredths and lose trailing zeros: 1990 prints as 19.9. The saving is origin
    // minus price, 2000 - 1 = 1999 giving 19.99, and is not held at zero: a missing origin counts
    // as 0 and gives -19.9. A price sent as text counts as 0 too.
    const Case cases[] = {
        {Json{{"id", 1}, {"price", 1990}, {"origin_price", 2990}}, "19.9", "原价 ¥29.9，已优惠 ", "¥10"},
        {Json{{"id", 2}, {"price", 1}, {"origin_price", 2000}}, "0.01", "原价 ¥20，已优惠 ", "¥19.99"},
        {Json{{"id", 3}, {"price", 0}, {"origin_price", 0}}, "0", "原价 ¥0，已优惠 ", "¥0"},
        {Json{{"id", 4}, {"price", 1990}}, "19.9", "原价 ¥0，已优惠 ", "¥-19.9"},
        {Json{{"id", 5}, {"price", "12"}, {"origin_price", 500}}, "0", "原价 ¥5，已优惠 ", "¥5"},
    };
    for (const Case& c : cases) {
        open(c.sku);
        EXPECT_EQ(page->priceLabel()->text(), QString::fromUtf8(c.price)) << c.sku.dump();
        EXPECT_EQ(page->originLabel()->text(), QString::fromUtf8(c.origin)) << c.sku.dump();
        EXPECT_EQ(page->savingLabel()->text(), QString::fromUtf8(c.saving)) << c.sku.dump();
        // The page's own copy must hold integers even where the good handed in had no origin price
        // or a text as price.
        EXPECT_TRUE(page->sku()["origin_price"].is_number_integer());
        EXPECT_TRUE(page->sku()["price"].is_number_integer());
        // The reply is awaited before the list is cleared, so that a late request of this round
        // isn't counted in the next one.
        ASSERT_TRUE(world().flushReplies(kCreateQrPath, 1));
        world().server().clearRequests();
    }
}

TEST_F(ChargePageTest, TheCodeOfTheReplyIsDrawnAndReadBack)
{
    openWithCode();
    const auto sent = world().server().requestsTo(kCreateQrPath);
    ASSERT_EQ(sent.size(), 1u);
    // The whole body is compared: the good's id travels as "sale_id", and the price is not sent at
    // all.
    EXPECT_EQ(StoreWorld::sentBody(sent[0]), (Json{{"sale_id", 7}, {"uid", 42}}));
    // The widget itself is grabbed, so this checks the code as shown on screen and not just the
    // text the page remembers.
    EXPECT_EQ(readQrCode(page->qrView()->grab().toImage(), QStringLiteral("charge_view")), QString::fromLatin1(kCodeUrl));
    EXPECT_FALSE(page->expiredOverlay()->isVisible());
}

TEST_F(ChargePageTest, OnlyAnExpiredCodeCanBeAskedForAgain)
{
    openWithCode();
    EXPECT_TRUE(page->expiryPending());
    // The two steps meet the limit exactly: after 179999 ms the code still stands, and one more
    // millisecond expires it.
    clock.advance(ChargePage::kExpireMs - 1);
    settle();
    EXPECT_FALSE(page->expired());
    EXPECT_FALSE(page->expiredOverlay()->isVisible());
    EXPECT_EQ(world().count(kCreateQrPath), 1);  // nothing polls, nothing refreshes early

    clock.advance(1);
    EXPECT_TRUE(page->expired());
    EXPECT_TRUE(page->expiredOverlay()->isVisible());
    EXPECT_FALSE(page->expiryPending());

    // The answer changes before the tap, so the text checked below can only come from the second
    // reply.
    world().answer(kCreateQrPath, Json{{"wx_code_url", "weixin://wxpay/bizpayurl?pr=Second"}});
    tap(page->expiredOverlay());
    ASSERT_TRUE(waitForCodes(2));
    EXPECT_EQ(world().count(kCreateQrPath), 2);  // one request per tap
    EXPECT_EQ(page->qrText(), QStringLiteral("weixin://wxpay/bizpayurl?pr=Second"));
    EXPECT_FALSE(page->expired());
    EXPECT_FALSE(page->expiredOverlay()->isVisible());
    EXPECT_TRUE(page->expiryPending());
}

TEST_F(ChargePageTest, TwoTapsSendTwoRequestsAndLeaveOneTimer)
{
    openWithCode();
    clock.advance(ChargePage::kExpireMs);
    ASSERT_TRUE(page->expiredOverlay()->isVisible());
    // Taken after the expiry fired, when no expiry timer is left, so the count below may rise by
    // exactly one.
    const int timersBefore = clock.pendingTimers();
    tap(page->expiredOverlay());
    // The second tap follows without waiting for the first reply. Both requests count, which with
    // the opening one makes three codes.
    tap(page->expiredOverlay());
    ASSERT_TRUE(waitForCodes(3));
    settle();
    EXPECT_EQ(world().count(kCreateQrPath), 3);
    EXPECT_TRUE(page->expiryPending());
    // Two replies arrived but only one timer was added, so the later reply restarts the expiry
    // instead of running a second one beside it.
    EXPECT_EQ(clock.pendingTimers(), timersBefore + 1);
    // The one timer runs from the last reply: a full 180 s, then one expiry.
    clock.advance(ChargePage::kExpireMs - 1);
    EXPECT_FALSE(page->expired());
    clock.advance(1);
    EXPECT_TRUE(page->expired());
    EXPECT_EQ(clock.pendingTimers(), timersBefore);
}

TEST_F(ChargePageTest, AReplyAfterClosingIsDropped)
{
    // The count is taken before opening, because the request brings time-out timers of its own.
    const int timersBefore = clock.pendingTimers();
    open(Json{{"id", 9}, {"price", 100}, {"origin_price", 100}});
    tap(page->closeButton());  // before the event loop ran: the request is still pending
    EXPECT_EQ(calls.closes, 1);
    ASSERT_TRUE(world().flushReplies(kCreateQrPath, 1));
    // The request's own time-outs end with its reply; a code taken now would leave its expiry.
    EXPECT_TRUE(waitFor([&] { return clock.pendingTimers() <= timersBefore; }));
    EXPECT_TRUE(page->qrText().isEmpty());
    EXPECT_FALSE(page->expiryPending());
    // Closing only tells the window; the page object lives on in the fixture, so its button can be
    // tapped again.
    tap(page->closeButton());
    EXPECT_EQ(calls.closes, 1);  // closes once
    // Two full expiry periods pass, enough for any leftover timer to fire and show up as another
    // request.
    clock.advance(ChargePage::kExpireMs * 2);
    EXPECT_EQ(world().count(kCreateQrPath), 1);
}

TEST_F(ChargePageTest, DestroyedWhilePendingLeavesNoTimer)
{
    open(Json{{"id", 9}, {"price", 100}, {"origin_price", 100}});
    page.reset();  // before the event loop ran: the request is still pending
    // The request still gets its reply after the page is gone, so the handler must cope without a
    // page. The timer count of zero then shows that nothing was started for it.
    ASSERT_TRUE(world().flushReplies(kCreateQrPath, 1));
    EXPECT_TRUE(waitFor([&] { return clock.pendingTimers() == 0; }));
}

TEST_F(ChargePageTest, AFailedOrOddReplyChangesNothing)
{
    struct Case { const char* what; ScriptedResponse response; };
    // The refused reply carries a "wx_code_url" on purpose: the return code must be checked before
    // the body is used. The next two report success but have no usable text, and the last fails at
    // the HTTP level.
    const Case cases[] = {
        {"refused", ScriptedResponse::json(200, R"({"ret":{"code":5001,"msg":"商品已下架"},"body":{"wx_code_url":"x"}})")},
        {"not a text", StoreWorld::ok(Json{{"wx_code_url", 12}})},
        {"no body", ScriptedResponse::json(200, R"({"ret":{"code":0}})")},
        {"server error", ScriptedResponse::json(500, "{}")},
    };
    for (const Case& c : cases) {
        world().server().clearRequests();
        world().answer(kCreateQrPath, c.response);
        open(Json{{"id", 3}, {"price", 100}, {"origin_price", 100}});
        ASSERT_TRUE(world().flushReplies(kCreateQrPath, 1)) << c.what;
        // Nothing pending once the reply was handled: no expiry was started.
        EXPECT_TRUE(waitFor([&] { return clock.pendingTimers() == 0; })) << c.what;
        EXPECT_TRUE(page->qrText().isEmpty()) << c.what;
        EXPECT_FALSE(page->expiryPending()) << c.what;
        EXPECT_FALSE(page->expiredOverlay()->isVisible()) << c.what;
    }
    // The toasts were not cleared between rounds, so the service's own message from the first case
    // can be looked up here.
    EXPECT_TRUE(world().toasts.contains(QStringLiteral("商品已下架")));
}

TEST_F(ChargePageTest, AnAddressTooLongForACodeIsToldLikeAFailedRequest)
{
    const QString prefix = QStringLiteral("weixin://wxpay/bizpayurl?pr=");
    // Too many modules for whole pixels, beyond any code's capacity, and near the reply cap.
    for (int length : {1800, 2900, 2954, 3 * 1024 * 1024}) {
        SCOPED_TRACE(length);
        // The filler makes the address exactly as long as asked: for 1800 it is the 28 characters
        // of the prefix and 1772 times "p".
        const QString address = prefix + QString(length - prefix.size(), QLatin1Char('p'));
        ASSERT_FALSE(chargeqr::canDraw(address));
        // Without this the toast of the round before would satisfy the wait below at once.
        world().toasts.clear();
        world().server().clearRequests();
        world().answer(kCreateQrPath, Json{{"wx_code_url", toStd(address)}});
        open(Json{{"id", 3}, {"price", 100}, {"origin_price", 100}});
        ASSERT_TRUE(world().flushReplies(kCreateQrPath, 1));
        // The toast marks the point where the reply was handled; the checks that nothing was shown
        // or started mean little before it.
        ASSERT_TRUE(waitFor([&] { return world().toasts.contains(QString::fromUtf8(ChargePage::kCodeFailedText)); }));
        EXPECT_EQ(shown, 0);
        EXPECT_TRUE(page->qrText().isEmpty());
        EXPECT_FALSE(page->expiryPending());
        EXPECT_FALSE(page->expiredOverlay()->isVisible());
    }
    // The longest address that still fits is drawn.
    auto withLength = [&](int n) { return prefix + QString(n - prefix.size(), QLatin1Char('p')); };
    // A binary search between a length that can be drawn and one that cannot; 1800 was shown to
    // fail above. The first middle is (28 + 1800) / 2 = 914. Both ends keep their meaning in every
    // step, so when they are neighbours "fits" is the longest length that can be drawn.
    int fits = int(prefix.size()), fails = 1800;
    while (fails - fits > 1) {
        const int mid = (fits + fails) / 2;
        (chargeqr::canDraw(withLength(mid)) ? fits : fails) = mid;
    }
    const QString longest = withLength(fits);
    EXPECT_GT(longest.size(), 1000);
    const QImage drawn = chargeqr::render(longest);
    // The longest code comes close to the minimum margin. With 137 modules of one pixel the code
    // starts at (158 - 137) / 2 = 10, and three pixels further in lies module (3, 3), in the dark
    // middle of the finder pattern.
    EXPECT_EQ(drawn.pixel(chargeqr::kMinMargin + 3, chargeqr::kMinMargin + 3) & 0xFFFFFF, 0u) << "a finder pattern's corner";
}

TEST_F(ChargePageTest, TheWindowHandingTheSameGoodAgainAsksNothing)
{
    const Json sku{{"id", 7}, {"price", 1990}};  // no "origin_price": the popup fills in 0 for itself
    openWithCode(sku);
    // The good must be compared in a way that ignores the filled-in origin price. Otherwise each
    // of these calls would look like a new good, drop the code and send another request.
    for (int i = 0; i < 3; ++i) page->setData(sku);
    settle();
    EXPECT_EQ(world().count(kCreateQrPath), 1);
    EXPECT_TRUE(page->expiryPending());

    // A different good clears the old code at once, before its own reply is in, so the new price
    // never stands beside the code of the previous good.
    page->setData(Json{{"id", 8}, {"price", 500}, {"origin_price", 900}});
    EXPECT_TRUE(page->qrText().isEmpty());
    EXPECT_EQ(page->priceLabel()->text(), QStringLiteral("5"));
    ASSERT_TRUE(waitForCodes(2));
    const auto sent = world().server().requestsTo(kCreateQrPath);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(StoreWorld::sentBody(sent[1])["sale_id"], 8);
}

TEST_F(ChargePageTest, TheAgreementRowFollowsTheStoredAddress)
{
    // After the reset no agreement address is stored, so the row stays hidden.
    open(Json{{"id", 1}, {"price", 1}, {"origin_price", 1}});
    EXPECT_FALSE(page->agreementRow()->isVisible());
    ASSERT_TRUE(world().flushReplies(kCreateQrPath, 1));

    world().server().clearRequests();
    // The address is stored before the page is opened, and the new page shows the row from the
    // start.
    SettingsStore::instance().setText(QStringLiteral("bprotocol"), QStringLiteral("https://example.invalid/buy"));
    open(Json{{"id", 1}, {"price", 1}, {"origin_price", 1}});
    EXPECT_TRUE(page->agreementRow()->isVisible());
    EXPECT_EQ(page->agreementLink()->accessibleName(), QStringLiteral("《充值服务协议》"));
    tap(page->agreementLink());
    EXPECT_EQ(world().opened, QStringList{QStringLiteral("https://example.invalid/buy")});
    EXPECT_TRUE(world().consoleHas(QStringLiteral("buy_protocol_url: https://example.invalid/buy")));
    ASSERT_TRUE(world().flushReplies(kCreateQrPath, 1));
}

// The stored agreement address is opened only when it is a web page with a host.
TEST_F(ChargePageTest, TheAgreementLinkOpensOnlyWebAddresses)
{
    const struct { const char* stored; bool opens; } cases[] = {
        {"https://example.invalid/buy", true},
        {"http://example.invalid/buy?x=1", true},
        {"HTTPS://EXAMPLE.INVALID/BUY", true},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"file:///etc/passwd", false},
        {"quma-pay://open?order=1", false},
        {"javascript:alert(1)", false},
        {"mailto:pay@example.invalid", false},
        {"ftp://example.invalid/buy", false},
        {"https:///no-host", false},
        {"//example.invalid/buy", false},
        {"C:\\Windows\\notepad.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Opened addresses add up over the rounds, so the list is emptied to make the expected
        // size 1 or 0.
        world().opened.clear();
        SettingsStore::instance().setText(QStringLiteral("bprotocol"), QString::fromUtf8(c.stored));
        open(Json{{"id", 1}, {"price", 1}, {"origin_price", 1}});
        tap(page->agreementLink());
        EXPECT_EQ(world().opened.size(), c.opens ? 1 : 0);
        if (!c.opens) {
            // A refused address leaves a console line with the address as stored, so a tap that
            // opens nothing can be traced.
            EXPECT_TRUE(world().consoleHas(QStringLiteral("toProtocol err:not a web address: ") + QString::fromUtf8(c.stored)));
        }
        ASSERT_TRUE(world().flushReplies(kCreateQrPath, 1));
    }
}

} // namespace
