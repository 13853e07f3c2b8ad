// The app's window when a second start asks for it: the console line with the
// second start's arguments, and the window restored and in front.
#include "main/app_window.h"

#include "support/wait.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace quma;
using quma::test::waitFor;

TEST(SecondWindowLine, ListsTheArgumentsAsTexts)
{
    struct Case { QStringList arguments; QString line; };
    const Case cases[] = {
        {{}, QStringLiteral("onSecondWindow: []")},
        {{QStringLiteral("--a"), QStringLiteral("b")}, QStringLiteral("onSecondWindow: [\"--a\", \"b\"]")},
        {{QStringLiteral("带 空格"), QString()}, QStringLiteral("onSecondWindow: [\"带 空格\", \"\"]")},
        {{QStringLiteral("say \"hi\""), QStringLiteral("C:\\dir")},
         QStringLiteral("onSecondWindow: [\"say \\\"hi\\\"\", \"C:\\\\dir\"]")},
    };
    for (const Case& c : cases) EXPECT_EQ(AppWindow::secondWindowLine(c.arguments).toStdString(), c.line.toStdString());
}

// Another window has the focus; the app's window is minimised or merely behind.
class SecondStart : public ::testing::TestWithParam<bool> {};

TEST_P(SecondStart, BringsTheWindowRestoredToTheFront)
{
    const bool minimised = GetParam();
    AppWindow window;
    window.show();
    QWidget other;
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));
    if (minimised) {
        window.showMinimized();
        ASSERT_TRUE(waitFor([&] { return window.isMinimized(); }));
    }

    window.bringToFront();

    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(AppWindow::kWidth, AppWindow::kHeight));
}

INSTANTIATE_TEST_SUITE_P(MinimisedOrBehind, SecondStart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Minimised" : "Behind"; });
