// The update prompt: one "更新" button that switches the same box to the
// download's status line and bar; the texts at 0.999 and 1.0; an unknown total
// as a moving bar; the veil keeps what lies below out of reach.
#include "layout/common/filled_button.h"
#include "layout/common/update_dialog.h"
#include "platform/timer/timer.h"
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

// Both texts are compared in full, so a change of wording in the dialog has to be repeated here.
const QString kDownloading = QStringLiteral("正在下载更新文件，请稍后...");
const QString kDone = QStringLiteral("更新完成，请稍后...");

// Stacks the dialog over a button that fills the window. The button stands in for the page and
// reveals clicks that get through, and the dialog's callback collects its values in answers, so
// tests can count them as well as read them.
class Update : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The theme mode is global, so it is set here instead of relying on what an earlier test
        // left.
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        page = new QPushButton(QStringLiteral("page below"), window.get());
        page->setGeometry(window->rect());
        dialog = new UpdateDialog([this](bool value) { answers.push_back(value); }, page, window.get());
        window->show();
    }
    // Page and dialog are children of the window and are deleted with it.
    void TearDown() override { window.reset(); }

    // Looks the label up by object name on every call, so a rebuilt label would come back as a
    // different pointer.
    QLabel* status() const { return dialog->findChild<QLabel*>("status"); }
    QLabel* prompt() const { return dialog->findChild<QLabel*>("prompt"); }
    FilledButton* button() const { return dialog->findChild<FilledButton*>("update"); }
    UpdateProgressBar* bar() const { return dialog->findChild<UpdateProgressBar*>("progress"); }

    VirtualTime clock;
    std::unique_ptr<QWidget> window;
    QPushButton* page = nullptr;
    UpdateDialog* dialog = nullptr;
    std::vector<bool> answers;
};

} // namespace

TEST_F(Update, OffersTheUpdateWithOneButton)
{
    EXPECT_EQ(dialog->geometry(), window->rect());
    EXPECT_TRUE(prompt()->isVisible());
    EXPECT_EQ(prompt()->text(), QStringLiteral("检测到新版本，是否更新？"));
    EXPECT_TRUE(button()->isVisible());
    EXPECT_EQ(button()->text(), QStringLiteral("更新"));
    EXPECT_EQ(button()->size(), QSize(120, 36));
    EXPECT_FALSE(status()->isVisible());
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_TRUE(answers.empty());
}

TEST_F(Update, PressingSwitchesTheBoxAtOnce)
{
    QTest::mouseClick(button(), Qt::LeftButton);
    // Compares the whole list: one answer, and it is true.
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(dialog->downloading());
    EXPECT_FALSE(button()->isVisible());
    EXPECT_FALSE(prompt()->isVisible());
    EXPECT_TRUE(status()->isVisible());
    EXPECT_EQ(status()->text(), kDownloading);
    // As ARGB this is opaque orange: red 255, green 152, blue 0.
    EXPECT_EQ(status()->palette().color(QPalette::WindowText), QColor(0xFFFF9800u));
    EXPECT_TRUE(bar()->isVisible());
    EXPECT_EQ(bar()->progress(), 0.0);
    EXPECT_EQ(bar()->height(), 10);
}

TEST_F(Update, TheButtonWorksOnce)
{
    QTest::mouseClick(button(), Qt::LeftButton);
    // The direct call gets past the hidden button, so hiding alone would not be enough: the
    // handler itself must ignore repeats.
    dialog->handleClickUpdate();
    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(Update, StatusFollowsTheProgress)
{
    QTest::mouseClick(button(), Qt::LeftButton);
    // The finished text appears at exactly 1.0, and 0.999 still counts as downloading. A negative
    // value means the total is unknown. That row comes after 1.0, so the status must also be able
    // to go back.
    struct Case { double progress; QString text; bool indeterminate; };
    const std::vector<Case> cases = {
        {0.0, kDownloading, false}, {0.5, kDownloading, false}, {0.999, kDownloading, false},
        {1.0, kDone, false},        {-1.0, kDownloading, true},
    };
    QLabel* const label = status();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        dialog->setProgress(c.progress);
        EXPECT_EQ(status(), label);  // updated in place
        EXPECT_EQ(status()->text(), c.text);
        EXPECT_EQ(bar()->indeterminate(), c.indeterminate);
        // While the total is unknown, the bar's progress value is not checked.
        if (!c.indeterminate) EXPECT_DOUBLE_EQ(bar()->progress(), c.progress);
    }
}

TEST_F(Update, ProgressBeforeThePressIsNotShown)
{
    // Progress that arrives before the press must not switch the box, as the user has not agreed
    // yet.
    dialog->setProgress(0.4);
    EXPECT_TRUE(button()->isVisible());
    EXPECT_FALSE(status()->isVisible());
}

TEST_F(Update, BarIsFilledToTheProgress)
{
    QTest::mouseClick(button(), Qt::LeftButton);
    dialog->setProgress(0.5);
    // The samples are fractions of the bar's width, on row 5 of its 10 px height. At 0.5 the
    // points at 25 % and 45 % are filled, while 55 % and 75 % show the track. Staying 5 % away
    // from the edge keeps blended pixels out of the comparison.
    const QImage image = bar()->grab().toImage();
    const int w = image.width();
    EXPECT_EQ(image.pixel(w / 4, 5), UpdateProgressBar::kFill);
    EXPECT_EQ(image.pixel(w * 45 / 100, 5), UpdateProgressBar::kFill);
    EXPECT_NE(image.pixel(w * 55 / 100, 5), UpdateProgressBar::kFill);  // the track shows beyond
    EXPECT_EQ(image.pixel(w * 55 / 100, 5), image.pixel(w * 3 / 4, 5));
    dialog->setProgress(1.0);
    EXPECT_EQ(bar()->grab().toImage().pixel(w * 3 / 4, 5), UpdateProgressBar::kFill);
}

TEST_F(Update, UnknownTotalMovesTheBar)
{
    QTest::mouseClick(button(), Qt::LeftButton);
    dialog->setProgress(-1);
    const QImage before = bar()->grab().toImage();
    // The movement follows the virtual clock, so without this step both pictures would be the
    // same.
    clock.advance(450);
    const QImage after = bar()->grab().toImage();
    EXPECT_NE(before, after);
    // A known value must also stop the movement, which the second 450 ms step checks.
    dialog->setProgress(0.3);  // a known total again: a still bar
    const QImage still = bar()->grab().toImage();
    clock.advance(450);
    EXPECT_EQ(still, bar()->grab().toImage());
}

TEST_F(Update, VeilKeepsThePageBelowOutOfReach)
{
    QSignalSpy clicked(page, &QPushButton::clicked);
    // The page fills the window and lies under this point too, so a veil that let clicks through
    // would trigger the spy.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(30, 600));
    EXPECT_EQ(clicked.count(), 0);
    // The page is seen darkened through the veil.
    const QImage shot = window->grab().toImage();
    // Compares the same pixel in the page drawn alone and in the window with the veil over it.
    EXPECT_LT(QColor(shot.pixel(30, 600)).lightness(), QColor(page->grab().toImage().pixel(30, 600)).lightness());
}

TEST_F(Update, RendersInBothSkins)
{
    // Pictures are saved only if this variable names a folder, for example as
    // update_prompt_dark.png. Without it the test just checks that the two states look different.
    const QString dir = qEnvironmentVariable("QUMA_RENDER_DIR");
    for (const char* mode : {"DARK", "LIGHT"}) {
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        auto* fresh = new UpdateDialog([](bool) {}, page, window.get());
        fresh->show();
        const QImage prompt = window->grab().toImage();
        fresh->handleClickUpdate();
        fresh->setProgress(0.62);
        const QImage progress = window->grab().toImage();
        EXPECT_NE(prompt, progress);
        if (!dir.isEmpty()) {
            prompt.save(QDir(dir).filePath(QStringLiteral("update_prompt_%1.png").arg(QString::fromLatin1(mode).toLower())));
            progress.save(QDir(dir).filePath(QStringLiteral("update_progress_%1.png").arg(QString::fromLatin1(mode).toLower())));
        }
        // Deleted before the next mode, so the second dialog is not drawn over the first.
        delete fresh;
    }
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
}
