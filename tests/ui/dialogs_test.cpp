// The shared confirmation dialog (throttled "确定", "取消", its fixed light
// colours, the barrier) and the bind-WeChat dialog with its 2-second poll and
// the binding gate in front of paid actions.
#include "layout/common/bing_wechat_dialog.h"
#include "layout/common/filled_button.h"
#include "layout/common/pop_window_dialog.h"
#include "platform/timer/timer.h"
#include "support/wait.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/themes.h"
#include "utils/toast.h"
#include "utils/wechat_bind.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <qcoro/qcorosignal.h>

using namespace quma;

namespace {

// Replies that come when the test says so; counts the requests.
class Replies : public QObject {
    Q_OBJECT
public:
    // Counts calls of next(), including those not answered yet, so a test can compare it before
    // and after a timer tick to see whether that tick sent a request.
    int asked = 0;
    // A QCoro task starts running when it is called, so asked has already gone up when next()
    // returns to the caller. The task then waits for the next emission of answered. An answer()
    // given before the call is lost, because nothing is listening yet, so a test must first make
    // sure the request is out.
    QCoro::Task<Json> next()
    {
        ++asked;
        const Json reply = co_await qCoro(this, &Replies::answered);
        co_return reply;
    }
    void answer(const Json& reply) { emit answered(reply); }
signals:
    void answered(const quma::Json& reply);
};

// A signal the confirm action waits on.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// Delivers what is queued (resumed coroutines, deferred deletions); no waiting.
void settle()
{
    // One delivery can post the next: a resumed coroutine may close a dialog, whose deletion is
    // then queued in turn. Three rounds let such short chains run out. Deferred deletions are
    // requested by type because the plain sendPostedEvents() leaves them queued when no event loop
    // is running.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Theme tables hold colours as 0xAARRGGBB integers. They are read as 64-bit numbers because an
// opaque colour does not fit a signed 32-bit int: 0xFF006BFD is 4278217725, above the limit of
// 2147483647.
QColor rgba(const Json& value) { return QColor::fromRgba(static_cast<QRgb>(value.get<qint64>())); }

// Draws a 21 by 21 white picture with black dots at (0,0), (2,2) and so on to (20,20), and returns
// it as bare base64 PNG. It is no scannable code; the dialogs need just something that decodes to
// an image. The "data:" prefix is left out, so a test that imitates the server's reply adds it
// itself.
QString qrBase64()
{
    QImage code(21, 21, QImage::Format_RGB32);
    code.fill(Qt::white);
    for (int i = 0; i < 21; i += 2) code.setPixel(i, i, qRgb(0, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    code.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

// Tests drive the dialogs from outside: they click child widgets by object name, advance the
// virtual clock and release replies by hand. The two reply sources stand in for the user-record
// and QR-code requests through the bindsource hooks, and toasts are collected as plain text
// instead of being shown.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The theme mode belongs to a process-wide singleton, so a mode left by another test would
        // carry over. It is set here before any widget exists and put back at the end of TearDown.
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        window->show();
        // This presenter and the two fetch hooks below capture the fixture, so they must be taken
        // out again before the fixture is destroyed.
        GlobalToast::setPresenter([this](const ToastSpec& spec) { toasts << spec.text; });
        bindsource::setUserInfoFetch([this] { return userReplies.next(); });
        bindsource::setQrcodeFetch([this] { return qrReplies.next(); });
    }
    void TearDown() override
    {
        clock.advance(5000);  // the app-wide throttle window ends
        // The window goes first, and with it the dialogs still open inside it, while the hooks
        // they may call are in place. settle() then delivers what the destruction queued, and
        // after that the hooks can be cleared.
        window.reset();
        settle();
        bindsource::setUserInfoFetch({});
        bindsource::setQrcodeFetch({});
        GlobalToast::setPresenter({});
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
    }

    // Returns the dialog already open. It is deleted some time after it closes, so a test that
    // expects it to close holds the result in a QPointer and waits for that to become null.
    PopWindowDialog* confirmDialog(const QString& mode = QStringLiteral("DARK"))
    {
        auto* dialog = new PopWindowDialog(
            QStringLiteral("确认退出澜舟应用吗?"), QStringLiteral("提醒"),
            [this]() { return confirmAction(this); }, mode, window.get());
        dialog->open();
        return dialog;
    }
    // A static coroutine taking the fixture as a parameter, not a coroutine lambda with captures.
    // Parameters are copied into the coroutine frame, while captures stay in the lambda object and
    // would dangle if that object went away while the action waits at the gate.
    static QCoro::Task<> confirmAction(Dialogs* self)
    {
        // Counted before the wait, so a test sees the run right after the click even while the
        // action is held. A run that fails counts as well. The two flags are read when the action
        // runs, so a test may still set them after the dialog has been opened.
        ++self->confirmRuns;
        if (self->holdConfirm) co_await qCoro(&self->confirmGate, &Gate::opened);
        if (self->failConfirm) throw std::runtime_error("confirm failed");
    }
    // The event goes straight to the named widget, whatever lies above it, and is handled before
    // the call returns. The name must belong to a child of the dialog, since findChild gives null
    // otherwise.
    static void click(QWidget* dialog, const char* name)
    {
        QTest::mouseClick(dialog->findChild<QWidget*>(QString::fromLatin1(name)), Qt::LeftButton);
    }
    // Just the box is grabbed, so the point counts from the box's own corner and not from the
    // window's.
    static QRgb boxPixel(QWidget* dialog, QPoint at)
    {
        return dialog->findChild<QWidget*>(QStringLiteral("box"))->grab().toImage().pixel(at);
    }

    // Declared first, so it is constructed before the window and the reply sources and destroyed
    // after them.
    VirtualTime clock;
    std::unique_ptr<QWidget> window;
    QStringList toasts;
    Replies userReplies;
    Replies qrReplies;
    Gate confirmGate;
    int confirmRuns = 0;
    bool holdConfirm = false;
    bool failConfirm = false;
};

} // namespace

// Holding the action at the gate separates the two steps: the click has started it, but the dialog
// must stay open until the coroutine ends. Opening the gate resumes the action, and the QPointer
// turning null shows that the dialog was closed and deleted.
TEST_F(Dialogs, ConfirmRunsTheActionThenCloses)
{
    QPointer<PopWindowDialog> dialog = confirmDialog();
    holdConfirm = true;
    click(dialog, "confirm");
    EXPECT_EQ(confirmRuns, 1);
    EXPECT_TRUE(dialog->isOpen());  // until the action has finished
    emit confirmGate.opened();
    EXPECT_TRUE(test::waitFor([&] { return !dialog; }));
}

TEST_F(Dialogs, CancelClosesWithoutRunning)
{
    QPointer<PopWindowDialog> dialog = confirmDialog();
    click(dialog, "cancel");
    EXPECT_TRUE(test::waitFor([&] { return !dialog; }));
    EXPECT_EQ(confirmRuns, 0);
}

// Two presses 1000 ms apart give one run, and 2500 ms apart give two. The action is held
// meanwhile, as a finished one would close the dialog before the second press. Where both presses
// run, both actions wait on the same gate and one emission releases them together.
TEST_F(Dialogs, ConfirmGoesThroughTheThrottle)
{
    struct Case { int gapMs; int runs; };
    for (const Case c : {Case{1000, 1}, Case{2500, 2}}) {
        SCOPED_TRACE(c.gapMs);
        confirmRuns = 0;
        holdConfirm = true;  // the dialog stays open meanwhile
        QPointer<PopWindowDialog> dialog = confirmDialog();
        click(dialog, "confirm");
        clock.advance(c.gapMs);
        click(dialog, "confirm");
        EXPECT_EQ(confirmRuns, c.runs);
        emit confirmGate.opened();
        EXPECT_TRUE(test::waitFor([&] { return !dialog; }));
        // The throttle is shared by the whole process. Without this pause the first press of the
        // next case could fall into the window opened by the last press of this one.
        clock.advance(3000);
    }
}

// The unrelated action opens a window of 2000 ms at time 0 and the press on confirm comes at 1000
// ms, so it is dropped. A dropped press must leave the dialog open, as its action has not run.
TEST_F(Dialogs, AnotherThrottledActionBlocksConfirm)
{
    int other = 0;
    index::throttle([&] { ++other; }, 2000);
    clock.advance(1000);
    QPointer<PopWindowDialog> dialog = confirmDialog();
    click(dialog, "confirm");
    EXPECT_EQ(other, 1);
    EXPECT_EQ(confirmRuns, 0);
    EXPECT_TRUE(dialog->isOpen());
}

TEST_F(Dialogs, FailingConfirmLeavesTheDialogOpen)
{
    failConfirm = true;
    QPointer<PopWindowDialog> dialog = confirmDialog();
    click(dialog, "confirm");
    // A dialog that wrongly closed would be deleted here, so the check of the pointer that follows
    // can notice it.
    settle();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isOpen());
    // Moves past the throttle window of the failed press, which counts like any other press. The
    // second run then succeeds, so the counter stands at 2 although just one run completed.
    clock.advance(2300);
    failConfirm = false;
    click(dialog, "confirm");  // may be pressed again once the window is over
    EXPECT_EQ(confirmRuns, 2);
    EXPECT_TRUE(test::waitFor([&] { return !dialog; }));
}

// The mode given to the constructor decides here, not the skin of the application: the theme stays
// DARK while "LIGHT" selects a fixed set of colours. The expected values are written out because
// they are not taken from a theme table.
TEST_F(Dialogs, LightNameDrawsTheLightColoursWhateverTheTheme)
{
    ASSERT_EQ(GlobalNotify::instance()->themeMode(), QStringLiteral("DARK"));
    auto* dialog = confirmDialog(QStringLiteral("LIGHT"));
    EXPECT_EQ(dialog->findChild<QLabel*>("title")->palette().color(QPalette::WindowText), QColor(69, 69, 69));
    EXPECT_EQ(dialog->findChild<QLabel*>("content")->palette().color(QPalette::WindowText), QColor(0xFF78808Fu));
    auto* cancel = dialog->findChild<FilledButton*>("cancel");
    EXPECT_EQ(cancel->background(), QColor::fromRgba(0xFFE4E4E4));
    EXPECT_EQ(cancel->textColor(), QColor::fromRgba(0xFF060606));
    EXPECT_EQ(dialog->findChild<FilledButton*>("confirm")->background(), QColor::fromRgba(0xFF006BFD));
    EXPECT_EQ(boxPixel(dialog, QPoint(200, 154)), 0xFFF5F5F5u);
}

// The name "DARK" does not pin the dialog to the dark table. It takes whichever table is current,
// so after the switch to LIGHT the same open dialog must show the light table's colours.
TEST_F(Dialogs, OtherNamesTakeTheCurrentTable)
{
    auto* dialog = confirmDialog(QStringLiteral("DARK"));
    const Json& dark = THEMES()["DARK"];
    EXPECT_EQ(dialog->findChild<QLabel*>("title")->palette().color(QPalette::WindowText), rgba(dark["home"]["text"]));
    EXPECT_EQ(dialog->findChild<FilledButton*>("cancel")->background(), rgba(dark["home"]["text_bg"]));
    EXPECT_EQ(QColor::fromRgba(boxPixel(dialog, QPoint(200, 154))), rgba(dark["home"]["regionBg"]));
    // A change of skin redraws the open dialog from the new table.
    GlobalNotify::instance()->setThemeMode(QStringLiteral("LIGHT"));
    const Json& light = THEMES()["LIGHT"];
    EXPECT_EQ(dialog->findChild<FilledButton*>("cancel")->background(), rgba(light["home"]["text_bg"]));
}

TEST_F(Dialogs, BarrierDoesNotDismiss)
{
    QPointer<PopWindowDialog> confirm = confirmDialog();
    // The dialog widget spans the window and its box sits in the middle, so a point 20 pixels from
    // the corner lands on the barrier. This click comes before the second dialog is opened on top.
    QTest::mouseClick(confirm, Qt::LeftButton, {}, QPoint(20, 20));
    QPointer<BingWechatDialog> bind = new BingWechatDialog(qrBase64(), false, window.get());
    bind->open();
    QTest::mouseClick(bind, Qt::LeftButton, {}, QPoint(20, 680));
    // Gives a close that was wrongly started time to finish. Both pointers are then asserted
    // before they are used, because a closed dialog would be gone.
    settle();
    ASSERT_TRUE(confirm && bind);
    EXPECT_TRUE(confirm->isOpen());
    EXPECT_TRUE(bind->isOpen());
    EXPECT_EQ(confirmRuns, 0);
}

TEST_F(Dialogs, BindDialogShowsTheCodeAndClosesWithoutResult)
{
    QPointer<BingWechatDialog> dialog = new BingWechatDialog(qrBase64(), false, window.get());
    // The optional tells two outcomes apart: empty means that finished was not emitted, while a
    // null Json inside it means the dialog was closed without a binding.
    std::optional<Json> result;
    // Context object of the connection. It is declared after result and so destroyed before it,
    // which cuts the connection before the variable captured by reference disappears.
    QObject scope;
    QObject::connect(dialog, &OverlayDialog::finished, &scope, [&](const Json& r) { result = r; });
    dialog->open();
    EXPECT_TRUE(dialog->qrShown());
    EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), QStringLiteral("使用微信扫码"));
    EXPECT_EQ(dialog->findChild<QLabel*>("hint")->text(), QStringLiteral("绑定后可使用微信扫码快速登录哦"));
    // Ten seconds would cover five ticks of a 2-second poll, so a poll started despite the false
    // flag would show up in the count.
    clock.advance(10000);
    EXPECT_EQ(userReplies.asked, 0);  // without polling it only shows the code
    click(dialog, "close");
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->is_null());
}

TEST_F(Dialogs, BindPollClosesOnTheFirstRecordWithAWechatId)
{
    QPointer<BingWechatDialog> dialog = new BingWechatDialog(qrBase64(), true, window.get());
    std::vector<Json> results;
    QObject scope;  // ends the connection with this test's body
    QObject::connect(dialog, &OverlayDialog::finished, &scope, [&](const Json& r) { results.push_back(r); });
    dialog->open();
    // One millisecond short of the first tick, which shows that opening the dialog does not ask at
    // once. From here each step of 2000 ms crosses exactly one tick: 3999 ms is past the tick at
    // 2000, 5999 ms past the one at 4000.
    clock.advance(1999);
    EXPECT_EQ(userReplies.asked, 0);
    // None of these carries a non-empty "wx_openid": an empty id, two replies with just a code, an
    // empty record and a null one. The poll must go on after each of them, error codes included.
    const std::vector<Json> notYet = {Json{{"uid", 1}, {"wx_openid", ""}}, Json{{"code", -1}}, Json::object(),
                                      Json(), Json{{"code", 3584909}}};
    for (const Json& reply : notYet) {
        SCOPED_TRACE(dumpJson(reply));
        const int before = userReplies.asked;
        clock.advance(2000);
        ASSERT_EQ(userReplies.asked, before + 1);
        userReplies.answer(reply);
        // The reply has to be worked through before the clock moves on, since a tick that finds a
        // request still pending is skipped and the count in the next round would not rise.
        settle();
        EXPECT_TRUE(dialog->isOpen());
    }
    clock.advance(2000);
    ASSERT_EQ(userReplies.asked, int(notYet.size()) + 1);
    userReplies.answer({{"uid", 1}, {"wx_openid", "oX-1"}});
    ASSERT_TRUE(test::waitFor([&] { return !results.empty(); }));
    // The result is collected in a list so that a second emission of finished would be noticed,
    // not just the first one seen.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], Json(true));
    EXPECT_EQ(toasts, QStringList{"绑定微信成功"});
    const int asked = userReplies.asked;
    clock.advance(10000);
    EXPECT_EQ(userReplies.asked, asked);  // the poll ended
}

// The request sent at 2000 ms stays unanswered over the ticks at 4000 and 6000 ms, so no second
// one goes out. Once it is answered, the tick at 8000 ms asks again. A slow server therefore never
// has two polls from one dialog at the same time.
TEST_F(Dialogs, BindPollSkipsATickWhileARequestIsPending)
{
    auto* dialog = new BingWechatDialog(qrBase64(), true, window.get());
    dialog->open();
    clock.advance(2000);
    EXPECT_EQ(userReplies.asked, 1);
    clock.advance(4000);
    EXPECT_EQ(userReplies.asked, 1);
    userReplies.answer(Json::object());
    clock.advance(2000);
    EXPECT_EQ(userReplies.asked, 2);
}

TEST_F(Dialogs, LateReplyAfterCloseDoesNothing)
{
    QPointer<BingWechatDialog> dialog = new BingWechatDialog(qrBase64(), true, window.get());
    dialog->open();
    clock.advance(2000);
    ASSERT_EQ(userReplies.asked, 1);
    click(dialog, "close");
    // Here the dialog object itself must be gone before the reply comes. The reply source belongs
    // to the fixture, so the answer can still be sent afterwards.
    test::waitFor([&] { return !dialog; });
    userReplies.answer({{"wx_openid", "oX-1"}});
    settle();
    EXPECT_TRUE(toasts.isEmpty());
    clock.advance(10000);
    EXPECT_EQ(userReplies.asked, 1);
}

// Unlike the case above, the dialog is closed from code and the reply follows at once, without
// waiting for deletion, so the dialog object may still exist. Being closed must be enough to
// suppress the toast.
TEST_F(Dialogs, ReplyAfterTheOpenerClosedItShowsNoToast)
{
    QPointer<BingWechatDialog> dialog = new BingWechatDialog(qrBase64(), true, window.get());
    dialog->open();
    clock.advance(2000);
    dialog->closeDialog();
    userReplies.answer({{"wx_openid", "oX-1"}});  // comes after the close
    settle();
    EXPECT_TRUE(toasts.isEmpty());
}

// A non-empty "wx_openid" in the record passed in settles the question alone: neither the QR code
// nor a fresh user record is requested, and no dialog appears.
TEST_F(Dialogs, CheckAndBindAnswersTrueAtOnceForABoundUser)
{
    auto user = std::make_shared<Json>(Json{{"uid", 1}, {"wx_openid", "oX-1"}});
    EXPECT_TRUE(test::runTask(WechatBindUtil::checkAndBind(window.get(), user)));
    EXPECT_EQ(qrReplies.asked, 0);
    EXPECT_EQ(userReplies.asked, 0);
    EXPECT_TRUE(window->findChildren<BingWechatDialog*>().isEmpty());
}

// The answer lives in the coroutine's frame, so a case that gives up waiting
// leaves nothing behind that the check could still write to.
QCoro::Task<> checkAndBindInto(QWidget* context, std::shared_ptr<Json> user, std::shared_ptr<std::optional<bool>> answer)
{
    *answer = co_await WechatBindUtil::checkAndBind(context, user);
}

TEST_F(Dialogs, CheckAndBindShowsTheCodeUntilBoundAndAnswersFalse)
{
    auto user = std::make_shared<Json>(Json{{"uid", 1}, {"wx_openid", ""}});
    auto answer = std::make_shared<std::optional<bool>>();
    // The task runs up to its first wait inside this call, which is why the QR request can be
    // asserted on the next line without waiting. The answer is shared with the coroutine, so it
    // stays valid on both sides whichever ends first.
    auto task = checkAndBindInto(window.get(), user, answer);
    ASSERT_EQ(qrReplies.asked, 1);
    qrReplies.answer({{"qrcode_buff", ("data:image/png;base64," + qrBase64()).toStdString()}});
    test::waitFor([&] { return window->findChild<BingWechatDialog*>() != nullptr; });
    auto* dialog = window->findChild<BingWechatDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->qrShown());
    EXPECT_FALSE(answer->has_value());  // waits for the dialog
    clock.advance(2000);
    userReplies.answer({{"wx_openid", "oX-9"}});
    EXPECT_TRUE(test::waitFor([&] { return answer->has_value(); }));
    // The fallback true makes the check fail also when no answer came at all, so a missing answer
    // cannot pass for false.
    EXPECT_FALSE(answer->value_or(true));  // the caller repeats its action after binding
    EXPECT_EQ(toasts, QStringList{"绑定微信成功"});
}

TEST_F(Dialogs, CheckAndBindWithoutAUsableCodeShowsNothing)
{
    QStringList console;
    // qInstallMessageHandler takes a plain function pointer, so the handler cannot capture
    // anything and reaches the list through this static. It is set to null again at the end
    // because the list dies with the test body.
    static QStringList* sink = nullptr;
    sink = &console;
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (sink) *sink << text;
    });
    // In these cases the answer is false and no dialog appears; what differs is the log. A missing
    // or empty code ends quietly, while text without a comma cannot be split into header and data
    // and leaves one error line.
    struct Case { Json reply; bool logged; };
    const std::vector<Case> cases = {
        {Json::object(), false},                          // no "qrcode_buff"
        {Json{{"qrcode_buff", "data:image/png;base64,"}}, false},  // an empty code
        {Json{{"qrcode_buff", "no-comma-here"}}, true},    // not a data address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dumpJson(c.reply));
        console.clear();
        auto answer = std::make_shared<std::optional<bool>>();
        auto user = std::make_shared<Json>(Json{{"uid", 1}});
        auto task = checkAndBindInto(window.get(), user, answer);
        qrReplies.answer(c.reply);
        EXPECT_TRUE(test::waitFor([&] { return answer->has_value(); }));
        EXPECT_FALSE(answer->value_or(true));
        EXPECT_TRUE(window->findChildren<BingWechatDialog*>().isEmpty());
        EXPECT_EQ(console.filter("WechatBindUtil check error: ").size(), c.logged ? 1 : 0);
    }
    qInstallMessageHandler(previous);
    sink = nullptr;
}

// Takes a picture of both dialogs in each skin. The checks run in any case; the pictures are
// written only when QUMA_RENDER_DIR is set.
TEST_F(Dialogs, RendersInBothSkins)
{
    const QString dir = qEnvironmentVariable("QUMA_RENDER_DIR");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QStringLiteral(QUMA_SOURCE_DIR "/app"));  // the logo under assets/images
    // A backdrop of one colour over the whole window, so differences between two points of a shot
    // come from the dialog on top.
    auto* page = new QLabel(QStringLiteral("page"), window.get());
    page->setGeometry(window->rect());
    page->setStyleSheet(QStringLiteral("background: #3a6ea5;"));
    page->show();
    for (const char* mode : {"DARK", "LIGHT"}) {
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        auto* confirm = new PopWindowDialog(QStringLiteral("关闭应用后将断开服务连接并停止计费"),
                                            QStringLiteral("确定关闭应用吗?"), [] { return QCoro::Task<>(); },
                                            QString::fromLatin1(mode), window.get());
        confirm->open();
        const QImage confirmShot = window->grab().toImage();
        // Deleted directly, not closed, so that it is gone before the next grab and does not show
        // in the picture of the bind dialog.
        delete confirm;
        auto* bind = new BingWechatDialog(qrBase64(), false, window.get());
        bind->open();
        const QImage bindShot = window->grab().toImage();
        EXPECT_FALSE(bind->findChild<QLabel*>("logo")->pixmap().isNull());
        delete bind;
        EXPECT_NE(confirmShot.pixel(600, 290), confirmShot.pixel(20, 20));  // the box over the page
        if (!dir.isEmpty()) {
            const QString m = QString::fromLatin1(mode).toLower();
            confirmShot.save(QDir(dir).filePath(QStringLiteral("pop_window_%1.png").arg(m)));
            bindShot.save(QDir(dir).filePath(QStringLiteral("bind_wechat_%1.png").arg(m)));
        }
    }
    // The working directory belongs to the process, so later tests would otherwise resolve
    // relative paths against the app folder. The checks in the loop are EXPECTs, which do not
    // return early, so a failed one still gets here.
    QDir::setCurrent(previous);
}

#include "dialogs_test.moc"
