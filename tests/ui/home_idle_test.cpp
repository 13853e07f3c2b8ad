// While the user record does not change, the polls repaint nothing; a changed
// record reaches the screen in place, with the same views.
#include "home_test_world.h"

#include "layout/home/components/leftMeun/bottom_page.h"
#include "layout/home/components/leftMeun/user_info.h"
#include "main/home_page_state.h"
#include "main/my_home_page.h"
#include "utils/constants.h"

#include <QEvent>

using namespace quma;
using namespace quma::test;

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Paint events can reach objects that are not widgets, such as a QWindow, and those are
        // left out.
        if (event->type() == QEvent::Paint && watched->isWidgetType()) ++paints;
        // The base class returns false, so the event goes on to the widget and counting does not
        // alter the painting.
        return QObject::eventFilter(watched, event);
    }
};

// Runs the event loop until no paint is pending (an update is delivered as one paint event).
void settlePaints()
{
    // The condition never holds, so the event loop runs for the full time limit; the false result
    // is expected and ignored.
    waitFor([] { return false; }, 100);
}

} // namespace

TEST(HomeIdle, AnUnchangedRecordRepaintsNothingAndAChangedOneIsShownInPlace)
{
    HomeWorld& world = HomeWorld::get();
    world.reset();
    QWidget window;
    window.resize(1200, 700);
    auto* rootState = new MyHomePageState(&window);
    auto* page = new MyHomePage(rootState, &window);
    page->setGeometry(window.rect());
    window.show();
    GlobalNotify::instance()->setLoginState(LOGIN_STATE::LOGIN_AUTH);
    Home* home = page->home();
    ASSERT_NE(home, nullptr);
    // The sign-in has to be complete before rebuilds is connected, or its own changes would be
    // counted.
    ASSERT_TRUE(waitFor([&] { return rootState->signInFlag == QLatin1String("1"); }));
    int rebuilds = 0;
    QObject::connect(rootState, &MyHomePageState::changed, &window, [&] { ++rebuilds; });

    // The first poll's record.
    int polls = world.server().requestCount(apiPathOf("getuserinfo"));
    rootState->toMethod(QStringLiteral("getUserInfo"), Json::object());
    // The request count shows that the poll was sent, and rebuilds that its record was taken. This
    // one change is the baseline for the polls below.
    ASSERT_TRUE(waitFor([&] { return world.server().requestCount(apiPathOf("getuserinfo")) == polls + 1 && rebuilds == 1; }));
    settlePaints();

    PaintCounter counter;
    // findChildren() goes through all descendants but leaves out the window itself, which
    // therefore gets the filter separately. Widgets created later are not watched.
    for (QWidget* w : window.findChildren<QWidget*>()) w->installEventFilter(&counter);
    window.installEventFilter(&counter);
    for (int i = 0; i < 5; ++i) {
        polls = world.server().requestCount(apiPathOf("getuserinfo"));
        rootState->toMethod(QStringLiteral("getUserInfo"), Json::object());
        // The count rises when the request reaches the server, before the client has the answer;
        // settlePaints() then gives the reply and any repaint time to show up.
        ASSERT_TRUE(waitFor([&] { return world.server().requestCount(apiPathOf("getuserinfo")) == polls + 1; }));
        settlePaints();
    }
    // Still the one change from the first poll, after five more answers.
    EXPECT_EQ(rebuilds, 1) << "an equal answer is no new record";
    EXPECT_EQ(counter.paints, 0);

    // A changed balance: shown at the next answer, by the same card.
    BottomPage* card = home->leftColumn()->userCard();
    Json changed = HomeWorld::defaultUser();
    // Only the balance differs from the default record, so the new text can come from nothing
    // else.
    changed["coin"] = 1300;
    world.server().setResponse(apiPathOf("getuserinfo"), HomeWorld::ok(changed));
    rootState->toMethod(QStringLiteral("getUserInfo"), Json::object());
    ASSERT_TRUE(waitFor([&] { return card->coinText() == QLatin1String("1,300"); }));
    // The same pointers as before mean that the views were updated, not replaced.
    EXPECT_EQ(home->leftColumn()->userCard(), card);
    EXPECT_EQ(page->home(), home);
    settlePaints();
    // This also proves that the filter sees paints, without which the zero above would mean
    // little.
    EXPECT_GT(counter.paints, 0);

    // The login state belongs to the whole program and outlives this window, so the test signs
    // out.
    GlobalNotify::instance()->setLoginState(LOGIN_STATE::NOT_LOGIN);
    // No event loop runs after this point, so deletions deferred by the sign-out are carried out
    // here, while the window still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pub::clearForTesting();
}
