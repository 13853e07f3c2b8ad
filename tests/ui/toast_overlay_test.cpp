// The toast overlay: cards placed on half the window's width 80 px from the top,
// never wider than the window, removed after their time.
#include "platform/timer/timer.h"
#include "support/wait.h"
#include "utils/toast.h"
#include "widget/toast_overlay.h"

#include <QFontMetrics>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

using quma::GlobalToast;
using quma::ToastCard;
using quma::ToastOverlay;

namespace {

// Each test gets a fresh 1000 x 700 window with an installed overlay and raises toasts through the
// static GlobalToast calls. The presenter carries them to the overlay as cards, and the virtual
// clock decides when a card's time is up, so no test waits in real time.
class Overlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        overlay = quma::installToastOverlay(window.get());
        window->show();
    }
    void TearDown() override
    {
        // The overlay is a child of the window and goes with it. The presenter is process-wide, so
        // it is emptied as well, or it would outlive this test's overlay.
        window.reset();
        GlobalToast::setPresenter({});
    }

    quma::VirtualTime clock;
    std::unique_ptr<QWidget> window;
    ToastOverlay* overlay = nullptr;
};

} // namespace

TEST_F(Overlay, CoversTheWindowAndLetsClicksThrough)
{
    EXPECT_EQ(overlay->geometry(), window->rect());
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The new geometry is checked right after the resize, with no waiting, so the overlay has to
    // follow within the same call.
    window->resize(800, 600);
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 800, 600));
}

TEST_F(Overlay, PlacesEachKindWithItsSize)
{
    // Error toasts grow with their text: 14 characters give 240 + (14 - 10) x 11 = 284 px. The
    // other rows have a fixed or an explicitly passed width.
    struct Case { std::function<void()> show; int w; int h; };
    const std::vector<Case> cases = {
        {[] { GlobalToast::showSuccessToast(QStringLiteral("保存成功")); }, 150, 36},
        {[] { GlobalToast::showSuccessToast(QStringLiteral("ok"), {200, 40}); }, 200, 40},
        {[] { GlobalToast::showErrorToast(QString(14, QChar(u'错'))); }, 284, 36},
        {[] { GlobalToast::showWarningToast(QStringLiteral("请输入兑换码")); }, 200, 36},
        {[] { GlobalToast::showToast(QStringLiteral("复制成功"), 2, 120); }, 120, 36},
    };
    for (const auto& c : cases) {
        c.show();
        auto cards = overlay->cards();
        ASSERT_EQ(cards.size(), 1);
        ToastCard* card = cards.front();
        EXPECT_EQ(card->size(), QSize(c.w, c.h));
        // A 150 px card lies at x 425 to 574, whose centre is 999 / 2 = 499, so even widths need
        // the added 1 to reach 500.
        EXPECT_EQ(card->geometry().center().x() + (c.w % 2 == 0 ? 1 : 0), 500);  // QRect::center rounds down
        EXPECT_EQ(card->y(), 80);
        EXPECT_TRUE(card->isVisible());
        // Three seconds outlast every row, including the 2-second one, so the next row again finds
        // exactly one card.
        clock.advance(3000);
        EXPECT_TRUE(overlay->cards().isEmpty());
    }
}

TEST_F(Overlay, RemovesTheCardAfterItsDuration)
{
    GlobalToast::showToast(QStringLiteral("复制成功"), 2, 120);
    // value(0) yields null on an empty list instead of asserting, and the QPointer turns null once
    // the card is deleted.
    QPointer<ToastCard> card = overlay->cards().value(0);
    ASSERT_TRUE(card);
    clock.advance(1999);
    EXPECT_TRUE(card && card->isVisible());
    clock.advance(1);
    EXPECT_TRUE(overlay->cards().isEmpty());
    // The card leaves the list on the exact millisecond, but the object itself may be deleted
    // later, hence the wait.
    EXPECT_TRUE(quma::test::waitFor([&] { return card.isNull(); }));
}

TEST_F(Overlay, SeveralToastsEachKeepTheirOwnTime)
{
    GlobalToast::showSuccessToast(QStringLiteral("a"));  // 3 s
    clock.advance(1000);
    GlobalToast::showToast(QStringLiteral("b"), 5, 100);  // until 6 s
    EXPECT_EQ(overlay->cards().size(), 2);
    // The clock now stands at 3 s: "a" has just ended, while "b", started at 1 s for 5 s, has 3 s
    // left.
    clock.advance(2000);
    ASSERT_EQ(overlay->cards().size(), 1);
    EXPECT_EQ(overlay->cards().front()->spec().text, QStringLiteral("b"));
    clock.advance(3000);
    EXPECT_TRUE(overlay->cards().isEmpty());
}

TEST_F(Overlay, NeverWiderThanTheWindowAndElidesLongText)
{
    window->resize(300, 400);
    const QString longText = QString(60, QChar(u'长'));  // error width 240 + 50 x 11 = 790
    GlobalToast::showErrorToast(longText);
    ASSERT_EQ(overlay->cards().size(), 1);
    ToastCard* card = overlay->cards().front();
    // The computed 790 px is cut to the window's 300, which leaves no margin, so x is 0.
    EXPECT_EQ(card->width(), 300);
    EXPECT_EQ(card->x(), 0);
    EXPECT_NE(card->shownText(), longText);
    EXPECT_TRUE(card->shownText().endsWith(QChar(0x2026)));
    // The shortened text is measured in the card's own font and must leave the padding free on
    // both sides.
    EXPECT_LE(QFontMetrics(card->font()).horizontalAdvance(card->shownText()), 300 - 2 * ToastCard::kTextPadding);
    clock.advance(3000);
}

TEST_F(Overlay, ShortTextIsShownWhole)
{
    GlobalToast::showSuccessToast(QStringLiteral("绑定微信成功"));
    ASSERT_EQ(overlay->cards().size(), 1);
    EXPECT_EQ(overlay->cards().front()->shownText(), QStringLiteral("绑定微信成功"));
    clock.advance(3000);
}

TEST_F(Overlay, StaysAboveChildrenAddedLater)
{
    // A child created later is stacked above its older siblings, so the overlay must be back on
    // top by the time a toast shows.
    auto* page = new QWidget(window.get());
    page->setGeometry(window->rect());
    page->show();
    GlobalToast::showWarningToast(QStringLiteral("请输入兑换码"));
    // The last child is drawn last, on top of the page.
    EXPECT_EQ(window->children().last(), overlay);
    EXPECT_EQ(window->childAt(overlay->cards().front()->geometry().center()), page);  // clicks reach the page
    clock.advance(3000);
}

TEST_F(Overlay, DrawsTheCardWithItsTextColour)
{
    GlobalToast::showSuccessToast(QStringLiteral("保存成功"), {200, 40});
    ToastCard* card = overlay->cards().front();
    const QImage img = card->grab().toImage();
    ASSERT_FALSE(img.isNull());
    bool green = false;
    // Glyph shapes depend on the font, so one clearly green pixel anywhere is enough. The white
    // background cannot match, as its red and blue are 255.
    for (int y = 0; y < img.height() && !green; ++y)
        for (int x = 0; x < img.width() && !green; ++x) {
            const QColor c = img.pixelColor(x, y);
            green = c.green() > 100 && c.red() < 80 && c.blue() < 80;
        }
    EXPECT_TRUE(green);
    EXPECT_EQ(img.pixelColor(img.width() / 2, 3), QColor(Qt::white));
    clock.advance(3000);
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture a local, so the lines are
// gathered in a global list.
QStringList g_console;
void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { g_console << msg; }
} // namespace

TEST(OverlayGone, ToastsFallBackToTheConsole)
{
    auto window = std::make_unique<QWidget>();
    quma::installToastOverlay(window.get());
    window.reset();
    g_console.clear();
    auto previous = qInstallMessageHandler(capture);
    GlobalToast::showErrorToast(QStringLiteral("网络异常"));  // must not touch the dead overlay
    // The old handler is back before the assertions, so a failing ASSERT cannot leave the capture
    // installed for later tests.
    qInstallMessageHandler(previous);
    GlobalToast::setPresenter({});
    ASSERT_EQ(g_console.size(), 1);
    EXPECT_TRUE(g_console.front().contains(QStringLiteral("网络异常")));
}
