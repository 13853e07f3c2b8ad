// The new-user gift popup: its amount and validity, and that accepting or
// closing forgets the gift and tells the main window once, also when the
// stored text cannot be cleared.
#include "invite_world.h"

#include "layout/home/components/activity/new_user_page.h"
#include "layout/home/home_views.h"

using namespace quma;
using namespace quma::test;

namespace {

// Takes its fixture unchanged from ActivityTest, which supplies the recorded calls, the host
// widget and the world used below.
class NewUserPageTest : public ActivityTest {};

Json gift(const char* type, const char* value, const char* period)
{
    return {{"saleType", type}, {"saleValue", value}, {"salePeriodText", period}};
}

TEST_F(NewUserPageTest, AmountUnitAndValidity)
{
    struct Case {
        Json gift;
        QString line;
        QString period;
    };
    // The type picks the unit: "101" reads as 分钟, while "1", an empty type and a missing one all
    // read as 金币. Value and period go in unchanged, so an empty object leaves the unit alone and
    // two spaces between the dashes.
    const std::vector<Case> cases = {
        {gift("101", "30", "24小时"), "免费体验卡30分钟", "- 24小时 -"},
        {gift("101", "120", "4天"), "免费体验卡120分钟", "- 4天 -"},
        {gift("1", "100", "72小时"), "免费体验卡100金币", "- 72小时 -"},
        {gift("", "5", "5天"), "免费体验卡5金币", "- 5天 -"},
        {Json::object(), "免费体验卡金币", "-  -"},
    };
    for (const Case& c : cases) {
        NewUserPage page(calls.context(), c.gift, host.get());
        EXPECT_EQ(page.giftLine(), c.line);
        EXPECT_EQ(page.periodLine(), c.period);
    }
    // A new gift from the window only changes the texts.
    NewUserPage page(calls.context(), gift("101", "30", "24小时"), host.get());
    page.setData(gift("1", "8", "2天"));
    EXPECT_EQ(page.giftLine(), "免费体验卡8金币");
    EXPECT_EQ(page.periodLine(), "- 2天 -");
}

TEST_F(NewUserPageTest, AcceptAndCloseForgetTheGiftAndTellTheWindowOnce)
{
    for (const char* control : {"accept", "close"}) {
        // Each pass expects exactly one recorded call, so the call from the pass before has to go
        // first.
        calls.methods.clear();
        // The gift is stored again for each control because the first pass blanks it.
        SettingsStore::instance().setText(QStringLiteral("new_user_ctivity"), QStringLiteral("101-30-24"));
        HomeView* view = makeNewUserPage(calls.context(), gift("101", "30", "24小时"), host.get());
        auto* page = qobject_cast<NewUserPage*>(view);
        ASSERT_NE(page, nullptr);
        QAbstractButton* button = QString::fromLatin1(control) == "accept" ? page->acceptButton() : page->closeButton();
        tap(button);
        // The page still exists after the first tap, so this second one must be ignored; otherwise
        // the window would be told twice.
        tap(button);
        EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("new_user_ctivity")), "") << control;
        // The text is blanked but the key stays, so a check for the key alone does not show
        // whether a gift is waiting.
        EXPECT_TRUE(SettingsStore::instance().contains(QStringLiteral("new_user_ctivity"))) << control;
        ASSERT_EQ(calls.methods.size(), 1u) << control;
        EXPECT_EQ(calls.methods[0].first, "closenewuser");
        EXPECT_EQ(calls.methods[0].second, Json::object());
        delete view;
    }
}

TEST_F(NewUserPageTest, ClosesEvenWhenTheGiftCannotBeForgotten)
{
    int attempts = 0;
    // The last argument stands in for the step that forgets the gift. Returning false reports a
    // failure, which is logged and must not stop the window being told.
    NewUserPage page(calls.context(), gift("101", "30", "24小时"), host.get(), [&] {
        ++attempts;
        return false;
    });
    tap(page.acceptButton());
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(calls.count(QStringLiteral("closenewuser")), 1);
    EXPECT_TRUE(world().consoleHas(QStringLiteral("closePop err")));
}

TEST_F(NewUserPageTest, ControlsCarryTheirNames)
{
    NewUserPage page(calls.context(), gift("101", "30", "24小时"), host.get());
    EXPECT_EQ(page.acceptButton()->accessibleName(), "开心收下");
    EXPECT_EQ(page.closeButton()->accessibleName(), "关闭");
    // The card sits 200 from the top, centred; the close icon 10 to its right, 220 from the top.
    page.resize(1200, 700);
    // At width 1200 the card starts at (1200 - 314) / 2 = 443, which puts the icon at 443 + 314 +
    // 10 = 767.
    EXPECT_EQ(page.card()->geometry(), QRect((1200 - 314) / 2, 200, 314, 310));
    EXPECT_EQ(page.closeButton()->geometry(), QRect((1200 - 314) / 2 + 314 + 10, 220, 32, 32));
}

} // namespace
