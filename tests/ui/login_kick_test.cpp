// The sign-in-elsewhere prompt (answers 0 and 1, one answer per prompt) and the
// kick notice ("知道了"), both on a veil that keeps the screen below out of reach.
#include "layout/common/filled_button.h"
#include "layout/common/login_kick.h"
#include "layout/common/pop_window_dialog.h"
#include "layout/common/top_menu.h"
#include "utils/global_notify.h"
#include "utils/themes.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace quma;

namespace {

// Puts a prompt over a full-size button that plays the screen below. The prompts are children of
// the window, so those a test leaves behind go when TearDown resets it; their callbacks write into
// answers and backs, which are still alive then.
class Prompts : public ::testing::Test {
protected:
    void SetUp() override
    {
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        page = new QPushButton(QStringLiteral("sign-in screen"), window.get());
        page->setGeometry(window->rect());
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
    }
    Loginkick* kick()
    {
        auto* prompt = new Loginkick([this](int answer) { answers.push_back(answer); }, page, window.get());
        prompt->show();
        return prompt;
    }
    Notice* notice()
    {
        auto* n = new Notice([this] { ++backs; }, page, window.get());
        n->show();
        return n;
    }
    // Finds the button by object name and not by its caption, so the text can change without
    // breaking the click. The name must exist under the given widget, since findChild returns null
    // otherwise.
    static void click(QWidget* in, const char* name)
    {
        QTest::mouseClick(in->findChild<FilledButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    }

    std::unique_ptr<QWidget> window;
    QPushButton* page = nullptr;
    // A list and not just the latest value, so that a repeated answer shows as an extra element.
    std::vector<int> answers;
    int backs = 0;
};

} // namespace

TEST_F(Prompts, LoginkickAnswers)
{
    struct Case { const char* button; int answer; };
    for (const Case c : {Case{"cancel", 0}, Case{"login", 1}}) {
        SCOPED_TRACE(c.button);
        answers.clear();
        // Each case needs a new prompt, as one that has answered ignores further clicks.
        Loginkick* prompt = kick();
        click(prompt, c.button);
        EXPECT_EQ(answers, std::vector<int>{c.answer});
        EXPECT_TRUE(prompt->answered());
        EXPECT_TRUE(prompt->isVisible());  // the root page hides it
        delete prompt;
    }
}

TEST_F(Prompts, LoginkickTakesOneAnswer)
{
    Loginkick* prompt = kick();
    click(prompt, "login");
    // Neither the same button nor the other one may add an answer: the result stays {1} and does
    // not become {1, 1, 0}.
    click(prompt, "login");
    click(prompt, "cancel");
    EXPECT_EQ(answers, std::vector<int>{1});
}

TEST_F(Prompts, LoginkickLayout)
{
    Loginkick* prompt = kick();
    EXPECT_EQ(prompt->geometry(), window->rect());
    auto* message = prompt->findChild<QLabel*>("message");
    EXPECT_EQ(message->text(),
              QStringLiteral("检测到该用户已经在其他设备登录，继续登录会将其他设备登出，是否继续登录？"));
    // The box is two levels above the label, so putting another container between them breaks this
    // lookup.
    QWidget* box = message->parentWidget()->parentWidget();
    EXPECT_EQ(box->size(), QSize(320, 172));
    // In the 1200 by 700 window the box starts at (440, 264), and both centres come out as (599,
    // 349) in QRect's integer arithmetic.
    EXPECT_EQ(box->geometry().center(), prompt->rect().center());
    auto* cancel = prompt->findChild<FilledButton*>("cancel");
    auto* login = prompt->findChild<FilledButton*>("login");
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    EXPECT_EQ(cancel->background(), QColor::fromRgba(0xFFAAAAAA));
    EXPECT_EQ(cancel->textColor(), QColor(Qt::black));
    EXPECT_EQ(login->text(), QStringLiteral("登录"));
    EXPECT_EQ(login->background(), QColor::fromRgba(0xFF006BFD));
    EXPECT_EQ(login->textColor(), QColor(Qt::white));
    EXPECT_EQ(login->x() - (cancel->x() + cancel->width()), 20);
    // Positions are mapped into the box before they are compared, because x() and y() count only
    // from each widget's own parent.
    const int messageBottom = message->mapTo(box, QPoint(0, message->height())).y();
    EXPECT_GE(login->mapTo(box, QPoint()).y() - messageBottom, 26);
    EXPECT_EQ(message->mapTo(box, QPoint()).y(), 24 + 20);
    // The box takes the skin's identity background.
    const QColor identity = QColor::fromRgba(static_cast<QRgb>(THEMES()["DARK"]["identity"]["identityBg"].get<qint64>()));
    // Samples 6 pixels from the box's left edge and 12 above its bottom. The colour comes from a
    // grab of the whole window, so it is what shows after the veil and the box are drawn together.
    EXPECT_EQ(QColor(window->grab().toImage().pixel(box->mapTo(window.get(), QPoint(6, 160)))), identity);
}

TEST_F(Prompts, NoticeCallsBack)
{
    Notice* n = notice();
    EXPECT_EQ(n->geometry(), window->rect());
    KickDialog* box = n->dialog();
    EXPECT_EQ(box->size(), QSize(320, 152));
    EXPECT_EQ(box->geometry().center(), n->rect().center());
    EXPECT_EQ(box->message()->text(), QStringLiteral("该账号已在其他设备登录"));
    EXPECT_EQ(n->findChild<FilledButton*>("ok")->text(), QStringLiteral("知道了"));
    // The notice offers no choice, so its callback takes no argument and only the number of calls
    // is checked.
    click(n, "ok");
    EXPECT_EQ(backs, 1);
}

TEST_F(Prompts, VeilDoesNotDismissNorLetThrough)
{
    // The button fills the window, so a click that got through to it at the tested point would be
    // counted.
    QSignalSpy pageClicks(page, &QPushButton::clicked);
    Loginkick* prompt = kick();
    // The point (40, 600) lies on the veil: the centred prompt box covers only x 440 to 759 and y
    // 264 to 435, and the notice's box is centred as well.
    QTest::mouseClick(prompt, Qt::LeftButton, {}, QPoint(40, 600));
    Notice* n = notice();
    QTest::mouseClick(n, Qt::LeftButton, {}, QPoint(40, 600));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(pageClicks.count(), 0);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_TRUE(n->isVisible());
}

TEST_F(Prompts, FollowTheWindowSize)
{
    Loginkick* prompt = kick();
    Notice* n = notice();
    window->resize(900, 600);
    // Checked right after resize() with no event processing in between, so the prompts have to
    // follow the window at once.
    EXPECT_EQ(prompt->geometry(), QRect(0, 0, 900, 600));
    EXPECT_EQ(n->dialog()->geometry().center(), QRect(0, 0, 900, 600).center());
}

TEST_F(Prompts, RendersInBothSkinsUnderTheTitleBar)
{
    // Empty when the variable is not set; the images are then still grabbed and compared but not
    // written to disk.
    const QString dir = qEnvironmentVariable("QUMA_RENDER_DIR");
    for (const char* mode : {"DARK", "LIGHT"}) {
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        Loginkick* prompt = kick();
        auto* menu = new TopMenu([](int) {}, window.get());
        menu->show();
        const QImage kickShot = window->grab().toImage();
        delete prompt;
        Notice* n = notice();
        // The title bar was created after the login prompt and so lies above it, but the notice is
        // newer than the bar and would cover it without this.
        menu->raise();
        const QImage noticeShot = window->grab().toImage();
        delete n;
        // Grabbed once both prompts are gone, so the strip shows the title bar without a veil.
        const QImage menuShot = window->grab().toImage().copy(0, 0, 1200, TopMenu::kHeight);
        delete menu;
        // The box is lighter (light skin) or darker (dark skin) than the tinted veil beside it.
        EXPECT_NE(kickShot.pixel(600, 350), kickShot.pixel(40, 600));
        if (!dir.isEmpty()) {
            const QString m = QString::fromLatin1(mode).toLower();
            kickShot.save(QDir(dir).filePath(QStringLiteral("loginkick_%1.png").arg(m)));
            noticeShot.save(QDir(dir).filePath(QStringLiteral("notice_%1.png").arg(m)));
            menuShot.save(QDir(dir).filePath(QStringLiteral("top_menu_%1.png").arg(m)));
        }
    }
}
