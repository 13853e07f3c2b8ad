// The queue card against a scripted server: which record changes start the
// companion (and with which zone), the relaunch with its stop and delay, the
// digit and time boxes, the end-flow dialog, and launches that come due after
// the card is gone. Companion starts and stops are recorded, never run.
#include "app/request_test_env.h"

#include "layout/common/pop_window_dialog.h"
#include "layout/home/components/home/queue_logout_dialog.h"
#include "layout/home/components/home/queue_page.h"
#include "layout/home/home_views.h"
#include "platform/timer/timer.h"
#include "utils/global_notify.h"
#include "utils/session_controller.h"
#include "utils/shell.h"
#include "widget/overlay.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace quma;
using quma::test::RequestWorld;
using quma::test::ScriptedResponse;
using quma::test::waitFor;

namespace {

const QString kStart = QStringLiteral("/v1/quma/client/queryresource");
const QString kRelease = QStringLiteral("/v1/quma/client/releaseresource");
// The launcher gets the body without its envelope, so the tests read flow_id at the top level of
// the recorded reply. The address has to be there for a launch to go ahead.
const char* kGranted = R"({"ret":{"code":0},"body":{"resource_ipv4_address":"10.1.2.3","flow_id":"F-1"}})";

// Images passed to the stop hook, in call order. At file scope the hook's coroutine lambda can
// reach the list without a capture, which would live in the lambda object and not in the
// coroutine's frame.
QStringList g_stops;

// Each call makes a new shared record, so equal fields still give different pointers.
// OnlyNewServerRecordsAreCompared depends on that difference.
UserPtr rec(const Json& j) { return std::make_shared<Json>(j); }

// Runs three rounds because handling one event may post another. DeferredDelete is sent by name,
// since processEvents alone does not deliver such deletions while no event loop is running.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

class QueueCard : public ::testing::Test {
protected:
    // The world is reset before anything is scripted, and both hooks are in place before a test
    // can build a card. The log mark comes last, so lines written during the setup are not
    // counted.
    void SetUp() override
    {
        RequestWorld::get().reset();
        quma::SettingsStore::instance().setText(QStringLiteral("net_type"), QStringLiteral("1"));  // the main window stores it
        RequestWorld::get().script(kStart, ScriptedResponse::json(200, kGranted));
        g_stops.clear();
        // The hook returns without suspending, so a stop uses up no virtual time and cannot blur
        // the 1500 ms delay measured in the relaunch test.
        shell::setStopForTesting([](QString image) -> QCoro::Task<QString> {
            g_stops << image;
            co_return QString();
        });
        // This hook holds the fixture's address, so TearDown has to replace it before the fixture
        // is destroyed. The time stored is virtual, which lets delays be compared to the
        // millisecond.
        SessionController::setLauncherForTesting([this](const Json& reply) { launches.push_back({clock.now(), reply}); });
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        layer = new DialogLayer(window.get());
        window->show();
        context.toMethod = [this](const QString& name, const Json&) { commands << name; };
        logStart = RequestWorld::get().logFileText().size();
    }
    // The clock moves on while the recording hooks are still set, so a launch that comes due here
    // lands in the vector. What is left is cancelled, then the hooks lose their link to this
    // fixture, and only then do the window and its cards go. The last settle carries out deletions
    // still queued.
    void TearDown() override
    {
        clock.advance(5000);  // the app-wide throttle window ends
        SessionController::instance()->cancelPending(QStringLiteral("test end"));
        SessionController::setLauncherForTesting({});
        shell::setStopForTesting([](QString) -> QCoro::Task<QString> { co_return QString(); });
        window.reset();
        settle();
    }

    // The window owns the card and deletes it unless the test does so first. A card deleted by
    // hand or by a unique_ptr leaves the window's children, so it is not deleted twice; this must
    // happen before TearDown resets the window.
    QueuePage* card(const Json& first)
    {
        auto* page = new QueuePage(context, rec(first), window.get());
        page->show();
        return page;
    }
    QString newLog() const { return RequestWorld::get().logFileText().mid(logStart); }
    int startRequests() const { return RequestWorld::get().server().requestCount(kStart); }
    static Json sentBody(const QString& path, int i = 0)
    {
        return parseJson(RequestWorld::get().server().requestsTo(path).at(i).body.toStdString());
    }
    // Labels come in the order findChildren returns them, which follows the child order and not
    // the place on screen. A missing container gives an empty list, so the comparison fails
    // without a null access.
    static QStringList texts(QWidget* root, const char* container)
    {
        QStringList out;
        auto* holder = root->findChild<QWidget*>(QString::fromLatin1(container));
        if (!holder) return out;
        for (auto* l : holder->findChildren<QLabel*>(QStringLiteral("digit"))) out << l->text();
        return out;
    }
    // A failed assertion here leaves only this helper; the calling test goes on after a missing
    // button.
    static void click(QWidget* root, const char* name)
    {
        auto* w = root->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        QTest::mouseClick(w, Qt::LeftButton);
    }

    struct Launch {
        qint64 at;
        Json reply;
    };
    VirtualTime clock;
    std::unique_ptr<QWidget> window;
    DialogLayer* layer = nullptr;
    HomeContext context;
    QStringList commands;
    std::vector<Launch> launches;
    qsizetype logStart = 0;
};

TEST_F(QueueCard, RecordChangesThatStartTheCompanion)
{
    struct Case {
        const char* name;
        std::vector<Json> records;  // the first is the record the card is made with
        int starts;
        qint64 zone;                // the zone asked for
        int reports;                // USERSTATECHANGE lines
    };
    const Json q4 = {{"uid", 1}, {"res_state", 4}, {"zone_id", 5}, {"coin", 30}, {"duration", 12}, {"queue_no", 2}};
    // A missing zone_id and a zone_id of 0 are different cases. If the previous record lacks the
    // key, the change is not even reported; if it holds 0, the change is reported and the new zone
    // is used, so 0 and then 7 asks for 7. If the new record lacks the key, the previous zone
    // stays, here 9. A record of -1 replaces the previous one without a report, so the 6 that
    // follows a logout counts as a first record and starts nothing.
    const std::vector<Case> cases = {
        {"-1 is only adopted", {{{"res_state", -1}}, {{"uid", 1}, {"res_state", 6}, {"zone_id", 5}}}, 0, 0, 0},
        {"no previous zone", {{{"uid", 1}, {"res_state", 0}}, {{"uid", 1}, {"res_state", 6}, {"zone_id", 5}}}, 0, 0, 0},
        {"other uid", {q4, {{"uid", 2}, {"res_state", 6}, {"zone_id", 5}}}, 0, 0, 1},
        {"4 -> 6", {q4, {{"uid", 1}, {"res_state", 6}, {"zone_id", 5}}}, 1, 5, 1},
        {"0 -> 6 takes the new zone", {{{"uid", 1}, {"res_state", 0}, {"zone_id", 0}}, {{"uid", 1}, {"res_state", 6}, {"zone_id", 7}}}, 1, 7, 1},
        {"3 -> 2", {{{"uid", 1}, {"res_state", 3}, {"zone_id", 5}}, {{"uid", 1}, {"res_state", 2}, {"zone_id", 5}}}, 1, 5, 1},
        {"1 -> 6 without a zone keeps the old one", {{{"uid", 1}, {"res_state", 1}, {"zone_id", 9}}, {{"uid", 1}, {"res_state", 6}}}, 1, 9, 1},
        {"6 -> 2", {{{"uid", 1}, {"res_state", 6}, {"zone_id", 5}}, {{"uid", 1}, {"res_state", 2}, {"zone_id", 5}}}, 0, 0, 1},
        {"2 -> 2", {{{"uid", 1}, {"res_state", 2}, {"zone_id", 5}}, {{"uid", 1}, {"res_state", 2}, {"zone_id", 5}}}, 0, 0, 0},
        {"4 -> 6 -> 2 starts once", {q4, {{"uid", 1}, {"res_state", 6}, {"zone_id", 5}}, {{"uid", 1}, {"res_state", 2}, {"zone_id", 5}}}, 1, 5, 2},
        {"logout between", {{{"uid", 1}, {"res_state", 4}, {"zone_id", 5}}, {{"res_state", -1}}, {{"uid", 1}, {"res_state", 6}, {"zone_id", 5}}}, 0, 0, 0},
        {"0 -> 6 with no zone anywhere", {{{"uid", 1}, {"res_state", 0}, {"zone_id", 0}}, {{"uid", 1}, {"res_state", 6}, {"zone_id", 0}}}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one server, log and controller, so each clears what the row before
        // recorded. A launch left pending would satisfy the next row's hasPending wait too early;
        // advance(0) below uses it up.
        RequestWorld::get().server().clearRequests();
        launches.clear();
        g_stops.clear();
        logStart = RequestWorld::get().logFileText().size();
        QueuePage* page = card(c.records[0]);
        for (size_t i = 1; i < c.records.size(); ++i) page->setUser(rec(c.records[i]));
        // The start is logged before its request leaves, so a missing line means no start.
        EXPECT_EQ(newLog().count(QStringLiteral("start flow===>coin:")), c.starts);
        EXPECT_EQ(newLog().count(QStringLiteral("user res_state change ")), c.reports);
        if (c.starts > 0) {
            ASSERT_TRUE(waitFor([&] { return SessionController::instance()->hasPending(); }));
            EXPECT_EQ(startRequests(), c.starts);
            EXPECT_EQ(sentBody(kStart).value("zone_id", Json()), Json(c.zone));
            // A first start has no delay: its launch is due at the current virtual time, so moving
            // the clock by zero delivers it.
            clock.advance(0);
            ASSERT_EQ(launches.size(), 1u);
            EXPECT_EQ(launches[0].reply.value("flow_id", std::string()), "F-1");
            EXPECT_TRUE(g_stops.isEmpty()) << "a first start stops nothing";
        }
        delete page;
    }
    // The first start reads the coins and the zone of the record before the change.
    logStart = 0;
    EXPECT_TRUE(newLog().contains(QStringLiteral("start flow===>coin:30 duration:12  zone_id=5")));
    EXPECT_TRUE(newLog().contains(QStringLiteral("user res_state change 4=>6")));
    EXPECT_TRUE(newLog().contains(QStringLiteral("launchFn zone_id null ")));
}

TEST_F(QueueCard, OnlyNewServerRecordsAreCompared)
{
    QueuePage* page = card({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}});
    UserPtr shared = rec({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}});
    page->setUser(shared);
    // A page writes a release's state into the shared record and rebuilds with it.
    (*shared)["res_state"] = 0;
    // The pointer is the same as in the call before, so this is a rebuild and not news from the
    // server.
    page->setUser(shared);
    // previous() has to keep 2 while the shared record already reads 0, so it must not be a view
    // of that live object. The fallback of -9 makes a missing key fail too.
    EXPECT_EQ(page->state()->previous().value("res_state", -9), 2);
    // The server still says "in use": no move from 0 to 2, so nothing starts.
    page->setUser(rec({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}}));
    EXPECT_EQ(newLog().count(QStringLiteral("start flow===>")), 0);
    EXPECT_EQ(newLog().count(QStringLiteral("user res_state change ")), 0);
}

TEST_F(QueueCard, DigitAndTimeBoxes)
{
    struct Digits { Json queueNo; QStringList boxes; };
    // The number of boxes is not fixed: 9 gives one and 12345 gives five. Null and negative
    // numbers fall back to a single 0.
    const std::vector<Digits> digits = {
        {9, {"9"}}, {10, {"1", "0"}}, {100, {"1", "0", "0"}}, {1000, {"1", "0", "0", "0"}},
        {1234, {"1", "2", "3", "4"}}, {0, {"0"}}, {Json(), {"0"}}, {-3, {"0"}}, {12345, {"1", "2", "3", "4", "5"}},
    };
    for (const auto& d : digits) {
        EXPECT_EQ(queue::digitBoxes(d.queueNo), d.boxes) << d.queueNo.dump();
        Json r = {{"uid", 1}, {"res_state", 4}, {"zone_id", 5}, {"zone_name", "华东一区"}};
        if (!d.queueNo.is_null()) r["queue_no"] = d.queueNo;
        std::unique_ptr<QueuePage> page(card(r));
        EXPECT_EQ(texts(page.get(), "queueBoxes"), d.boxes) << d.queueNo.dump();
    }
    struct Time { Json useTime; const char* text; bool ok; };
    // Hours are padded to two digits and may grow, minutes take the last two, and seconds are cut
    // off. 3661 s is 1 h 1 min 1 s and gives 0101; 359999 s gives 9959, and one second more gives
    // 10000. Null and negative times count as a valid zero, while a string or a fraction gives the
    // same 0000 but sets ok to false.
    const std::vector<Time> times = {
        {0, "0000", true}, {3599, "0059", true}, {3600, "0100", true}, {36000, "1000", true}, {3661, "0101", true},
        {359999, "9959", true}, {360000, "10000", true}, {Json(), "0000", true}, {"abc", "0000", false},
        {12.5, "0000", false}, {-60, "0000", true},
    };
    for (const auto& t : times) {
        bool ok = false;
        EXPECT_EQ(queue::formatUseTime(t.useTime, &ok), QString::fromLatin1(t.text)) << t.useTime.dump();
        EXPECT_EQ(ok, t.ok) << t.useTime.dump();
    }
    // The sum is 363540 s, or 100 h 59 min, written 10059. It has to be split from the right, two
    // digits for the minutes and the rest for the hours; splitting after the first two would give
    // 10 and 059.
    std::unique_ptr<QueuePage> page(card({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}, {"use_time", 360000 + 59 * 60}}));
    EXPECT_EQ(texts(page.get(), "hourBoxes"), (QStringList{"1", "0", "0"}));
    EXPECT_EQ(texts(page.get(), "minuteBoxes"), (QStringList{"5", "9"}));
    page.reset(card({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}, {"use_time", "x"}}));
    EXPECT_EQ(texts(page.get(), "hourBoxes"), (QStringList{"0", "0"}));
    EXPECT_TRUE(newLog().contains(QStringLiteral("use_time err ")));
}

TEST_F(QueueCard, WhatEachStateShows)
{
    struct Case { int state; const char* title; std::vector<const char*> buttons; };
    // A null title marks a state in which the card has no title label at all, not an empty one.
    // The fixed size is still checked for those states.
    const std::vector<Case> cases = {
        {4, "华东一区 排队中...", {"cancelQueue"}},
        {6, "华东一区 申请成功", {"logout", "reconnect"}},
        {2, "华东一区 使用中...", {"logout", "reconnect"}},
        {0, nullptr, {}}, {1, nullptr, {}}, {3, nullptr, {}}, {-1, nullptr, {}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QueuePage> page(card({{"uid", 1}, {"res_state", c.state}, {"zone_id", 5}, {"zone_name", "华东一区"}}));
        EXPECT_EQ(page->size(), QSize(242, 193));
        auto* title = page->findChild<QLabel*>(QStringLiteral("title"));
        if (!c.title) {
            EXPECT_EQ(title, nullptr) << c.state;
            continue;
        }
        ASSERT_NE(title, nullptr) << c.state;
        EXPECT_EQ(title->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        for (const char* b : c.buttons) {
            auto* w = page->findChild<QAbstractButton*>(QString::fromLatin1(b));
            ASSERT_NE(w, nullptr) << b;
            EXPECT_EQ(w->accessibleName(), w->text());
        }
    }
}

TEST_F(QueueCard, TheLineStandsBelowTheCancelButtonWhileQueuedAndAboveTheButtonsInUse)
{
    std::unique_ptr<QueuePage> queued(card({{"uid", 1}, {"res_state", 4}, {"zone_id", 5}, {"queue_no", 12}}));
    auto* title = queued->findChild<QLabel*>(QStringLiteral("title"));
    auto* cancel = queued->findChild<QWidget*>(QStringLiteral("cancelQueue"));
    auto* line = queued->findChild<QWidget*>(QStringLiteral("line"));
    ASSERT_TRUE(title && cancel && line);
    // Positions are relative to the parent, so these comparisons hold only while title, button and
    // line share one. QRect::bottom() is the last row inside the rectangle, so a strict comparison
    // rules out an overlap of even one row.
    EXPECT_GT(cancel->y(), title->geometry().bottom()) << "取消排队 under the title";
    EXPECT_GT(line->y(), cancel->geometry().bottom()) << "您当前排第 … 位 under 取消排队";
    EXPECT_LE(line->geometry().bottom(), queued->height() - 16) << "inside the card's padding";

    std::unique_ptr<QueuePage> inUse(card({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}, {"use_time", 60}}));
    auto* used = inUse->findChild<QWidget*>(QStringLiteral("line"));
    auto* logout = inUse->findChild<QWidget*>(QStringLiteral("logout"));
    ASSERT_TRUE(used && logout);
    EXPECT_LT(used->geometry().bottom(), logout->y()) << "已使用 … above the buttons";
}

TEST_F(QueueCard, RelaunchStopsThenStartsAfterTheDelay)
{
    QueuePage* page = card({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}, {"coin", 8}, {"duration", 3}});
    click(page, "reconnect");
    click(page, "reconnect");  // inside the 2000 ms window: dropped
    ASSERT_TRUE(waitFor([&] { return SessionController::instance()->hasPending(); }));
    // The launch is made pending when the reply is handled, so the time read here is the start of
    // its delay.
    const qint64 replyAt = clock.now();
    EXPECT_EQ(startRequests(), 1);
    EXPECT_EQ(sentBody(kStart).value("zone_id", Json()), Json(5));
    EXPECT_EQ(g_stops.size(), 1) << "the running companion is stopped first";
    EXPECT_TRUE(RequestWorld::get().allToasts().contains(QStringLiteral("正在为您连接云电脑,请稍候")));
    EXPECT_TRUE(newLog().contains(QStringLiteral("again start flow===>coin:8 duration:3  zone_id=5")));
    clock.advance(1499);
    EXPECT_TRUE(launches.empty());
    clock.advance(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].at - replyAt, 1500);
    // After the window a new press relaunches again.
    clock.advance(600);
    // 1500 ms have passed since the first press and 600 more make 2100, which puts this press
    // outside the 2000 ms window.
    click(page, "reconnect");
    // The request count rises before the reply is handled, so the count alone could end the wait
    // before the second stop is made. The first launch has left nothing pending, so hasPending
    // marks the second reply.
    ASSERT_TRUE(waitFor([&] { return startRequests() == 2 && SessionController::instance()->hasPending(); }));
    EXPECT_EQ(g_stops.size(), 2);
}

TEST_F(QueueCard, RelaunchWithoutAnAddressLeavesTheCompanionAlone)
{
    // The code is still 0, so the request itself succeeds and only the missing address can end the
    // relaunch. No stop follows, which shows that the address is checked before the running
    // companion is touched.
    RequestWorld::get().script(kStart, ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{}})"));
    QueuePage* page = card({{"uid", 1}, {"res_state", 6}, {"zone_id", 5}});
    click(page, "reconnect");
    ASSERT_TRUE(waitFor([] { return RequestWorld::get().errorToasts().contains(QStringLiteral("云电脑IP申请异常,请重新连接")); }));
    EXPECT_TRUE(g_stops.isEmpty());
    EXPECT_FALSE(SessionController::instance()->hasPending());
}

TEST_F(QueueCard, ALaunchDueAfterTheCardIsGone)
{
    // The card is removed during the 1500 ms wait: the launch still comes, safely.
    QPointer<QueuePage> page = card({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}});
    click(page, "reconnect");
    ASSERT_TRUE(waitFor([&] { return SessionController::instance()->hasPending(); }));
    // The pending launch belongs to the session controller and not to the card, so it survives
    // this deletion.
    delete page;
    clock.advance(1500);
    EXPECT_EQ(launches.size(), 1u);

    // A logout in that wait stops the companion and the launch never comes.
    clock.advance(2000);
    // The press window belongs to the app, not to a card. Without the time added above, the new
    // card's press would come 1500 ms after the last one and be dropped.
    page = card({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}});
    click(page, "reconnect");
    ASSERT_TRUE(waitFor([&] { return SessionController::instance()->hasPending(); }));
    delete page;
    shell::killFlow(QStringLiteral("Main handleLogout: kill Zandor.exe: logout!"));
    // 5000 ms is well past the 1500 ms delay, so a launch that was only postponed would show up.
    // The one launch counted is from the first half.
    clock.advance(5000);
    EXPECT_EQ(launches.size(), 1u);
}

TEST_F(QueueCard, EndDialogTextsByState)
{
    struct Case { int state; const char* title; const char* text; const char* button; };
    const std::vector<Case> cases = {
        {4, "提醒", "确定取消区服排队?", "cancelQueue"},
        {6, "提醒", "确定取消申请资源?", "logout"},
        {2, "确定结束本次服务", "结束服务下机后，将断开连接并自动结算本次消费，本次数据将丢失，下次连接需重新排队。", "logout"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QueuePage> page(card({{"uid", 1}, {"res_state", c.state}, {"zone_id", 5}, {"coin", 4}, {"duration", 6}}));
        click(page.get(), c.button);
        auto* dialog = queue::LogoutDialog::current();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(GlobalNotify::instance()->queueDialogShow());
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("text"))->text(), QString::fromUtf8(c.text));
        // The text is ready while the dialog is still open, before any answer is given. The 4, 6
        // and 5 in it are the coin, duration and zone of the card's record.
        EXPECT_EQ(dialog->spec().logText,
                  QStringLiteral("endflowFn coin=>4, duration=6, zone_id=5 res_state=%1 at queuepage").arg(c.state));
        click(dialog, "cancel");
        EXPECT_EQ(queue::LogoutDialog::current(), nullptr);
        EXPECT_FALSE(GlobalNotify::instance()->queueDialogShow());
        settle();
    }
    EXPECT_EQ(RequestWorld::get().server().requestCount(kRelease), 0);
}

TEST_F(QueueCard, EndDialogSaysDoneOnlyWhenTheServerConfirmed)
{
    struct Case {
        const char* name;
        ScriptedResponse release;
        bool done;
    };
    // Code 0 is enough for the success message, with or without a body. The rows differ in that
    // message alone: each must send one release, stop the companion, close the dialog and ask for
    // the user record once.
    const std::vector<Case> cases = {
        {"released", ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"res_state":0}})"), true},
        {"released, no body", ScriptedResponse::json(200, R"({"ret":{"code":0}})"), true},
        {"login ended", ScriptedResponse::json(200, R"({"ret":{"code":3584901,"msg":"未登录"}})"), false},
        {"refused", ScriptedResponse::json(200, R"({"ret":{"code":5002,"msg":"释放失败"},"body":{}})"), false},
        {"server error", ScriptedResponse::json(502, ""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The press window of the row before has to run out first. The reset then drops that row's
        // requests and toasts, on which the exact counts below depend.
        clock.advance(3000);
        RequestWorld::get().reset();
        RequestWorld::get().script(kRelease, c.release);
        g_stops.clear();
        commands.clear();
        std::unique_ptr<QueuePage> page(card({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}}));
        click(page.get(), "logout");
        QPointer<queue::LogoutDialog> dialog = queue::LogoutDialog::current();
        ASSERT_TRUE(dialog);
        click(dialog, "confirm");
        click(dialog, "confirm");  // a second press while the release is out
        // The stop is taken as the sign that the release was answered. The toast, the closing and
        // the refresh are checked straight after it, so they must not be left to a later turn of
        // the event loop.
        ASSERT_TRUE(waitFor([&] { return !g_stops.isEmpty(); }));
        EXPECT_EQ(RequestWorld::get().server().requestCount(kRelease), 1);
        EXPECT_EQ(sentBody(kRelease).value("zone_id", Json()), Json(5));
        EXPECT_EQ(RequestWorld::get().allToasts().count(QStringLiteral("操作成功")), c.done ? 1 : 0);
        EXPECT_FALSE(dialog && dialog->isOpen());
        EXPECT_FALSE(GlobalNotify::instance()->queueDialogShow());
        EXPECT_EQ(commands, QStringList{QStringLiteral("getUserInfo")});
        EXPECT_TRUE(RequestWorld::get().logFileText().contains(QStringLiteral("kill Zandor.exe: queue")));
        settle();
    }
}

TEST_F(QueueCard, LogoutClosesOnlyTheCardsDialog)
{
    std::unique_ptr<QueuePage> page(card({{"uid", 1}, {"res_state", 4}, {"zone_id", 5}}));
    click(page.get(), "cancelQueue");
    QPointer<queue::LogoutDialog> dialog = queue::LogoutDialog::current();
    ASSERT_TRUE(dialog);
    QPointer<PopWindowDialog> above = new PopWindowDialog(QStringLiteral("x"), QStringLiteral("提醒"), {}, QStringLiteral("DARK"));
    above->open();
    ASSERT_EQ(layer->top(), above.data());
    // The close has to go by identity: the card's dialog lies under another one, so closing
    // whatever is on top of the layer would take the wrong dialog.
    closeQueueLogoutDialog();
    settle();
    EXPECT_FALSE(dialog);
    EXPECT_TRUE(above && above->isOpen()) << "the dialog on top is not the card's";
    EXPECT_FALSE(GlobalNotify::instance()->queueDialogShow());
    closeFlowLogoutDialog();  // no home-page dialog open: nothing else closes
    EXPECT_TRUE(above && above->isOpen());
    above->closeDialog();
}

TEST_F(QueueCard, RenderBothSkins)
{
    // The folder is optional and the pixel check runs without it. With it, six images are written,
    // two skins times three states, with names such as queue-DARK-4.png.
    const QString folder = qEnvironmentVariable("QUMA_RENDER_DIR");
    for (const QString& mode : {QStringLiteral("DARK"), QStringLiteral("LIGHT")}) {
        GlobalNotify::instance()->setThemeMode(mode);
        for (const Json& r : {Json{{"uid", 1}, {"res_state", 4}, {"zone_id", 5}, {"zone_name", "华东电信一区"}, {"queue_no", 1234}},
                              Json{{"uid", 1}, {"res_state", 6}, {"zone_id", 5}, {"zone_name", "华东电信一区"}},
                              Json{{"uid", 1}, {"res_state", 2}, {"zone_id", 5}, {"zone_name", "华东电信一区"}, {"use_time", 3720}}}) {
            std::unique_ptr<QueuePage> page(card(r));
            const QImage image = page->grab().toImage();
            // The card is drawn: its middle is neither transparent nor the window's colour.
            EXPECT_GT(qAlpha(image.pixel(image.width() / 2, 60)), 200) << mode.toStdString();
            if (!folder.isEmpty())
                image.save(QDir(folder).filePath(QStringLiteral("queue-%1-%2.png").arg(mode).arg(r["res_state"].get<int>())));
        }
    }
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
}

} // namespace

TEST_F(QueueCard, AReleaseConfirmedAfterTheCardWentAwayStillRefreshesTheRecord)
{
    ScriptedResponse slow = ScriptedResponse::json(200, R"({"ret":{"code":0},"body":{"res_state":0}})");
    slow.delayMs = 100;
    RequestWorld::get().script(kRelease, slow);
    commands.clear();
    std::unique_ptr<QueuePage> page(card({{"uid", 1}, {"res_state", 2}, {"zone_id", 5}}));
    click(page.get(), "logout");
    QPointer<queue::LogoutDialog> dialog = queue::LogoutDialog::current();
    ASSERT_TRUE(dialog);
    click(dialog, "confirm");
    // The release must be at the server before the card goes, and the scripted 100 ms then hold
    // the answer back until after the deletion.
    ASSERT_TRUE(RequestWorld::get().server().waitForRequests(kRelease, 1));
    page.reset();
    // The command still reaches the fixture's context, so whatever handles the reply may not
    // depend on the page being alive.
    ASSERT_TRUE(waitFor([&] { return commands == QStringList{QStringLiteral("getUserInfo")}; }));
    EXPECT_EQ(RequestWorld::get().allToasts().count(QStringLiteral("操作成功")), 1);
}
