// The title bar: the close routine by resource state (confirmation texts, the
// order of stop, report, end of flow and clean-up), "取消", the throttled
// "确定", minimise, and taps that pass through the strip.
#include "layout/common/filled_button.h"
#include "layout/common/login_kick.h"
#include "layout/common/pop_window_dialog.h"
#include "layout/common/top_menu.h"
#include "platform/timer/timer.h"
#include "support/wait.h"
#include "utils/global_notify.h"
#include "utils/log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorosignal.h>

using namespace quma;

namespace {

// Lets a test decide when an awaited step completes.
class Gate : public QObject {
    Q_OBJECT
signals:
    // Carries no data. The coroutine waiting on it resumes when a test emits it.
    void opened();
};

// Puts a title bar in a 1200 x 700 window and replaces its close effects with lambdas that write a
// line into one shared list. Tests compare that list to check which effects ran and in what order,
// while the gate and the two flags hold back or fail the one asynchronous step.
class TitleBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        // The logout callback belongs to the constructor and not to the close actions, so it keeps
        // recording even when a test swaps the actions.
        menu = new TopMenu([this](int reason) { events << QStringLiteral("logout:%1").arg(reason); }, window.get());
        TopMenu::CloseActions actions;
        actions.killFlow = [this](QString reason) { events << QStringLiteral("kill:") + reason; };
        actions.reportClose = [this](QString message) { events << QStringLiteral("report:") + message; };
        // The lambda only forwards to a static coroutine. Pointer and params are copied into the
        // coroutine's frame, whereas captures of a lambda that is itself a coroutine would be read
        // from the lambda object after a suspension.
        actions.endFlow = [this](Json params) { return endFlow(this, std::move(params)); };
        actions.destroyServer = [this] { events << QStringLiteral("destroy"); };
        // Nothing is really closed here, so the window survives and one test can run several close
        // requests. A widget other than the test's window shows up as "close:other".
        actions.closeWindow = [this](QWidget* w) {
            events << (w == window.get() ? QStringLiteral("close") : QStringLiteral("close:other"));
        };
        menu->setCloseActions(actions);
        window->show();
    }
    void TearDown() override
    {
        // Without this, a confirm in the next test could still fall into the throttle window
        // opened by this one.
        clock.advance(5000);  // the app-wide throttle window ends
        window.reset();
    }

    // The call is recorded before any suspension, so a test sees "endflow" while the step is still
    // pending. With both flags off it finishes without suspending.
    static QCoro::Task<> endFlow(TitleBar* self, Json params)
    {
        self->events << QStringLiteral("endflow:") + toQ(dumpJson(params));
        // The signal is only caught while this await is pending, so a test must press confirm
        // first and emit afterwards.
        if (self->holdEndFlow) co_await qCoro(&self->endFlowGate, &Gate::opened);
        if (self->failEndFlow) throw std::runtime_error("server gone");
    }

    // The strip gets the same shared object the test keeps, so whatever it writes into the record
    // can be read back through shared.
    void setRecord(const Json& record)
    {
        shared = std::make_shared<Json>(record);
        menu->setValues(QStringLiteral("0"), QStringLiteral("0"), shared);
    }
    // The click is sent straight to the strip, whatever may be stacked above it.
    void clickClose() { QTest::mouseClick(menu, Qt::LeftButton, {}, menu->closeArea().center()); }
    // Gives an empty string when no dialog is open. The name must be the object name of a label
    // inside the dialog.
    QString dialogText(const char* name) const
    {
        auto* dialog = menu->openDialog();
        return dialog ? dialog->findChild<QLabel*>(QString::fromLatin1(name))->text() : QString();
    }
    // A failing ASSERT leaves only this helper, and the calling test goes on. The click is handled
    // before the call returns, so effects that do not suspend are already in the list afterwards.
    void press(const char* button)
    {
        auto* dialog = menu->openDialog();
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->findChild<FilledButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }

    VirtualTime clock;
    std::unique_ptr<QWidget> window;
    TopMenu* menu = nullptr;
    std::shared_ptr<Json> shared;
    QStringList events;
    Gate endFlowGate;
    bool holdEndFlow = false;
    bool failEndFlow = false;
};

} // namespace

TEST_F(TitleBar, IsAThirtyPixelStripAcrossTheTop)
{
    EXPECT_EQ(menu->geometry(), QRect(0, 0, 1200, TopMenu::kHeight));
    EXPECT_EQ(TopMenu::current(), menu);
    // The close glyph ends 16 px from the right edge; the minimise bar is 14 px left of it.
    EXPECT_EQ(menu->closeArea(), QRect(1200 - 16 - 16, 7, 16, 16));
    // right() is the last pixel inside the rectangle, so 1 is added to get the edge: 1153 + 1 + 14
    // = 1168, where the close area begins.
    EXPECT_EQ(menu->minimiseArea().right() + 1 + 14, menu->closeArea().left());
    window->resize(1000, 600);
    EXPECT_EQ(menu->width(), 1000);
}

TEST_F(TitleBar, WithoutAResourceStateClosesAtOnce)
{
    // Before the root page hands a record, the strip's own map has no state.
    clickClose();
    EXPECT_EQ(menu->openDialog(), nullptr);
    // No dialog, no kill and no end of flow: the strip reports without a state, then cleans up.
    EXPECT_EQ(events, (QStringList{"report:user close app cur topMenuPage", "destroy", "logout:2", "close"}));
    // Both missing keys are filled with -1. Had they stayed absent, this access would yield null
    // and the comparison would fail.
    EXPECT_EQ((*menu->userInfo())["res_state"], -1);
    EXPECT_EQ((*menu->userInfo())["zone_id"], -1);
}

TEST_F(TitleBar, SignedOutRecordClosesAtOnce)
{
    // A state of -1 takes the same path as a missing one.
    setRecord({{"res_state", -1}});
    clickClose();
    EXPECT_EQ(menu->openDialog(), nullptr);
    EXPECT_EQ(events, (QStringList{"report:user close app cur topMenuPage", "destroy", "logout:2", "close"}));
    EXPECT_EQ((*shared)["zone_id"], -1);  // written into the root page's own record
}

TEST_F(TitleBar, ConfirmsByResourceStateAndClosesInOrder)
{
    struct Case {
        Json record;
        QString title;
        QString content;
        // The complete event list after confirming, in order, so an extra or a misplaced step
        // fails too.
        QStringList after;  // what "确定" does
    };
    const QString clean = QStringLiteral("destroy,logout:2,close");
    // States 0 and 3 ask the short question and only report and clean up, even with zone 12 in the
    // record. The other states kill the flow first, then report, and end the flow on the server
    // only if the zone id is above 0: state 1 with zone 7 sends it, state 6 with zone 0 does not.
    const std::vector<Case> cases = {
        {{{"res_state", 0}, {"zone_id", 12}}, "提醒", "确认退出澜舟应用吗?",
         QStringLiteral("report:user close app cur res_state=0 topMenuPage,") .split(',', Qt::SkipEmptyParts) + clean.split(',')},
        {{{"res_state", 3}}, "提醒", "确认退出澜舟应用吗?",
         QStringList{"report:user close app cur res_state=3 topMenuPage"} + clean.split(',')},
        {{{"res_state", 2}, {"zone_id", 12}}, "确定关闭应用吗?", "关闭应用后将断开服务连接并停止计费",
         QStringList{"kill:kill Zandor.exe: setPage", "report:user close app cur res_state=2 topMenuPage",
                     "endflow:{\"zone_id\":12}"} + clean.split(',')},
        {{{"res_state", 4}}, "确定关闭应用吗?", "关闭应用后将取消区服排队",
         QStringList{"kill:kill Zandor.exe: setPage", "report:user close app cur res_state=4 topMenuPage"}
             + clean.split(',')},
        {{{"res_state", 6}, {"zone_id", 0}}, "确定关闭应用吗?", "关闭应用后将取消申请资源",
         QStringList{"kill:kill Zandor.exe: setPage", "report:user close app cur res_state=6 topMenuPage"}
             + clean.split(',')},
        {{{"res_state", 1}, {"zone_id", 7}}, "确定关闭应用吗?", "关闭应用后将取消申请资源",
         QStringList{"kill:kill Zandor.exe: setPage", "report:user close app cur res_state=1 topMenuPage",
                     "endflow:{\"zone_id\":7}"} + clean.split(',')},
        {{{"res_state", 5}, {"zone_id", 3}}, "确定关闭应用吗?", "确认关闭澜舟应用吗?",
         QStringList{"kill:kill Zandor.exe: setPage", "report:user close app cur res_state=5 topMenuPage",
                     "endflow:{\"zone_id\":3}"} + clean.split(',')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dumpJson(c.record));
        events.clear();
        setRecord(c.record);
        clickClose();
        ASSERT_NE(menu->openDialog(), nullptr);
        EXPECT_TRUE(events.isEmpty()) << events.join('|').toStdString();  // nothing before the answer
        EXPECT_EQ(dialogText("title"), c.title);
        EXPECT_EQ(dialogText("content"), c.content);
        press("confirm");
        // The end-of-flow step does not suspend here, so the whole chain has run by the time the
        // press returns.
        EXPECT_EQ(events, c.after);
        // The dialog closes later than the events. If it were still open, the next case's close
        // click would open no new one, and its texts would be compared with the old dialog.
        EXPECT_TRUE(test::waitFor([&] { return menu->openDialog() == nullptr; }));
        clock.advance(2300);  // the next case is not inside the throttle window
    }
}

TEST_F(TitleBar, QueueWithoutAZoneGainsMinusOneAndSendsNoEndFlow)
{
    setRecord({{"res_state", 4}});
    clickClose();
    // The -1 is written when the dialog opens, before any answer, and as it is not above 0 it
    // suppresses the end-of-flow call later on.
    EXPECT_EQ((*shared)["zone_id"], -1);
    press("confirm");
    EXPECT_FALSE(events.join('|').contains("endflow"));
    EXPECT_TRUE(events.endsWith("close"));
}

TEST_F(TitleBar, CancelDoesNothing)
{
    // One state from each kind of confirmation: 0 would only clean up, 2 would also kill and end
    // the flow.
    for (int state : {0, 2}) {
        events.clear();
        setRecord({{"res_state", state}, {"zone_id", 12}});
        clickClose();
        ASSERT_NE(menu->openDialog(), nullptr);
        press("cancel");
        EXPECT_TRUE(test::waitFor([&] { return menu->openDialog() == nullptr; }));
        EXPECT_TRUE(events.isEmpty()) << events.join('|').toStdString();
    }
}

TEST_F(TitleBar, CleanUpWaitsForTheEndOfFlowAndFollowsItsFailure)
{
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        events.clear();
        // The hold must be set before confirming, because the coroutine reads it once, when it is
        // called.
        holdEndFlow = true;
        failEndFlow = fail;
        setRecord({{"res_state", 2}, {"zone_id", 12}});
        clickClose();
        press("confirm");
        // The clean-up must not start while the server call is pending, so this stays the last
        // entry.
        EXPECT_EQ(events.last(), "endflow:{\"zone_id\":12}");
        EXPECT_NE(menu->openDialog(), nullptr);  // open until the action has finished
        // Resumes the held step. In the second round it then throws, and the clean-up has to
        // follow just the same.
        emit endFlowGate.opened();
        EXPECT_TRUE(test::waitFor([&] { return events.endsWith("close"); }));
        // The first three entries are kill, report and endflow, so mid(3) is the clean-up alone.
        EXPECT_EQ(events.mid(3), (QStringList{"destroy", "logout:2", "close"}));
        clock.advance(2300);
    }
}

TEST_F(TitleBar, DoubleClickOnConfirmClosesOnce)
{
    // Holding the step keeps the dialog open, so the second press still finds a button to hit.
    holdEndFlow = true;
    setRecord({{"res_state", 2}, {"zone_id", 12}});
    clickClose();
    press("confirm");
    // 300 ms lies well inside the throttle window, which the looping tests leave behind with 2300
    // ms.
    clock.advance(300);
    press("confirm");
    EXPECT_EQ(events.filter("endflow").size(), 1);
    emit endFlowGate.opened();
    EXPECT_TRUE(test::waitFor([&] { return events.endsWith("close"); }));
    EXPECT_EQ(events.filter("logout").size(), 1);
}

TEST_F(TitleBar, ASecondCloseRequestWhileAskingOpensNoSecondDialog)
{
    setRecord({{"res_state", 0}});
    clickClose();
    PopWindowDialog* first = menu->openDialog();
    test::runTask(menu->closeWindowFn());  // the system's close request, like the taskbar's
    EXPECT_EQ(menu->openDialog(), first);
    // openDialog() returns a single pointer, so a stray second dialog would only show up among the
    // window's children.
    EXPECT_EQ(window->findChildren<PopWindowDialog*>().size(), 1);
}

TEST_F(TitleBar, DialogFollowsTheThemeModeName)
{
    // The mode is set before the dialog is opened. It is global, so the test puts DARK back at the
    // end.
    GlobalNotify::instance()->setThemeMode(QStringLiteral("LIGHT"));
    setRecord({{"res_state", 0}});
    clickClose();
    auto* title = menu->openDialog()->findChild<QLabel*>("title");
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(69, 69, 69));
    press("cancel");
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
}

TEST_F(TitleBar, MinimiseBarMinimisesTheWindow)
{
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->minimiseArea().center());
    EXPECT_TRUE(test::waitFor([&] { return window->isMinimized(); }));
    // Minimising must not touch the close routine.
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(TitleBar, TapsOnTheStripReachWhatLiesBelow)
{
    auto* below = new QPushButton(QStringLiteral("below"), window.get());
    below->setGeometry(100, 0, 80, 40);
    below->show();
    // The button was created after the strip and would lie above it. Raising the strip makes it
    // cover the button's upper part.
    menu->raise();
    QSignalSpy clicked(below, &QPushButton::clicked);
    // The point lies inside both the strip and the button and away from the two icons. The click
    // is sent to the strip, so the button hears of it only if the strip passes it on.
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(120, 12));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(TitleBar, StaysUsableOverAPromptBelow)
{
    auto* prompt = new Loginkick([](int) {}, window.get(), window.get());
    prompt->show();
    menu->raise();
    setRecord({{"res_state", -1}});
    // The strip lies above the prompt, so a click at the close icon reaches it.
    const QPoint at = menu->mapTo(window.get(), menu->closeArea().center());
    // clickClose() addresses the strip directly and would work even under the prompt. This hit
    // test is what shows that a real click gets there.
    EXPECT_EQ(window->childAt(at), menu);
    // A state of -1 closes without asking, and the recorded close leaves the window there to be
    // minimised next.
    clickClose();
    EXPECT_TRUE(events.endsWith("close"));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->minimiseArea().center());
    EXPECT_TRUE(test::waitFor([&] { return window->isMinimized(); }));
}

TEST_F(TitleBar, DefaultCloseOfTheWindowClosesIt)
{
    // The real window operation, with the other effects observed.
    TopMenu::CloseActions actions = TopMenu::defaultCloseActions();
    actions.killFlow = [](QString) {};
    actions.reportClose = [](QString) {};
    actions.destroyServer = [] {};
    menu->setCloseActions(actions);
    setRecord({{"res_state", -1}});
    ASSERT_TRUE(window->isVisible());
    clickClose();
    EXPECT_TRUE(test::waitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(events, QStringList{"logout:2"});
}

TEST_F(TitleBar, DefaultReportWritesTheCloseLine)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // The working directory is moved to a temporary folder before the logger starts, and moved
    // back at the end because it is shared by the whole process.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    LocalLogger::init();
    TopMenu::defaultCloseActions().reportClose(QStringLiteral("user close app cur res_state=2 topMenuPage"));
    QFile file(LocalLogger::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QStringLiteral("user close app cur res_state=2 topMenuPage")));
    QDir::setCurrent(previous);
}

#include "top_menu_test.moc"
