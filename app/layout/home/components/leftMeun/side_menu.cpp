/*
 * Keeps three entries whose index (0 to 2) selects the caption, the icon and the page string sent
 * out. A tap highlights the entry and then calls the page callback, while setSideMenuFn only moves
 * the highlight. Selection and hover are stored here, and a change repaints just the entries
 * concerned.
 */
#include "layout/home/components/leftMeun/side_menu.h"

#include "layout/home/components/leftMeun/left_style.h"
#include "layout/home/components/leftMeun/tap_area.h"
#include "utils/constants.h"
#include "utils/log.h"
#include "widget/fonts.h"

#include <QPainter>
#include <QPainterPath>

namespace quma {

namespace {
// Set by the newest menu; the QPointer turns null when that menu is destroyed, so current() never
// returns a dangling pointer.
QPointer<SideMenu> g_sideMenu;

// Icon keys of "leftNab": plain and selected.
constexpr std::array<const char*, 3> kIcon{"home", "shop", "set"};
// Both arrays follow the order of entryNames().
constexpr std::array<const char*, 3> kIconSelected{"home_sel", "shop_sel", "set_sel"};
} // namespace

const QStringList& SideMenu::entryNames()
{
    static const QStringList names{QStringLiteral("首页"), QStringLiteral("商城"), QStringLiteral("设置")};
    return names;
}

SideMenu* SideMenu::current() { return g_sideMenu; }

SideMenu::SideMenu(std::function<void(const QString& page)> curSetPageFn, QWidget* parent)
    : QWidget(parent), curSetPageFn_(std::move(curSetPageFn))
{
    g_sideMenu = this;
    setFixedSize(kWidth, kHeight);
    for (int i = 0; i < 3; ++i) {
        auto* entry = new TapArea(entryNames().at(i), [this, i](QPainter& p, const TapArea&) { paintEntry(p, i); }, this);
        entry->resize(kWidth, kEntryHeight);
        connect(entry, &TapArea::clicked, this, [this, i] { tapTap(i); });
        connect(entry, &TapArea::hoverChanged, this, [this, i](bool in) {
            if (in) setHovered(i);
            else if (hovered_ == i) setHovered(-1);
        });
        entries_[i] = entry;
    }
    // Needs all three entries to exist, as it positions and shows each of them.
    placeEntries();
}

SideMenu::~SideMenu() = default;

TapArea* SideMenu::entry(int index) const
{
    if (index < 0 || index > 2) return nullptr;
    return entries_[index];
}

bool SideMenu::isShowShopFn(int index) const
{
    return !(index == 1 && showShop_ == QLatin1String("0"));
}

void SideMenu::setShowShop(const QString& showShop)
{
    if (showShop == showShop_) return;
    showShop_ = showShop;
    placeEntries();
}

void SideMenu::placeEntries()
{
    // With all shown the tops are 0, 48 and 96, ending at 136 within kHeight (142). A hidden shop
    // takes no space, so settings moves to 48.
    int y = 0;
    for (int i = 0; i < 3; ++i) {
        const bool shown = isShowShopFn(i);
        entries_[i]->setVisible(shown);
        if (!shown) continue;
        entries_[i]->move(0, y);
        y += kEntryHeight + kEntryGap;
    }
}

void SideMenu::setSideMenuFn(int index)
{
    // An index out of range is ignored here and in tapTap, which lets setSelected index entries_
    // without a check.
    if (index < 0 || index > 2) return;
    Log::info(QStringLiteral("setCurrent nav ") + entryNames().at(index), {.isReport = false});
    setSelected(index);
}

void SideMenu::tapTap(int index)
{
    if (index < 0 || index > 2) return;
    // The highlight moves before the callback runs, so a call back to setSideMenuFn with the same
    // index changes nothing.
    setSelected(index);
    if (curSetPageFn_) curSetPageFn_(QString::number(index));
}

void SideMenu::setSelected(int index)
{
    if (index == selected_) return;
    const int before = selected_;
    selected_ = index;
    entries_[before]->update();
    entries_[index]->update();
}

void SideMenu::setHovered(int index)
{
    if (index == hovered_) return;
    const int before = hovered_;
    hovered_ = index;
    // -1 stands for no hovered entry and must not be used as an index.
    if (before >= 0) entries_[before]->update();
    if (index >= 0) entries_[index]->update();
}

void SideMenu::restyle()
{
    for (TapArea* e : entries_) e->update();
}

void SideMenu::paintEntry(QPainter& p, int i) const
{
    const bool dark = leftstyle::mode() == THEME_MODE::DARK;
    const bool isSelected = selected_ == i;
    if (isSelected || hovered_ == i) {
        QPainterPath box;
        box.addRoundedRect(QRectF(0, 0, kWidth, kEntryHeight), 8, 8);
        p.fillPath(box, leftstyle::colour("overStyle"));
    }
    // The selected icon and white text apply only in dark mode; in other modes a selected entry
    // differs by its background alone.
    const char* iconKey = isSelected && dark ? kIconSelected[i] : kIcon[i];
    const QPixmap icon = leftstyle::asset(leftstyle::imagePath(iconKey));
    const QRect iconRect(18, (kEntryHeight - 20) / 2, 20, 20);
    if (!icon.isNull()) p.drawPixmap(iconRect, icon);
    p.setFont(appFont(14));
    p.setPen(isSelected && dark ? QColor(Qt::white) : leftstyle::colour("text", Qt::white));
    p.drawText(QRect(18 + 20 + 10, 0, kWidth - 48, kEntryHeight), Qt::AlignVCenter | Qt::AlignLeft,
               entryNames().at(i));
}

} // namespace quma
