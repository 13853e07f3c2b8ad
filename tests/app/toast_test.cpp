// Toast sizes and durations by kind, and the console fallback without a presenter.
#include "utils/toast.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <vector>

using quma::GlobalToast;
using quma::ToastSpec;

namespace {

// Installs a presenter that copies each toast into shown, so the tests read sizes and durations
// without any window.
class Recorder : public ::testing::Test {
protected:
    void SetUp() override
    {
        GlobalToast::setPresenter([this](const ToastSpec& s) { shown.push_back(s); });
    }
    // The presenter captures this fixture, so it must be gone before the fixture is destroyed.
    void TearDown() override { GlobalToast::setPresenter({}); }

    // The one toast shown, or null (and a failure) when none or several were shown.
    const ToastSpec* only()
    {
        EXPECT_EQ(shown.size(), 1u);
        // The pointer leads into shown and is valid only until the next toast or clear().
        return shown.size() == 1 ? &shown.back() : nullptr;
    }

    std::vector<ToastSpec> shown;
};

} // namespace

TEST_F(Recorder, SuccessDefaultsTo150By36For3Seconds)
{
    GlobalToast::showSuccessToast(QStringLiteral("保存成功"));
    const ToastSpec* s = only();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, ToastSpec::Kind::Success);
    EXPECT_EQ(s->text, QStringLiteral("保存成功"));
    EXPECT_EQ(s->width, 150);
    EXPECT_EQ(s->height, 36);
    EXPECT_EQ(s->durationMs, 3000);
}

TEST_F(Recorder, SuccessTakesTheGivenSizes)
{
    struct Case { std::optional<int> w, h; int ew, eh; };
    // Width and height fall back separately: leaving one out gives 150 or 36 for it and keeps the
    // other as passed.
    const std::vector<Case> cases = {{200, 36, 200, 36}, {300, std::nullopt, 300, 36}, {std::nullopt, 50, 150, 50}};
    for (const auto& c : cases) {
        shown.clear();
        GlobalToast::showSuccessToast(QStringLiteral("ok"), {c.w, c.h});
        const ToastSpec* s = only();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->width, c.ew);
        EXPECT_EQ(s->height, c.eh);
    }
}

TEST_F(Recorder, ErrorWidthGrowsPastThirteenUtf16Units)
{
    struct Case { QString text; int width; };
    // Up to 13 units the width stays 240. Beyond that it is 240 plus 11 for each unit over 10: 14
    // units give 240 + 44 = 284 and 20 give 240 + 110 = 350. Twelve letters and one emoji are 14
    // units, so they already take the wider size.
    const std::vector<Case> cases = {
        {QString(), 240},
        {QString(13, QChar(u'错')), 240},
        {QString(14, QChar(u'错')), 284},  // the jump: 240 + 4 x 11
        {QString(20, QChar('x')), 350},
        {QString(12, QChar('a')) + QString::fromUtf8("\xF0\x9F\x98\x80"), 284},  // an emoji is two units
    };
    for (const auto& c : cases) {
        shown.clear();
        GlobalToast::showErrorToast(c.text);
        const ToastSpec* s = only();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, ToastSpec::Kind::Error);
        EXPECT_EQ(s->width, c.width) << c.text.size() << " units";
        EXPECT_EQ(s->height, 36);
        EXPECT_EQ(s->durationMs, 3000);
    }
}

TEST_F(Recorder, ErrorTakesTheGivenHeight)
{
    GlobalToast::showErrorToast(QStringLiteral("网络异常"), 48);
    const ToastSpec* s = only();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->height, 48);
    EXPECT_EQ(s->width, 240);
}

TEST_F(Recorder, WarningIs200By36)
{
    GlobalToast::showWarningToast(QStringLiteral("请输入兑换码"));
    const ToastSpec* s = only();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, ToastSpec::Kind::Warning);
    EXPECT_EQ(s->text, QStringLiteral("请输入兑换码"));
    EXPECT_EQ(s->width, 200);
    EXPECT_EQ(s->height, 36);
    EXPECT_EQ(s->durationMs, 3000);
}

TEST_F(Recorder, PlainTakesSecondsAndWidth)
{
    // The duration is passed in seconds but kept in milliseconds, so 2 becomes 2000.
    GlobalToast::showToast(QStringLiteral("复制成功"), 2, 120);
    const ToastSpec* s = only();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, ToastSpec::Kind::Plain);
    EXPECT_EQ(s->width, 120);
    EXPECT_EQ(s->height, 36);
    EXPECT_EQ(s->durationMs, 2000);
}

TEST_F(Recorder, PlainWithNegativeSecondsDoesNotLinger)
{
    // A negative time is raised to 0 and does not come out as -5000.
    GlobalToast::showToast(QStringLiteral("x"), -5, 100);
    const ToastSpec* s = only();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->durationMs, 0);
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture, so the messages are
// collected in a global.
QStringList g_console;
void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { g_console << msg; }
} // namespace

TEST(ToastConsole, WithoutPresenterTheMessageGoesToTheConsole)
{
    GlobalToast::setPresenter({});
    g_console.clear();
    auto previous = qInstallMessageHandler(capture);
    GlobalToast::showErrorToast(QStringLiteral("请求错误"));
    // The earlier handler goes back before the assertions, because a failing ASSERT leaves the
    // test at once and would keep capture installed.
    qInstallMessageHandler(previous);
    ASSERT_EQ(g_console.size(), 1);
    EXPECT_TRUE(g_console.front().contains(QStringLiteral("请求错误")));
}
