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
        // The 120 px code at its own size, centred: its first module starts at 32, 32.
        const QColor veilOverDark = at(image, inLogin(frame, {37, 37}));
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

// The hints of both forms are #78808F at full strength. Each skin is checked on a
// screen built with that skin already set, as at a start: a field restyled by a
// skin switch after it was first shown keeps its hint colour either way.
TEST_F(RenderedLogin, HintsAreTheSecondaryTextColourFromAFreshStartInEachSkin)
{
    const QColor hint(0x78, 0x80, 0x8F);
    struct Case { const char* mode; const char* state; };
    for (const Case& c : {Case{"DARK", "NOT_LOGIN"}, Case{"LIGHT", "NOT_LOGIN"}, Case{"DARK", "LOGIN_NOT_BIND"},
                          Case{"LIGHT", "LOGIN_NOT_BIND"}}) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.state);
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(c.mode));
        GlobalNotify::instance()->setLoginState(QString::fromLatin1(c.state));
        makeScreen();
        const bool binding = QString::fromLatin1(c.state) == QStringLiteral("LOGIN_NOT_BIND");
        if (!binding) tap(right()->phoneTab());
        PhoneCodeForm* form = binding ? right()->qrcodeLogin()->bindForm() : right()->phoneLogin()->form();
        ASSERT_TRUE(form->isVisible());
        shot(QStringLiteral("login-hints-%1-%2").arg(QString::fromLatin1(c.mode).toLower(), binding ? "bind" : "phone"));
        for (LoginField* field : {form->phoneField(), form->codeField()}) {
            QLineEdit* edit = field->lineEdit();
            ASSERT_TRUE(edit->text().isEmpty());
            const QImage image = edit->grab().toImage();
            int exact = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) exact += QColor(image.pixel(x, y)) == hint;
            EXPECT_GT(exact, 20) << "pixels of the hint " << edit->placeholderText().toStdString();
        }
    }
}

// The sign-in code is shown at its own size when it fits the frame, and scaled
// down to fit, keeping its proportions, when it does not; either way centred.
TEST(QrcodeImage, ScaledDownToFitNeverUp)
{
    struct Case { const char* name; QSize image; QRect drawn; };
    const Case cases[] = {
        {"small", {60, 60}, {62, 62, 60, 60}},
        {"small and wide", {100, 40}, {42, 72, 100, 40}},
        {"as large as the inside", {180, 180}, {2, 2, 180, 180}},
        {"large", {360, 360}, {2, 2, 180, 180}},
        {"large and wide", {400, 200}, {2, 47, 180, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage code(c.image, QImage::Format_RGB32);
        code.fill(Qt::black);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        code.save(&buffer, "PNG");
        QrcodeFrame frame;
        frame.setImageData(QString::fromLatin1(png.toBase64()));
        const QImage shot = frame.grab().toImage();
        QRect dark;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 128) dark |= QRect(x, y, 1, 1);
        EXPECT_EQ(dark, c.drawn);
    }
}
