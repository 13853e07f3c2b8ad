/*
 * Builds the shop page: two tabs over two scrolled card grids, both filled from one goods reply.
 * The constructor starts the goods and user requests, and takeMall() turns the goods reply into
 * cards and ends in refresh(), which sets visibility and colours and lays everything out by hand.
 * A press on a card goes through startBuy(), buy() and toRecharge() to the callback in the
 * context. The requests are coroutines holding a QPointer to the page, which they check again
 * after each wait because the page may be gone by then. The page's user record and its source are
 * kept as a pair, since balances are compared only between records of the same kind.
 */
#include "layout/home/components/store/goods_page.h"

#include "http/api.h"
#include "layout/common/theme_color.h"
#include "layout/home/components/store/goods_images.h"
#include "layout/home/components/store/goods_sku.h"
#include "layout/home/components/store/goods_under_age_dialog.h"
#include "utils/detach.h"
#include "utils/index.h"
#include "utils/list_bound.h"
#include "utils/log.h"
#include "utils/wechat_bind.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

namespace quma {

const QString GoodsPage::kUnderAgeText = QStringLiteral(
    "您还未实名认证,若您是未成年人,根据国家相关规定,将限制本平台的使用,是否确认充值?");

namespace {

constexpr int kSide = 40;        // page margin
constexpr int kTabsTop = 24;
constexpr int kTipsTop = 72;
// The coin grid starts below the tips row, which ends at 72 + 20 = 92. The time cards have no tips
// row, so their area starts at kTipsTop instead.
constexpr int kGridTop = 104;
constexpr int kCoinAreaHeight = 560;
constexpr int kTimeAreaHeight = 600;
constexpr int kEmptyHeight = 176;
const QColor kBadgeRed = QColor::fromRgba(0xFFFF6C57);
const QColor kTimeBorder = QColor::fromRgba(0xFFFBC88A);
const QColor kBrown = QColor::fromRgba(0xFF5B3A1D);

// Lays its cards out in rows of `columns` cells of a fixed width : height ratio,
// each card centred in its cell.
class GoodsGrid : public QWidget {
public:
    GoodsGrid(int columns, double ratio, QWidget* parent) : QWidget(parent), columns_(columns), ratio_(ratio) {}

    // Must run after cards are added or dropped, because no Qt layout manages the grid. With width
    // 800, 4 columns and ratio 1.05, a cell is 200 x 190.47, so a 182 x 186 card at index 5 falls
    // in row 1, column 1 and moves to (209, 192).
    void relayout(int width)
    {
        // Direct children only: a deeper search would also return the price buttons and badges
        // inside the cards and give them cells of their own.
        const auto cards = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        const double cellW = double(width) / columns_;
        const double cellH = cellW / ratio_;
        int index = 0;
        for (QWidget* card : cards) {
            // A replaced card remains a child until its deferred deletion runs. Without this skip
            // it would still take a cell and leave a hole in the grid.
            if (card->isHidden() && card->property("dropped").toBool()) continue;
            const int row = index / columns_;
            const int col = index % columns_;
            const int x = int(col * cellW + (cellW - card->width()) / 2);
            // A card taller than its cell starts at the cell's top instead of reaching up into the
            // row above.
            const int y = int(row * cellH + std::max(0.0, (cellH - card->height()) / 2));
            card->move(std::max(0, x), y);
            ++index;
        }
        // Rounds up to whole rows: 5 cards in 4 columns give (5 + 3) / 4 = 2. No cards give 0 rows
        // and a grid of zero height.
        const int rows = (index + columns_ - 1) / columns_;
        resize(width, int(std::ceil(rows * std::max<double>(cellH, 1))));
    }

private:
    int columns_;
    double ratio_;
};

QScrollArea* makeArea(QWidget* grid, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid sets its own size in relayout(); a resizable area would override that with the
    // viewport's size.
    area->setWidgetResizable(false);
    area->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(grid);
    grid->setAutoFillBackground(false);  // setWidget() turns it on: the page's background shows through
    return area;
}

// A text drawn with a line through it.
void drawStruck(QPainter& p, const QRect& rect, int flags, const QString& text)
{
    QFont f = p.font();
    f.setStrikeOut(true);
    p.setFont(f);
    p.drawText(rect, flags, text);
    // The painter keeps this font after the call, so the strike-out is taken off again for
    // whatever is drawn next.
    f.setStrikeOut(false);
    p.setFont(f);
}

// A tab: its text in the chosen or the other colour, a 16 x 3 underline when chosen.
class GoodsTab : public QAbstractButton {
public:
    GoodsTab(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        setFont(appFont(18, QFont::Bold));
        // Measured with the font set just above, so the font has to come first.
        setFixedSize(QFontMetrics(font()).horizontalAdvance(text) + 8, 34);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        // A click toggles the checked state before clicked is emitted. The page's handler then
        // runs refresh(), which sets both tabs from tab_, so clicking the chosen tab leaves it
        // chosen.
        setCheckable(true);
        setAutoExclusive(false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor colour = isChecked() ? themeColor("goods", "text", Qt::white) : themeColor("goods", "untext", Qt::gray);
        p.setPen(colour);
        p.setFont(font());
        p.drawText(QRect(0, 0, width(), 26), Qt::AlignCenter, text());
        if (isChecked()) p.fillRect(QRect((width() - 16) / 2, 29, 16, 3), colour);
    }
};

// The coin pack's price button: the price and the struck original price.
class CoinPriceButton : public QAbstractButton {
public:
    CoinPriceButton(QString price, QString origin, QWidget* parent)
        : QAbstractButton(parent), price_(std::move(price)), origin_(std::move(origin))
    {
        setFixedSize(135, 40);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setText(QStringLiteral("¥") + price_);
        setAccessibleName(QStringLiteral("¥") + price_);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!storeimages::draw(p, rect(), QStringLiteral("images/goods/charge_btn.png"))) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 20, 20);
            p.fillPath(path, QColor::fromRgba(0xFFFF8A3D));
        }
        const QString priceText = QStringLiteral("¥") + price_;
        const QString originText = QStringLiteral("¥") + origin_;
        QFont bold = appFont(18, QFont::Bold);
        QFont small = appFont(12);
        const int priceW = QFontMetrics(bold).horizontalAdvance(priceText);
        const int originW = QFontMetrics(small).horizontalAdvance(originText);
        // Centres the two texts as one group with a gap of 6. Widths of 40 and 30 give (135 - 40 -
        // 6 - 30) / 2 = 29 as the left edge.
        const int left = (width() - priceW - 6 - originW) / 2;
        p.setPen(Qt::white);
        p.setFont(bold);
        p.drawText(QRect(left, 0, priceW, height()), Qt::AlignVCenter | Qt::AlignLeft, priceText);
        p.setPen(QColor(255, 255, 255, 190));
        p.setFont(small);
        // The rectangle starts at 3 but keeps the full height, which puts the smaller text 3
        // pixels below the price's centre line.
        drawStruck(p, QRect(left + priceW + 6, 3, originW, height()), Qt::AlignVCenter | Qt::AlignLeft, originText);
    }

private:
    QString price_;
    QString origin_;
};

// Leaves the pointer null for a good without a mark, so badge() can return null. Otherwise the
// card owns the badge as its child.
void placeBadge(GoodsBadge*& badge, const QString& mark, QWidget* card)
{
    if (mark.isEmpty()) return;
    badge = new GoodsBadge(mark, card);
    badge->move(0, 0);
}

} // namespace

GoodsBadge::GoodsBadge(const QString& mark, QWidget* parent) : QWidget(parent), mark_(mark)
{
    setObjectName(QStringLiteral("badge"));
    setFixedSize(goods::badgeWidth(mark), 20);
    // Lets a press on the badge through to the card beneath; on a time card that spot has to buy
    // like the rest.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GoodsBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, kBadgeRed);
    p.setPen(Qt::white);
    p.setFont(appFont(12));
    p.drawText(rect(), Qt::AlignCenter, mark_);
}

GoodsCoinCard::GoodsCoinCard(const goods::GoodCard& good, QWidget* parent) : QWidget(parent), name_(good.name)
{
    setFixedSize(kSize);
    priceButton_ = new CoinPriceButton(good.price, good.originPrice, this);
    // Centred, 16 above the bottom edge: x = (182 - 135) / 2 = 23 and y = 186 - 40 - 16 = 130,
    // clear of the name, which ends at 116.
    priceButton_->move((width() - priceButton_->width()) / 2, height() - priceButton_->height() - 16);
    connect(priceButton_, &QAbstractButton::clicked, this, &GoodsCoinCard::buy);
    placeBadge(badge_, good.mark, this);
}

void GoodsCoinCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!storeimages::draw(p, rect(), QStringLiteral("images/goods/charge_bg.png"))) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, QColor::fromRgba(0xFFFFF4E6));
    }
    const QRect coin((width() - 64) / 2, 18, 64, 64);
    if (!storeimages::draw(p, coin, QStringLiteral("images/goods/coin.png"))) {
        p.setBrush(QColor::fromRgba(0xFFFFC53D));
        p.setPen(Qt::NoPen);
        p.drawEllipse(coin);
    }
    p.setPen(Qt::black);
    p.setFont(appFont(16, QFont::Bold));
    const QFontMetrics fm(p.font());
    p.drawText(QRect(8, 88, width() - 16, 28), Qt::AlignCenter, fm.elidedText(name_, Qt::ElideRight, width() - 16));
}

GoodsTimeCard::GoodsTimeCard(const goods::GoodCard& good, QWidget* parent)
    : QAbstractButton(parent), name_(good.name), desc_(good.desc), price_(good.price), originPrice_(good.originPrice)
{
    setFixedSize(kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // paintEvent() draws the name from name_; the button's own text is not painted.
    setText(name_);
    setAccessibleName(name_);
    placeBadge(badge_, good.mark, this);
}

void GoodsTimeCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2-pixel border is centred on this path, so an inset of 1 keeps its outer half inside the
    // widget.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(frame, 8, 8);
    p.save();
    p.setClipPath(path);
    if (!storeimages::draw(p, rect(), QStringLiteral("images/goods/charge_bg_1.png")))
        p.fillPath(path, QColor::fromRgba(0xFFFFF6E9));
    // Ends the clip before the border is stroked; with the clip still set, the outer half of the
    // line would be cut off.
    p.restore();
    p.setPen(QPen(kTimeBorder, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);

    constexpr int left = 18;
    const int ornament = 28;
    QFont nameFont = appFont(20, QFont::Bold);
    const QFontMetrics nameMetrics(nameFont);
    // Leaves room for the ornament after the name: 250 - 36 - 28 - 6 = 180. Even a name cut at the
    // full 180 puts the ornament's right edge at 18 + 180 + 6 + 28 = 232, which keeps the right
    // margin of 18.
    const int nameRoom = width() - left * 2 - ornament - 6;
    const QString name = nameMetrics.elidedText(name_, Qt::ElideRight, nameRoom);
    p.setPen(kBrown);
    p.setFont(nameFont);
    p.drawText(QRect(left, 22, nameRoom, 30), Qt::AlignLeft | Qt::AlignVCenter, name);
    // Placed after the width of the shortened name, so the ornament follows short names closely.
    const QRect ornamentRect(left + nameMetrics.horizontalAdvance(name) + 6, 24, ornament, ornament);
    storeimages::draw(p, ornamentRect, QStringLiteral("images/goods/charge_btn_2.png"));

    QFont descFont = appFont(14);
    p.setFont(descFont);
    p.setPen(QColor::fromRgba(0xFF8A6A4A));
    p.drawText(QRect(left, 56, width() - left * 2, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(descFont).elidedText(desc_, Qt::ElideRight, width() - left * 2));

    const QString priceText = QStringLiteral("¥") + price_;
    QFont priceFont = appFont(28, QFont::Bold);
    p.setFont(priceFont);
    p.setPen(kBrown);
    const int priceW = QFontMetrics(priceFont).horizontalAdvance(priceText);
    p.drawText(QRect(left, 92, priceW, 44), Qt::AlignLeft | Qt::AlignVCenter, priceText);
    p.setFont(appFont(14));
    p.setPen(QColor::fromRgba(0xFFA08A74));
    drawStruck(p, QRect(left + priceW + 8, 100, width() - left - priceW - 8, 36), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("¥") + originPrice_);
}

GoodsPage::GoodsPage(const HomeContext& context, UserPtr user, QWidget* parent)
    : HomeView(context, std::move(user), parent), tips_(goods::kDefaultTips)
{
    setObjectName(QStringLiteral("GoodsPage"));
    coinTab_ = new GoodsTab(QStringLiteral("充值"), this);
    timeTab_ = new GoodsTab(QStringLiteral("时长卡"), this);
    connect(coinTab_, &QAbstractButton::clicked, this, [this] { setTab(QStringLiteral("1")); });
    connect(timeTab_, &QAbstractButton::clicked, this, [this] { setTab(QStringLiteral("2")); });

    tipsRow_ = new QWidget(this);
    auto* tipsLayout = new QHBoxLayout(tipsRow_);
    tipsLayout->setContentsMargins(0, 0, 0, 0);
    tipsLayout->setSpacing(6);
    auto* icon = new QLabel(tipsRow_);
    icon->setFixedSize(16, 16);
    icon->setScaledContents(true);
    icon->setPixmap(storeimages::pixmap(QStringLiteral("images/goods/tips.png")));
    tipsLabel_ = plainLabel(tips_, tipsRow_);
    tipsLabel_->setFont(appFont(14));
    tipsLayout->addWidget(icon);
    tipsLayout->addWidget(tipsLabel_, 1);

    // Created without a parent because makeArea() hands each grid to its scroll area, and
    // setWidget() takes ownership.
    coinGrid_ = new GoodsGrid(4, 1.05, nullptr);
    timeGrid_ = new GoodsGrid(3, 250.0 / 148.0, nullptr);
    coinArea_ = makeArea(coinGrid_, this);
    timeArea_ = makeArea(timeGrid_, this);

    emptyLabel_ = plainLabel(QStringLiteral("暂无套餐"), this);
    emptyLabel_->setFont(appFont(18));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setStyleSheet(QStringLiteral("color:#FFFFFF;"));

    // A theme change needs more than a repaint: refresh() also puts the new tip colour into the
    // label's palette.
    connect(GlobalNotify::instance(), &GlobalNotify::changed, this, &GoodsPage::refresh);
    // Runs before any goods have arrived, so the page first shows the empty text.
    refresh();

    // initState: both loads start, neither awaited.
    QPointer<GoodsPage> self(this);
    detach(getMallFn(self));
    detach(getUserInfoFn(self));
}

GoodsPage::~GoodsPage() = default;

// Only "1" selects the coin packs; refresh() and layoutContent() treat any other value as the time
// cards.
void GoodsPage::setTab(const QString& tab)
{
    tab_ = tab;
    refresh();
}

QCoro::Task<> GoodsPage::getUserInfoFn(QPointer<GoodsPage> self)
{
    const Json reply = co_await api::getUserInfo();
    if (!self) co_return;
    if (!reply.is_object()) co_return;
    // Record and source change together, since setUser() relies on the source to decide whether
    // this record's balance may be compared. A reply that is not an object leaves both as they
    // were.
    self->pageUser_ = reply;
    self->pageUserSource_ = RecordSource::UserInfo;
}

QCoro::Task<> GoodsPage::getMallFn(QPointer<GoodsPage> self)
{
    if (!self) co_return;
    // Counts loads as they start, so a request that fails or brings no body is counted too.
    ++self->mallLoads_;
    const Json body = co_await api::getMall();
    if (!self) co_return;
    self->takeMall(body);
}

void GoodsPage::takeMall(const Json& body)
{
    if (body.is_null()) return;  // no body: the page stays as it was
    goods::SplitGoods split = goods::split(body);
    // Both lists are cut before any card is built, which bounds the number of widgets a long reply
    // can create.
    split.coinPacks.resize(listbound::take("shop coin packs", qint64(split.coinPacks.size()), kMaxGoodsPerKind));
    split.timeCards.resize(listbound::take("shop time cards", qint64(split.timeCards.size()), kMaxGoodsPerKind));
    tips_ = goods::tipsOf(body);
    const goods::KindCards coins = goods::readKind(split.coinPacks);
    buildCoinCards(coins.cards);
    if (!coins.error.isEmpty()) {
        // The packs before the malformed one stay; the time cards keep their list.
        Log::error(QStringLiteral("getMallFn err ") + coins.error);
        // The coin cards have already been replaced, so visibility and layout must be brought up
        // to date before leaving early.
        refresh();
        return;
    }
    const goods::KindCards times = goods::readKind(split.timeCards);
    buildTimeCards(times.cards);
    if (!times.error.isEmpty()) Log::error(QStringLiteral("getMallFn err ") + times.error);
    refresh();
}

// Replaces the whole set of cards without laying it out; the caller has to run refresh()
// afterwards.
void GoodsPage::buildCoinCards(const std::vector<goods::GoodCard>& cards)
{
    for (auto& card : coinCards_)
        if (card) {
            // Read by GoodsGrid::relayout(), which runs while the old card still exists.
            // deleteLater() rather than delete keeps a card alive while one of its signals may
            // still be in delivery.
            card->setProperty("dropped", true);
            card->hide();
            card->deleteLater();
        }
    coinCards_.clear();
    for (const goods::GoodCard& good : cards) {
        auto* card = new GoodsCoinCard(good, coinGrid_);
        // The handler keeps its own copy of the record, because the list it comes from is local to
        // takeMall() and gone by the time of a press.
        const Json sku = good.record;
        connect(card, &GoodsCoinCard::buy, this, [this, sku] {
            qInfo().noquote() << QStringLiteral("充值");
            startBuy(sku);
        });
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        card->show();
        coinCards_.emplace_back(card);
    }
}

// Works like buildCoinCards(), with the same need for a refresh() afterwards, but connects the
// card's own click because the whole card is the button.
void GoodsPage::buildTimeCards(const std::vector<goods::GoodCard>& cards)
{
    for (auto& card : timeCards_)
        if (card) {
            card->setProperty("dropped", true);
            card->hide();
            card->deleteLater();
        }
    timeCards_.clear();
    for (const goods::GoodCard& good : cards) {
        auto* card = new GoodsTimeCard(good, timeGrid_);
        const Json sku = good.record;
        connect(card, &QAbstractButton::clicked, this, [this, sku] { startBuy(sku); });
        card->show();
        timeCards_.emplace_back(card);
    }
}

void GoodsPage::startBuy(const Json& sku)
{
    // The buy's own requests are pending: a second press goes nowhere, so one
    // press opens at most one payment.
    if (buying_) return;
    detach(buy(QPointer<GoodsPage>(this), sku));
}

// The good is taken by value: the coroutine outlives the call, so a reference to the caller's
// record could dangle after the first wait.
QCoro::Task<> GoodsPage::buy(QPointer<GoodsPage> self, Json sku)
{
    // Used without a null check because a QCoro task runs at once up to its first wait, while
    // startBuy() is still on the stack. For the same reason the flag is set before a second press
    // can be handled.
    self->buying_ = true;
    const Json fresh = co_await api::getUserInfo();
    if (!self) co_return;
    // A reply that is not a user record leaves the gate with the window's record.
    UserPtr record = self->user();
    if (fresh.is_object() && fresh.contains("uid")) record = std::make_shared<Json>(fresh);
    // The window may have no record either; an empty object makes sure the binding check gets a
    // non-null pointer.
    if (!record) record = std::make_shared<Json>(Json::object());
    const bool bound = co_await WechatBindUtil::checkAndBind(self.data(), record);
    if (!self) co_return;
    // Cleared before the result is looked at, so a binding that did not succeed leaves the page
    // ready for another press.
    self->buying_ = false;
    if (!bound) co_return;
    self->toRecharge(sku);
}

void GoodsPage::toRecharge(const Json& sku)
{
    // A copy, so that the dialog's callback holds the function and the good by value and does not
    // reach back into the page.
    auto recharge = context_.toRechargeFn;
    // Only a value that reads as 0 brings up the warning; 1 or an empty result goes straight to
    // the payment.
    const bool unverified = jsonInteger(pageUser_, "is_real_name") == std::optional<qint64>(0);
    if (!unverified) {
        if (recharge) recharge(sku);
        return;
    }
    auto* dialog = new UnderAgeDialog([recharge, sku] { if (recharge) recharge(sku); }, kUnderAgeText,
                                      GlobalNotify::instance()->themeMode(), window());
    dialog->open();
}

// Compares against pageUser_, so it has to run before that record is replaced. Returns true when a
// reload was started.
bool GoodsPage::toJudyPayResult(Json incoming)
{
    if (!index::isCharge(pageUser_, incoming)) return false;
    detach(getMallFn(QPointer<GoodsPage>(this)));
    return true;
}

void GoodsPage::setUser(UserPtr user)
{
    HomeView::setUser(user);
    // A null or non-object record becomes an empty object, so pageUser_ is an object whatever the
    // window passes.
    const Json incoming = user && user->is_object() ? *user : Json::object();
    const RecordSource source = context_.userSource ? context_.userSource() : RecordSource::UserInfo;
    // A balance compared with a sign-in reply's (which has none) would always have "grown".
    if (source == RecordSource::UserInfo && pageUserSource_ == RecordSource::UserInfo) toJudyPayResult(incoming);
    // Must follow the comparison above; stored earlier, the new record would be compared with
    // itself. As the source starts as Initial, the first record is just stored unless the page's
    // own request has already answered.
    pageUser_ = incoming;  // nothing on the page shows the record: no repaint
    pageUserSource_ = source;
}

// Brings every widget in line with tab_, tips_, the card lists and the theme. It is safe to
// repeat, and it has to follow any change to one of these.
void GoodsPage::refresh()
{
    const bool coins = tab_ == QStringLiteral("1");
    coinTab_->setChecked(coins);
    timeTab_->setChecked(!coins);
    coinTab_->update();
    timeTab_->update();
    if (tipsLabel_->text() != tips_) tipsLabel_->setText(tips_);
    QPalette tipsPalette = tipsLabel_->palette();
    tipsPalette.setColor(QPalette::WindowText, themeColor("goods", "tiptext", Qt::gray));
    tipsLabel_->setPalette(tipsPalette);
    tipsRow_->setVisible(coins);
    // Judged for the chosen tab alone: with coin packs but no time cards, the empty text appears
    // only on the time tab.
    const bool empty = coins ? coinCards_.empty() : timeCards_.empty();
    coinArea_->setVisible(coins && !empty);
    timeArea_->setVisible(!coins && !empty);
    emptyLabel_->setVisible(empty);
    layoutContent();
    update();
}

void GoodsPage::layoutContent()
{
    coinTab_->move(kSide, kTabsTop);
    // Follows the first tab's measured width, as the tabs are sized by their text.
    timeTab_->move(coinTab_->x() + coinTab_->width() + 32, kTabsTop);
    tipsRow_->setGeometry(kSide, kTipsTop, std::max(0, width() - 2 * kSide), 20);
    const bool coins = tab_ == QStringLiteral("1");
    const int top = coins ? kGridTop : kTipsTop;
    // The coin area is as wide as the window less 400; neither grid passes the page.
    const int room = std::max(0, width() - 2 * kSide);
    // The lower limit is itself held to room, because std::clamp is undefined when the lower limit
    // exceeds the upper. With room 920, a 1200-wide window gives 800, and a 1000-wide one gives
    // 600, raised to 4 * 182 = 728. With room 500 both limits are 500.
    const int coinWidth = std::clamp(window()->width() - 400, std::min(room, 4 * GoodsCoinCard::kSize.width()), room);
    coinArea_->setGeometry(kSide, kGridTop, coinWidth, std::min(kCoinAreaHeight, std::max(0, height() - kGridTop)));
    static_cast<GoodsGrid*>(coinGrid_)->relayout(coinWidth - coinArea_->verticalScrollBar()->sizeHint().width() * 0);
    // At least 3 * 250 + 24 = 774 where the page allows it: a coin width of 728 is widened to 774,
    // while 800 stays.
    const int timeWidth = std::min(room, std::max(coinWidth, 3 * GoodsTimeCard::kSize.width() + 24));
    // The height stops at kTimeAreaHeight or at the page's bottom edge, whichever comes first, and
    // at 0 when the page is shorter than the area's top.
    timeArea_->setGeometry(kSide, kTipsTop, timeWidth, std::min(kTimeAreaHeight, std::max(0, height() - kTipsTop)));
    static_cast<GoodsGrid*>(timeGrid_)->relayout(timeWidth);
    emptyLabel_->setGeometry(kSide, top, room, kEmptyHeight);
}

void GoodsPage::resizeEvent(QResizeEvent* event)
{
    HomeView::resizeEvent(event);
    // The children have no layout manager, so each resize has to place them again.
    layoutContent();
}

void GoodsPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const Json image = themeValue(GlobalNotify::instance()->theme(), "goods", "imgbg");
    // The theme's picture covers the whole page. If the theme names none or the file is missing,
    // the colour below is used: homeBg of "home", then homeBg under the empty section name, then a
    // fixed dark colour.
    if (image.is_string() && storeimages::draw(p, rect(), toQ(image.get<std::string>()))) return;
    p.fillRect(rect(), themeColor("home", "homeBg", themeColor("", "homeBg", QColor::fromRgba(0xFF131921))));
}

} // namespace quma
