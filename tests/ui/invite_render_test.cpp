// Renders the activity popups (invite on both tabs, sign-in with its prize
// dialog, new-user gift) in both skins over a white window and checks the
// telling pixels: the dim layers (54 % and 45 %), the panels from their
// pictures, the coloured line of the ladder, the signed cover. With
// QUMA_ACTIVITY_SHOTS set to a folder the pictures are saved there for review.
#include "invite_world.h"

#include "layout/home/components/activity/invite_page.h"
#include "layout/home/components/activity/new_user_page.h"
#include "layout/home/components/activity/signin_page.h"

using namespace quma;
using namespace quma::test;

namespace {

// Fixture that draws popups onto a host widget and reads single pixels back. Positions inside a
// popup go through in(), which turns them into host coordinates, and at() then reads them from the
// picture made by shot().
class ActivityRender : public ActivityTest {
protected:
    void SetUp() override
    {
        // Image paths are relative, so the folder must be changed before the base class sets up
        // and any widget loads a picture. TearDown runs the other way round, and the former folder
        // is restored for the tests that follow in the same process.
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(QUMA_SOURCE_DIR "/app"));  // the image assets' folder
        ActivityTest::SetUp();
    }
    void TearDown() override
    {
        ActivityTest::TearDown();
        QDir::setCurrent(previousDir_);
    }
    // Grabs the whole host, not just the popup, so the dimmed window around the panel is in the
    // picture too.
    QImage shot(const QString& name)
    {
        settle();
        const QImage image = host->grab().toImage();
        const QString folder = qEnvironmentVariable("QUMA_ACTIVITY_SHOTS");
        if (!folder.isEmpty()) image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
        return image;
    }
    static QColor at(const QImage& image, QPoint p) { return QColor(image.pixel(p)); }
    // Compares channel by channel, since blending a translucent layer rounds and may end a step or
    // two beside the computed colour.
    static bool near(QColor a, QColor b, int tolerance = 3)
    {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
               && std::abs(a.blue() - b.blue()) <= tolerance;
    }
    QPoint in(QWidget* w, QPoint p) const { return w->mapTo(host.get(), p); }

    QString previousDir_;
};

// Three invitees reach the conditions 1 and 3 but not 5, so the colour of the line changes in the
// middle of the second card.
Json inviteReply()
{
    auto step = [](const char* cond, int type, const char* desc, const char* name) {
        return Json{{"prize_cond", cond}, {"prize_desc", desc}, {"prize_name", name},
                    {"sale_list", Json::array({{{"sale_type", type}}})}};
    };
    return {{"invite_code", "QM8K2X"},
            {"invite_desc", "每邀请一位好友注册并完成首次使用，双方均可获得奖励"},
            {"prize_list", Json::array({step("1", 1, "邀请1人", "30金币"), step("3", 101, "邀请3人", "120分钟"),
                                        step("5", 1, "邀请5人", "300金币"), step("10", 101, "邀请10人", "周卡")})},
            {"invitee_count", 3}};
}

// Odd days give minutes (30 * d), even days coins (10 * d). Days 1 and 2 carry a date and count as
// signed, which makes day 3 today's, with 90 minutes.
Json calendar()
{
    Json list = Json::array();
    for (int d = 1; d <= 7; ++d) {
        const bool minutes = d % 2 == 1;
        list.push_back({{"date", d <= 2 ? "2024-05-0" + std::to_string(d) : ""},
                        {"prize_id", "p-" + std::to_string(d)},
                        {"prize_sec_id", d},
                        {"sale_info", Json::array({{{"sale_type", minutes ? 101 : 1}, {"sale_value", minutes ? 30 * d : 10 * d},
                                                    {"sale_period", 72}}})}});
    }
    return {{"checkin_list", list}, {"checkin_count", 2}, {"actvity_day_count", 3}};
}

// White under black at 54 % and 45 %.
const QColor kDim54Over(117, 117, 117);
// 255 * 0.46 is about 117 and 255 * 0.55 about 140.
const QColor kDim45Over(140, 140, 140);

TEST_F(ActivityRender, InvitePopupBothTabsBothSkins)
{
    server().setResponse(kInviteCodePath, ActivityWorld::ok(inviteReply()));
    for (const char* mode : {"DARK", "LIGHT"}) {
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        const QString skin = QString::fromLatin1(mode).toLower();
        auto* page = new InvitePage(calls.context(), std::make_shared<Json>(Json{{"uid", 42}}), host.get());
        page->setGeometry(host->rect());
        page->show();
        // The ladder stays empty until the reply has been handled, so this waits for the cards and
        // not merely for the window.
        ASSERT_TRUE(waitFor([&] { settle(2); return !page->ladder().empty(); }));
        QImage image = shot(QStringLiteral("invite-own-") + skin);
        // The point lies in the corner, outside the panel, where just the dim layer covers the
        // white window.
        EXPECT_TRUE(near(at(image, {5, 5}), kDim54Over)) << mode << " " << at(image, {5, 5}).name().toStdString();
        // The panel's picture: its purple head and white body.
        const QColor head = at(image, in(page->panel(), {30, 20}));
        EXPECT_GT(head.blue(), head.green() + 60) << mode;
        EXPECT_EQ(at(image, in(page->panel(), {200, 300})), QColor(Qt::white)) << mode;
        // The line of the ladder: purple under the first two steps, light after.
        const auto steps = page->findChildren<InviteStepView*>();
        ASSERT_EQ(steps.size(), 4);
        // Height inside a card, 117, at which the line is sampled. It has to follow the step
        // view's layout: if the parts above the line change, so must this sum.
        const int bar = 104 + 4 + 8 + 1;
        // x = 10 lies on a card's first bar and x = 80 on its second. The second bar belongs to
        // the way to the next step, so the second card is coloured at 10 and light at 80.
        EXPECT_EQ(at(image, in(steps[0], {10, bar})), QColor::fromRgba(InviteStepView::kOn)) << mode;
        EXPECT_EQ(at(image, in(steps[0], {80, bar})), QColor::fromRgba(InviteStepView::kOn)) << mode;
        EXPECT_EQ(at(image, in(steps[1], {10, bar})), QColor::fromRgba(InviteStepView::kOn)) << mode;
        EXPECT_EQ(at(image, in(steps[1], {80, bar})), QColor::fromRgba(InviteStepView::kOff)) << mode;
        const QRect shown = steps[2]->visibleRegion().boundingRect();
        // The third card may lie partly outside the scrolled strip; its pixel is checked only
        // where it can be seen, as otherwise the picture would show something else at that place.
        if (shown.contains(10, bar))
            EXPECT_EQ(at(image, in(steps[2], {10, bar})), QColor::fromRgba(InviteStepView::kOff)) << mode;

        tap(page->useCodeLink());
        type(page->codeInput(), QStringLiteral("AB12CD"));
        image = shot(QStringLiteral("invite-enter-") + skin);
        EXPECT_EQ(at(image, in(page->confirmButton(), {5, 21})), QColor::fromRgba(0xFF7B3BFF)) << mode;
        delete page;
    }
}

TEST_F(ActivityRender, SignInPopupAndPrizeDialogBothSkins)
{
    server().setResponse(kCheckinListPath, ActivityWorld::ok(calendar()));
    // The prize of 90 minutes agrees with day 3 of the calendar, 30 * 3.
    server().setResponse(kCheckinPrizePath,
                         ActivityWorld::ok(Json{{"sale_info", Json::array({{{"sale_type", 101}, {"sale_value", 90}, {"sale_period", 72}}})}}));
    for (const char* mode : {"DARK", "LIGHT"}) {
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        const QString skin = QString::fromLatin1(mode).toLower();
        server().clearRequests();
        auto* page = new SignInPage(calls.context(), nullptr, host.get());
        page->setGeometry(host->rect());
        page->show();
        ASSERT_TRUE(waitFor([&] { settle(2); return page->dayCards().size() == 7; }));
        QImage image = shot(QStringLiteral("signin-") + skin);
        EXPECT_TRUE(near(at(image, {5, 5}), kDim45Over)) << mode << " " << at(image, {5, 5}).name().toStdString();
        const auto cards = page->dayCards();
        // Today's tile: the red border; a signed tile: its white cover lightens it.
        EXPECT_EQ(at(image, in(cards[2], {54, 1})), QColor::fromRgba(0xFFFF6554)) << mode;
        const QColor signedTile = at(image, in(cards[0], {10, 120}));
        const QColor openTile = at(image, in(cards[3], {10, 120}));
        // Equality is allowed, because a white cover cannot lighten a pixel that is white already.
        EXPECT_GE(signedTile.lightness(), openTile.lightness()) << mode;

        tap(page->signButton());
        // The dialog and the end of the signing request are both awaited, so the picture does not
        // catch a state in between.
        ASSERT_TRUE(waitFor([&] { settle(2); return page->prizeDialog() != nullptr && !page->signPending(); }));
        image = shot(QStringLiteral("signin-prize-") + skin);
        // The dialog dims what is already dimmed: 0x5A is 90, and 140 * 90 / 255 is 49. Two blends
        // round twice, hence the wider tolerance of 4.
        EXPECT_TRUE(near(at(image, {5, 5}), QColor(140 * 0x5A / 255, 140 * 0x5A / 255, 140 * 0x5A / 255), 4))
            << mode << " " << at(image, {5, 5}).name().toStdString();
        delete page;
        settle();
    }
}

TEST_F(ActivityRender, NewUserGiftBothSkins)
{
    for (const char* mode : {"DARK", "LIGHT"}) {
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        // The gift is handed over in the constructor, so unlike in the other two tests no reply is
        // scripted or awaited before the picture is taken.
        auto* page = new NewUserPage(calls.context(),
                                     Json{{"saleType", "101"}, {"saleValue", "120"}, {"salePeriodText", "72小时"}}, host.get());
        page->setGeometry(host->rect());
        page->show();
        const QImage image = shot(QStringLiteral("new-user-") + QString::fromLatin1(mode).toLower());
        EXPECT_TRUE(near(at(image, {5, 5}), kDim54Over)) << mode;
        // The card's red body from its picture.
        const QColor body = at(image, in(page->card(), {10, 280}));
        EXPECT_GT(body.red(), 200) << mode;
        EXPECT_LT(body.green(), 120) << mode;
        delete page;
    }
}

} // namespace
