// Texts from the service on the session screens are shown as written: a zone
// name on the queue card and the connection notes of the wait dialog hold
// markup that must never be read (an "<img>" would load a file on hover).
#include "layout/home/components/home/apply_dialogs.h"
#include "layout/home/components/home/queue_page.h"
#include "support/shown_literally.h"
#include "utils/global_notify.h"
#include "widget/overlay.h"

#include <QCoreApplication>
#include <QLabel>
#include <gtest/gtest.h>
#include <memory>

using namespace quma;
using quma::test::shownLiterally;

namespace {

// If the second were read as markup, its tags would vanish and only a bold x would be left.
const char* const kHostile[] = {"<img src='/dev/zero'>", "<b>x</b>"};

// The parameter is the skin's name, so each test runs once in DARK and once in LIGHT.
class ServiceText : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(GetParam()));
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        new DialogLayer(window.get());
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        // No event loop runs between tests, so widgets waiting for deleteLater() are removed here,
        // before the skin is set back.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
    }
    std::unique_ptr<QWidget> window;
};

TEST_P(ServiceText, TheQueueCardShowsTheZoneNameAsWritten)
{
    for (const char* hostile : kHostile) {
        // Going by the scene decision tests, these are the queued (4), ready (6) and in-use (2)
        // states. The name must stay literal in all three.
        for (int state : {4, 6, 2}) {
            SCOPED_TRACE(std::string(hostile) + " in state " + std::to_string(state));
            HomeContext context;
            auto user = std::make_shared<Json>(
                Json{{"uid", 1}, {"res_state", state}, {"zone_id", 5}, {"zone_name", hostile}});
            // Deleting the card at the end of each pass also takes it out of its parent, so the
            // window does not delete it a second time.
            std::unique_ptr<QueuePage> card(new QueuePage(context, user, window.get()));
            card->show();
            EXPECT_TRUE(shownLiterally(card.get(), QString::fromUtf8(hostile)));
            auto* title = card->findChild<QLabel*>(QStringLiteral("title"));
            ASSERT_NE(title, nullptr);
            // Qt reads a tool tip that looks like markup as rich text, whatever format the label
            // itself has, so the title must have none.
            EXPECT_TRUE(title->toolTip().isEmpty());
        }
    }
}

TEST_P(ServiceText, TheWaitDialogShowsTheZoneAndItsNotesAsWritten)
{
    for (const char* hostile : kHostile) {
        SCOPED_TRACE(hostile);
        const QString text = QString::fromUtf8(hostile);
        auto* wait = new WaitDialog(Json{{"name", hostile}, {"operator", "2"}, {"delay_time", 20}, {"queue_no", 0}},
                                    text, [] {}, QString::fromLatin1(GetParam()), window.get());
        wait->open();
        // The zone name and the notes hold the same text, so the bracket here and the prefix below
        // tell the two lines apart.
        EXPECT_TRUE(shownLiterally(wait, text + QStringLiteral("(")));  // the zone line
        EXPECT_TRUE(shownLiterally(wait, QStringLiteral("连接说明: ") + text));
        auto* notes = wait->findChild<QLabel*>(QStringLiteral("notes"));
        ASSERT_NE(notes, nullptr);
        EXPECT_TRUE(notes->toolTip().isEmpty());
        delete wait;
    }
}

INSTANTIATE_TEST_SUITE_P(Skins, ServiceText, ::testing::Values("DARK", "LIGHT"));

} // namespace
