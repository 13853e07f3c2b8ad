/*
 * Builds and paints the zone popup, a fixed-size panel centred over a dimmed window. The data
 * lives in a RegionSelState child: a click calls one of its methods, its changed signal runs
 * refresh, and refresh reads the whole state back into the widgets, so the handlers do not edit
 * the view themselves. Tiles, tabs and the frame are painted by hand and look up theme colours
 * while painting, whereas labels and radio buttons hold their colours and need applyTheme. Leaving
 * the popup is only requested through the context's toMethod callback.
 */
#include "layout/home/components/home/region.h"

#include "layout/common/filled_button.h"
#include "layout/common/icon_button.h"
#include "layout/common/theme_color.h"
#include "layout/home/components/home/home_page_assets.h"
#include "layout/home/components/home/region_state.h"
#include "utils/global_notify.h"
#include "utils/res_state.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QScrollArea>

namespace quma {

namespace {

// Every child of the panel is placed with absolute coordinates worked out for this size, so a new
// width or height means going through the setGeometry and move calls of the constructor.
constexpr QSize kPanel(820, 608);
constexpr QSize kTile(240, 72);
// These are 0xAARRGGBB values; they go through QColor::fromRgba, which keeps the alpha byte, here
// FF for opaque.
constexpr QRgb kAccent = 0xFF006BFD;
constexpr QRgb kPale = 0xFFC1D7F7;
constexpr QRgb kHint = 0xFF78808F;
// Must stay equal to the constant of the same name in region_state.cpp: tabs are placed in steps
// of this one, while the bar is sized by getTabWidth with the other.
constexpr int kTabWidth = 71;

// A zone without a measurement arrives as an empty optional; delayForColour turns it into a number
// that getNetworkStyle can take.
QColor delayColour(std::optional<int> delay)
{
    return QColor::fromRgba(getNetworkStyle(zone::delayForColour(delay)));
}

// Serves both labels and radio buttons, so it fills both text roles. It starts from the widget's
// own palette to leave the other roles as they are.
void setTextColour(QWidget* w, QColor colour)
{
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    w->setPalette(palette);
}

// The qualified call picks the helper of the enclosing namespace; this overload only adds the
// pixel size and weight.
QLabel* plainLabel(const QString& text, QWidget* parent, int pixelSize, int weight = QFont::Normal)
{
    QLabel* label = quma::plainLabel(text, parent);
    label->setFont(appFont(pixelSize, weight));
    return label;
}

// An operator tab: bold and raised when current, grey otherwise.
class OperatorTab : public QAbstractButton {
public:
    OperatorTab(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        setFixedSize(kTabWidth, 32);
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The raised plate is inset by 2 px on each side, so neighbouring tabs, which touch each
        // other, still show a 4 px gap between plates.
        if (isChecked()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4, 4);
            p.fillPath(path, themeColor("home", "regionSelTab", QColor(0xFF333945)));
        }
        p.setFont(appFont(14, isChecked() ? QFont::Bold : QFont::Normal));
        p.setPen(isChecked() ? themeColor("home", "text", Qt::white) : QColor::fromRgba(kHint));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The re-test button: an outlined button whose text follows the probing pass.
class OutlineButton : public QAbstractButton {
public:
    OutlineButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        setFixedSize(100, 28);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The theme is read on each paint, so a theme change needs no stored colour to be
        // refreshed, only a repaint.
        const Json border = themeValue(GlobalNotify::instance()->theme(), "home", "testSpeedBorder");
        // Fallback when the theme gives no integer border: white with alpha 0x33, that is 51 of
        // 255 or 20 percent.
        QColor edge = QColor::fromRgba(0x33FFFFFF);
        // The JSON number is 64 bits wide and may be negative if the colour was stored as a signed
        // value; the mask keeps the low 32 bits. For example -1 becomes 0xFFFFFFFF, opaque white.
        if (border.is_object() && border.value("border", Json()).is_number_integer())
            edge = QColor::fromRgba(QRgb(border["border"].get<qint64>() & 0xFFFFFFFF));
        p.setPen(edge);
        // The half-pixel inset puts the centre of the 1 px pen on pixel centres, which keeps the
        // straight edges sharp under antialiasing. Radius 14 is half the height of 28, giving
        // round ends.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.setFont(appFont(13));
        p.setPen(themeColor("home", "testSpeed", Qt::white));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The close icon beside the panel: the asset when there is one, else a drawn cross.
class CloseIcon : public IconButton {
public:
    explicit CloseIcon(QWidget* parent) : IconButton(QSize(32, 32), QStringLiteral("关闭"), parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPixmap icon = homepageassets::pixmap(QStringLiteral("images/goods/closeAccount.png"));
        if (!icon.isNull()) {
            p.drawPixmap(rect(), icon);
            return;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 60));
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        p.setPen(QPen(Qt::white, 2));
        // Both strokes run between 11 and 21, so the cross is centred on 16, the middle of the 32
        // px icon.
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(21, 11), QPointF(11, 21));
    }
};

// Leaves the painter without a pen and with the dot's brush, so a caller must set a pen before it
// draws text or lines.
void drawDot(QPainter& p, QPointF centre, QColor colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, 4, 4);
}

} // namespace

ZoneTile::ZoneTile(QSize size, QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
}

// Refresh calls this for the tiles on show at each state change, so the comparison decides whether
// a repaint happens. It covers all fields of Content, and a field added there joins it by itself.
void ZoneTile::setContent(const Content& content)
{
    if (content == content_) return;  // an unchanged zone repaints nothing
    content_ = content;
    // The texts are painted and never set as the button's text, so assistive tools learn them only
    // from the accessible name and description.
    setAccessibleName(content.badge.isEmpty() ? content.name : content.badge + QLatin1Char(' ') + content.name);
    setAccessibleDescription(content.desc + QLatin1Char(' ') + content.delay);
    update();
}

// Paints from back to front: card, chosen frame and mark, dot and texts, then the badge, which has
// to cover the frame's top right corner.
void ZoneTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // The 1 px inset leaves room for the outer half of the 2 px pen used when the zone is chosen;
    // without it the frame would be clipped at the widget's edge.
    frame.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    p.fillPath(frame, themeColor("home", "regionCardBg", QColor(0xFF262A33)));
    if (content_.chosen) {
        p.setPen(QPen(QColor::fromRgba(kAccent), 2));
        p.drawPath(frame);
        const QPixmap check = homepageassets::pixmap(QStringLiteral("images/home/check.png"));
        // On a 240 by 72 tile this is the square from (220, 52) that ends 2 px short of the right
        // and bottom edges, just inside the blue frame.
        const QRect corner(width() - 20, height() - 20, 18, 18);
        if (!check.isNull()) {
            p.drawPixmap(corner, check);
        } else {
            QPainterPath mark;
            mark.moveTo(width() - 2, height() - 22);
            mark.lineTo(width() - 2, height() - 6);
            mark.quadTo(width() - 2, height() - 2, width() - 6, height() - 2);
            mark.lineTo(width() - 22, height() - 2);
            mark.closeSubpath();
            p.fillPath(mark, QColor::fromRgba(kAccent));
            p.setPen(QPen(Qt::white, 1.6));
            // The two strokes share the point 11 px from the right and 5 px from the bottom, which
            // makes the tick.
            p.drawLine(QPointF(width() - 14, height() - 8), QPointF(width() - 11, height() - 5));
            p.drawLine(QPointF(width() - 11, height() - 5), QPointF(width() - 6, height() - 12));
        }
    }
    drawDot(p, QPointF(16, 22), content_.colour);
    p.setPen(themeColor("home", "text", Qt::white));
    p.setFont(appFont(14, QFont::Bold));
    // A badge takes 64 px from the name so that a long name is elided before it runs under the
    // badge: 140 px remain on a 240 px tile, 204 px without one.
    const QRect nameRect(26, 10, width() - 36 - (content_.badge.isEmpty() ? 0 : 64), 24);
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(content_.name, Qt::ElideRight, nameRect.width()));
    p.setFont(appFont(12));
    p.setPen(QColor::fromRgba(kHint));
    const QRect descRect(12, 40, width() / 2, 22);
    p.drawText(descRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(content_.desc, Qt::ElideRight, descRect.width()));
    p.setPen(content_.colour);
    p.drawText(QRect(width() / 2, 40, width() / 2 - 14, 22), Qt::AlignRight | Qt::AlignVCenter, content_.delay);
    if (!content_.badge.isEmpty()) {
        p.setFont(appFont(11));
        // The width follows the text, with 6 px of padding on either side. The font must be set
        // first, because fontMetrics measures with the painter's current font.
        const int w = p.fontMetrics().horizontalAdvance(content_.badge) + 12;
        QPainterPath badge;
        badge.addRoundedRect(QRectF(width() - w - 1, 1, w, 20), 6, 6);
        p.fillPath(badge, content_.badgeColour);
        p.setPen(Qt::white);
        p.drawText(QRect(width() - w - 1, 1, w, 20), Qt::AlignCenter, content_.badge);
    }
}

// Creates all widgets once and hidden or empty where they depend on data; refresh fills them. The
// connections and the first load come last, since refresh touches nearly every member.
Region::Region(const HomeContext& context, UserPtr user, const Json& scene, QWidget* parent)
    : HomeView(context, user, parent)
{
    setObjectName(QStringLiteral("Region"));
    setAccessibleName(QStringLiteral("选择区服"));
    // Parented to the popup, so the state is destroyed with it; its coroutines check for that
    // after each wait.
    state_ = new RegionSelState(scene, user, context.toMethod, this);
    state_->setDialogHost(this);

    panel_ = new QWidget(this);
    panel_->setFixedSize(kPanel);
    close_ = new CloseIcon(this);
    // The popup does not close itself: it asks the owner of the callback, and without a callback
    // the click has no effect.
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (context_.toMethod) context_.toMethod(QStringLiteral("closePopup"), Json::object());
    });

    title_ = plainLabel(QStringLiteral("选择区服"), panel_, 18, QFont::Bold);
    title_->setGeometry(24, 18, 110, 32);
    int legendX = 140;
    // The numbers are sample delays fed to the same getNetworkStyle that colours the tiles, so the
    // legend follows it if the colours change.
    const std::pair<const char*, qint64> legend[] = {{"延迟低", 0}, {"延迟中", 45}, {"延迟高", 100}};
    for (const auto& [text, sample] : legend) {
        auto* dot = new QLabel(panel_);
        QPixmap pm(8, 8);
        pm.fill(Qt::transparent);
        QPainter dp(&pm);
        dp.setRenderHint(QPainter::Antialiasing);
        dp.setPen(Qt::NoPen);
        dp.setBrush(QColor::fromRgba(getNetworkStyle(sample)));
        dp.drawEllipse(pm.rect());
        // The painter must be finished before the pixmap is handed to the label, because a pixmap
        // should not be copied while it is being painted on.
        dp.end();
        dot->setPixmap(pm);
        dot->setGeometry(legendX, 30, 8, 8);
        QLabel* label = plainLabel(QString::fromUtf8(text), panel_, 12);
        setTextColour(label, QColor::fromRgba(kHint));
        label->setGeometry(legendX + 12, 24, 48, 20);
        // One entry is a dot, a 4 px gap and a 48 px label, plus spacing: the dots sit at x 140,
        // 208 and 276.
        legendX += 68;
    }

    QLabel* recHeading = plainLabel(QStringLiteral("推荐区服"), panel_, 15, QFont::Bold);
    recHeading->setGeometry(24, 64, 120, 28);
    headings_.push_back(recHeading);
    retest_ = new OutlineButton(QStringLiteral("测速中..."), panel_);
    retest_->move(kPanel.width() - 24 - 100, 64);
    connect(retest_, &QAbstractButton::clicked, this, [this] { state_->speedTest(); });

    // The hint occupies the place of the two recommendation tiles; refreshRecommendations shows
    // either the hint or the tiles.
    recHint_ = plainLabel(QStringLiteral("推荐区服计算中..."), panel_, 13);
    setTextColour(recHint_, QColor::fromRgba(kHint));
    recHint_->setGeometry(24, 100, 400, kTile.height());
    // The index carries the meaning: 0 is the lowest delay at x 24, 1 the queue choice at x 280.
    // The click handler and refreshRecommendations both rely on it.
    for (int i = 0; i < 2; ++i) {
        auto* tile = new ZoneTile(kTile, panel_);
        tile->setObjectName(i == 0 ? QStringLiteral("recLowest") : QStringLiteral("recQueue"));
        tile->move(24 + i * (kTile.width() + 16), 100);
        tile->hide();
        connect(tile, &QAbstractButton::clicked, this, [this, i] {
            // The recommendation is looked up at click time, not captured, so the tile picks the
            // current one after a new test. A null record is ignored by tapZone.
            const auto& recs = state_->recommendations();
            state_->tapZone(i == 0 ? recs.lowest() : recs.queue());
        });
        recTiles_.push_back(tile);
    }

    QLabel* gridHeading = plainLabel(QStringLiteral("区服选择"), panel_, 15, QFont::Bold);
    gridHeading->setGeometry(24, 190, 80, 32);
    headings_.push_back(gridHeading);
    tabBar_ = new QWidget(panel_);
    tabBar_->move(110, 190);
    // Names pair by index with zone::operatorKeys(), here and in refreshTabs; a change of order
    // has to be made in both places.
    const char* tabNames[] = {"电信区", "移动区", "联通区"};
    for (int i = 0; i < 3; ++i) {
        auto* tab = new OperatorTab(QString::fromUtf8(tabNames[i]), tabBar_);
        const QString op = zone::operatorKeys()[size_t(i)];
        connect(tab, &QAbstractButton::clicked, this, [this, op] { state_->setOperatorTab(op); });
        tabs_.push_back(tab);
    }

    auto* scroll = new QScrollArea(panel_);
    // Three columns need 3 * 240 + 2 * 16 = 752 px of the 780, which leaves room for the vertical
    // bar. Two rows take 156 px; a third would need 240 and makes the area scroll.
    scroll->setGeometry(24, 232, kPanel.width() - 40, 224);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Viewport and content must stay transparent, as the panel's background is painted by
    // Region::paintEvent beneath them.
    scroll->viewport()->setAutoFillBackground(false);
    grid_ = new QWidget();
    grid_->setAutoFillBackground(false);
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    gridLayout_->setHorizontalSpacing(16);
    gridLayout_->setVerticalSpacing(12);
    gridLayout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(grid_);
    grid_->setAutoFillBackground(false);  // setWidget turned it on
    // Created after the scroll area, so it is stacked above it and can be read while the grid is
    // empty.
    gridHint_ = plainLabel(QStringLiteral("暂无区服"), panel_, 14);
    setTextColour(gridHint_, QColor::fromRgba(kHint));
    gridHint_->setAlignment(Qt::AlignCenter);
    gridHint_->setGeometry(24, 232, kPanel.width() - 48, 120);

    QLabel* billing = plainLabel(QStringLiteral("计费方式:"), panel_, 14);
    billing->setGeometry(24, 468, 80, 28);
    headings_.push_back(billing);
    timeRadio_ = new QRadioButton(QStringLiteral("时长卡"), panel_);
    coinRadio_ = new QRadioButton(QStringLiteral("金币"), panel_);
    timeRadio_->setGeometry(110, 468, 90, 28);
    coinRadio_->setGeometry(210, 468, 90, 28);
    // The group is exclusive by default, which refresh counts on when it moves the check from one
    // button to the other.
    auto* group = new QButtonGroup(this);
    group->addButton(timeRadio_);
    group->addButton(coinRadio_);
    for (QRadioButton* r : {timeRadio_, coinRadio_}) {
        r->setFont(appFont(14));
        r->setCursor(Qt::PointingHandCursor);
    }
    // Uses clicked and not toggled: setChecked in refresh does not emit clicked, so drawing the
    // state never writes back into it.
    connect(timeRadio_, &QRadioButton::clicked, this, [this] { state_->setUseType(QStringLiteral("1")); });
    connect(coinRadio_, &QRadioButton::clicked, this, [this] { state_->setUseType(QStringLiteral("0")); });

    QLabel* notesHeading = plainLabel(QStringLiteral("连接说明:"), panel_, 14);
    notesHeading->setGeometry(24, 502, 80, 28);
    headings_.push_back(notesHeading);
    notes_ = plainLabel(QString(), panel_, 14);
    notes_->setObjectName(QStringLiteral("notes"));
    setTextColour(notes_, QColor(Qt::red));
    notes_->setGeometry(110, 502, kPanel.width() - 134, 28);

    confirm_ = new FilledButton(QStringLiteral("确定"), QSize(200, 40), 6, panel_);
    confirm_->setObjectName(QStringLiteral("confirm"));
    confirm_->setAccessibleName(QStringLiteral("确定"));
    confirm_->setFont(appFont(15, QFont::Bold));
    confirm_->move((kPanel.width() - 200) / 2, 548);
    connect(confirm_, &QAbstractButton::clicked, this, [this] { state_->surefn(); });

    // Connected before initState, because that call may already change the state while it runs.
    connect(state_, &RegionSelState::changed, this, &Region::refresh);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &Region::applyTheme);
    applyTheme();
    if (parent) setGeometry(parent->rect());
    state_->initState();
    // Needed even so: for a scene without a zone, initState does not rebuild before its requests,
    // and the tabs, hint and radios would keep their construction values.
    refresh();
}

Region::~Region() = default;

void Region::setUser(UserPtr user)
{
    HomeView::setUser(user);
    state_->setUser(user);
}

QAbstractButton* Region::confirmButton() const { return confirm_; }

std::vector<ZoneTile*> Region::gridTiles() const { return gridTiles_; }

// Asks isHidden rather than isVisible, so the answer depends on the tile's own flag and is right
// even while the popup itself is not on screen.
std::vector<ZoneTile*> Region::recommendationTiles() const
{
    std::vector<ZoneTile*> shown;
    for (ZoneTile* t : recTiles_)
        if (!t->isHidden()) shown.push_back(t);
    return shown;
}

std::vector<QAbstractButton*> Region::tabs() const
{
    std::vector<QAbstractButton*> shown;
    for (QAbstractButton* t : tabs_)
        if (!t->isHidden()) shown.push_back(t);
    return shown;
}

// Labels and radio buttons store their colours and are set again here; painted parts read the
// theme in their paint events, so update is enough for them.
void Region::applyTheme()
{
    const QColor text = themeColor("home", "text", Qt::white);
    setTextColour(title_, text);
    for (QLabel* l : headings_) setTextColour(l, text);
    for (QRadioButton* r : {timeRadio_, coinRadio_}) {
        setTextColour(r, text);
        // Both indicators come to 16 px, 10 plus two 3 px borders or 14 plus two 1 px borders, so
        // checking does not shift the text. The checked border takes the panel's colour and
        // therefore looks like a gap around the blue.
        r->setStyleSheet(QStringLiteral("QRadioButton::indicator:checked{background:#006BFD;border:3px solid %1;"
                                        "border-radius:8px;width:10px;height:10px;}"
                                        "QRadioButton::indicator:unchecked{border:1px solid #78808F;"
                                        "border-radius:8px;width:14px;height:14px;}")
                             .arg(themeColor("home", "regionBg", QColor(0xFF1C222B)).name()));
    }
    update();
    for (ZoneTile* t : gridTiles_) t->update();
    for (ZoneTile* t : recTiles_) t->update();
}

// Label and colour come from one delay lookup, so they cannot disagree within a tile.
ZoneTile::Content Region::contentOf(const Json& z, const QString& badge, QColor badgeColour) const
{
    const auto delay = state_->delayOf(z);
    ZoneTile::Content c;
    c.name = zone::textOf(z, "name");
    c.desc = zone::textOf(z, "queue_desc");
    c.delay = zone::delayLabel(delay);
    c.colour = delayColour(delay);
    c.chosen = state_->isChosen(z);
    c.badge = badge;
    c.badgeColour = badgeColour;
    return c;
}

// Redraws from the whole state and does not ask what changed. That stays cheap because tiles
// compare their content and the grid is rebuilt only for other records.
void Region::refresh()
{
    retest_->setText(state_->isSpeedTest() ? QStringLiteral("测速中...") : QStringLiteral("重新测速"));
    retest_->setAccessibleName(retest_->text());
    refreshRecommendations();
    refreshTabs();
    refreshGrid();
    const QString useType = state_->useType();
    // In an exclusive group, setChecked(false) on the checked button is ignored. Going from "1" to
    // "0", the first call does nothing and the second checks coins, which unchecks the time card.
    timeRadio_->setChecked(useType == QStringLiteral("1"));
    coinRadio_->setChecked(useType == QStringLiteral("0"));
    const QString notes = state_->notesLine();
    if (notes_->text() != notes) notes_->setText(notes);
    // Only the colour tells that no zone is chosen; the button stays enabled, and runConfirm
    // returns early for zone id 0.
    const bool chosen = zone::integerOf(state_->selection(), "zone_id", 0) > 0;
    confirm_->setColors(QColor::fromRgba(chosen ? kAccent : kPale), Qt::white);
}

void Region::refreshRecommendations()
{
    const auto& recs = state_->recommendations();
    const bool ready = recs.ready();
    recHint_->setVisible(!ready);
    for (ZoneTile* t : recTiles_) t->setVisible(ready);
    // The return must come before the lines below, which dereference both recommendations.
    if (!ready) return;
    recTiles_[0]->setContent(contentOf(*recs.lowest(), QStringLiteral("最低延迟"), QColor::fromRgba(0xFF38D0AF)));
    recTiles_[1]->setContent(contentOf(*recs.queue(), QStringLiteral("智能排队"), QColor::fromRgba(0xFF5240FF)));
}

void Region::refreshTabs()
{
    // Only shown tabs advance x, so a missing operator leaves no gap: with the middle one empty,
    // the others stand at 0 and 71 in a bar 142 px wide.
    int x = 0;
    for (size_t i = 0; i < tabs_.size(); ++i) {
        const QString op = zone::operatorKeys()[i];
        const bool shown = state_->isShowClass(op);
        tabs_[i]->setVisible(shown);
        tabs_[i]->setChecked(op == state_->operatorTab());
        if (shown) {
            tabs_[i]->move(x, 0);
            x += kTabWidth;
        }
    }
    // With no tab to show the computed width is 0; the bar then keeps 1 px.
    tabBar_->setFixedSize(std::max(state_->getTabWidth(), 1), 32);
}

// Compares the records by address and order, not by content. A new delay on the same records keeps
// the tiles and only updates them, so a button is not replaced under the pointer during a speed
// test.
void Region::refreshGrid()
{
    const auto& list = state_->getZoneList();
    std::vector<const void*> shown;
    for (const auto& z : list) shown.push_back(z.get());
    if (shown != gridShown_) {
        // Another list (a new tab or a new listing): new tiles.
        for (ZoneTile* t : gridTiles_) delete t;
        // Deleting a widget also takes it out of its layout, so only the list of pointers is left
        // to clear.
        gridTiles_.clear();
        for (size_t i = 0; i < list.size(); ++i) {
            auto* tile = new ZoneTile(kTile, grid_);
            zone::ZonePtr z = list[i];
            connect(tile, &QAbstractButton::clicked, this, [this, z] { state_->tapZone(z); });
            // Fills row by row in three columns: index 4 goes to row 1, column 1.
            gridLayout_->addWidget(tile, int(i / 3), int(i % 3));
            gridTiles_.push_back(tile);
        }
        gridShown_ = std::move(shown);
    }
    // From here on tile i belongs to record i, whether the tiles were just made or kept.
    for (size_t i = 0; i < list.size(); ++i) gridTiles_[i]->setContent(contentOf(*list[i]));
    gridHint_->setVisible(list.empty());
}

void Region::resizeEvent(QResizeEvent* event)
{
    HomeView::resizeEvent(event);
    // Centres the panel: in a 1280 by 800 window it lands at (230, 96). QRect::right() is the last
    // pixel inside, 1049, so the close icon starts at x 1059.
    panel_->move((width() - kPanel.width()) / 2, (height() - kPanel.height()) / 2);
    close_->move(panel_->geometry().right() + 10, panel_->y());
}

void Region::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Alpha 138 of 255 darkens the window behind by about 54 percent. The panel's rounded
    // background is drawn here too, at the geometry set in resizeEvent; the panel's children then
    // paint over it.
    p.fillRect(rect(), QColor(0, 0, 0, 138));
    QPainterPath path;
    path.addRoundedRect(QRectF(panel_->geometry()), 10, 10);
    p.fillPath(path, themeColor("home", "regionBg", QColor(0xFF1C222B)));
}

} // namespace quma
