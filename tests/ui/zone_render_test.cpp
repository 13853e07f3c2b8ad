// The zone popup, the home page's cards and the apply dialogs drawn in both
// skins, with the pixels that tell the states apart checked. With
// QUMA_ZONE_SHOTS set to a folder the pictures are also saved there for review.
#include "layout/home/components/home/apply_dialogs.h"
#include "layout/home/components/home/home_page.h"
#include "layout/home/components/home/home_page_state.h"
#include "layout/home/components/home/region.h"
#include "layout/home/components/home/region_state.h"
#include "layout/home/components/home/scene_card.h"

#include "zone_test_world.h"

#include <QDir>
#include <QLabel>

using namespace quma;
using namespace quma::test;

namespace {

// Draws the widgets into images and compares a few chosen pixels with the colours each state must
// have, once per theme mode given by the test parameter. The fixture adds a virtual clock and the
// mode to the scripted server and main window of ZoneWorld. A test scripts its replies first, then
// builds a widget under window_, brings it to a known state, takes a picture with shot() and reads
// it with at(). The mode lives in the GlobalNotify singleton, so TearDown puts DARK back for
// whatever runs next.
class ZoneRender : public ZoneWorld, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        ZoneWorld::SetUp();
        clock_ = std::make_unique<VirtualTime>();
        // Has to follow ZoneWorld::SetUp(), which sets DARK itself; in the other order the LIGHT
        // run would be drawn dark.
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(GetParam()));
    }
    void TearDown() override
    {
        ZoneWorld::TearDown();
        // The base TearDown destroys window_ and runs the event loop once more, so the clock is
        // released after it: late work of the widgets still finds virtual time.
        clock_.reset();
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
    }
    // Settles first, so that queued layout and repaint events are done before the grab. The test
    // checks the same image that is saved, under a name such as "region-chosen-DARK.png", so the
    // two skins don't overwrite each other.
    QImage shot(QWidget* w, const QString& name)
    {
        settle();
        const QImage image = w->grab().toImage();
        const QString folder = qEnvironmentVariable("QUMA_ZONE_SHOTS");
        if (!folder.isEmpty())
            image.save(QDir(folder).filePath(name + QLatin1Char('-') + QString::fromLatin1(GetParam()) + QStringLiteral(".png")));
        return image;
    }
    // The image must be a grab of root, and part a descendant of root. The offset is counted from
    // part's top left corner and used directly as image pixels, which holds at a device pixel
    // ratio of 1. Alpha is forced to opaque so the result compares with 0xFF... literals.
    static QRgb at(const QImage& image, QWidget* root, QWidget* part, QPoint offset)
    {
        return image.pixel(part->mapTo(root, offset)) | 0xFF000000u;
    }
    std::unique_ptr<VirtualTime> clock_;
};

} // namespace

TEST_P(ZoneRender, PopupWithDelaysRecommendationsAndAChoice)
{
    VirtualEcho fast(0), mid(90), slow(150);
    // Zones 1 and 4 share the fast service and zone 5 has no address to probe, so five zones make
    // four connections, the count given to runEchoes below.
    const Json zones = Json::array({zone(1, 1, 0, fast.url()), zone(2, 1, 2, mid.url()), zone(3, 1, 0, slow.url()),
                                    zone(4, 2, 0, fast.url()), zone(5, 1, 0, QString())});
    server_.setResponse(kUserInfo, okReply(user()));
    server_.setResponse(kZoneList, okReply(zoneBody(zones)));
    auto* r = new Region(commands.context(), std::make_shared<Json>(user()), Json{{"scene_type", 1}}, window_.get());
    r->setGeometry(window_->rect());
    r->show();
    // Echoes are released inside runEchoes alone, so even the 0 ms service has not answered yet
    // and this picture shows the popup before any delay is known.
    const QImage before = shot(r, QStringLiteral("region-measuring"));
    // Nothing chosen: the pale "确定".
    EXPECT_EQ(at(before, r, r->confirmButton(), QPoint(5, 20)), 0xFFC1D7F7u);
    ASSERT_TRUE(runEchoes(*clock_, {&fast, &mid, &slow}, [&] { return r->state()->zonesLoaded() && !r->state()->isSpeedTest(); }, 4));
    tap(r->gridTiles()[2]);
    const QImage after = shot(r, QStringLiteral("region-chosen"));
    EXPECT_EQ(at(after, r, r->confirmButton(), QPoint(5, 20)), 0xFF006BFDu);
    // The chosen card's blue frame.
    EXPECT_EQ(at(after, r, r->gridTiles()[2], QPoint(r->gridTiles()[2]->width() / 2, 1)), 0xFF006BFDu);
    // Deleting the child also takes it out of window_, so it isn't freed twice; after a failed
    // ASSERT, window_ frees it instead. Here it goes before the echo services it was connected to.
    delete r;
}

TEST_P(ZoneRender, CardsInEveryState)
{
    Json inUse = user();
    inUse["zone_id"] = 1;
    inUse["res_state"] = 2;
    // 4000 seconds are 1 hour, 6 minutes and 40 seconds; the badge checked below drops the
    // seconds.
    inUse["use_time"] = 4000;
    server_.setResponse(kUserInfo, okReply(inUse));
    // The third scene has no tag list, and the zone list below has no zone for it, so its card is
    // built from the barest data.
    server_.setResponse(kSceneList, okReply(Json{{"list", Json::array({Json{{"scene_type", 1}, {"scene_name", "办公云电脑"},
                                                                           {"tag_list", {"4核8G", "办公软件", "云存储"}}},
                                                                      Json{{"scene_type", 2}, {"scene_name", "游戏云电脑"},
                                                                           {"tag_list", {"RTX 3060", "144Hz"}}},
                                                                      Json{{"scene_type", 3}, {"scene_name", "设计云电脑"}}})}}));
    VirtualEcho echo(20);
    server_.setResponse(kZoneList, okReply(zoneBody(Json::array({zone(1, 1, 0, echo.url(), 1), zone(2, 2, 0, echo.url(), 2)}))));
    auto shared = std::make_shared<Json>(inUse);
    auto* page = new HomePage(commands.context(), shared, Json::array(), window_.get());
    page->setGeometry(0, 0, 924, 700);
    page->show();
    ASSERT_TRUE(waitFor([&] { return page->cards().size() == 3; }));
    // Both zones use the one service, so the probes are over when two connections have closed. The
    // cards are waited for first, because the code below indexes them.
    ASSERT_TRUE(runEchoes(*clock_, {&echo}, [&] { return echo.closedCount() == 2; }, 2));
    settle();
    // The fee is opened on the second card, which leaves the first, in-use card as it was for the
    // pixel checks.
    tap(page->cards()[1]->billingRow());
    ASSERT_TRUE(waitFor([&] { return page->cards()[1]->content().showFee; }));
    const QImage image = shot(page, QStringLiteral("home-cards"));
    SceneCard* used = page->cards()[0];
    EXPECT_EQ(used->content().badge, QStringLiteral("已使用 01小时06分钟"));
    EXPECT_EQ(at(image, page, used, QPoint(1, used->height() / 2)), 0xFF49EAEAu);  // the highlight edge
    EXPECT_EQ(at(image, page, used->mainButton(), QPoint(5, 20)), 0xFF006BFDu);
    EXPECT_NE(used->cancelButton(), nullptr);
    delete page;
}

TEST_P(ZoneRender, ApplyDialogs)
{
    const QString mode = QString::fromLatin1(GetParam());
    auto* wait = new WaitDialog(Json{{"name", "华南二区"}, {"operator", "2"}, {"delay_time", 99999}, {"queue_no", 4}},
                                QStringLiteral("剩余时长600分钟"), [] {}, mode, window_.get());
    wait->open();
    // The window is grabbed rather than the dialog, so the picture shows the dialog in place over
    // it and at() must map from window_.
    const QImage waitShot = shot(window_.get(), QStringLiteral("wait-dialog"));
    EXPECT_EQ(wait->findChild<QLabel*>(QStringLiteral("delay"))->text(), QStringLiteral("99999 ms"));
    // The queue number counts from zero here: 4 is shown as place 5.
    EXPECT_EQ(wait->findChild<QLabel*>(QStringLiteral("place"))->text(), QStringLiteral("5"));
    delete wait;
    auto* noCoin = new NoCoinDialog([] {}, QStringLiteral("金币不足,请充值后再试!"), QStringLiteral("1"), mode, window_.get());
    noCoin->open();
    const QImage coinShot = shot(window_.get(), QStringLiteral("nocoin-dialog"));
    auto* go = noCoin->findChild<QAbstractButton*>(QStringLiteral("charge"));
    EXPECT_EQ(at(coinShot, window_.get(), go, QPoint(5, 18)), 0xFF006BFDu);
    delete noCoin;
    auto* noApply = new NoApplyDialog(mode, window_.get());
    noApply->open();
    shot(window_.get(), QStringLiteral("noapply-dialog"));
    EXPECT_NE(noApply->findChild<QAbstractButton*>(QStringLiteral("close")), nullptr);
    delete noApply;
}

INSTANTIATE_TEST_SUITE_P(Skins, ZoneRender, ::testing::Values("DARK", "LIGHT"));
