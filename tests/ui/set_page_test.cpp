// The settings page: the rename rules and their toasts, success only on code 0,
// presses while a rename is pending, "取消"; the bind section and the binding seen
// through the records before and after the page's own reply, closing only its own
// dialog; the bind-code fetch; links, version and logout; both skins drawn.
#include "set_test_env.h"

#include "layout/common/pop_window_dialog.h"
#include "layout/home/components/set/basis_set.h"
#include "layout/home/components/set/set_page.h"
#include "layout/home/home_views.h"
#include "utils/app_info.h"
#include "utils/themes.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using namespace quma;
using namespace quma::test;

namespace {

// Makes three kinds of record: without wx the key is left out, with "" it is there but empty (not
// bound), with text the user is bound. An explicit null cannot be made this way, because null is
// the sign for leaving the key out.
Json record(const char* name, Json wx = nullptr)
{
    Json r = Json{{"uid", 7}, {"name", name}, {"coin", 100}, {"res_state", 0}};
    if (!wx.is_null()) r["wx_openid"] = wx;
    return r;
}

class SettingsPage : public SetWorld {
protected:
    void SetUp() override
    {
        SetWorld::SetUp();
        // Both addresses are stored before a page is built, so the links show unless a test
        // overwrites one with empty text.
        storeage::saveDataFromCache(QStringLiteral("uprotocol"), "https://example.invalid/user");
        storeage::saveDataFromCache(QStringLiteral("pprotocol"), "https://example.invalid/privacy");
    }

    // Unlike a reopen, this does not remove an earlier page. Tests that open several pages delete
    // the old one first, or it would stay in the window as a second child.
    void open(const Json& user = record("云玩家"))
    {
        page = new SetPage(context(), std::make_shared<Json>(user), window.get());
        page->setGeometry(window->rect());
        page->show();
        settle();
    }
    // The page's own user-information reply.
    void answerPage(const Json& reply)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; here it stops an
        // answer being given to a request that was never made.
        ASSERT_GE(userReplies.asked, 1);
        userReplies.answer(reply);
        settle();
    }
    // Hands the page a newer record from outside, as opposed to answerPage(), which answers the
    // page's own request. The bind tests depend on the page treating the two differently.
    void poll(const Json& user) { page->setUser(std::make_shared<Json>(user)); }
    // Asks whether the widget would be visible if the page were, so the answer does not depend on
    // the window itself being on screen.
    bool shown(QWidget* w) const { return w->isVisibleTo(page); }
    bool renameButtonsShown() const { return shown(page->saveButton()) && shown(page->cancelButton()); }

    QPointer<SetPage> page;
};

// The limit of 15 is inclusive and counts QString units, not visible characters. An emoji outside
// the basic plane takes two units, so 14 ideographs and one emoji look like 15 characters but
// count as 16 and are refused.
TEST(RenameRule, LengthInUtf16Units)
{
    struct Case { QString name; QString refusal; };
    const QString tooLong = QStringLiteral("用户名长度不能超过15字符");
    const QString empty = QStringLiteral("用户名长度不能为空");
    const Case cases[] = {
        {QStringLiteral("abcdefghijklmno"), QString()},                         // 15
        {QStringLiteral("abcdefghijklmnop"), tooLong},                          // 16
        {QStringLiteral("一二三四五六七八九十一二三四五"), QString()},            // 15 ideographs
        {QStringLiteral("一二三四五六七八九十一二三四") + QString::fromUtf8("\U0001F600"), tooLong},  // 14 + a pair
        {QStringLiteral("a"), QString()},
        {QString(), empty},
    };
    for (const Case& c : cases) EXPECT_EQ(renamerule::refusal(c.name), c.refusal) << c.name.toStdString();
}

TEST_F(SettingsPage, OpensWithTheRecordsNameAndNoButtons)
{
    // Blanks at both ends make this the hard case: comparing trimmed text with an untrimmed name
    // would find a difference and show the buttons at once.
    open(record("  云玩家 "));
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("  云玩家 "));
    EXPECT_FALSE(renameButtonsShown()) << "the record's own name is not an edit";
    // The request is made but not answered in this test, so the name shown comes from the record
    // handed to the constructor.
    EXPECT_EQ(userReplies.asked, 1) << "the page asks for its own record at opening";
    EXPECT_EQ(page->versionText()->text(), QStringLiteral("版本：") + appVersion());
    EXPECT_EQ(SetPage::current(), page.data());
}

TEST_F(SettingsPage, RenameRows)
{
    // An empty "sent" marks a name that must be refused on the spot with errorToast; otherwise
    // "sent" is the text expected in the request.
    struct Case { QString typed; QString sent; QString errorToast; };
    const Case cases[] = {
        {QStringLiteral("abcdefghijklmno"), QStringLiteral("abcdefghijklmno"), QString()},
        {QStringLiteral("  新名字  "), QStringLiteral("新名字"), QString()},  // trimmed before it is sent
        {QStringLiteral("abcdefghijklmnop"), QString(), QStringLiteral("用户名长度不能超过15字符")},
        {QStringLiteral("   "), QString(), QStringLiteral("用户名长度不能为空")},
    };
    // The server would accept every name, so an error toast in a refused row can only come from
    // the page's own rule.
    server.setResponse(kRenamePath, replyWithCode(0));
    for (const Case& c : cases) {
        open();
        // Toasts and requests are kept in the fixture across rows, so they are emptied before
        // each; the counts below are per row.
        toasts.clear();
        server.clearRequests();
        type(page->nameField(), c.typed);
        // Even the name of three blanks shows the buttons, since trimmed it is empty and differs
        // from the saved name. The refusal comes only when it is saved.
        ASSERT_TRUE(renameButtonsShown()) << c.typed.toStdString();
        tap(page->saveButton());
        if (c.sent.isEmpty()) {
            // A refusal has no reply to wait for. Settling first gives a request sent by mistake
            // the chance to turn up before the count is checked.
            settle();
            EXPECT_EQ(errorToasts(), QStringList{c.errorToast}) << c.typed.toStdString();
            EXPECT_EQ(lastToast()->height, 36);
            EXPECT_EQ(server.requestCount(kRenamePath), 0);
            EXPECT_TRUE(renameButtonsShown());
        } else {
            ASSERT_TRUE(waitFor([&] { return !successToasts().isEmpty(); })) << c.typed.toStdString();
            ASSERT_EQ(server.requestCount(kRenamePath), 1);
            EXPECT_EQ(sentBody(server.requestsTo(kRenamePath)[0])["new_name"], toStd(c.sent));
            EXPECT_EQ(successToasts(), QStringList{QStringLiteral("操作成功")});
            EXPECT_EQ(lastToast()->width, 150);
            EXPECT_EQ(lastToast()->height, 36);
            // The page remembers the new name itself, which is why the buttons go, while the
            // record it was given stays as it was until a newer one arrives.
            EXPECT_EQ(page->savedName(), c.sent);
            EXPECT_FALSE(renameButtonsShown());
            EXPECT_EQ(*page->user(), record("云玩家")) << "the record waits for the server's next one";
        }
        delete page;
    }
}

TEST_F(SettingsPage, RefusedRenameKeepsTheNameAndButtons)
{
    // Two ways to fail: the server answers with a code other than 0, or the connection is reset
    // and there is no answer at all.
    for (const ScriptedResponse& answer : {replyWithCode(4002, "昵称包含敏感词"), ScriptedResponse::resetting()}) {
        open();
        toasts.clear();
        server.setResponse(kRenamePath, answer);
        type(page->nameField(), QStringLiteral("新名字"));
        tap(page->saveButton());
        ASSERT_TRUE(waitFor([&] { return !errorToasts().isEmpty(); }));
        // Waiting for the error alone would miss a success toast that comes right after it.
        settle();
        EXPECT_TRUE(successToasts().isEmpty()) << "no 操作成功 unless the server said 0";
        EXPECT_EQ(page->nameField()->text(), QStringLiteral("新名字"));
        EXPECT_EQ(page->savedName(), QStringLiteral("云玩家"));
        EXPECT_TRUE(renameButtonsShown());
        // The pending state has to end on failure too, because save presses are ignored while it
        // lasts and the user could not try again.
        EXPECT_FALSE(page->renaming());
        delete page;
    }
}

TEST_F(SettingsPage, SavePressesWhilePendingAreIgnored)
{
    ScriptedResponse slow = replyWithCode(0);
    // The delay keeps the rename unanswered long enough for the extra presses to fall inside it.
    slow.delayMs = 300;
    server.setResponse(kRenamePath, slow);
    open();
    type(page->nameField(), QStringLiteral("新名字"));
    tap(page->saveButton());
    // Only once the request has reached the server is it certain that the next two presses come
    // while it is pending.
    ASSERT_TRUE(server.waitForRequests(kRenamePath, 1));
    EXPECT_TRUE(page->renaming());
    tap(page->saveButton());
    tap(page->saveButton());
    ASSERT_TRUE(waitFor([&] { return !successToasts().isEmpty(); }));
    // Gives a second request or a second toast time to appear before both are counted.
    settle();
    EXPECT_EQ(server.requestCount(kRenamePath), 1);
    EXPECT_EQ(successToasts().size(), 1);
}

TEST_F(SettingsPage, ReplyAfterTheNameChangedAgainSavesWhatWasSent)
{
    ScriptedResponse slow = replyWithCode(0);
    slow.delayMs = 200;
    server.setResponse(kRenamePath, slow);
    open();
    type(page->nameField(), QStringLiteral("第一个"));
    tap(page->saveButton());
    ASSERT_TRUE(server.waitForRequests(kRenamePath, 1));
    // Typed while the first name is still on its way, so field and request differ when the reply
    // comes. Taking the field's text as saved would record "第二个", which was never sent.
    type(page->nameField(), QStringLiteral("第二个"));
    ASSERT_TRUE(waitFor([&] { return !successToasts().isEmpty(); }));
    EXPECT_EQ(page->savedName(), QStringLiteral("第一个"));
    EXPECT_TRUE(renameButtonsShown()) << "the newer edit is not saved yet";
}

TEST_F(SettingsPage, TypingTheSavedNameOrCancelHidesTheButtons)
{
    open();
    type(page->nameField(), QStringLiteral("别的"));
    EXPECT_TRUE(renameButtonsShown());
    // The text differs from the saved name by one leading blank; trimmed, the two are equal, so
    // there is nothing to save.
    type(page->nameField(), QStringLiteral(" 云玩家"));
    EXPECT_FALSE(renameButtonsShown()) << "blanks at the ends do not count";
    type(page->nameField(), QStringLiteral("别的"));
    tap(page->cancelButton());
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("云玩家"));
    EXPECT_FALSE(renameButtonsShown());
    EXPECT_EQ(server.requestCount(kRenamePath), 0);
}

// A saved name with blanks at its ends: "取消" puts it back as it is and hides
// both buttons (setting the text back is no edit to be trimmed).
TEST_F(SettingsPage, CancelRestoresANameWithBlanksAtItsEnds)
{
    // Blanks in front, behind, and at both ends with one inside, so that trimming on either side
    // would be noticed.
    for (const char* saved : {" 云玩家", "云玩家 ", "  云 玩家  "}) {
        SCOPED_TRACE(saved);
        open(record(saved));
        EXPECT_FALSE(renameButtonsShown());
        type(page->nameField(), QStringLiteral("别的"));
        EXPECT_TRUE(renameButtonsShown());
        tap(page->cancelButton());
        // Compared with the exact saved text: " 云玩家" must come back with its blank, not as "云玩家".
        EXPECT_EQ(page->nameField()->text(), QString::fromUtf8(saved));
        EXPECT_FALSE(renameButtonsShown());
        // The buttons are already hidden here; pressing again must not bring them back.
        tap(page->cancelButton());  // hidden: nothing to press, nothing changes
        EXPECT_FALSE(renameButtonsShown());
        delete page;
    }
    EXPECT_EQ(server.requestCount(kRenamePath), 0);
}

// Taller than the window (the rename row and the bind section): the column
// scrolls with the thin bar of the other lists, and the bar stays under the
// title bar.
TEST_F(SettingsPage, TheScrollBarIsThinDarkAndBelowTheTitleBar)
{
    // Resized before open(), which takes the page's geometry from the window. At 520 high, the
    // bind section and the rename row together no longer fit.
    window->resize(924, 520);
    open(record("云玩家", ""));
    // The empty wx_openid in the reply brings up the bind section; the typing after it adds the
    // rename row.
    answerPage(record("云玩家", ""));
    type(page->nameField(), QStringLiteral("新名字"));
    settle();
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    // Without an overflow there would be no bar to measure, and the pixel scan below would say
    // nothing.
    ASSERT_GT(bar->maximum(), 0) << "the page is taller than the window";
    ASSERT_TRUE(bar->isVisible());
    // Mapped to the page because the picture below is taken of the page.
    const QRect at(bar->mapTo(page, QPoint()), bar->size());
    EXPECT_GE(at.top(), 30) << "below the title bar";
    EXPECT_LE(at.width(), 6);
    const QImage shot = page->grab().toImage();
    keepShot(shot, QStringLiteral("set-page-scrolling-dark"));
    int handle = 0;
    for (int y = at.top(); y <= at.bottom(); ++y)
        for (int x = at.left(); x <= at.right(); ++x) {
            // Grey values fall into three groups: up to 60 is the dark groove, 61 to 127 counts as
            // the handle, and 128 or more is too light for the dark skin.
            const int grey = qGray(shot.pixel(x, y));
            EXPECT_LT(grey, 128) << "a light pixel of the bar at " << x << "," << y;
            if (grey > 60) ++handle;
            // Stops at the first light pixel; a bar drawn light all over would otherwise report a
            // failure for every one of its pixels.
            if (grey >= 128) return;
        }
    EXPECT_GT(handle, 20) << "the handle is drawn";
}

TEST_F(SettingsPage, BindSectionOnlyForAnEmptyWxOpenidText)
{
    struct Case { const char* what; Json reply; bool shown; };
    const Case cases[] = {
        {"empty text", record("a", ""), true},
        {"bound", record("a", "wx-1"), false},
        {"no key", record("a"), false},
        {"null", Json{{"uid", 7}, {"wx_openid", nullptr}}, false},
        {"network failure", Json{{"code", -1}}, false},
        {"failed call", Json::object(), false},
    };
    for (const Case& c : cases) {
        // The record handed over says "not bound" in every row, so a page that went by it instead
        // of its own reply would show the section too early and in the wrong rows.
        open(record("a", ""));
        EXPECT_FALSE(shown(page->bindButton())) << "nothing shown before the page's reply, " << c.what;
        answerPage(c.reply);
        EXPECT_EQ(shown(page->bindButton()), c.shown) << c.what;
        EXPECT_EQ(page->bindButton()->text(), QStringLiteral("绑定微信"));
        delete page;
    }
}

TEST_F(SettingsPage, BindingSeenAfterThePagesReplyClosesItsDialog)
{
    open(record("a", ""));
    // The page's own reply has to come first: it is the unbound state that a later record is
    // compared with.
    answerPage(record("a", ""));
    ASSERT_TRUE(shown(page->bindButton()));
    tap(page->bindButton());
    EXPECT_TRUE(page->qrLoading());
    // The code arrives as a data address: a prefix up to the comma, then the base64 text of the
    // picture.
    qrReplies.answer(Json{{"qrcode_buff", toStd(QStringLiteral("data:image/png;base64,") + qrBase64())}});
    settle();
    // Held by QPointer so that the test can see the dialog destroyed: it reads null afterwards
    // instead of dangling.
    QPointer<BingWechatDialog> dialog = page->bindDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isOpen());
    EXPECT_TRUE(dialog->qrShown());
    EXPECT_FALSE(dialog->polling()) << "the page watches the records itself";

    poll(record("a", ""));
    settle();
    EXPECT_TRUE(dialog && dialog->isOpen()) << "an unbound record changes nothing";
    EXPECT_TRUE(successToasts().isEmpty());

    // The step from an empty wx_openid to "wx-9" is what counts as a binding. It closes the
    // dialog, shows the toast and hides the section.
    poll(record("a", "wx-9"));
    settle();
    EXPECT_FALSE(dialog) << "the bind dialog closed";
    EXPECT_EQ(successToasts(), QStringList{QStringLiteral("绑定微信成功")});
    EXPECT_EQ(lastToast()->width, 150);
    EXPECT_FALSE(shown(page->bindButton()));
    // The page's record now carries the binding, so the same record coming again is no change and
    // brings no second toast.
    EXPECT_EQ(page->pageRecord()["wx_openid"], "wx-9");

    poll(record("a", "wx-9"));
    settle();
    EXPECT_EQ(successToasts().size(), 1) << "told once";
}

TEST_F(SettingsPage, BindingSeenBeforeThePagesReplyDoesNothing)
{
    open(record("a", ""));
    // No reply has been given yet, so the page has no earlier state to compare with and must not
    // take this record for a new binding.
    poll(record("a", "wx-9"));
    settle();
    EXPECT_TRUE(successToasts().isEmpty());
    // A record from outside must not fill in for the page's own reply.
    EXPECT_TRUE(page->pageRecord().empty());
    // The page's reply already carries the binding: no section, and no toast later.
    answerPage(record("a", "wx-9"));
    poll(record("a", "wx-9"));
    settle();
    EXPECT_TRUE(successToasts().isEmpty());
    EXPECT_FALSE(shown(page->bindButton()));
}

TEST_F(SettingsPage, AFailedPageReplyIsNoBasisForABinding)
{
    // A bound user whose page request failed: the next record is no new binding.
    for (const Json& failed : {Json{{"code", -1}}, Json{{"code", 3584901}, {"msg", "x"}}}) {
        // The user is already bound. If the failed reply were read as "not bound", the next record
        // with "wx-1" would look like a fresh binding and bring up a false toast.
        open(record("a", "wx-1"));
        answerPage(failed);
        poll(record("a", "wx-1"));
        settle();
        EXPECT_TRUE(successToasts().isEmpty()) << failed.dump();
        delete page;
    }
}

TEST_F(SettingsPage, ClosesOnlyTheDialogItOpened)
{
    open(record("a", ""));
    answerPage(record("a", ""));
    tap(page->bindButton());
    qrReplies.answer(Json{{"qrcode_buff", toStd(QStringLiteral("data:image/png;base64,") + qrBase64())}});
    settle();
    QPointer<BingWechatDialog> own = page->bindDialog();
    ASSERT_TRUE(own);
    // Another screen's dialog comes on top of it.
    QPointer<PopWindowDialog> other = new PopWindowDialog(
        QStringLiteral("内容"), QStringLiteral("提醒"), []() -> QCoro::Task<> { co_return; },
        QStringLiteral("DARK"), window.get());
    // Opened last, so it lies on top. A page that closed whatever dialog is topmost would take
    // this one and leave its own standing.
    other->open();
    poll(record("a", "wx-9"));
    settle();
    EXPECT_FALSE(own);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->isOpen()) << "the topmost dialog was not the page's";
    // Closed and settled before the second half, so that no dialog of the first half is left in
    // the window.
    other->closeDialog();
    settle();

    // With its own dialog already closed by the user, a binding closes nothing else.
    delete page;
    // The bind button is not pressed on this new page, so it has no dialog of its own when the
    // binding arrives and the one on top must stay open.
    open(record("a", ""));
    answerPage(record("a", ""));
    other = new PopWindowDialog(QStringLiteral("内容"), QStringLiteral("提醒"), []() -> QCoro::Task<> { co_return; },
                                QStringLiteral("DARK"), window.get());
    other->open();
    poll(record("a", "wx-9"));
    settle();
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->isOpen());
    other->closeDialog();
}

TEST_F(SettingsPage, BindCodeFetchedOnceAtATime)
{
    open(record("a", ""));
    answerPage(record("a", ""));
    tap(page->bindButton());
    // The second press comes before the first is answered and must not ask again, hence one
    // request and not two.
    tap(page->bindButton());
    EXPECT_EQ(qrReplies.asked, 1);
    // An empty reply and a malformed one are handled differently: this one still opens the dialog,
    // only without a picture, while the text without a comma further down opens none.
    qrReplies.answer(Json::object());  // a failed request: the dialog with no code
    settle();
    ASSERT_TRUE(page->bindDialog());
    EXPECT_FALSE(page->bindDialog()->qrShown());
    // The loading state has to end after a failure as well, or the next press would be ignored.
    EXPECT_FALSE(page->qrLoading());
    page->bindDialog()->closeDialog();
    settle();

    tap(page->bindButton());
    EXPECT_EQ(qrReplies.asked, 2);
    qrReplies.answer(Json{{"qrcode_buff", "no comma here"}});
    settle();
    EXPECT_FALSE(page->bindDialog()) << "a code that is no data address opens nothing";
    EXPECT_FALSE(page->qrLoading()) << "the button works again";
}

TEST_F(SettingsPage, LinksOnlyWhenSet)
{
    struct Case { const char* user; const char* privacy; bool userShown; bool privacyShown; };
    const Case cases[] = {
        {"https://example.invalid/u", "https://example.invalid/p", true, true},
        {"", "https://example.invalid/p", false, true},
        {"https://example.invalid/u", "", true, false},
        {"", "", false, false},
    };
    for (const Case& c : cases) {
        // Stored before open(), so that the new page is built with this row's pair of addresses.
        storeage::saveDataFromCache(QStringLiteral("uprotocol"), c.user);
        storeage::saveDataFromCache(QStringLiteral("pprotocol"), c.privacy);
        open();
        EXPECT_EQ(shown(page->userAgreementLink()), c.userShown) << c.user << c.privacy;
        EXPECT_EQ(shown(page->privacyLink()), c.privacyShown) << c.user << c.privacy;
        const QAbstractButton* privacy = page->privacyLink();
        const QAbstractButton* user = page->userAgreementLink();
        if (c.userShown && c.privacyShown) {
            // The gap is measured from the right end of the first link (x plus width) to the left
            // end of the second.
            EXPECT_EQ(privacy->x() - (user->x() + user->width()), 12);
        }
        if (!c.userShown && c.privacyShown) {
            // The gap belongs to the pair: with the first link hidden, the second starts at 0 and
            // not at 12.
            EXPECT_EQ(privacy->x(), 0) << "no gap before it";
        }
        delete page;
    }
}

TEST_F(SettingsPage, LinksOpenTheirPagesAndOnlyWebAddresses)
{
    open();
    tap(page->userAgreementLink());
    tap(page->privacyLink());
    // The list keeps the order of the presses, so links that were swapped would fail here as well.
    EXPECT_EQ(opened, (QStringList{QStringLiteral("https://example.invalid/user"),
                                   QStringLiteral("https://example.invalid/privacy")}));
    EXPECT_TRUE(consoleHas(QStringLiteral("toprotocol_url: https://example.invalid/user")));
    delete page;

    // A file address, a text with no scheme and a script address: each is stored, but pressing the
    // link must open nothing and leave an error on the console.
    for (const char* stored : {"file:///C:/Windows/System32/calc.exe", "not a url", "javascript:alert(1)"}) {
        opened.clear();
        // The console is emptied for each row, so the error line found below belongs to this
        // address and not to the one before.
        console.clear();
        storeage::saveDataFromCache(QStringLiteral("uprotocol"), stored);
        open();
        tap(page->userAgreementLink());
        EXPECT_TRUE(opened.isEmpty()) << stored;
        EXPECT_TRUE(consoleHas(QStringLiteral("toProtocol err:"))) << stored;
        delete page;
    }
}

TEST_F(SettingsPage, LogoutAsksTheWindow)
{
    open();
    tap(page->logoutButton());
    // The page does not log out by itself; it passes one command with empty arguments to its
    // context. The size is asserted because the next lines read entry 0.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].first, QStringLiteral("logout"));
    EXPECT_EQ(commands[0].second, Json::object());
}

TEST_F(SettingsPage, EachVisitStartsAgain)
{
    HomeView* first = makeSetPage(context(), std::make_shared<Json>(record("旧名")), window.get());
    // The factory returns the base type; the checked cast proves the real type before the
    // static_cast below relies on it.
    ASSERT_NE(qobject_cast<SetPage*>(first), nullptr);
    auto* firstPage = static_cast<SetPage*>(first);
    type(firstPage->nameField(), QStringLiteral("未保存"));
    delete first;
    // Destroying the page has to clear the static pointer, or current() would hand out a dead
    // page.
    EXPECT_EQ(SetPage::current(), nullptr);
    open(record("新名"));
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("新名"));
    // One request for each of the two pages; the answer to the first is never given.
    EXPECT_EQ(userReplies.asked, 2);
    EXPECT_FALSE(renameButtonsShown());
}

TEST_F(SettingsPage, PageReplyForAClosedPageDoesNothing)
{
    open(record("a", ""));
    delete page;
    // The request outlives the page that made it. The late answer must neither touch the destroyed
    // page nor bring up a toast.
    userReplies.answer(record("a", ""));
    settle();
    EXPECT_TRUE(toasts.empty());
}

TEST_F(SettingsPage, ColumnFitsThePageAreaUntilRowsAreAdded)
{
    // A bound user has no bind section, so this is the column without its optional rows.
    open(record("a", "wx-1"));
    answerPage(record("a", "wx-1"));
    // What follows holds for this page size only, so the size is made sure of first.
    ASSERT_EQ(page->size(), QSize(924, 700));
    // The button sits inside the scroll area, so its place is mapped to the page before it is
    // compared with the page's height.
    const QRect logout(page->logoutButton()->mapTo(page, QPoint()), page->logoutButton()->size());
    EXPECT_LE(logout.bottom(), page->height()) << "退出登录 in sight without scrolling";
    // A maximum of 0 means that the whole column fits and there is nothing to scroll.
    EXPECT_EQ(page->scrollArea()->verticalScrollBar()->maximum(), 0);

    type(page->nameField(), QStringLiteral("新名字"));  // the rename row pushes the column down
    settle();
    EXPECT_GT(page->scrollArea()->verticalScrollBar()->maximum(), 0) << "the column scrolls";
}

TEST_F(SettingsPage, DrawnInBothSkins)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QStringLiteral(QUMA_SOURCE_DIR "/app"));
    window->resize(924, 1000);  // tall enough to show the whole column
    open(record("云玩家", ""));
    answerPage(record("云玩家", ""));
    // The edit makes the save button appear; its colour is checked in the picture below.
    type(page->nameField(), QStringLiteral("新名字"));
    for (const char* mode : {"DARK", "LIGHT"}) {
        // The same page is switched from one skin to the other and not built again, so leftovers
        // of the first skin would show up in the second.
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        settle();
        const QImage shot = page->grab().toImage();
        keepShot(shot, QStringLiteral("set-page-") + QString::fromLatin1(mode).toLower());
        const Json theme = THEMES()[mode];
        const QColor background = QColor::fromRgba(QRgb(theme["homeBg"].get<qint64>()));
        // Five pixels in from the top right corner, where no widget covers the page's background.
        EXPECT_EQ(QColor(shot.pixel(page->width() - 5, 5)), background) << mode;
        const QPoint save = page->saveButton()->mapTo(page, QPoint(6, 18));
        EXPECT_EQ(QColor(shot.pixel(save)), QColor(0x00, 0x6B, 0xFD)) << mode;
        const QPoint field = page->nameField()->mapTo(page, QPoint(0, 22));
        const Json border = theme["setting"]["inputBorder"];
        // A skin may give the field a border or none. With one, the pixel at the field's left edge
        // has the border's colour. Without one, a pixel 3 further in must differ from the
        // background, which shows that the translucent fill is drawn.
        if (border.is_object()) {
            EXPECT_EQ(QColor(shot.pixel(field)), QColor::fromRgba(QRgb(border["border"].get<qint64>()))) << mode;
        } else {
            EXPECT_NE(QColor(shot.pixel(field + QPoint(3, 0))), background) << "a translucent fill, " << mode;
        }
        QWidget* title = page->findChild<QLabel*>(QStringLiteral("infoTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->palette().color(QPalette::WindowText),
                  QColor::fromRgba(QRgb(theme["setting"]["settingTitleColor"].get<qint64>())))
            << mode;
    }
    QDir::setCurrent(previous);
}

// The confirmation and bind-WeChat dialogs over the settings page: each box has an
// edge that differs from its own fill and from the page behind, and a shadow
// beneath it, in both skins (the bind box has the page's own colour).
TEST_F(SettingsPage, DialogsStandOutFromThePageInBothSkins)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QStringLiteral(QUMA_SOURCE_DIR "/app"));
    open(record("云玩家", ""));
    answerPage(record("云玩家", ""));
    for (const char* mode : {"DARK", "LIGHT"}) {
        SCOPED_TRACE(mode);
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        settle();
        // Built anew for each skin, because the confirmation dialog is given its skin as a
        // constructor argument.
        OverlayDialog* dialogs[] = {
            new PopWindowDialog(QStringLiteral("退出登录后将断开服务连接并停止计费"), QStringLiteral("确定退出登录吗?"),
                                [] { return QCoro::Task<>(); }, QString::fromLatin1(mode), window.get()),
            new BingWechatDialog(qrBase64(), false, window.get()),
        };
        for (OverlayDialog* dialog : dialogs) {
            const std::string name = dialog->objectName().toStdString();
            // Taken for each dialog just before it opens, so any difference between the two
            // pictures comes from that dialog.
            const QImage behind = window->grab().toImage();
            dialog->open();
            settle();
            const QImage shot = window->grab().toImage();
            keepShot(shot, QStringLiteral("%1-over-set-page-%2").arg(dialog->objectName(), QString::fromLatin1(mode).toLower()));
            auto* box = dialog->findChild<DialogBox*>(QStringLiteral("box"));
            ASSERT_NE(box, nullptr);
            // In window coordinates, like both pictures. QRect::right() and bottom() are the last
            // pixels inside: a box from 10 with width 100 ends at 109, so all four edge points lie
            // on the box itself.
            const QRect r(box->mapTo(window.get(), QPoint(0, 0)), box->size());
            // Four pixels above the lower edge in the middle: inside the box, past its border.
            const QColor fill(shot.pixel(r.center().x(), r.bottom() - 4));
            const QPoint edges[] = {{r.left(), r.center().y()}, {r.right(), r.center().y()},
                                    {r.center().x(), r.top()}, {r.center().x(), r.bottom()}};
            for (const QPoint& at : edges) {
                const QColor edge(shot.pixel(at));
                EXPECT_NE(edge, QColor(behind.pixel(at))) << name << ": the page behind at " << at.x() << "," << at.y();
                EXPECT_NE(edge, fill) << name << ": the fill, at " << at.x() << "," << at.y();
            }
            // The shadow falls below the box and fades out.
            const QPoint under(r.center().x(), r.bottom() + 4);
            // Four pixels below the box the page has to be darker than before.
            EXPECT_LT(qGray(shot.pixel(under)), qGray(behind.pixel(under))) << name << ": shadow";
            const QPoint beyond(r.center().x(), r.bottom() + 60);
            // Sixty pixels below, the picture must equal the earlier one exactly, so the shadow
            // has ended and the dialog does not dim the page around it.
            EXPECT_EQ(shot.pixel(beyond), behind.pixel(beyond)) << name << ": the page beyond the shadow";
            // Removed before the next turn, so that the next picture of what lies behind shows the
            // page alone.
            delete dialog;
            settle();
        }
    }
    QDir::setCurrent(previous);
}

} // namespace

TEST_F(SettingsPage, ARenameAnsweredAfterThePageWasLeftStillSaysSo)
{
    ScriptedResponse slow = replyWithCode(0);
    // The delay leaves time to delete the page while the rename is still unanswered.
    slow.delayMs = 100;
    server.setResponse(kRenamePath, slow);
    open();
    type(page->nameField(), QStringLiteral("新名字"));
    tap(page->saveButton());
    // Makes sure the request has gone out before the page is deleted; otherwise the test might
    // delete a page that never sent one.
    ASSERT_TRUE(server.waitForRequests(kRenamePath, 1));
    delete page;
    // The toast must not depend on the page: the rest of the rename runs after the page is gone
    // and may not touch it, yet the user is still told of the success.
    ASSERT_TRUE(waitFor([&] { return !successToasts().isEmpty(); }));
    EXPECT_EQ(successToasts(), QStringList{QStringLiteral("操作成功")});
}
