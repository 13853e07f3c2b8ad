// The real-name popup: the name rule, the number field's filter (cut to 18, then
// only A-Z and 0-9), the order of the checks and their toasts, success and refusal,
// presses while the check is pending, personal values kept out of the log, the
// close control and the barrier, and the popup drawn in both skins.
#include "set_test_env.h"

#include "layout/home/components/identity/identity.h"
#include "layout/home/home_views.h"
#include "utils/themes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

using namespace quma;
using namespace quma::test;

namespace {

// Seventeen digits and a capital X make exactly 18 characters, so the field's filter leaves this
// value unchanged and it passes the length check.
const QString kNumber = QStringLiteral("11010519491231002X");

// Gives the tests a popup that is already shown in the base's window. A test that needs another
// one deletes this one first and assigns the new one to the same member.
class IdentityPopup : public SetWorld {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the next line uses its context and window.
        SetWorld::SetUp();
        popup = new Identity(context(), window.get());
        popup->show();
    }

    // setText replaces the whole content in one go and emits textChanged but not textEdited. The
    // filter test therefore uses key events and insert() instead of this helper.
    void fill(const QString& name, const QString& number)
    {
        popup->nameField()->setText(name);
        popup->numberField()->setText(number);
    }

    // A QPointer turns null when the popup is destroyed, so deleting it inside a test leaves no
    // dangling pointer behind.
    QPointer<Identity> popup;
};

// Calls the rule directly, with no popup. The rows accept ASCII letters, ideographs from U+4E00 to
// U+9FA5, the middle dot and white space; one character outside these refuses the whole name, and
// so does an empty text.
TEST(IdentityRules, NameRule)
{
    struct Case { const char* name; bool passes; };
    const Case cases[] = {
        {"张三", true},
        {"John Smith", true},
        {"阿依古丽·买买提", true},
        {"   ", true},              // blanks only pass and are sent
        {"李\u3000四", true},       // an ideographic space is white space
        {"张3", false},
        {"张,三", false},
        {"", false},
        {"张三!", false},
        {"\u9fa6", false},           // just past the ideograph range
        {"\u4e00\u9fa5", true},      // both ends of it
        {"Jos\u00e9", false},        // letters outside ASCII
    };
    // EXPECT keeps the loop going after a mismatch, and the streamed name tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(identityrules::nameMatches(QString::fromUtf8(c.name)), c.passes) << c.name;
}

// The function takes the text before and after an edit and returns the one to keep. An edit is
// taken or refused as a whole: "1101051949-231002X" is 18 characters long, so the dash survives
// the cut and the result falls back to the old "1".
TEST(IdentityRules, NumberEditIsCutThenChecked)
{
    struct Case { const char* oldValue; const char* newValue; const char* kept; };
    const Case cases[] = {
        {"", "1", "1"},
        {"1", "1x", "1"},                                        // lower case refused
        {"1", "1X", "1X"},
        {"12", "", ""},                                          // deleting everything is allowed
        {"123", "12 3", "123"},                                  // a space is refused
        {"", "1101051949123100", "1101051949123100"},
        {"", "11010519491231002X99", "11010519491231002X"},     // cut to 18 first
        {"", "11010519491231002Xab", "11010519491231002X"},     // what is cut off is not checked
        {"1", "1101051949-231002X", "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(identityrules::formatEditUpdate(QString::fromUtf8(c.oldValue), QString::fromUtf8(c.newValue)),
                  QString::fromUtf8(c.kept))
            << c.newValue;
}

// Runs the rule of the table above through the real widget, where the previous text has to be
// remembered between edits.
TEST_F(IdentityPopup, NumberFieldFiltersWhatIsTypedAndPasted)
{
    QLineEdit* number = popup->numberField();
    number->setFocus();
    QTest::keyClicks(number, QStringLiteral("x"));
    EXPECT_EQ(number->text(), QString()) << "a lower-case x changes nothing";
    QTest::keyClicks(number, QStringLiteral("X"));
    EXPECT_EQ(number->text(), QStringLiteral("X"));

    number->clear();
    // These are 16 characters. Of the next three, "2" and "X" fill places 17 and 18, and "9" would
    // be the nineteenth, so the text stays equal to kNumber.
    QTest::keyClicks(number, QStringLiteral("1101051949123100"));
    QTest::keyClicks(number, QStringLiteral("2X9"));
    EXPECT_EQ(number->text(), kNumber) << "a nineteenth character cannot be typed";

    number->clear();
    // insert() delivers all 20 characters as one change, as a paste does. The cut drops "ab"
    // before the check, so the lower-case letters do not refuse the edit.
    number->insert(QStringLiteral("11010519491231002Xab"));
    EXPECT_EQ(number->text(), kNumber) << "a paste is cut to 18 before it is checked";
    number->clear();
    number->insert(QStringLiteral("110105"));
    // The field would now hold "110105a1". The "a" refuses the whole change, so the valid "1"
    // after it is not kept either.
    number->insert(QStringLiteral("a1"));
    EXPECT_EQ(number->text(), QStringLiteral("110105")) << "a refused paste keeps the previous text";
    // Emptying the field is an edit too, and the filter must let it through, or the user could not
    // start again.
    number->selectAll();
    QTest::keyClick(number, Qt::Key_Backspace);
    EXPECT_EQ(number->text(), QString());
    EXPECT_EQ(popup->nameField()->maxLength(), 100);
}

// Each row presses the button with bad input and expects one toast, with no request and no
// command.
TEST_F(IdentityPopup, ChecksInOrderAndSendsNothingOnAnInputError)
{
    struct Case { const char* name; const char* number; const char* toast; };
    // The second row has both inputs wrong and expects only the name's toast, which fixes the
    // order of the checks. The last row is one character short, so a number that holds only valid
    // characters is still refused for its length.
    const Case cases[] = {
        {"", "11010519491231002X", "姓名格式错误，请重新输入"},
        {"张3", "", "姓名格式错误，请重新输入"},  // the name is checked first
        {"张三", "", "请输入正确的身份证号码"},
        {"张三", "11010519491231002", "请输入正确的身份证号码"},  // 17 characters
    };
    for (const Case& c : cases) {
        // Emptied for each row, so that the comparison below sees only this row's toasts.
        toasts.clear();
        fill(QString::fromUtf8(c.name), QString::fromUtf8(c.number));
        tap(popup->submitButton());
        settle();
        // Comparing the whole list also fails when a second error toast appears beside the
        // expected one.
        EXPECT_EQ(errorToasts(), QStringList{QString::fromUtf8(c.toast)}) << c.name << " / " << c.number;
    }
    // Checked after the loop, so the zero covers all four rows together.
    EXPECT_EQ(server.requestCount(kIdentityPath), 0);
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(popup->isVisible());
}

TEST_F(IdentityPopup, SuccessToastsAndAsksTheWindowToCloseAndRefresh)
{
    // The reply must be in place before the press, since the press is what starts the request.
    server.setResponse(kIdentityPath, replyWithCode(0));
    fill(QStringLiteral("张三"), kNumber);
    tap(popup->submitButton());
    // The reply comes back asynchronously, so the test waits for its last visible effect, the
    // command. Settling afterwards gives a wrongly repeated command time to show up before the
    // count of one is checked.
    ASSERT_TRUE(waitFor([&] { return !commands.empty(); }));
    settle();

    // An ASSERT, because the next line reads element 0 of the recorded requests.
    ASSERT_EQ(server.requestCount(kIdentityPath), 1);
    const Json sent = sentBody(server.requestsTo(kIdentityPath)[0]);
    EXPECT_EQ(sent["name"], "张三");
    EXPECT_EQ(sent["id_card"], toStd(kNumber));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].first, QStringLiteral("identity"));
    // The command carries an empty object: it only names what happened and passes no personal
    // values on.
    EXPECT_EQ(commands[0].second, Json::object());
    // Stops the test on a null toast, which the lines below would dereference.
    ASSERT_NE(lastToast(), nullptr);
    EXPECT_EQ(lastToast()->kind, ToastSpec::Kind::Success);
    EXPECT_EQ(lastToast()->text, QStringLiteral("实名认证成功,欢迎畅玩"));
    EXPECT_EQ(lastToast()->width, 200);
}

// Presses twice, once refused and once granted, so that both outcomes are covered by the search
// for the values in the console and in the log file.
TEST_F(IdentityPopup, NameAndNumberReachNeitherConsoleNorLogFile)
{
    LocalLogger::init();
    // This name and number differ from those of the other tests, so a match in the output can only
    // come from the presses made here.
    const QString name = QStringLiteral("欧阳娜娜");
    const QString number = QStringLiteral("44010619900307123X");
    // A refusal is logged with its request; the personal values show as "***".
    server.setResponse(kIdentityPath, replyWithCode(3001, "实名信息不匹配"));
    fill(name, number);
    tap(popup->submitButton());
    ASSERT_TRUE(waitFor([&] { return !errorToasts().isEmpty(); }));
    server.setResponse(kIdentityPath, replyWithCode(0));
    // The second press needs no new fill, because a refusal leaves the inputs in place.
    tap(popup->submitButton());
    ASSERT_TRUE(waitFor([&] { return !commands.empty(); }));
    settle();

    const QString consoleText = console.join(QLatin1Char('\n'));
    EXPECT_FALSE(consoleText.contains(name));
    EXPECT_FALSE(consoleText.contains(number));
    // The checks for absence would also pass on an empty console. Finding the request's name and
    // the masked fields proves that the refusal was really logged.
    EXPECT_TRUE(consoleText.contains(QStringLiteral("verified_idcard"))) << "the refusal was logged";
    EXPECT_TRUE(consoleText.contains(QStringLiteral("name: ***"))) << consoleText.toStdString();
    EXPECT_TRUE(consoleText.contains(QStringLiteral("id_card: ***"))) << consoleText.toStdString();
    // The file is searched separately, since a value could be masked in one output and still
    // appear in the other.
    QFile log(LocalLogger::filePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << LocalLogger::filePath().toStdString();
    const QString logText = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logText.contains(QStringLiteral("verified_idcard")));
    EXPECT_TRUE(logText.contains(QStringLiteral("name: ***")));
    EXPECT_FALSE(logText.contains(name));
    EXPECT_FALSE(logText.contains(number));
}

TEST_F(IdentityPopup, RefusalKeepsThePopupAndItsInputs)
{
    server.setResponse(kIdentityPath, replyWithCode(3001, "实名信息不匹配"));
    fill(QStringLiteral("John Smith"), kNumber);
    tap(popup->submitButton());
    ASSERT_TRUE(waitFor([&] { return !errorToasts().isEmpty(); }));
    settle();
    // The toast repeats the message of the server's reply word for word.
    EXPECT_EQ(errorToasts(), QStringList{QStringLiteral("实名信息不匹配")});
    EXPECT_TRUE(successToasts().isEmpty());
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(popup->nameField()->text(), QStringLiteral("John Smith"));
    EXPECT_EQ(popup->numberField()->text(), kNumber);
    // The flag must be down again after a refusal; otherwise the press below would be ignored as
    // one made while a check is pending.
    EXPECT_FALSE(popup->submitting());

    // It can be tried again.
    server.setResponse(kIdentityPath, replyWithCode(0));
    tap(popup->submitButton());
    ASSERT_TRUE(waitFor([&] { return commandCount(QStringLiteral("identity")) == 1; }));
    // Counts both presses of this test, the refused one and the granted one.
    EXPECT_EQ(server.requestCount(kIdentityPath), 2);
}

TEST_F(IdentityPopup, NetworkFailureSendsNoCommand)
{
    server.setResponse(kIdentityPath, ScriptedResponse::resetting());
    fill(QStringLiteral("张三"), kNumber);
    tap(popup->submitButton());
    ASSERT_TRUE(waitFor([&] { return !errorToasts().isEmpty(); }));
    settle();
    // The reply scripted here carries no message, so the toast shows a fixed text, unlike the
    // refusal above.
    EXPECT_EQ(errorToasts(), QStringList{QStringLiteral("网络异常")});
    EXPECT_TRUE(commands.empty());
    // A failed connection must release the popup just as a refusal does, or no later press could
    // send anything.
    EXPECT_FALSE(popup->submitting());
}

TEST_F(IdentityPopup, PressesWhileTheCheckIsPendingAreIgnored)
{
    ScriptedResponse slow = replyWithCode(0);
    // The delay of 300 ms keeps the reply away long enough for the extra presses to fall into the
    // pending time.
    slow.delayMs = 300;
    server.setResponse(kIdentityPath, slow);
    fill(QStringLiteral("张三"), kNumber);
    tap(popup->submitButton());
    // Waiting until the server has the first request makes sure that the presses below meet a
    // check that is really under way.
    ASSERT_TRUE(server.waitForRequests(kIdentityPath, 1));
    EXPECT_TRUE(popup->submitting());
    tap(popup->submitButton());
    // Return in the number field is tried as well as the button, so neither way may start a second
    // request.
    QTest::keyClick(popup->numberField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !commands.empty(); }));
    settle();
    // Counted after the reply has been handled and things have settled, so a late second request,
    // command or toast would be seen.
    EXPECT_EQ(server.requestCount(kIdentityPath), 1);
    EXPECT_EQ(commandCount(QStringLiteral("identity")), 1);
    EXPECT_EQ(successToasts().size(), 1);
}

TEST_F(IdentityPopup, CloseSendsItsCommandAndTheBarrierDoesNothing)
{
    // The click goes to the popup widget itself, near its top left corner and outside the box.
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(10, 10));
    settle();
    EXPECT_TRUE(commands.empty()) << "a tap beside the box closes nothing";
    tap(popup->closeButton());
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].first, QStringLiteral("closeIdentity"));
    EXPECT_EQ(popup->closeButton()->accessibleName(), QStringLiteral("关闭"));
    EXPECT_EQ(popup->submitButton()->text(), QStringLiteral("提交认证"));
}

TEST_F(IdentityPopup, TabMovesFromNameToNumber)
{
    window->activateWindow();
    // hasFocus() is true only inside the active window, so the window is activated before the
    // focus is set. The wait below allows for activation that arrives through the event loop.
    QApplication::setActiveWindow(window.get());
    popup->nameField()->setFocus();
    ASSERT_TRUE(waitFor([&] { return popup->nameField()->hasFocus(); }));
    QTest::keyClick(popup->nameField(), Qt::Key_Tab);
    EXPECT_TRUE(popup->numberField()->hasFocus());
}

TEST_F(IdentityPopup, MakerGivesThePopup)
{
    // The maker returns the base type; the cast gives null if the object behind it is of another
    // class. The test deletes it, as the fixture holds only its own popup.
    HomeView* made = makeIdentity(context(), window.get());
    ASSERT_NE(qobject_cast<Identity*>(made), nullptr);
    delete made;
}

// The hints are the secondary-text colour, drawn at full strength in both skins.
TEST_F(IdentityPopup, HintsAreTheSecondaryTextColourInBothSkins)
{
    const QColor hint(0x78, 0x80, 0x8F);
    for (const char* mode : {"DARK", "LIGHT"}) {
        // Opened in a skin, as the window opens it: built, then shown.
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        // The skin is set before the new popup is built, so the colours come from construction and
        // not from a later change of theme.
        delete popup;
        popup = new Identity(context(), window.get());
        popup->show();
        settle();
        for (QLineEdit* field : {popup->nameField(), popup->numberField()}) {
            // The palette alone does not prove what is painted, so the pixels are counted as well.
            EXPECT_EQ(field->palette().color(QPalette::PlaceholderText), hint) << mode;
            const QImage shot = field->grab().toImage();
            int exact = 0;
            // Only exact matches count. Smoothed glyph edges blend with the background, and a hint
            // drawn half transparent would leave no matching pixels. The fields are empty here,
            // which is when a line edit draws its hint.
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) exact += QColor(shot.pixel(x, y)) == hint;
            EXPECT_GT(exact, 20) << "hint pixels of " << field->objectName().toStdString() << ", " << mode;
        }
    }
}

// Drawn over a known background: the veil tints it, the box has the skin's colours.
TEST_F(IdentityPopup, DrawnInBothSkins)
{
    const QString previous = QDir::currentPath();
    // The current directory belongs to the whole process, so the old one is kept and set again at
    // the end of the test.
    QDir::setCurrent(QStringLiteral(QUMA_SOURCE_DIR "/app"));
    // The popup is removed and built again after the red widget, because later siblings are
    // stacked above earlier ones.
    delete popup;
    auto* below = new QWidget(window.get());
    // Without this a plain QWidget would not paint the palette's window colour, and there would be
    // no known red below the veil.
    below->setAutoFillBackground(true);
    QPalette palette = below->palette();
    palette.setColor(QPalette::Window, QColor(200, 40, 40));
    below->setPalette(palette);
    below->setGeometry(window->rect());
    below->show();
    popup = new Identity(context(), window.get());
    popup->setGeometry(window->rect());
    popup->show();
    settle();

    // The same popup stays open for both skins, so the second round also shows that a change of
    // theme reaches a popup already on screen.
    for (const char* mode : {"DARK", "LIGHT"}) {
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        fill(QStringLiteral("张三"), QString());
        settle();
        // The whole window is grabbed, not the popup alone, so the red below the veil is part of
        // the picture.
        const QImage shot = window->grab().toImage();
        keepShot(shot, QStringLiteral("identity-") + QString::fromLatin1(mode).toLower());
        const Json theme = THEMES()[mode];
        // The theme holds the colour as an ARGB number. With a full alpha it is larger than a
        // signed 32-bit integer can hold, so it is read as 64 bits and then narrowed to the
        // unsigned QRgb.
        const QColor boxColour = QColor::fromRgba(QRgb(theme["identity"]["identityBg"].get<qint64>()));
        const QPoint boxAt = popup->box()->mapTo(window.get(), QPoint(6, 200));
        EXPECT_EQ(QColor(shot.pixel(boxAt)), boxColour) << mode;
        // Red under a half-black tint: the veil lies over what is below, blurred but the same colour.
        const QColor veil(shot.pixel(20, 20));
        // Half of red 200 is 100, with 6 allowed either way. The green of 40 comes to about 20 in
        // the same way, so it stays under 30.
        EXPECT_NEAR(veil.red(), 100, 6) << mode;
        EXPECT_LT(veil.green(), 30) << mode;
        const QAbstractButton* submit = popup->submitButton();
        const QColor button(shot.pixel(submit->mapTo(window.get(), QPoint(8, 24))));
        EXPECT_EQ(button, QColor(0x00, 0x6B, 0xFD)) << mode;
        // The point lies near the top edge, away from the line of the hint. The number is left
        // empty above for the same reason.
        const QColor field(shot.pixel(popup->numberField()->mapTo(window.get(), QPoint(300, 4))));
        const QColor inputBg = QColor::fromRgba(QRgb(theme["identity"]["inputBg"].get<qint64>()));
        // An opaque fill must match the theme exactly. A translucent one blends with the box, so
        // its pixel cannot be compared with the theme's value, and the test only asks that it
        // differs from the bare box.
        if (inputBg.alpha() == 255) {
            EXPECT_EQ(field, inputBg) << mode;
        } else {
            EXPECT_NE(field, boxColour) << "the translucent fill shows on the box, " << mode;
        }
    }
    QDir::setCurrent(previous);
}

} // namespace

// What follows a granted check must not depend on the popup, which no longer exists when the reply
// arrives.
TEST_F(IdentityPopup, AVerificationGrantedAfterThePopupClosedStillCounts)
{
    ScriptedResponse slow = replyWithCode(0);
    slow.delayMs = 100;
    server.setResponse(kIdentityPath, slow);
    fill(QStringLiteral("张三"), kNumber);
    tap(popup->submitButton());
    ASSERT_TRUE(server.waitForRequests(kIdentityPath, 1));
    // The request has reached the server, but its reply is held back for 100 ms, so the popup is
    // destroyed while the check is pending.
    delete popup.data();
    ASSERT_TRUE(waitFor([&] { return commandCount(QStringLiteral("identity")) == 1; }));
    EXPECT_EQ(successToasts(), QStringList{QStringLiteral("实名认证成功,欢迎畅玩")});
}
