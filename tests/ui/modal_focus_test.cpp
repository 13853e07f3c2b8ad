// Keyboard focus stays inside whatever modal layer is on top: the main
// window's eight popups, the in-window dialogs and the veiled prompts. Tab and
// Shift+Tab never reach a widget below, and a widget that had focus when the
// layer opened does not keep it (Space would press it under the veil).
#include "home_test_world.h"

#include "layout/common/login_kick.h"
#include "layout/common/update_dialog.h"
#include "utils/index.h"
#include "utils/storeage.h"
#include "widget/focus_trap.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace quma;
using namespace quma::test;

namespace {

void settle()
{
    // Handling one event may post another, for example a focus change after a widget has gone, so
    // a single pass would not be enough.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        // Objects released with deleteLater() wait for control to return to an event loop, and a
        // test body runs outside one. Asking for this event type by name deletes them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void press(int key, Qt::KeyboardModifiers modifiers, QWidget* window)
{
    // Looked up anew for each press, since the press before may have moved the focus. With no
    // focused widget the key goes to the window, as a real key press would.
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, Qt::Key(key), modifiers);
    settle();
}

// Twenty Tabs and twenty Shift+Tabs: focus is never outside `layer`; the
// widgets it visited (at least `atLeast` of them).
::testing::AssertionResult tabsStayIn(QWidget* layer, QWidget* window, int atLeast)
{
    QSet<QWidget*> visited;
    // Qt reports Shift+Tab as a key of its own, Key_Backtab with the Shift modifier, so sending
    // Key_Tab with Shift would not be the same event.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Tab, Qt::NoModifier}, std::pair{Qt::Key_Backtab, Qt::ShiftModifier}}) {
        for (int i = 0; i < 20; ++i) {
            press(key, modifiers, window);
            QWidget* focus = QApplication::focusWidget();
            // Having no focus at all is accepted, and so is focus on the layer itself, because
            // some layers contain nothing that takes the keyboard.
            if (focus && focus != layer && !layer->isAncestorOf(focus))
                return ::testing::AssertionFailure() << "focus reached " << focus->metaObject()->className() << " "
                                                     << focus->objectName().toStdString() << " after " << i + 1
                                                     << (key == Qt::Key_Tab ? " Tab" : " Shift+Tab");
            if (focus) visited.insert(focus);
        }
    }
    // Guards against passing for the wrong reason: if Tab moved nowhere, focus would never leave
    // the layer either. A minimum of 0 switches this part off. The layer counts as visited when it
    // holds the focus itself.
    if (visited.size() < atLeast)
        return ::testing::AssertionFailure() << "Tab visited " << visited.size() << " widgets, expected " << atLeast;
    return ::testing::AssertionSuccess();
}

// Focus changes take effect in the active window, so tests call this before they use setFocus().
// It returns void because GoogleTest's ASSERT macros can leave only a void function.
void activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window; }));
}

class HomePopupFocus : public ::testing::Test {
protected:
    void SetUp() override { HomeWorld::get().reset(); }
    void TearDown() override
    {
        // Deleted by hand, because the window that owns it lives until the fixture is destroyed,
        // which is after the subscriptions are cleared below. The pointer is set to null so that
        // the loop in the first test can delete it safely at any point.
        delete home;
        home = nullptr;
        settle();
        pub::clearForTesting();
    }
    void open()
    {
        window.resize(1200, 700);
        home = new Home(HomeWorld::get().callbacks(), std::make_shared<Json>(HomeWorld::defaultUser()), &window);
        home->setGeometry(window.rect());
        home->show();
        activate(&window);
        // The banners come in after the window has opened. Waiting for them lets that loading
        // finish before a test starts moving the focus.
        ASSERT_TRUE(waitFor([&] { return !home->state()->bannerList.empty(); }));
    }
    // A focusable widget of the left column (the side menu's entries, the user card's buttons).
    QWidget* belowTheVeil() const
    {
        // The position is mapped into home's coordinates, so the 260 px limit holds however deeply
        // the widget is nested. Widgets that take focus by click alone are skipped, since Tab
        // would not stop at them.
        for (QWidget* w : home->findChildren<QWidget*>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && w->mapTo(home, QPoint()).x() < 260)
                return w;
        return nullptr;
    }
    QWidget window;
    Home* home = nullptr;
};

} // namespace

TEST_F(HomePopupFocus, EveryPopupSlotKeepsTabInsideItself)
{
    // key names the popup slot, open brings the popup up through the state, and stops is the least
    // number of widgets Tab has to visit in it; 0 asks just that focus does not get out.
    struct Case { const char* key; std::function<void(HomeState&)> open; int stops; };
    const std::vector<Case> cases = {
        {"pay", [](HomeState& s) { s.toRechargeFn(Json{{"id", 3}, {"price", 600}}); }, 0},
        {"account", [](HomeState& s) { s.setPageFn(QStringLiteral("account")); }, 1},
        {"region", [](HomeState& s) { s.setPageFn(QStringLiteral("region"), Json{{"scene_type", 1}}); }, 0},
        {"newUser", [](HomeState& s) {
             storeage::saveDataFromCache(QStringLiteral("new_user_ctivity"), Json("101-120-72"));
             s.showNewUserActivity();
         }, 0},
        {"identity", [](HomeState& s) { s.toMethod(QStringLiteral("openIdentity"), Json::object()); }, 2},
        {"signin", [](HomeState& s) { s.toShowSignIn(); }, 0},
        {"invitePage", [](HomeState& s) { s.toShowInventPage(); }, 0},  // its first tab has no input
        {"inviteList", [](HomeState& s) {
             // The list is opened on top of the invite page, so here the topLayer() check further
             // down also proves that the upper of two popups wins.
             s.toShowInventPage();
             s.toMethod(QStringLiteral("toInvitelist"), Json::object());
         }, 1},
    };
    // A slot added to popupOrder() without a case here fails at once instead of going untested.
    ASSERT_EQ(cases.size(), size_t(HomeState::popupOrder().size()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        delete home;  // a fresh window for each slot, without a stored gift to show at opening
        home = nullptr;
        settle();
        // The newUser case leaves this key in the store, and it has to be gone before open()
        // builds the next window.
        SettingsStore::instance().remove(QStringLiteral("new_user_ctivity"));
        open();
        QWidget* below = belowTheVeil();
        ASSERT_NE(below, nullptr);
        // Focus is placed below on purpose. Without it the later check that this widget has lost
        // the focus would pass even if the popup did nothing.
        below->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(waitFor([&] { return below->hasFocus(); }));

        c.open(*home->state());
        settle();
        HomeView* popup = home->popup(QString::fromLatin1(c.key));
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(focustrap::topLayer(&window), popup);
        EXPECT_FALSE(below->hasFocus()) << "the widget under the popup keeps the focus";
        EXPECT_TRUE(tabsStayIn(popup, &window, c.stops));
    }
}

// The reported path: Tab from the real-name popup's second field, then Space.
TEST_F(HomePopupFocus, TabFromTheRealNamePopupsLastFieldStaysInItAndSpaceOpensNothingBelow)
{
    open();
    home->state()->toMethod(QStringLiteral("openIdentity"), Json::object());
    settle();
    HomeView* popup = home->popup(QStringLiteral("identity"));
    ASSERT_NE(popup, nullptr);
    QList<QLineEdit*> fields = popup->findChildren<QLineEdit*>();
    ASSERT_GE(fields.size(), 2);
    fields.last()->setFocus();
    ASSERT_TRUE(waitFor([&] { return fields.last()->hasFocus(); }));
    for (int i = 0; i < 6; ++i) {
        press(Qt::Key_Tab, Qt::NoModifier, &window);
        // Stricter than tabsStayIn(): having no focused widget fails here too, because Space would
        // then go to the window rather than to something in the popup.
        ASSERT_TRUE(popup->isAncestorOf(QApplication::focusWidget())) << i;
        press(Qt::Key_Space, Qt::NoModifier, &window);
    }
    // An entry reached below the veil would have reacted to Space by opening its page, or the
    // popup would have been closed or replaced; both are ruled out here.
    EXPECT_FALSE(home->state()->popupOpen(QStringLiteral("invitePage")));
    EXPECT_EQ(home->popup(QStringLiteral("identity")), popup);
}

namespace {

// A bare window with a button that counts its presses and is focused before any layer opens. A
// Space that gets through to it shows up in belowPresses. The widgets are children of the window,
// so resetting the window frees them.
class LayerFocus : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 600);
        under = new QPushButton(QStringLiteral("below"), window.get());
        under->setObjectName(QStringLiteral("below"));
        under->setGeometry(10, 10, 100, 30);
        connect(under);
        auto* second = new QLineEdit(window.get());
        second->setGeometry(10, 50, 100, 30);
        layer = new DialogLayer(window.get());
        activate(window.get());
        // Comes after activate(), since the button cannot take the focus while its window is
        // inactive.
        under->setFocus();
        ASSERT_TRUE(waitFor([&] { return under->hasFocus(); }));
    }
    void TearDown() override
    {
        window.reset();
        settle();
    }
    void connect(QPushButton* button)
    {
        QObject::connect(button, &QPushButton::clicked, [this] { ++belowPresses; });
    }
    std::unique_ptr<QWidget> window;
    QPushButton* under = nullptr;
    DialogLayer* layer = nullptr;
    int belowPresses = 0;
};

} // namespace

TEST_F(LayerFocus, AnInWindowDialogTakesTheFocusAndKeepsItAndTheOneAboveItWins)
{
    auto* dialog = new OverlayDialog(window.get());
    auto* box = new DialogBox(dialog, QSize(300, 200), 8);
    // Created before the button, so it comes first in Qt's default tab order and is the widget
    // expected to receive the focus when the dialog opens.
    auto* a = new QLineEdit(box);
    auto* b = new QPushButton(QStringLiteral("ok"), box);
    b->move(0, 60);
    dialog->open();
    settle();
    EXPECT_TRUE(a->hasFocus());
    EXPECT_TRUE(tabsStayIn(dialog, window.get(), 2));
    // Space goes to whichever of the dialog's widgets the Tabs ended on. The counter stays at 0
    // only if that was not the button underneath.
    press(Qt::Key_Space, Qt::NoModifier, window.get());
    EXPECT_EQ(belowPresses, 0);

    // A second dialog above the first: only its own widgets now.
    auto* above = new OverlayDialog(window.get());
    auto* only = new QPushButton(QStringLiteral("only"), new DialogBox(above, QSize(200, 100), 8));
    above->open();
    settle();
    EXPECT_TRUE(only->hasFocus());
    EXPECT_TRUE(tabsStayIn(above, window.get(), 1));
    // Closing the upper dialog has to hand the focus back to the one beneath, not to the window,
    // which is still covered.
    above->closeDialog();
    settle();
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(tabsStayIn(dialog, window.get(), 2));
    dialog->closeDialog();
    settle();
    // With both dialogs closed no layer may remain registered, or Tab would stay confined to
    // something that is gone.
    EXPECT_EQ(focustrap::topLayer(window.get()), nullptr);
    press(Qt::Key_Tab, Qt::NoModifier, window.get());  // Tab works as usual again
    EXPECT_NE(QApplication::focusWidget(), nullptr);
}

TEST_F(LayerFocus, VeiledPromptsKeepTheFocus)
{
    auto* notice = new Notice([] {}, nullptr, window.get());
    notice->show();
    notice->raise();
    settle();
    EXPECT_FALSE(under->hasFocus());
    EXPECT_TRUE(tabsStayIn(notice, window.get(), 0));  // its buttons take no keyboard focus
    // The prompt has no focused button to receive this, so it tests that the key does not fall
    // through to the button that had the focus before.
    press(Qt::Key_Space, Qt::NoModifier, window.get());
    EXPECT_EQ(belowPresses, 0);
    // Removed before the next prompt is made, so that the update dialog is checked as the only
    // layer on the window.
    delete notice;

    auto* update = new UpdateDialog([](bool) {}, nullptr, window.get());
    update->show();
    update->raise();
    settle();
    EXPECT_TRUE(tabsStayIn(update, window.get(), 0));
    press(Qt::Key_Space, Qt::NoModifier, window.get());
    EXPECT_EQ(belowPresses, 0);
    delete update;
}
