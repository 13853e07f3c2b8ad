/*
 * Shows the user's balance and duration cards above a paged, searchable history of orders and
 * costs. The constructor builds the widgets, colours them through applyTheme() and starts three
 * independent requests, whose replies land in shownUser_, the two card lists and the list of the
 * selected tab. From these stored values refreshHeader(), fillStrip() and the two table builders
 * redraw the page, so a skin change needs no new request. Tab clicks, the search button and the
 * pager all go through reloadSelected(), and a shared ticket drops history replies that were
 * overtaken. Once closed_ is set, late replies are ignored.
 */
#include "layout/home/components/store/account_page.h"

#include "http/api.h"
#include "layout/common/icon_button.h"
#include "layout/common/theme_color.h"
#include "layout/home/components/store/account_tables.h"
#include "layout/home/components/store/goods_images.h"
#include "utils/detach.h"
#include "utils/index.h"
#include "utils/list_bound.h"
#include "utils/log.h"
#include "utils/toast.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"
#include "widget/sideways_wheel.h"
#include "widget/thin_scroll.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quma {

namespace {

const QString kScrollCss = QStringLiteral("QScrollArea{background:transparent;}") + thinScrollBarCss();
const QColor kBlue = QColor::fromRgba(0xFF006BFD);
const QColor kBrown = QColor::fromRgba(0xFF5B3A1D);
constexpr int kHeaderHeight = 45;
constexpr int kHeaderMinimumPx = 11;  // the smallest header font
constexpr int kRowHeight = 56;
constexpr int kTableWidth = 764;
// The box holds the 45-pixel header and three 56-pixel rows, 213 in all, within its inner height
// of 233; a fourth row makes 269 and brings the scroll bar.
constexpr int kTableHeight = 235;

QColor accountColour(const char* key, QColor fallback) { return themeColor("account", key, fallback); }

QColor accountBorder()
{
    const Json value = themeValue(GlobalNotify::instance()->theme(), "account", "border");
    // ARGB values with a high alpha exceed a signed 32-bit integer, so the number is read as 64
    // bits and cut to its low 32: 4282007370 and -12959926 both become 0xFF3A3F4A.
    if (value.is_object() && value.contains("border") && value["border"].is_number_integer())
        return QColor::fromRgba(static_cast<QRgb>(value["border"].get<qint64>() & 0xFFFFFFFF));
    return QColor::fromRgba(0xFF3A3F4A);
}

// A poll that brings the same values repaints nothing.
void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text) label->setText(text);
}

// Labels draw with WindowText and line edits with Text, so setting both roles lets one helper
// serve either kind.
void setTextColour(QWidget* w, QColor colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    w->setPalette(p);
}

QLabel* plainLabel(const QString& text, int size, QWidget* parent, int weight = QFont::Normal)
{
    // The quma:: prefix reaches the helper outside this unnamed namespace; without it the overload
    // being defined here would hide that one.
    QLabel* label = quma::plainLabel(text, parent);
    label->setFont(appFont(size, weight));
    return label;
}

// One line of text cut with an ellipsis; the whole text is its accessible name.
class ElidedText : public QWidget {
public:
    ElidedText(const QString& text, bool tooltip, QWidget* parent) : QWidget(parent), text_(text)
    {
        setFont(appFont(13));
        setAccessibleName(text);
        if (tooltip) setPlainToolTip(this, text);
        // An ignored width hint and a minimum of 1 keep a long text from widening its column;
        // paintEvent() cuts it instead.
        setMinimumWidth(1);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QString text() const { return text_; }
    void setColour(QColor c) { colour_ = c; update(); }
    // A smaller font, down to minimumPx, until the whole text fits the cell's width.
    void shrinkToFit(int minimumPx)
    {
        // Each round measures with the present font and only then sets the next smaller one, so
        // width() must be final before the call. From 13 pixels with a minimum of 11 it tries 12,
        // then 11; a text still too wide at 11 is cut by paintEvent().
        for (int px = font().pixelSize() - 1; px >= minimumPx && QFontMetrics(font()).horizontalAdvance(text_) > width(); --px)
            setFont(appFont(px));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(colour_);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
    QColor colour_ = Qt::white;
};

// The copy icon of an order number.
class CopyIcon : public IconButton {
public:
    explicit CopyIcon(QWidget* parent) : IconButton(QSize(15, 15), QStringLiteral("复制"), parent)
    {
        setObjectName(QStringLiteral("copy"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const Json image = themeValue(GlobalNotify::instance()->theme(), "account", "copy");
        if (image.is_string() && storeimages::draw(p, rect(), toQ(image.get<std::string>()))) return;
        p.setPen(QPen(kBlue, 1.2));
        p.drawRect(QRectF(1.5, 4.5, 8, 9));
        p.drawRect(QRectF(5.5, 1.5, 8, 9));
    }
};

// A row of the history tables on its own background.
class TableRow : public QWidget {
public:
    TableRow(QColor background, int height, QWidget* parent) : QWidget(parent), background_(background)
    {
        setFixedHeight(height);
        layout_ = new QHBoxLayout(this);
        // HistoryTable::setRows() subtracts these margins and gaps when it computes the column
        // widths, so a change here must be made there too.
        layout_->setContentsMargins(8, 0, 8, 0);
        layout_->setSpacing(4);
    }
    QHBoxLayout* cells() const { return layout_; }
    QColor background() const { return background_; }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), background_); }

private:
    QColor background_;
    QHBoxLayout* layout_;
};

// The state chip: 65 x 24, a grey 1-pixel border, the row's own background.
class StateChip : public QWidget {
public:
    StateChip(const QString& text, QColor background, QWidget* parent)
        : QWidget(parent), text_(text), background_(background)
    {
        setFixedSize(65, 24);
        setFont(appFont(12));
        setAccessibleName(text);
    }
    // Does not repaint, so the colour has to be set before the chip is first shown.
    void setColour(QColor c) { colour_ = c; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the centre of the 1-pixel pen on whole pixels, which keeps the
        // border sharp and inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.fillPath(path, background_);
        p.setPen(QColor::fromRgba(0xA7D9D9D9));
        p.drawPath(path);
        p.setPen(colour_);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width() - 6));
    }

private:
    QString text_;
    QColor background_;
    QColor colour_ = Qt::white;
};

// A history table: the header row, one row per entry and, for an empty list, its empty text.
class HistoryTable : public QWidget {
public:
    HistoryTable(QStringList labels, std::vector<int> stretch, QString emptyText, QWidget* parent)
        : QWidget(parent), labels_(std::move(labels)), stretch_(std::move(stretch)), emptyText_(std::move(emptyText))
    {
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(0);
        column_->setAlignment(Qt::AlignTop);
        empty_ = plainLabel(emptyText_, 14, this);
        empty_->setAlignment(Qt::AlignCenter);
        // 45 for the header plus 186 for this label is 231, which stays under the 233 pixels of
        // the scroll area, so an empty table needs no scroll bar.
        empty_->setFixedHeight(kTableHeight - kHeaderHeight - 4);
        setRows({});
    }

    QLabel* emptyLabel() const { return empty_; }

    // Rebuilds the rows; each row is the list of its cell makers' results.
    using CellMaker = std::function<QWidget*(QWidget* row, QColor background)>;
    void setRows(const std::vector<std::vector<CellMaker>>& rows)
    {
        // takeAt() gives up only the layout item, so the row widget has to be removed on its own:
        // hidden at once, deleted when control returns to the event loop. empty_ is spared because
        // it is reused for the whole life of the table.
        while (QLayoutItem* item = column_->takeAt(0)) {
            if (item->widget() && item->widget() != empty_) {
                item->widget()->hide();
                item->widget()->deleteLater();
            }
            delete item;
        }
        empty_->hide();
        // Fixed column widths from the relative ones, so every row lines up with the header.
        const int spacing = 4;
        // Taken off are 2 for the box border, 6 spare, 16 for the row margins and the gaps between
        // cells. With the seven order columns 764 leaves 716 for 28 parts, so shares of 2, 3, 5
        // and 7 become 51, 76, 127 and 179 pixels; integer division rounds down, so the sum never
        // exceeds the room.
        const int room = kTableWidth - 2 - 6 - 16 - spacing * (int(stretch_.size()) - 1);
        int parts = 0;
        for (int part : stretch_) parts += part;
        std::vector<int> widths;
        for (int part : stretch_) widths.push_back(room * part / parts);
        const QColor headerText = accountColour("cellheader", QColor::fromRgba(0xFF78808F));
        const QColor text = accountColour("text", Qt::white);
        auto* header = new TableRow(accountColour("cell_1", QColor::fromRgba(0xFF262A33)), kHeaderHeight, this);
        for (int i = 0; i < labels_.size() && size_t(i) < widths.size(); ++i) {
            auto* cell = new ElidedText(labels_[i], false, header);
            cell->setColour(headerText);
            cell->setFixedWidth(widths[size_t(i)]);
            cell->shrinkToFit(kHeaderMinimumPx);  // a narrow column keeps its whole label
            header->cells()->addWidget(cell);
        }
        column_->addWidget(header);
        for (size_t r = 0; r < rows.size(); ++r) {
            // The first row takes the colour key the header does not use, so the two can be told
            // apart, and the keys alternate from there.
            const QColor background = r % 2 == 0 ? accountColour("cell_2", QColor::fromRgba(0xFF1C222B))
                                                 : accountColour("cell_1", QColor::fromRgba(0xFF262A33));
            auto* row = new TableRow(background, kRowHeight, this);
            for (size_t c = 0; c < rows[r].size() && c < stretch_.size(); ++c) {
                // The maker gets the row as parent and the row's background, which a chip uses as
                // its fill. The fixed width below is applied to whatever widget comes back.
                QWidget* cell = rows[r][c](row, background);
                // Only plain text cells are coloured here; copy and chip cells see to their own
                // colour. ElidedText has no Q_OBJECT, so qobject_cast can't be used.
                if (auto* e = dynamic_cast<ElidedText*>(cell)) e->setColour(text);
                cell->setFixedWidth(widths[c]);
                row->cells()->addWidget(cell);
            }
            column_->addWidget(row);
        }
        if (rows.empty()) {
            setTextColour(empty_, accountColour("unsel", QColor::fromRgba(0xFF78808F)));
            column_->addWidget(empty_);
            empty_->show();
        }
        adjustSize();
    }

private:
    QStringList labels_;
    std::vector<int> stretch_;
    QString emptyText_;
    QVBoxLayout* column_ = nullptr;
    QLabel* empty_ = nullptr;
};

// A history tab: its label, and under the selected one a 55 x 3 bar in its own colour.
class HistoryTab : public QAbstractButton {
public:
    HistoryTab(const QString& text, QColor bar, QWidget* parent) : QAbstractButton(parent), bar_(bar)
    {
        setText(text);
        setAccessibleName(text);
        // A click on the selected tab unchecks it before clicked is emitted; refreshTabs(), which
        // changeNav() calls, sets both tabs right again.
        setCheckable(true);
        setFont(appFont(16, QFont::Bold));
        setFixedSize(80, 34);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(isChecked() ? accountColour("text", Qt::white) : accountColour("unsel", Qt::gray));
        p.drawText(QRect(0, 0, width(), 26), Qt::AlignCenter, text());
        if (isChecked()) p.fillRect(QRect((width() - 55) / 2, 30, 55, 3), bar_);
    }

private:
    QColor bar_;
};

// A text that reacts to a tap ("搜索", the card toggle).
class TextButton : public QAbstractButton {
public:
    TextButton(const QString& text, int size, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        setFont(appFont(size));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        refit();
    }
    void setLabel(const QString& text)
    {
        setText(text);
        setAccessibleName(text);
        refit();
    }
    void setColour(QColor c) { colour_ = c; update(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(colour_);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    // The size is fixed from the text, so it has to be computed anew after each change of font or
    // label; setLabel() does that, while setText() alone would leave the old width.
    void refit() { setFixedSize(QFontMetrics(font()).horizontalAdvance(text()) + 6, 24); }
    QColor colour_ = kBlue;
};

// The close icon beside the panel.
class CloseAccountIcon : public IconButton {
public:
    explicit CloseAccountIcon(QWidget* parent) : IconButton(QSize(32, 32), QStringLiteral("关闭"), parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (storeimages::draw(p, rect(), QStringLiteral("images/goods/closeAccount.png"))) return;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2));
        p.drawEllipse(QRectF(1, 1, 30, 30));
        p.drawLine(11, 11, 21, 21);
        p.drawLine(21, 11, 11, 21);
    }
};

// A box drawn with a background colour or image and rounded corners.
class Panel : public QWidget {
public:
    explicit Panel(QWidget* parent) : QWidget(parent) {}
    void setLook(QColor fill, QString image, int radius, QColor border = Qt::transparent)
    {
        fill_ = fill;
        image_ = std::move(image);
        radius_ = radius;
        border_ = border;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
        p.fillPath(path, fill_);
        // The image is clipped to the rounded shape; restore() lifts the clip again so the border,
        // drawn last, keeps its full width over the picture's edge.
        if (!image_.isEmpty()) {
            p.save();
            p.setClipPath(path);
            storeimages::draw(p, rect(), image_);
            p.restore();
        }
        if (border_.alpha() > 0) {
            p.setPen(border_);
            p.drawPath(path);
        }
    }

private:
    QColor fill_ = Qt::transparent;
    QString image_;
    int radius_ = 0;
    QColor border_ = Qt::transparent;
};

// A valid card: 158 x 88 on the time-card picture, name, remaining time, validity.
QWidget* validCardView(const accounttable::CardCells& cells, QWidget* parent)
{
    auto* card = new Panel(parent);
    card->setFixedSize(158, 88);
    card->setLook(QColor::fromRgba(0xFFFFF6E9), QStringLiteral("images/goods/charge_bg_1.png"), 6);
    card->setAccessibleName(cells.name);
    // Created without text because the cut needs the label's own font to measure with.
    auto* name = plainLabel(QString(), 14, card, QFont::Bold);
    name->setGeometry(10, 8, 138, 22);
    name->setText(QFontMetrics(name->font()).elidedText(cells.name, Qt::ElideRight, 138));
    name->setObjectName(QStringLiteral("name"));
    if (cells.name.size() > 6) setPlainToolTip(name, cells.name);
    setTextColour(name, kBrown);
    auto* left = plainLabel(QStringLiteral("剩余") + cells.left, 13, card);
    left->setGeometry(10, 34, 138, 20);
    setTextColour(left, kBrown);
    auto* desc = plainLabel(cells.periodDesc, 12, card);
    desc->setGeometry(10, 58, 138, 20);
    setTextColour(desc, QColor::fromRgba(0xFF8A6A4A));
    return card;
}

// An invalid card: 148 x 88 on light grey, the name and "已失效".
QWidget* invalidCardView(const accounttable::CardCells& cells, QWidget* parent)
{
    auto* card = new Panel(parent);
    card->setFixedSize(148, 88);
    card->setLook(QColor::fromRgba(0xFFE8E8E8), QString(), 6);
    card->setAccessibleName(cells.name);
    auto* name = plainLabel(QString(), 14, card, QFont::Bold);
    name->setGeometry(10, 14, 128, 22);
    name->setText(QFontMetrics(name->font()).elidedText(cells.name, Qt::ElideRight, 128));
    name->setObjectName(QStringLiteral("name"));
    if (cells.name.size() > 6) setPlainToolTip(name, cells.name);
    setTextColour(name, QColor::fromRgba(0xFF5C5C5C));
    auto* gone = plainLabel(QStringLiteral("已失效"), 13, card);
    gone->setGeometry(10, 48, 128, 20);
    setTextColour(gone, QColor::fromRgba(0xFF5C5C5C));
    return card;
}

// Hands the strip's inner widget and its empty label back through the reference parameters;
// fillStrip() later works on both. Until then the empty label stays visible.
QScrollArea* cardStrip(QWidget*& content, QLabel*& empty, const QString& emptyText, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollWheelSideways(area);
    // The content keeps its own size, so it can grow wider than the area and scroll: three valid
    // cards need 3 * 158 + 2 * 10 = 494 of the 550 pixels, four need 662.
    area->setWidgetResizable(false);
    area->setFixedSize(550, 95);
    area->setStyleSheet(kScrollCss);
    area->viewport()->setAutoFillBackground(false);
    content = new QWidget();
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    area->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget() turns it on
    // A child of the area and not of the content, so clearing the row leaves it in place and
    // scrolling does not move it.
    empty = plainLabel(emptyText, 14, area);
    empty->setAlignment(Qt::AlignCenter);
    empty->setGeometry(0, 0, 550, 88);
    return area;
}

// Replaces the cards of one strip; content must come from cardStrip(), which gives it the
// horizontal layout the cast relies on.
void fillStrip(QWidget* content, QLabel* empty, const Json& cards, bool valid)
{
    auto* row = static_cast<QHBoxLayout*>(content->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // n counts the cards really added, so a list holding nothing but non-objects still brings up
    // the empty text.
    int n = 0;
    for (const Json& card : cards) {
        if (!card.is_object()) continue;  // not a card: left out
        const auto cells = accounttable::cardCells(card);
        QWidget* view = valid ? validCardView(cells, content) : invalidCardView(cells, content);
        row->addWidget(view);
        view->show();  // shown now, so the strip's size below counts it
        ++n;
    }
    content->adjustSize();
    empty->setVisible(n == 0);
}

// The copy cell: the text cut to a box of the given width, with its tooltip, then
// the copy icon; the pair is centred in the column.
class CopyCell : public QWidget {
public:
    CopyCell(const QString& text, int boxWidth, QWidget* parent) : QWidget(parent), text_(text), boxWidth_(boxWidth)
    {
        setFont(appFont(13));
        setPlainToolTip(this, text);
        setAccessibleName(text);
        icon_ = new CopyIcon(this);
    }
    CopyIcon* icon() const { return icon_; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // paintEvent() starts the text at the same boxLeft(), so the icon stays 4 pixels right of
        // the text box at every width.
        icon_->move(boxLeft() + boxWidth_ + 4, (height() - icon_->height()) / 2);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(themeColor("account", "text", Qt::white));
        const QString shown = QFontMetrics(font()).elidedText(text_, Qt::ElideRight, boxWidth_);
        p.drawText(QRect(boxLeft(), 0, boxWidth_, height()), Qt::AlignRight | Qt::AlignVCenter, shown);
    }

private:
    // In the 179-pixel order column a 140-pixel box and the 15-pixel icon leave (179 - 140 - 4 -
    // 15) / 2 = 10 on the left; a cell narrower than the pair starts at 0.
    int boxLeft() const { return std::max(0, (width() - boxWidth_ - 4 - icon_->width()) / 2); }
    QString text_;
    int boxWidth_;
    CopyIcon* icon_ = nullptr;
};

// The maker runs later, inside setRows(), so it holds its own copy of the text. A click copies
// that whole text even when the cell shows it cut.
HistoryTable::CellMaker copyCellMaker(QPointer<MyAccountPage> self, QString text, int width)
{
    return [self, text, width](QWidget* row, QColor) -> QWidget* {
        auto* cell = new CopyCell(text, width, row);
        // The cell is the connection's context, so the handler goes when the row is deleted; the
        // QPointer covers a page that is gone first.
        QObject::connect(cell->icon(), &QAbstractButton::clicked, cell, [self, text] {
            if (self) self->copyToClipboard(text);
        });
        return cell;
    };
}

} // namespace

// Widgets are placed by hand at fixed positions in the panel. The order of the steps matters:
// applyTheme() reaches widgets of both blocks and fills the tables, so it runs after the last one
// is built, and the requests start after that.
MyAccountPage::MyAccountPage(const HomeContext& context, UserPtr user, QWidget* parent)
    : StorePopup(context, std::move(user), parent)
{
    setObjectName(QStringLiteral("MyAccountPage"));
    panel_ = new Panel(this);
    panel_->setFixedSize(kPanelSize);
    close_ = new CloseAccountIcon(this);
    setFrame(panel_, close_, QPoint(kPanelSize.width() + 12, 0));  // beside the panel's top right
    connect(close_, &QAbstractButton::clicked, this, &MyAccountPage::closeAccountPage);

    // Upper block: title, balance, cards.
    upper_ = new Panel(panel_);
    upper_->setGeometry(0, 0, 820, 210);
    title_ = plainLabel(QStringLiteral("我的账户"), 18, upper_, QFont::Bold);
    title_->setGeometry(30, 20, 200, 28);
    coinTitle_ = plainLabel(QStringLiteral("金币"), 14, upper_);
    coinTitle_->setGeometry(30, 64, 100, 22);
    coinBox_ = new Panel(upper_);
    coinBox_->setGeometry(30, 96, 200, 95);
    static_cast<Panel*>(coinBox_)->setLook(QColor::fromRgba(0xFFFFF4E0), QStringLiteral("images/goods/ac_bg.png"), 8);
    auto* coinIcon = new QLabel(coinBox_);
    coinIcon->setGeometry(16, 31, 32, 32);
    coinIcon->setScaledContents(true);
    coinIcon->setPixmap(storeimages::pixmap(QStringLiteral("images/goods/coin.png")));
    coin_ = plainLabel(QStringLiteral("0"), 24, coinBox_, QFont::Bold);
    coin_->setGeometry(56, 24, 136, 46);
    setTextColour(coin_, kBrown);

    cardsTitle_ = plainLabel(QStringLiteral("时长卡"), 14, upper_);
    cardsTitle_->setGeometry(250, 64, 50, 22);
    cardCount_ = plainLabel(QStringLiteral("0张"), 14, upper_);
    cardCount_->setGeometry(304, 64, 60, 22);
    toggle_ = new TextButton(QStringLiteral("失效卡"), 14, upper_);
    toggle_->move(368, 63);
    // Only switches which strip is visible; takeCards() fills both together, so no request is
    // needed.
    connect(toggle_, &QAbstractButton::clicked, this, [this] {
        cardToggle_ = cardToggle_ == 0 ? 1 : 0;
        refreshHeader();
    });
    remain_ = plainLabel(QString(), 14, upper_);
    remain_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    remain_->setGeometry(600, 64, 200, 22);
    validCardsArea_ = cardStrip(validCardsView_, validEmpty_, QStringLiteral("暂无时长卡数据"), upper_);
    validCardsArea_->move(250, 96);
    // Both strips lie on the same spot; refreshHeader() shows one and hides the other.
    invalidCardsArea_ = cardStrip(invalidCardsView_, invalidEmpty_, QStringLiteral("暂无失效卡数据"), upper_);
    invalidCardsArea_->move(250, 96);

    // Lower block: history tabs, search, tables, pager.
    orderTab_ = new HistoryTab(QStringLiteral("充值记录"), QColor::fromRgba(0xAD006BFD), panel_);
    orderTab_->move(28, 222);
    costTab_ = new HistoryTab(QStringLiteral("消费记录"), QColor::fromRgba(0xAC036CFF), panel_);
    costTab_->move(120, 222);
    connect(orderTab_, &QAbstractButton::clicked, this, [this] { changeNav(QStringLiteral("1")); });
    connect(costTab_, &QAbstractButton::clicked, this, [this] { changeNav(QStringLiteral("2")); });

    searchBox_ = new Panel(panel_);
    searchBox_->setGeometry(820 - 28 - 258, 222, 258, 32);
    auto* searchRow = new QHBoxLayout(searchBox_);
    searchRow->setContentsMargins(10, 0, 10, 0);
    searchRow->setSpacing(6);
    auto* searchIcon = new QLabel(searchBox_);
    searchIcon->setFixedSize(14, 14);
    searchIcon->setScaledContents(true);
    searchIcon->setPixmap(storeimages::pixmap(QStringLiteral("images/goods/search.png")));
    searchField_ = new QLineEdit(searchBox_);
    searchField_->setPlaceholderText(QStringLiteral("请输入订单号查询"));
    searchField_->setAccessibleName(QStringLiteral("请输入订单号查询"));
    searchField_->setFrame(false);
    searchField_->setFont(appFont(13));
    searchField_->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;}"));
    auto* divider = new QWidget(searchBox_);
    divider->setObjectName(QStringLiteral("searchLine"));
    divider->setFixedSize(1, 14);
    searchButton_ = new TextButton(QStringLiteral("搜索"), 13, searchBox_);
    searchRow->addWidget(searchIcon);
    searchRow->addWidget(searchField_, 1);
    searchRow->addWidget(divider);
    searchRow->addWidget(searchButton_);
    // Typing only stores the text and sends nothing; every history request takes search_ as it
    // stands when the request is made.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) { search_ = text; });
    connect(searchButton_, &QAbstractButton::clicked, this, &MyAccountPage::reloadSelected);

    tableBox_ = new Panel(panel_);
    tableBox_->setGeometry(28, 266, kTableWidth, kTableHeight);
    auto makeArea = [this](QWidget* table) {
        auto* area = new QScrollArea(tableBox_);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setWidgetResizable(true);
        area->setGeometry(1, 1, kTableWidth - 2, kTableHeight - 2);
        area->setStyleSheet(kScrollCss);
        area->viewport()->setAutoFillBackground(false);
        area->setWidget(table);
        table->setAutoFillBackground(false);  // setWidget() turns it on
        return area;
    };
    orderTable_ = new HistoryTable(columnLabels(headerColumn()), {3, 7, 3, 3, 2, 5, 5}, QStringLiteral("暂无订单数据"), nullptr);
    // Its six columns share 720 pixels in 23 parts, so 5, 2 and 3 parts come to 156, 62 and 93.
    costTable_ = new HistoryTable(columnLabels(costHColumn()), {5, 2, 5, 5, 3, 3}, QStringLiteral("暂无消费记录"), nullptr);
    orderArea_ = makeArea(orderTable_);
    costArea_ = makeArea(costTable_);

    pager_ = new Pager(panel_);
    pager_->setGeometry(28, 516, kTableWidth, 32);
    connect(pager_, &Pager::reloadRequested, this, &MyAccountPage::reloadSelected);

    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &MyAccountPage::applyTheme);
    applyTheme();  // the header shows 0 until the user record arrives

    // initState: the order history, the user record and the cards, none awaited.
    QPointer<MyAccountPage> self(this);
    // The coroutines are static and hold a QPointer, because the page may be destroyed while a
    // request is still under way.
    detach(getHistoryFn(self, QStringLiteral("1")));
    detach(getUserInfoFn(self));
    detach(getAccountCardList(self));
    pager_->reset();
}

MyAccountPage::~MyAccountPage()
{
    // Covers a page destroyed without closeAccountPage(), so code that tests closed_ does nothing
    // from here on.
    closed_ = true;
}

QLabel* MyAccountPage::emptyHistoryLabel() const
{
    auto* table = static_cast<HistoryTable*>(tab_ == QStringLiteral("1") ? orderTable_ : costTable_);
    return table->emptyLabel();
}

void MyAccountPage::setUser(UserPtr user)
{
    HomeView::setUser(user);
    // A null or non-object record is not taken over, so the header keeps the last good values.
    // Whichever comes last, this record or the reply in getUserInfoFn(), is the one shown.
    if (user && user->is_object()) shownUser_ = *user;
    refreshHeader();
}

QCoro::Task<> MyAccountPage::getUserInfoFn(QPointer<MyAccountPage> self)
{
    const Json reply = co_await api::getUserInfo();
    // The page may have gone or been closed during the wait; self has to be tested before closed_
    // is read.
    if (!self || self->closed_) co_return;
    // An unusable reply leaves the present record alone instead of resetting the balance to 0.
    if (index::isEmpty(reply) || !reply.is_object()) co_return;
    self->shownUser_ = reply;
    self->refreshHeader();
}

QCoro::Task<> MyAccountPage::getAccountCardList(QPointer<MyAccountPage> self)
{
    const Json body = co_await api::getAccount(pageQuery(0, kCardLimit));
    if (!self || self->closed_) co_return;
    self->takeCards(body);
}

void MyAccountPage::takeCards(const Json& body)
{
    // An empty reply, or one that is not an object, returns before anything is touched, so cards
    // already on screen stay.
    if (index::isEmpty(body) || !body.is_object()) return;
    // The cards the request asked for, no more.
    validCards_ = listbound::firstOf("account cards", accounttable::listOf(body, "card_list"), kCardLimit);
    invalidCards_ = listbound::firstOf("account expired cards", accounttable::listOf(body, "invalid_card_list"), kCardLimit);
    for (Json* list : {&validCards_, &invalidCards_})
        for (Json& card : *list)
            if (card.is_object()) card["left_duration"] = toStd(accounttable::cardCells(card).left);
    // Both strips are filled, the hidden one included, and the header comes last because it counts
    // validCards_.
    fillStrip(validCardsView_, validEmpty_, validCards_, true);
    fillStrip(invalidCardsView_, invalidEmpty_, invalidCards_, false);
    refreshHeader();
}

void MyAccountPage::reloadSelected()
{
    if (closed_) return;
    // The tab travels with the request by value, so the reply is stored under the tab it was asked
    // for whatever tab_ holds by then.
    detach(getHistoryFn(QPointer<MyAccountPage>(this), tab_));
}

QCoro::Task<> MyAccountPage::getHistoryFn(QPointer<MyAccountPage> self, QString tab)
{
    // A QCoro task runs at once up to its first co_await, so self is still alive here and needs no
    // test. Page and search text are read now, and later edits don't affect this request.
    const quint64 ticket = self->history_.next();
    Json query = pageQueryFor(self->pager_->page(), self->search_);
    Json body;
    if (tab == QStringLiteral("1")) body = co_await api::getOrderHistory(std::move(query));
    else body = co_await api::costHistory(std::move(query));
    if (!self || self->closed_) co_return;
    // Both tabs draw from one counter. If the orders are asked for first and the costs second,
    // only the second ticket is the latest; an orders reply arriving late is dropped, which keeps
    // its total out of the pager now serving the costs.
    if (!self->history_.isLatest(ticket)) co_return;  // an older request of either tab
    self->takeHistory(tab, body);
}

void MyAccountPage::takeHistory(const QString& tab, const Json& body)
{
    if (index::isEmpty(body) || !body.is_object()) return;
    if (tab == QStringLiteral("1")) {
        // One page of rows, whatever the reply holds.
        orderList_ = listbound::firstOf("account orders", accounttable::listOf(body, "order_list"), kPageSize);
        geOrderTableData();
    } else {
        costList_ = listbound::firstOf("account costs", accounttable::listOf(body, "cost_list"), kPageSize);
        getCostTableData();
    }
    pager_->setTotal(paging::totalOf(body));
}

void MyAccountPage::geOrderTableData()
{
    // The cells must be pushed in the order of headerColumn() and of the stretch list given in the
    // constructor, since setRows() matches them by position.
    std::vector<std::vector<HistoryTable::CellMaker>> rows;
    for (const Json& entry : orderList_) {
        const auto c = accounttable::orderCells(entry);
        auto plain = [](QString text) {
            return HistoryTable::CellMaker([text](QWidget* row, QColor) -> QWidget* {
                return new ElidedText(text, text.size() >= 7, row);
            });
        };
        QPointer<MyAccountPage> self(this);
        auto copyCell = [self](QString text, int width) { return copyCellMaker(self, text, width); };
        auto chip = [](QString text) {
            return HistoryTable::CellMaker([text](QWidget* row, QColor background) -> QWidget* {
                // setRows() fixes the width of the widget it is given. The holder takes that
                // width, 76 pixels in this column, while the chip inside keeps its own 65 and is
                // centred.
                auto* holder = new QWidget(row);
                auto* layout = new QHBoxLayout(holder);
                layout->setContentsMargins(0, 0, 0, 0);
                auto* chipView = new StateChip(text, background, holder);
                chipView->setColour(themeColor("account", "text", Qt::white));
                layout->addWidget(chipView, 0, Qt::AlignCenter);
                holder->setAccessibleName(text);
                return holder;
            });
        };
        rows.push_back({plain(c.saleName), copyCell(c.id, 140), chip(c.state), plain(c.payType), plain(c.price),
                        plain(c.orderTime), plain(c.saleDuration)});
    }
    static_cast<HistoryTable*>(orderTable_)->setRows(rows);
}

void MyAccountPage::getCostTableData()
{
    std::vector<std::vector<HistoryTable::CellMaker>> rows;
    QPointer<MyAccountPage> self(this);
    for (const Json& entry : costList_) {
        const auto c = accounttable::costCells(entry);
        auto plain = [](QString text) {
            return HistoryTable::CellMaker([text](QWidget* row, QColor) -> QWidget* {
                return new ElidedText(text, text.size() >= 7, row);
            });
        };
        auto copyCell = [self](QString text, int width) { return copyCellMaker(self, text, width); };
        rows.push_back({copyCell(c.id, 120), plain(c.zone), plain(c.applyTime), plain(c.releaseTime), plain(c.payRule),
                        plain(c.value)});
    }
    static_cast<HistoryTable*>(costTable_)->setRows(rows);
}

void MyAccountPage::changeNav(const QString& tab)
{
    if (closed_) return;
    tab_ = tab;
    // Search text and pager are reset before the request goes out, because getHistoryFn() reads
    // both. A click on the tab already selected takes the same path, so it clears the search and
    // reloads.
    search_.clear();
    searchField_->clear();
    pager_->reset();
    refreshTabs();
    reloadSelected();
}

void MyAccountPage::copyToClipboard(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    GlobalToast::showToast(QStringLiteral("复制成功"), 2, 80);
}

void MyAccountPage::closeAccountPage()
{
    if (closed_) return;
    // Set before the callback, so a second click is ignored and replies still under way are
    // dropped. The callback comes last because it may end the page's life, after which no member
    // may be touched.
    closed_ = true;
    pager_->cancelReload();
    if (context_.closePopupFn) context_.closePopupFn();
}

void MyAccountPage::refreshHeader()
{
    const qint64 coin = recordread::integer(shownUser_, "coin", 0);
    const qint64 duration = recordread::integer(shownUser_, "duration", 0);
    setTextIfChanged(coin_, index::formatNumberWithComma(coin));
    setTextIfChanged(remain_, QStringLiteral("剩余") + index::formatSeconds2(duration));
    // Counts as fillStrip() does, objects only, so the number matches the cards in the strip. It
    // stays the count of valid cards while the expired ones are shown.
    int valid = 0;
    for (const Json& card : validCards_) valid += card.is_object() ? 1 : 0;
    setTextIfChanged(cardCount_, QString::number(valid) + QStringLiteral("张"));
    // The label names where the next tap leads: the expired cards at 0, back to the valid ones at
    // 1.
    const QString toggleText = cardToggle_ == 0 ? QStringLiteral("失效卡") : QStringLiteral("返回");
    if (toggle_->text() != toggleText) static_cast<TextButton*>(toggle_)->setLabel(toggleText);
    setTextColour(cardsTitle_, cardToggle_ == 0 ? accountColour("text", Qt::white) : accountColour("unsel", Qt::gray));
    validCardsArea_->setVisible(cardToggle_ == 0);
    invalidCardsArea_->setVisible(cardToggle_ == 1);
}

void MyAccountPage::refreshTabs()
{
    const bool orders = tab_ == QStringLiteral("1");
    // setChecked() does not emit clicked, so this can't start changeNav() again.
    orderTab_->setChecked(orders);
    costTab_->setChecked(!orders);
    orderArea_->setVisible(orders);
    costArea_->setVisible(!orders);
}

void MyAccountPage::applyTheme()
{
    const bool dark = GlobalNotify::instance()->themeMode() == QStringLiteral("DARK");
    const QColor bg = accountColour("bg", QColor::fromRgba(0xFF1C222B));
    const QColor text = accountColour("text", Qt::white);
    const QColor unsel = accountColour("unsel", QColor::fromRgba(0xFF78808F));
    static_cast<Panel*>(panel_)->setLook(bg, QString(), 8);
    static_cast<Panel*>(upper_)->setLook(Qt::transparent, dark ? QString() : QStringLiteral("images/goods/account_bg.png"), 8);
    setTextColour(title_, text);
    setTextColour(coinTitle_, text);
    setTextColour(cardCount_, unsel);
    setTextColour(remain_, text);
    setTextColour(validEmpty_, unsel);
    setTextColour(invalidEmpty_, unsel);
    static_cast<Panel*>(searchBox_)->setLook(accountColour("search", QColor::fromRgba(0xFF262A33)), QString(), 16);
    setTextColour(searchField_, text);
    // The divider is found by the object name set in the constructor, so the name must stay the
    // same in both places. HexArgb writes the colour as #AARRGGBB, which keeps its alpha in the
    // style sheet.
    searchBox_->findChild<QWidget*>(QStringLiteral("searchLine"))
        ->setStyleSheet(QStringLiteral("background:%1;").arg(accountColour("searchLine", unsel).name(QColor::HexArgb)));
    static_cast<TextButton*>(searchButton_)->setColour(accountColour("searchtext", kBlue));
    static_cast<Panel*>(tableBox_)->setLook(Qt::transparent, QString(), 0, accountBorder());
    // Rows take their colours when built; rebuild them so a skin change shows at once.
    geOrderTableData();
    // Both tables are rebuilt from the stored lists, the hidden one too, without asking the
    // server. On the constructor's call no reply has come in yet, so this draws just the header
    // and the empty text.
    getCostTableData();
    refreshHeader();
    refreshTabs();
    update();
}

} // namespace quma
