// Stream quality and skin on the settings page: the default choice, a choice kept
// across a reopen of the page and across a restart (the root page restores both),
// an unlisted stored value, and a skin switch that restyles every screen at once.
#include "set_test_env.h"

#include "layout/home/components/set/basis_set.h"
#include "layout/home/components/set/set_page.h"
#include "main/home_page_state.h"
#include "utils/themes.h"

#include <QLabel>

using namespace quma;
using namespace quma::test;

namespace {

// The table holds colours as numbers with alpha in the top byte, so an opaque one such as
// 0xFF006BFD is too large for a signed 32-bit int; it is read as qint64 and then narrowed to QRgb.
// fromRgba() keeps the alpha byte, which the plain QColor(QRgb) constructor would drop.
QColor themeColour(const char* mode, const char* section, const char* key)
{
    return QColor::fromRgba(QRgb(THEMES()[mode][section][key].get<qint64>()));
}

class StreamAndSkin : public SetWorld {
protected:
    void SetUp() override
    {
        // The base has to be set up first; the keys are removed after it. GlobalNotify is one
        // object for the whole process, so a bit rate picked in an earlier test would still be
        // there without the reset.
        SetWorld::SetUp();
        SettingsStore::instance().remove(QStringLiteral("qualitys"));
        SettingsStore::instance().remove(QStringLiteral("themeMode"));
        GlobalNotify::instance()->setBitRate(QString());
    }

    // Replaces the page of an earlier open(), which is how a test reopens the page. On the first
    // call the pointer is null and the delete does nothing.
    void open()
    {
        delete page;
        page = new SetPage(context(), std::make_shared<Json>(Json{{"uid", 7}, {"name", "a"}}), window.get());
        page->setGeometry(window->rect());
        page->show();
        settle();
    }
    // Valid only between open() and the deletion of the page, since it goes through the page
    // pointer without a check.
    BasisSet* basis() const { return page->basisSet(); }
    // The values of the checked radios, in list order.
    QStringList checked() const
    {
        // A list instead of one value lets a test tell no checked radio (empty list) from two
        // checked at once (two entries).
        QStringList out;
        for (QualityRadio* r : basis()->radios())
            if (r->isChecked()) out << r->value();
        return out;
    }
    // The marker text keeps a key that is not stored apart from one stored with empty text.
    QString stored(const char* key) const
    {
        return SettingsStore::instance().getText(QString::fromLatin1(key)).value_or(QStringLiteral("<absent>"));
    }

    // Becomes null when the page is destroyed, so a test may delete the page itself and still call
    // open() afterwards without a double delete.
    QPointer<SetPage> page;
};

TEST_F(StreamAndSkin, NothingStoredChecksTheSecondEntryAndMarksDark)
{
    open();
    // ASSERT, not EXPECT: the lines below index the list up to 2, so a shorter list has to end the
    // test here.
    ASSERT_EQ(basis()->radios().size(), 3u);
    EXPECT_EQ(basis()->radios()[0]->text(), QStringLiteral("流畅"));
    EXPECT_EQ(basis()->radios()[2]->text(), QStringLiteral("超清"));
    EXPECT_EQ(checked(), QStringList{QStringLiteral("4500000-2")});
    EXPECT_TRUE(basis()->darkTile()->marked());
    EXPECT_FALSE(basis()->lightTile()->marked());
    EXPECT_EQ(stored("qualitys"), QStringLiteral("<absent>")) << "opening stores nothing";
    EXPECT_EQ(basis()->lightTile()->accessibleName(), QStringLiteral("白天模式"));
    EXPECT_EQ(basis()->darkTile()->accessibleName(), QStringLiteral("夜间模式"));
}

TEST_F(StreamAndSkin, StoredValuesAndAnUnlistedOne)
{
    // Each row writes the store first and then opens a new page, so what is checked and marked has
    // to come from the stored values.
    struct Case { const char* quality; const char* theme; QStringList checked; bool lightMarked; };
    const Case cases[] = {
        {"8000000-3", "LIGHT", {QStringLiteral("8000000-3")}, true},
        {"2500000-1", "DARK", {QStringLiteral("2500000-1")}, false},
        {"9999999-9", "", {}, false},  // no radio checked; "DARK" when no skin is stored
    };
    for (const Case& c : cases) {
        storeage::saveDataFromCache(QStringLiteral("qualitys"), c.quality);
        // The rows share one store. Without the remove, the third row would still find the "DARK"
        // written by the second and would not test an absent skin.
        if (*c.theme)
            storeage::saveDataFromCache(QStringLiteral("themeMode"), c.theme);
        else
            SettingsStore::instance().remove(QStringLiteral("themeMode"));
        open();
        EXPECT_EQ(checked(), c.checked) << c.quality;
        EXPECT_EQ(basis()->lightTile()->marked(), c.lightMarked) << c.quality;
        EXPECT_EQ(basis()->darkTile()->marked(), !c.lightMarked) << c.quality;
    }
}

TEST_F(StreamAndSkin, QualityChoiceAppliesAndSurvivesAReopen)
{
    open();
    // Entry 2 is not the default (entry 1, "4500000-2"), so the expectations below cannot pass
    // unless the tap did something.
    tap(basis()->radios()[2]);
    EXPECT_EQ(checked(), QStringList{QStringLiteral("8000000-3")});
    // One tap has to reach three places: the radio, the running value in GlobalNotify and the
    // store.
    EXPECT_EQ(GlobalNotify::instance()->bitRate(), QStringLiteral("8000000-3"));
    EXPECT_EQ(stored("qualitys"), QStringLiteral("8000000-3"));
    EXPECT_TRUE(consoleHas(QStringLiteral("---------- 设置码率 setQuality 8000000-3")));

    tap(basis()->radios()[2]);  // the checked one again
    EXPECT_EQ(checked(), QStringList{QStringLiteral("8000000-3")}) << "a second tap does not uncheck it";

    open();
    EXPECT_EQ(checked(), QStringList{QStringLiteral("8000000-3")});
}

TEST_F(StreamAndSkin, ChoicesSurviveARestart)
{
    // Both picks differ from the defaults: entry 0 instead of entry 1, and the light skin instead
    // of the dark one. A restore that did nothing would therefore be noticed.
    open();
    tap(basis()->radios()[0]);
    tap(basis()->lightTile());
    delete page;
    // A new run: the store is read again from its file, the root page restores both.
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
    // With the values in memory put back to "DARK" and empty, "LIGHT" and "2500000-1" can only
    // come back by way of the stored settings.
    GlobalNotify::instance()->setBitRate(QString());
    SettingsStore::useFile(SettingsStore::instance().filePath());
    auto root = std::make_unique<MyHomePageState>();
    // This is the step that carries the stored values into GlobalNotify, so it has to run before
    // the expectations and before the page is opened.
    runTask(root->settingInit());
    EXPECT_EQ(GlobalNotify::instance()->bitRate(), QStringLiteral("2500000-1"));
    EXPECT_EQ(GlobalNotify::instance()->themeMode(), QStringLiteral("LIGHT"));
    open();
    EXPECT_EQ(checked(), QStringList{QStringLiteral("2500000-1")});
    EXPECT_TRUE(basis()->lightTile()->marked());
}

TEST_F(StreamAndSkin, SkinSwitchRestylesEveryScreenAtOnce)
{
    open();
    // Another screen that listens to the skin, like every screen of the app.
    int otherScreenRestyles = 0;
    // Serves as the context object of the connection. It is declared after the counter and so
    // destroyed before it, which cuts the connection while the counter the lambda refers to still
    // exists.
    QObject listener;
    QObject::connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, &listener,
                     [&] { ++otherScreenRestyles; });
    tap(basis()->lightTile());
    EXPECT_TRUE(consoleHas(QStringLiteral("切换到白天模式")));
    EXPECT_EQ(GlobalNotify::instance()->themeMode(), QStringLiteral("LIGHT"));
    EXPECT_EQ(GlobalNotify::instance()->theme(), THEMES()["LIGHT"]);
    EXPECT_EQ(stored("themeMode"), QStringLiteral("LIGHT"));
    // Exactly 1: a switch that announced the skin twice would restyle each listening screen twice.
    EXPECT_EQ(otherScreenRestyles, 1);
    EXPECT_TRUE(basis()->lightTile()->marked());
    EXPECT_FALSE(basis()->darkTile()->marked());
    const QColor lightLabel = themeColour("LIGHT", "setting", "settingLabelColor");
    for (QualityRadio* r : basis()->radios()) EXPECT_EQ(r->labelColor(), lightLabel) << "radio labels at once";
    auto* title = page->findChild<QLabel*>(QStringLiteral("infoTitle"));
    EXPECT_EQ(title->palette().color(QPalette::WindowText), themeColour("LIGHT", "setting", "settingTitleColor"));

    // The marked tile again: stored again, nothing else changes.
    SettingsStore::instance().remove(QStringLiteral("themeMode"));
    // The key was removed just before, so finding "LIGHT" again proves that this tap wrote it;
    // otherwise the value left by the first tap would satisfy the check.
    tap(basis()->lightTile());
    EXPECT_EQ(stored("themeMode"), QStringLiteral("LIGHT"));
    EXPECT_TRUE(basis()->lightTile()->marked());
    EXPECT_FALSE(basis()->darkTile()->marked());

    tap(basis()->darkTile());
    EXPECT_TRUE(consoleHas(QStringLiteral("切换到夜间模式")));
    EXPECT_EQ(GlobalNotify::instance()->themeMode(), QStringLiteral("DARK"));
    EXPECT_EQ(stored("themeMode"), QStringLiteral("DARK"));
    const QColor darkLabel = themeColour("DARK", "setting", "settingLabelColor");
    for (QualityRadio* r : basis()->radios()) EXPECT_EQ(r->labelColor(), darkLabel);
}

TEST_F(StreamAndSkin, SkinSetElsewhereRecoloursTheSection)
{
    open();
    // The change goes through GlobalNotify and no tile is tapped, so the labels can only follow by
    // listening to the notifier.
    GlobalNotify::instance()->setThemeMode(QStringLiteral("LIGHT"));
    const QColor lightLabel = themeColour("LIGHT", "setting", "settingLabelColor");
    for (QualityRadio* r : basis()->radios()) EXPECT_EQ(r->labelColor(), lightLabel);
}

TEST_F(StreamAndSkin, TilesDrawTheirMarkAndBorder)
{
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process and is put back at the end for later
    // tests. The checks in between are EXPECTs, which do not leave the test, so a failed one still
    // reaches that last line.
    QDir::setCurrent(QStringLiteral(QUMA_SOURCE_DIR "/app"));
    open();
    for (const char* mode : {"DARK", "LIGHT"}) {
        tap(QString::fromLatin1(mode) == QStringLiteral("DARK") ? static_cast<QWidget*>(basis()->darkTile())
                                                                : static_cast<QWidget*>(basis()->lightTile()));
        settle();
        const QImage shot = basis()->grab().toImage();
        keepShot(shot, QStringLiteral("basis-set-") + QString::fromLatin1(mode).toLower());
        SkinTile* marked = basis()->darkTile()->marked() ? basis()->darkTile() : basis()->lightTile();
        SkinTile* other = marked == basis()->darkTile() ? basis()->lightTile() : basis()->darkTile();
        // The middle of the tile's top edge, one pixel down, lies on the border. Points are mapped
        // to the section because the picture is of the section, and they match image pixels at a
        // device pixel ratio of 1.
        const QPoint top(SkinTile::kSize.width() / 2, 1);
        EXPECT_EQ(QColor(shot.pixel(marked->mapTo(basis(), top))), QColor(0x00, 0x6B, 0xFD)) << mode;
        EXPECT_EQ(QColor(shot.pixel(other->mapTo(basis(), top))), QColor(Qt::white)) << mode;
        // The mark's blue box, 8 from the left and 8 from the bottom.
        const QPoint markCorner(8 + 3, SkinTile::kSize.height() - 8 - 10);
        // The point is 11 from the left and 18 above the tile's bottom, that is 3 to the right of
        // the box's left side and 10 above its lower side, so it falls inside the blue.
        EXPECT_EQ(QColor(shot.pixel(marked->mapTo(basis(), markCorner))), QColor(0x00, 0x6B, 0xFD)) << mode;
        // Entry 1 is the checked one because SetUp() removed the stored quality and no radio is
        // tapped here.
        QualityRadio* checkedRadio = basis()->radios()[1];
        const QPoint centre(8, checkedRadio->height() / 2);
        EXPECT_EQ(QColor(shot.pixel(checkedRadio->mapTo(basis(), centre))), QColor(0x00, 0x6B, 0xFD)) << mode;
    }
    QDir::setCurrent(previous);
}

} // namespace
