#pragma once
// The side menu: "首页", "商城" and "设置". One entry is highlighted (the page the
// window shows) and the entry under the pointer is marked too; with the shop
// switch "0" the shop entry is not drawn and the settings entry moves up.
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

namespace quma {

class TapArea;

class SideMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 242;
    static constexpr int kHeight = 142;
    static constexpr int kEntryHeight = 40;
    static constexpr int kEntryGap = 8;

    // curSetPageFn: the column's page relay, given "0", "1" or "2".
    SideMenu(std::function<void(const QString& page)> curSetPageFn, QWidget* parent);
    ~SideMenu() override;
    static SideMenu* current();  // sideMenuKey

    static const QStringList& entryNames();

    // The shop switch at each rebuild of the column.
    void setShowShop(const QString& showShop);
    // Selection from the window's page switch: logged locally, then shown.
    void setSideMenuFn(int index);
    // A tap on entry index.
    void tapTap(int index);
    bool isShowShopFn(int index) const;

    int selected() const { return selected_; }
    int hovered() const { return hovered_; }
    QString showShop() const { return showShop_; }
    TapArea* entry(int index) const;  // null for an index out of 0-2
    // The skin changed: icons and colours are read again.
    void restyle();

private:
    void setSelected(int index);
    void setHovered(int index);
    void placeEntries();
    void paintEntry(QPainter& p, int index) const;

    std::function<void(const QString&)> curSetPageFn_;
    std::array<TapArea*, 3> entries_{};
    int selected_ = 0;
    int hovered_ = -1;
    QString showShop_ = QStringLiteral("1");
};

} // namespace quma
