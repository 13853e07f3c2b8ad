// The real client past sign-in: the main window's opening requests, then the
// settings page driven through a real X display: a skin switch seen on the screen
// and in the settings store, a rename seen by the service, and a logout.
#include "app_world.h"

namespace {

using namespace e2e;

// Places in the window.
const QPoint kPage(276, 0);                      // the page area's corner
const QPoint kSettingsEntry(16 + 121, 80 + 2 * 48 + 20);  // the side menu's "设置"
// The settings page's column (margins 23 and 28), while no rename and no bind section show.
const QPoint kNameField(23 + 140, 97 + 22);
const QPoint kSave(23 + 10, 141 + 12 + 8);         // inside the button, beside its text
const QPoint kLightTile(23 + 76, 336 + 45);
const QPoint kDarkTile(23 + 152 + 30 + 76, 336 + 45);
const QPoint kLogout(23 + 10, 640 + 8);
const QPoint kConfirm(695, 395);                  // "确定" of the shared confirmation dialog
const QPoint kAvatar(35, 530);                    // the user card's avatar, in the left column
const quint32 kFakeAvatarBody = 0x78808F;         // the fake service's avatar picture: a grey disc

class HomeEndToEnd : public AppWorld {
protected:
    HomeEndToEnd() { keepFrameBuffer = true; }
};

} // namespace

TEST_F(HomeEndToEnd, OpeningRequestsSkinRenameAndLogout)
{
    startApp(appEnvironment());
    if (HasFatalFailure()) return;

    // Signed in: the main window's opening requests go out, and the 2-second user poll runs.
    ASSERT_TRUE(waitFor([&] {
        return (countRequests(QStringLiteral("userconfig")) >= 1 && countRequests(QStringLiteral("bannerlist")) >= 1
                && countRequests(QStringLiteral("getuserinfo")) >= 2)
            || app.state() == QProcess::NotRunning;
    }, 40000)) << app.readAll().constData();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().constData();
    EXPECT_EQ(countRequests(QStringLiteral("userconfig")), 1);
    EXPECT_EQ(countRequests(QStringLiteral("bannerlist")), 1);

    // The bind dialog of the sign-in closes once the service has bound WeChat.
    ASSERT_TRUE(waitFor([&] { return !serviceUser().value("wx_openid", "").empty(); }, 20000));
    const int pollsAtBinding = countRequests(QStringLiteral("getuserinfo"));
    ASSERT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getuserinfo")) >= pollsAtBinding + 2; }, 20000));

    // The user card shows the avatar picture the service's record names, not the default one.
    EXPECT_TRUE(screenShows(kAvatar, kFakeAvatarBody)) << hex(screen(kAvatar));

    // The settings page, in the dark skin: its blue "退出登录" on the dark background.
    click(kSettingsEntry);
    ASSERT_TRUE(screenShows(kPage + kLogout, 0x006BFD)) << hex(screen(kPage + kLogout));
    EXPECT_EQ(screen(kPage + QPoint(600, 300)), 0x131921u) << hex(screen(kPage + QPoint(600, 300)));

    // Skin: the whole window redraws in the light skin at once, and the choice is stored.
    click(kPage + kLightTile);
    ASSERT_TRUE(screenShows(kPage + QPoint(600, 300), 0xFFFFFF)) << hex(screen(kPage + QPoint(600, 300)));
    EXPECT_EQ(screen(QPoint(8, 400)), 0xFFFFFFu) << "the left column too: " << hex(screen(QPoint(8, 400)));
    ASSERT_TRUE(waitFor([&] { return storedSettings().value("themeMode", "") == "LIGHT"; }, 10000))
        << storedSettings().dump();

    // Rename: the new name reaches the service, the buttons go away.
    click(kPage + kNameField);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
    xdotool({QStringLiteral("type"), QStringLiteral("e2eplayer")});
    ASSERT_TRUE(screenShows(kPage + kSave, 0x006BFD)) << "保存 shows: " << hex(screen(kPage + kSave));
    click(kPage + kSave);
    ASSERT_TRUE(waitFor([&] { return serviceUser().value("name", "") == "e2eplayer"; }, 10000)) << serviceUser().dump();
    const Json renames = requests(QStringLiteral("rename"));
    ASSERT_TRUE(renames.is_array());
    ASSERT_EQ(renames.size(), 1u) << renames.dump();
    EXPECT_EQ(renames[0]["body"].value("new_name", ""), "e2eplayer");
    EXPECT_TRUE(screenShows(kPage + kSave, 0xFFFFFF)) << "保存 went away: " << hex(screen(kPage + kSave));


    // Logout through the window's confirmation: the service sees it, the sign-in screen comes back.
    const int qrcodesBefore = countRequests(QStringLiteral("getwxqrcode"));
    click(kPage + kLogout);
    ASSERT_TRUE(waitFor([&] {
        if (countRequests(QStringLiteral("/logout")) >= 1) return true;
        click(kConfirm);
        return false;
    }, 20000)) << app.readAll().constData();
    EXPECT_EQ(countRequests(QStringLiteral("/logout")), 1);
    EXPECT_TRUE(waitFor([&] { return countRequests(QStringLiteral("getwxqrcode")) > qrcodesBefore; }, 10000))
        << "a new sign-in code is fetched";
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_EQ(storedSettings().value("themeMode", ""), "LIGHT") << "the skin outlives the login";
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
