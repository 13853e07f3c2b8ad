// The main window drawn in both skins (saved as PNG beside the test programs),
// with the telling pixels checked: column and page backgrounds, the selected
// menu entry, the avatar from the server, the card's balance block.
#include "home_test_world.h"

#include "layout/home/components/leftMeun/bottom_page.h"
#include "layout/home/components/leftMeun/side_menu.h"
#include "layout/home/components/leftMeun/tap_area.h"
#include "layout/home/components/leftMeun/user_info.h"
#include "utils/constants.h"
#include "utils/themes.h"
#include "widget/net_image.h"

#include <QBuffer>
#include <QDir>

using namespace quma;
using namespace quma::test;

namespace {

QColor themeColour(const char* section, const char* key)
{
    const Json v = themeValue(GlobalNotify::instance()->theme(), section, key);
    return QColor::fromRgba(static_cast<QRgb>(v.get<qint64>() & 0xFFFFFFFFu));
}

QByteArray avatarPng()
{
    QImage image(80, 80, QImage::Format_ARGB32);
    image.fill(QColor(0xFF, 0x30, 0x30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(HomeRender, BothSkinsShowTheColumnTheCardAndTheAvatar)
{
    HomeWorld& world = HomeWorld::get();
    world.reset();
    netimage::clearCache();
    world.server().setResponse(QStringLiteral("/avatar.png"), ScriptedResponse::text(200, avatarPng(), "image/png"));
    Json record = HomeWorld::defaultUser();
    record["headerurl"] = toStd(world.server().url(QStringLiteral("/avatar.png")));
    record["coin"] = 5;
    record["duration"] = 0;
    world.server().setResponse(apiPathOf("getuserinfo"), HomeWorld::ok(record));
    const QString folder = QDir(QStringLiteral(QUMA_TEST_BIN_DIR)).filePath(QStringLiteral("renders"));
    QDir().mkpath(folder);

    for (const QString& mode : {THEME_MODE::DARK, THEME_MODE::LIGHT}) {
        SCOPED_TRACE(mode.toStdString());
        GlobalNotify::instance()->setThemeMode(mode);
        world.rootCalls.clear();
        QWidget window;
        window.resize(1200, 700);
        auto* home = new Home(world.callbacks(), std::make_shared<Json>(record), &window);
        home->setGeometry(window.rect());
        window.show();
        BottomPage* card = home->leftColumn()->userCard();
        ASSERT_TRUE(waitFor([&] { return card->avatar()->showsLoadedPicture(); }));
        ASSERT_TRUE(waitFor([&] { return world.rootCallCount(QStringLiteral("showSignIn")) >= 1; }));

        const QImage shot = window.grab().toImage();
        ASSERT_TRUE(shot.save(QDir(folder).filePath(QStringLiteral("home_%1.png").arg(mode.toLower()))));
        // Column background below the menu, the page area, and the column's border line.
        EXPECT_EQ(shot.pixelColor(8, 300).rgb(), themeColour("leftNab", "bg").rgb());
        EXPECT_EQ(shot.pixelColor(UserInfo::kWidth - 1, 300).rgb(),
                  QColor::fromRgba(themeValue(GlobalNotify::instance()->theme(), "leftNab", "bgborder")["border"]
                                       .get<qint64>()).rgb());
        // The selected entry (home page) has the highlight behind it.
        const QPoint menuAt = home->leftColumn()->sideMenu()->mapTo(&window, QPoint(3, 20));
        EXPECT_EQ(shot.pixelColor(menuAt).rgb(), themeColour("leftNab", "overStyle").rgb());
        // The avatar comes from the server address.
        const QPoint avatarAt = card->avatar()->mapTo(&window, QPoint(20, 20));
        EXPECT_EQ(shot.pixelColor(avatarAt), QColor(0xFF, 0x30, 0x30));
        // coin 5, duration 0: the warning shows and the card is the taller one.
        EXPECT_TRUE(card->warningShown());
        EXPECT_EQ(card->height(), BottomPage::kWarnHeight);
        EXPECT_LE(card->mapTo(&window, QPoint(0, card->height())).y(), 700);
        delete home;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pub::clearForTesting();
    }
    GlobalNotify::instance()->setThemeMode(THEME_MODE::DARK);
}
