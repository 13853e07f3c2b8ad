// The exchange-code dialog against a scripted server: the 128-character cap,
// untrimmed codes, closing only on code 0, one redemption per press, and the
// close from outside at logout that leaves other dialogs alone.
#include "app/request_test_env.h"

#include "layout/common/pop_window_dialog.h"
#include "layout/home/components/home/exchange_code.h"
#include "layout/home/home_views.h"
#include "utils/global_notify.h"
#include "utils/themes.h"
#include "widget/overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace quma;
using quma::test::RequestWorld;
using quma::test::ScriptedResponse;
using quma::test::waitFor;

namespace {

const QString kCdkey = QStringLiteral("/v1/quma/client/cdkey");

// A closed dialog turns null in a QPointer only after its queued deletion has run, and handling
// one event can post another. Three rounds cover both, so the tests call this before checking that
// a dialog is gone or that nothing more happened.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scripted server and the collected toasts are shared by the tests of the process, so
        // replies, requests and messages of the previous test are dropped first.
        RequestWorld::get().reset();
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        layer = new DialogLayer(window.get());
        window->show();
    }
    void TearDown() override
    {
        // Some tests end with the dialog still open, for example after a refused code. It is
        // closed while its window still exists, so that current() does not carry a dialog over
        // into the next test.
        ExchangeCode::close();
        window.reset();
        settle();
    }
    // Goes through the function the application uses and then picks up the dialog from current().
    // The result is a QPointer because the dialog is deleted after it closes; it is null if
    // nothing opened, which most callers assert first.
    QPointer<ExchangeCode> open()
    {
        openExchangeCodeDialog(std::make_shared<Json>(Json::object()));
        return ExchangeCode::current();
    }
    static void press(ExchangeCode* dialog)
    {
        QTest::mouseClick(dialog->findChild<QWidget*>(QStringLiteral("confirm")), Qt::LeftButton);
    }
    // Body of the request with index i, counted from 0 and parsed. The request must have arrived
    // already, since at() does not accept an index past the end, so wait for it before calling
    // this.
    static Json sent(int i = 0)
    {
        return parseJson(RequestWorld::get().server().requestsTo(kCdkey).at(i).body.toStdString());
    }

    std::unique_ptr<QWidget> window;
    DialogLayer* layer = nullptr;
};

TEST_F(Exchange, InputIsCutAt128AndSentAsTyped)
{
    QPointer<ExchangeCode> dialog = open();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(GlobalNotify::instance()->exchangeCodeDialogShow());
    // 200 characters go in through the clipboard, the way a user would enter a long code, and 128
    // must remain.
    QApplication::clipboard()->setText(QString(200, QLatin1Char('A')));
    dialog->input()->setFocus();
    dialog->input()->paste();
    EXPECT_EQ(dialog->input()->text(), QString(128, QLatin1Char('A')));
    EXPECT_EQ(dialog->input()->placeholderText(), QStringLiteral("请输入兑换码兑换金币/时长"));

    RequestWorld::get().script(kCdkey, ScriptedResponse::json(200, R"({"ret":{"code":5001,"msg":"兑换码无效"}})"));
    // Three blanks are not an empty input. They must reach the server as they are, neither trimmed
    // nor stopped by the check for an empty field.
    dialog->input()->setText(QStringLiteral("   "));
    press(dialog);
    ASSERT_TRUE(RequestWorld::get().server().waitForRequests(1));
    EXPECT_EQ(sent().value("cdkey", Json()), Json("   "));
    // The refusal has been handled once redeeming() is false. Checking earlier would find the
    // dialog open merely because the reply was still on its way.
    ASSERT_TRUE(waitFor([&] { return !dialog->redeeming(); }));
    EXPECT_TRUE(dialog && dialog->isOpen()) << "a refused code leaves the dialog open";
    EXPECT_EQ(dialog->input()->text(), QStringLiteral("   "));
    EXPECT_TRUE(RequestWorld::get().errorToasts().contains(QStringLiteral("兑换码无效")));
    EXPECT_TRUE(GlobalNotify::instance()->exchangeCodeDialogShow());
}

TEST_F(Exchange, EmptyInputAsksForACode)
{
    QPointer<ExchangeCode> dialog = open();
    press(dialog);
    EXPECT_TRUE(RequestWorld::get().allToasts().contains(QStringLiteral("请输入兑换码")));
    // A request wrongly started by the press gets the chance to go out before the count is
    // compared with 0.
    settle();
    EXPECT_EQ(RequestWorld::get().server().requestCount(kCdkey), 0);
    EXPECT_TRUE(dialog->isOpen());
}

// A reply closes the dialog when its ret code is 0 and not otherwise, whether the server refuses
// the code, reports the login as ended or fails with status 500. The shared flag
// exchangeCodeDialogShow must follow the dialog in both outcomes.
TEST_F(Exchange, ClosesOnlyWhenTheServerRedeemed)
{
    struct Case { const char* name; ScriptedResponse reply; bool closes; };
    const std::vector<Case> cases = {
        {"redeemed", ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{}})"), true},
        {"refused", ScriptedResponse::json(200, R"({"ret":{"code":7,"msg":"已使用"}})"), false},
        {"login ended", ScriptedResponse::json(200, R"({"ret":{"code":3584909}})"), false},
        {"server error", ScriptedResponse::json(500, ""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the request count back to zero, so that the count of 1 below belongs to this case
        // alone.
        RequestWorld::get().reset();
        RequestWorld::get().script(kCdkey, c.reply);
        QPointer<ExchangeCode> dialog = open();
        ASSERT_TRUE(dialog);
        dialog->input()->setText(QStringLiteral("CODE-1"));
        press(dialog);
        press(dialog);  // while the first is out: nothing
        // The pointer is tested first because a successful redemption may delete the dialog during
        // the wait, after which redeeming() could not be called.
        ASSERT_TRUE(waitFor([&] { return !dialog || !dialog->redeeming(); }));
        settle();
        EXPECT_EQ(RequestWorld::get().server().requestCount(kCdkey), 1);
        EXPECT_EQ(!dialog, c.closes);
        EXPECT_EQ(GlobalNotify::instance()->exchangeCodeDialogShow(), !c.closes);
        // A dialog left open by a refusal is closed by its own button, which also shows that the
        // flag is cleared that way and lets the next case start with none open.
        if (dialog) dialog->findChild<QAbstractButton*>(QStringLiteral("close"))->click();
        settle();
        EXPECT_FALSE(dialog);
        EXPECT_FALSE(GlobalNotify::instance()->exchangeCodeDialogShow());
    }
}

// The exchange dialog is opened between two others. Closing just the topmost dialog would take the
// wrong one, and closing the whole stack would take all three; both mistakes fail here.
TEST_F(Exchange, LogoutClosesItAndNothingElse)
{
    QPointer<PopWindowDialog> below = new PopWindowDialog(QStringLiteral("x"), QStringLiteral("提醒"), {}, QStringLiteral("DARK"));
    below->open();
    QPointer<ExchangeCode> dialog = open();
    QPointer<PopWindowDialog> above = new PopWindowDialog(QStringLiteral("y"), QStringLiteral("提醒"), {}, QStringLiteral("DARK"));
    above->open();
    closeExchangeCodeDialog();
    settle();
    EXPECT_FALSE(dialog);
    EXPECT_FALSE(GlobalNotify::instance()->exchangeCodeDialogShow());
    EXPECT_TRUE(below && below->isOpen());
    EXPECT_TRUE(above && above->isOpen());
    below->closeDialog();
    above->closeDialog();
}

// The input's fill and border as the skin's table says: the light skin has no
// fill ("none": the white panel shows through) and a 0xFFD7D9DB border; the
// dark one a translucent white fill over the panel and no border.
TEST_F(Exchange, TheInputIsFilledAndFramedAsTheSkinSays)
{
    // Allows a difference of 2 in each channel, since the painter may round a blend differently
    // from the calculation below.
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 && std::abs(qBlue(a) - qBlue(b)) <= 2;
    };
    // Lays a translucent colour over an opaque one, channel by channel: the top counts with its
    // alpha, the lower one with the remainder to 255. Adding 127 before the division rounds to the
    // nearest value instead of down.
    const auto over = [](QRgb top, QRgb under) {
        const int a = qAlpha(top);
        const auto mix = [a](int t, int u) { return (t * a + u * (255 - a) + 127) / 255; };
        return qRgb(mix(qRed(top), qRed(under)), mix(qGreen(top), qGreen(under)), mix(qBlue(top), qBlue(under)));
    };
    struct Case { const char* mode; QRgb fill; QRgb edge; };
    // Alpha 0x19 is 25 of 255. Red becomes (255 * 25 + 19 * 230 + 127) / 255 = 42, and in the same
    // way green becomes 48 and blue 55.
    const QRgb darkFill = over(0x19FFFFFF, 0xFF131921);
    for (const Case& c : {Case{"LIGHT", 0xFFFFFFFF, 0xFFD7D9DB}, Case{"DARK", darkFill, darkFill}}) {
        SCOPED_TRACE(c.mode);
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(c.mode));
        QPointer<ExchangeCode> dialog = open();
        ASSERT_TRUE(dialog);
        settle();
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("code"));
        ASSERT_NE(input, nullptr);
        // The whole window is grabbed, not just the input, because a translucent or absent fill
        // gets its final colour from the panel behind it. The input's corner is therefore mapped
        // into window coordinates before the pixels are picked.
        const QImage image = window->grab().toImage();
        const QPoint at = input->mapTo(window.get(), QPoint(0, 0));
        const QRgb fill = image.pixel(at + QPoint(input->width() - 30, input->height() / 2));  // beside the hint
        const QRgb edge = image.pixel(at + QPoint(input->width() / 2, 0));                     // the top edge
        EXPECT_TRUE(near(fill, c.fill)) << std::hex << fill << " for " << c.fill;
        EXPECT_TRUE(near(edge, c.edge)) << std::hex << edge << " for " << c.edge;
        ExchangeCode::close();
        settle();
    }
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
}

// The hint is #78808F at full strength in a dialog opened in either skin.
TEST_F(Exchange, TheHintIsTheSecondaryTextColourInBothSkins)
{
    const QColor hint(0x78, 0x80, 0x8F);
    for (const char* mode : {"DARK", "LIGHT"}) {
        SCOPED_TRACE(mode);
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        QPointer<ExchangeCode> dialog = open();
        ASSERT_TRUE(dialog);
        settle();
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("code"));
        ASSERT_NE(input, nullptr);
        const QImage image = input->grab().toImage();
        // Counts pixels that match the colour exactly. Smoothed glyph edges mix with the
        // background and do not match, but the inside of the strokes does. A hint drawn with
        // reduced opacity would be mixed everywhere and leave next to none.
        int exact = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) exact += QColor(image.pixel(x, y)) == hint;
        EXPECT_GT(exact, 20) << "pixels of the hint";
        ExchangeCode::close();
        settle();
    }
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
}

// Around the panel the window shows through unchanged: a transparent page.
TEST_F(Exchange, ThePageAroundThePanelLeavesTheWindowAsItIs)
{
    // A strong backdrop makes a dimming or filling page visible: any layer of another colour over
    // it would change the compared pixels.
    window->setStyleSheet(QStringLiteral("background: #3366CC;"));
    settle();
    const QImage before = window->grab().toImage();
    QPointer<ExchangeCode> dialog = open();
    ASSERT_TRUE(dialog);
    settle();
    const QImage after = window->grab().toImage();
    // Two opposite corners and a point to the left of the panel at half height, all outside the
    // panel.
    for (const QPoint p : {QPoint(10, 10), QPoint(300, 350), QPoint(1190, 690)})
        EXPECT_EQ(after.pixel(p), before.pixel(p)) << p.x() << "," << p.y();
}

TEST_F(Exchange, RenderBothSkins)
{
    const QString folder = qEnvironmentVariable("QUMA_RENDER_DIR");
    for (const QString& mode : {QStringLiteral("DARK"), QStringLiteral("LIGHT")}) {
        GlobalNotify::instance()->setThemeMode(mode);
        QPointer<ExchangeCode> dialog = open();
        ASSERT_TRUE(dialog);
        settle();
        const QImage image = window->grab().toImage();
        // A point on the vertical centre line, 100 pixels above the middle of the 1200 by 700
        // window, which falls on the panel's own background.
        const QColor box = QColor(image.pixel(600, 350 - 100));
        const Json expected = themeValue(GlobalNotify::instance()->theme(), "exchangeDialog", "bgColor");
        // Both sides go through rgb(), which sets the alpha to opaque, so only the three colour
        // channels are compared.
        EXPECT_EQ(box.rgb(), QColor::fromRgba(QRgb(expected.get<qint64>())).rgb()) << mode.toStdString();
        if (!folder.isEmpty()) image.save(QDir(folder).filePath(QStringLiteral("exchange-%1.png").arg(mode)));
        ExchangeCode::close();
        settle();
    }
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
}

} // namespace
