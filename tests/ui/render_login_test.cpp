// Renders the sign-in screen in both skins, on both tabs and in the binding step,
// and checks the drawn pixels that tell the layout: the picture and the logo from
// their assets, the skin's background, the QR frame, the blue button. With
// QUMA_LOGIN_SHOTS set to a folder the pictures are also saved there for review.
#include "login_test_env.h"

#include "layout/login/code_countdown.h"
#include "layout/login/login_widgets.h"
#include "layout/login/phone_code_form.h"
#include "layout/login/phone_login.h"
#include "layout/login/qrcode_login.h"

#include <QPushButton>
#include <algorithm>

using namespace quma;
using namespace quma::test;

namespace {

class RenderedLogin : public LoginScreenTest {
protected:
    void SetUp() override
    {
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(QUMA_SOURCE_DIR "/app"));  // the image assets' folder
        LoginScreenTest::SetUp();
    }
    void TearDown() override
    {
        LoginScreenTest::TearDown();
        QDir::setCurrent(previousDir_);
    }

    QImage shot(const QString& name)
    {
        QCoreApplication::processEvents();
        const QImage image = login->grab().toImage();
        const QString folder = qEnvironmentVariable("QUMA_LOGIN_SHOTS");
        if (!folder.isEmpty()) image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
        return image;
    }
    static QColor at(const QImage& image, QPoint p) { return QColor(image.pixel(p)); }
    QPoint inLogin(QWidget* w, QPoint p) const { return w->mapTo(login.get(), p); }

    QString previousDir_;
};

} // namespace

TEST_F(RenderedLogin, BothSkinsBothTabsAndTheBindingStep)
{
    struct Skin { const char* mode; QColor background; };
    for (const Skin& skin : {Skin{"DARK", QColor(0x13, 0x19, 0x21)}, Skin{"LIGHT", QColor(Qt::white)}}) {
        const QString mode = QString::fromLatin1(skin.mode).toLower();
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(skin.mode));
        GlobalNotify::instance()->setLoginState(QStringLiteral("NOT_LOGIN"));
        GlobalNotify::instance()->setWxQrcode(qrcodeBase64());
        GlobalNotify::instance()->setQrcodeValid(true);
        if (right()->selectedTab() != 0) tap(right()->qrcodeTab());

        QImage image = shot(QStringLiteral("login-qrcode-") + mode);
        // The picture comes from its asset, not the plain fallback fill.
        EXPECT_NE(at(image, {200, 200}), QColor(0x0B, 0x2A, 0x5B)) << skin.mode;
        EXPECT_EQ(at(image, {600, 20}), skin.background) << skin.mode;
        QrcodeFrame* frame = right()->qrcodeLogin()->qrcodeFrame();
        EXPECT_EQ(at(image, inLogin(frame, {1, 92})), QColor(0xE3, 0xE4, 0xE5)) << "QR frame border, " << skin.mode;

        GlobalNotify::instance()->setQrcodeValid(false);
        image = shot(QStringLiteral("login-qrcode-expired-") + mode);
        // The near-white band across the middle of the veil, whatever lies beneath it.
        const QColor band = at(image, inLogin(frame, {4, 92}));
        EXPECT_GE(std::min({band.red(), band.green(), band.blue()}), 0xE0) << "expired band, " << skin.mode;
        const QColor veilOverDark = at(image, inLogin(frame, {5, 12}));
        EXPECT_LT(veilOverDark.red(), 0xA0) << "veil above a dark module, " << skin.mode;

        GlobalNotify::instance()->setLoginState(QStringLiteral("LOGIN_NOT_BIND"));
        PhoneCodeForm* bind = right()->qrcodeLogin()->bindForm();
        type(bind->phoneField()->lineEdit(), QStringLiteral("13800000000"));
        tap(bind->sendCodeControl());
        ASSERT_TRUE(waitFor([&] { return bind->countdown()->counting(); }));
        image = shot(QStringLiteral("login-bind-") + mode);
        QPushButton* bindButton = right()->qrcodeLogin()->bindButton();
        EXPECT_EQ(at(image, inLogin(bindButton, {10, 24})), QColor(0x00, 0x6B, 0xFD)) << skin.mode;

        tap(right()->phoneTab());
        image = shot(QStringLiteral("login-phone-") + mode);
        QPushButton* loginButton = right()->phoneLogin()->loginButton();
        EXPECT_EQ(at(image, inLogin(loginButton, {10, 24})), QColor(0x00, 0x6B, 0xFD)) << skin.mode;
        clock.advance(60000);  // let the binding countdown end before the next skin
        tap(right()->qrcodeTab());  // leaves the binding: a logout is asked for
    }
    EXPECT_EQ(calls.logouts, (std::vector<int>{1, 1}));
}
