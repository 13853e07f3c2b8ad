/*
 * Builds the user card from child widgets at fixed positions and fills it from one shared user
 * record. Each call of setValues completes that record in place, stores it in user_, and pushes it
 * into the avatar, the labels, the painted row and the warning, resizing the card when the warning
 * appears or goes. Clicks leave through two callbacks given at construction, for opening a page
 * and for window commands. Top-up and exchange are coroutines instead: both await
 * freshBindingCheck and share the flag pending_, so one waiting request blocks the other button
 * too. Since the widget may be destroyed while they wait, they test a QPointer before touching
 * members again.
 */
#include "layout/home/components/leftMeun/bottom_page.h"

#include "http/records.h"

#include "http/api.h"
#include "layout/home/components/leftMeun/left_style.h"
#include "layout/home/components/leftMeun/painted_panel.h"
#include "layout/home/components/leftMeun/tap_area.h"
#include "layout/home/home_views.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/wechat_bind.h"
#include "widget/fonts.h"
#include "widget/net_image.h"
#include "widget/plain_text.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace quma {

namespace {

constexpr int kRowTop = 6;
constexpr int kRowHeight = 60;
// The positions build on each other: 6 + 60 + 4 puts the balance block at 70, ending at 188 inside
// kHeight (190). The warning then starts at 199 and, 50 high, ends at 249 inside kWarnHeight
// (250). Changing a height here means checking both constants in the header.
constexpr int kBalanceTop = kRowTop + kRowHeight + 4;
constexpr int kBalanceHeight = 118;
constexpr int kWarnTop = kBalanceTop + kBalanceHeight + 11;
constexpr int kNameLeft = 40 + 12;
constexpr int kTextWidth = 166;
constexpr int kIdWidth = 100;
constexpr QRgb kWarnColour = 0xFFFFA940;
const char* const kWarnText = "剩余时长即将不足，为避免影响体验，请尽快充值！";

// A number the card cannot hold (1e300, 2^63) reads as 0, as a missing one does.
qint64 intValue(const Json& r, const char* key) { return recordread::integer(r, key, 0); }

QLabel* plainLabel(QWidget* parent, int pixelSize, int weight)
{
    // The quma:: prefix is needed: the plain name would find this function, which hides the shared
    // one and takes other arguments.
    QLabel* label = quma::plainLabel(QString(), parent);
    label->setFont(appFont(pixelSize, weight));
    // Lets clicks and hovering pass through the text to the widget beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void setTextColour(QLabel* label, QColor colour)
{
    QPalette p = label->palette();
    // An unchanged colour returns early, so no palette change is sent to the label.
    if (p.color(QPalette::WindowText) == colour) return;
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// A picture that could not be loaded leaves its place empty; the rest of the drawing goes on.
void drawAsset(QPainter& p, const QRect& rect, const QString& path)
{
    const QPixmap pixmap = leftstyle::asset(path);
    if (!pixmap.isNull()) p.drawPixmap(rect, pixmap);
}

} // namespace

BottomPage::BottomPage(std::function<void(const QString& page)> openAccount,
                       std::function<void(const QString& name, const Json& args)> toMethod, QWidget* parent)
    : QWidget(parent), openAccount_(std::move(openAccount)), toMethod_(std::move(toMethod)),
      user_(std::make_shared<Json>(Json::object()))
{
    // 1. The user row.
    row_ = new TapArea(QStringLiteral("我的账户"), [this](QPainter& p, const TapArea&) {
        // The arrow's path is looked up in the skin at each paint, as are the text colours below,
        // so a repaint is enough after a skin change.
        drawAsset(p, QRect(kWidth - 20, (kRowHeight - 24) / 2, 20, 24), leftstyle::imagePath("left"));
        // Service texts drawn as they are (never as markup), cut with an ellipsis.
        const QFont nameFont = appFont(14, 800);
        p.setFont(nameFont);
        p.setPen(leftstyle::colour("title", Qt::white));
        // The name and ID are painted here instead of being labels, so a change to them shows only
        // after row_->update(), which setValues calls.
        p.drawText(QRect(kNameLeft, 10, kTextWidth, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(nameFont).elidedText(nameText(), Qt::ElideRight, kTextWidth));
        const QFont idFont = appFont(12);
        p.setFont(idFont);
        p.setPen(leftstyle::colour("idtext", QColor(0xFF78808F)));
        p.drawText(QRect(kNameLeft, 34, kIdWidth, 18), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(idFont).elidedText(idText(), Qt::ElideRight, kIdWidth));
    }, this);
    row_->setGeometry(0, kRowTop, kWidth, kRowHeight);
    connect(row_, &TapArea::clicked, this, [this] { openActionFn(QStringLiteral("account")); });
    connect(row_, &TapArea::hoverChanged, this,
            [this](bool in) { showLogoutFn(in ? QStringLiteral("1") : QStringLiteral("0")); });
    avatar_ = new NetImage(row_);
    avatar_->setGeometry(0, (kRowHeight - 40) / 2, 40, 40);
    // A press on the picture must reach the row, which opens the account page.
    avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar_->setFallback(leftstyle::asset(QStringLiteral("images/home/avator.png")));
    // A child of the row, so its position is in row coordinates; relayout() moves it to just
    // behind the ID text.
    logout_ = new TapArea(QStringLiteral("退出登录"), [](QPainter& p, const TapArea& a) {
        QPainterPath box;
        box.addRoundedRect(QRectF(a.rect()), 5, 5);
        p.fillPath(box, leftstyle::colour("logoutbg"));
        p.setFont(appFont(11));
        p.setPen(leftstyle::colour("logouttext", Qt::white));
        p.drawText(a.rect(), Qt::AlignCenter, QStringLiteral("退出登录"));
    }, row_);
    logout_->resize(55, 18);
    logout_->hide();
    connect(logout_, &TapArea::clicked, this, &BottomPage::logoutFn);

    // 2. The balance block.
    balance_ = new PaintedPanel([](QPainter& p, const QWidget& w) {
        QPainterPath box;
        box.addRoundedRect(QRectF(w.rect()), 8, 8);
        // The clip rounds the corners of the background picture; without the picture a plain blue
        // fill takes its place. Clipping is switched off again before the divider, icons and
        // captions are drawn.
        p.setClipPath(box);
        const QPixmap bg = leftstyle::asset(QStringLiteral("images/home/user_bg.png"));
        if (!bg.isNull()) p.drawPixmap(w.rect(), bg);
        else p.fillPath(box, QColor(0xFF1F4FD8));
        p.setClipping(false);
        p.fillRect(QRect(16, 40, 210, 1), QColor(255, 255, 255, 60));
        drawAsset(p, QRect(16, 56, 14, 14), QStringLiteral("images/home/coin_s.png"));
        // The second column starts 104 pixels after the first, at x = 120. The value labels time_
        // and coin_ use the same two left edges, so the offsets must change together.
        drawAsset(p, QRect(16 + 104, 56, 14, 14), QStringLiteral("images/home/timer.png"));
        p.setFont(appFont(12));
        p.setPen(QColor(255, 255, 255, 200));
        p.drawText(QRect(16 + 18, 52, 80, 22), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("金币"));
        p.drawText(QRect(16 + 104 + 18, 52, 80, 22), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("时长"));
    }, this);
    balance_->setGeometry(0, kBalanceTop, kWidth, kBalanceHeight);
    account_ = new TapArea(QStringLiteral("我的账户"), [](QPainter& p, const TapArea& a) {
        p.setFont(appFont(13, QFont::Bold));
        p.setPen(Qt::white);
        p.drawText(a.rect(), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("我的账户"));
    }, balance_);
    account_->setGeometry(16, 8, 70, 24);
    connect(account_, &TapArea::clicked, this, [this] { openActionFn(QStringLiteral("account")); });
    charge_ = new TapArea(QStringLiteral("充值"), [](QPainter& p, const TapArea& a) {
        p.setOpacity(a.hovered() ? 0.6 : 1.0);
        drawAsset(p, a.rect(), QStringLiteral("images/home/charge.png"));
    }, balance_);
    // Counted from the right edge: 242 - 12 - 56 - 6 - 56 = 112. The button ends at 168, which
    // leaves 6 pixels before the exchange button at 174.
    charge_->setGeometry(kWidth - 12 - 56 - 6 - 56, 5, 56, 30);
    // A click handler cannot await, so the coroutine is handed to detach; toExchangeFn below is
    // started the same way.
    connect(charge_, &TapArea::clicked, this, [this] { detach(toChargeFn()); });
    // The painter picks its opacity from hovered(), so a hover change has to trigger a repaint.
    connect(charge_, &TapArea::hoverChanged, charge_, [this] { charge_->update(); });
    exchange_ = new TapArea(QStringLiteral("兑换"), [](QPainter& p, const TapArea& a) {
        p.setOpacity(a.hovered() ? 0.6 : 1.0);
        QPainterPath box;
        box.addRoundedRect(QRectF(a.rect()), 14, 14);
        p.fillPath(box, QColor(255, 255, 255, 56));
        p.setFont(appFont(12));
        p.setPen(Qt::white);
        p.drawText(a.rect(), Qt::AlignCenter, QStringLiteral("兑换"));
    }, balance_);
    exchange_->setGeometry(kWidth - 12 - 56, 8, 56, 24);
    connect(exchange_, &TapArea::clicked, this, [this] { detach(toExchangeFn()); });
    connect(exchange_, &TapArea::hoverChanged, exchange_, [this] { exchange_->update(); });
    coin_ = plainLabel(balance_, 16, QFont::Bold);
    coin_->setGeometry(16, 78, 100, 26);
    time_ = plainLabel(balance_, 16, QFont::Bold);
    time_->setGeometry(16 + 104, 78, 100, 26);
    setTextColour(coin_, Qt::white);
    setTextColour(time_, Qt::white);

    // 3. The warning.
    warnPanel_ = new PaintedPanel([](QPainter& p, const QWidget& w) {
        QPainterPath box;
        box.addRoundedRect(QRectF(w.rect()), 8, 8);
        p.fillPath(box, QColor(0xFF, 0xA9, 0x40, 36));
        drawAsset(p, QRect(10, 8, 15, 15), QStringLiteral("images/home/tips.png"));
    }, this);
    warnPanel_->setGeometry(0, kWarnTop, kWidth, 50);
    warnText_ = plainLabel(warnPanel_, 12, QFont::Normal);
    warnText_->setWordWrap(true);
    warnText_->setText(QString::fromUtf8(kWarnText));
    warnText_->setGeometry(31, 5, kWidth - 31 - 8, 40);
    warnText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColour(warnText_, QColor::fromRgba(kWarnColour));
    warnPanel_->hide();

    setFixedSize(kWidth, kHeight);
    restyle();
    // Must come last, since setValues writes to the avatar, row, labels, buttons and warning panel
    // created above. The empty record is given its defaults there, so the card shows "-" as its
    // name until a real record arrives.
    setValues(user_, showShop_);
}

// Only absent keys are filled; a key that is present keeps its value, even null. The phone must be
// settled before the name copies it: {} gets "-" for both, {"phone": "123"} gets the name "123",
// and a record that has a name gets no phone added.
void BottomPage::fillDefaults(Json& user)
{
    if (!user.is_object()) return;
    if (!user.contains("headerurl")) user["headerurl"] = "";
    if (!user.contains("coin")) user["coin"] = 0;
    if (!user.contains("duration")) user["duration"] = 0;
    if (!user.contains("name")) {
        if (!user.contains("phone")) user["phone"] = "-";
        user["name"] = user["phone"];
    }
}

QString BottomPage::nameText() const
{
    const Json& u = *user_;
    if (u.is_object() && u.contains("name")) {
        const Json& n = u["name"];
        // A value that is not a string is shown as its JSON text instead of making
        // get<std::string>() throw.
        return n.is_string() ? toQ(n.get<std::string>()) : toQ(dumpJson(n));
    }
    return QStringLiteral("-");
}

QString BottomPage::idText() const
{
    const Json& u = *user_;
    QString uid;
    if (u.is_object() && u.contains("uid")) {
        const Json& v = u["uid"];
        uid = v.is_string() ? toQ(v.get<std::string>()) : toQ(dumpJson(v));
    }
    return QStringLiteral("ID: ") + uid;
}

QString BottomPage::coinText() const { return index::formatNumberWithComma(intValue(*user_, "coin")); }

QString BottomPage::timeText() const
{
    qint64 minutes = intValue(*user_, "duration");
    // A duration of -1 is shown as zero; a missing one is already 0 through intValue.
    if (minutes == -1) minutes = 0;
    return index::formatSeconds2(minutes);
}

void BottomPage::setLabel(QLabel* label, const QString& text, int width)
{
    // Compares the shortened text, not the full one, because that is what the label holds; an
    // unchanged value then causes no new layout or repaint.
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, width);
    if (label->text() != shown) label->setText(shown);
}

void BottomPage::setValues(UserPtr user, const QString& showShop)
{
    // A null record becomes an empty object, so user_ is never null and the text methods can
    // dereference it unchecked.
    if (!user) user = std::make_shared<Json>(Json::object());
    // Works on the shared object itself, so other holders of this record see the added keys too.
    fillDefaults(*user);
    user_ = std::move(user);
    showShop_ = showShop;
    Json& u = *user_;

    // With a picture address the radius is 20, half of the 40-pixel side.
    avatar_->setRadius(jsonText(u, "headerurl").isEmpty() ? 23 : 20);
    avatar_->setUrl(jsonText(u, "headerurl"));
    const QString name = nameText();
    const QString id = idText();
    // Remembers what the row last painted, to repaint only on a change. shownId_ is also what
    // relayout() measures, so it has to be updated before that call.
    if (name != shownName_ || id != shownId_) {
        shownName_ = name;
        shownId_ = id;
        row_->setAccessibleName(name.isEmpty() ? QStringLiteral("我的账户") : name);
        row_->update();
    }
    setLabel(coin_, coinText(), 100);
    setLabel(time_, timeText(), 100);
    // Only the exact value "0" hides top-up; an empty or unknown value leaves it visible.
    charge_->setVisible(showShop_ != QLatin1String("0"));

    bool warn = false;
    try {
        warn = index::isWarnTips(u);
    } catch (...) {
        warn = false;
    }
    // The panel's visibility and the card's height change together and only on a switch. This
    // relies on warning_ starting as false, matching the hidden panel and kHeight set in the
    // constructor.
    if (warn != warning_) {
        warning_ = warn;
        warnPanel_->setVisible(warn);
        setFixedSize(kWidth, warn ? kWarnHeight : kHeight);
    }
    relayout();
}

void BottomPage::relayout()
{
    // Has to use the font the row paints the ID with, and the same 100-pixel limit. An ID 70 wide
    // puts the button at 52 + 70 + 6 = 128; the furthest it can go is 158, ending at 213, before
    // the arrow at 222.
    const int idWidth = std::min(QFontMetrics(appFont(12)).horizontalAdvance(shownId_), kIdWidth);
    const QPoint logoutAt(kNameLeft + idWidth + 6, 34);
    if (logout_->pos() != logoutAt) logout_->move(logoutAt);
}

void BottomPage::restyle()
{
    // Covers the top border line; the row and the logout button read skin colours as well. The
    // balance block and the warning use fixed colours and pictures.
    update();
    row_->update();
    logout_->update();
}

void BottomPage::showLogoutFn(const QString& value)
{
    // "1" shows the button and any other value hides it.
    const bool shown = value == QLatin1String("1");
    if (shown == logoutShown_) return;
    logoutShown_ = shown;
    logout_->setVisible(shown);
}

void BottomPage::openActionFn(const QString& page)
{
    if (openAccount_) openAccount_(page);
}

void BottomPage::logoutFn()
{
    if (toMethod_) toMethod_(QStringLiteral("logout"), Json::object());
}

// The fresh record goes through the binding gate; false also while another
// press of the card is still waiting.
QCoro::Task<bool> BottomPage::freshBindingCheck()
{
    // The card can be deleted during either wait, so self is tested after each co_await before
    // user_ or this is used again.
    QPointer<BottomPage> self(this);
    Json reply = co_await api::getUserInfo();
    if (!self) co_return false;
    // A null reply falls back to a copy of the card's current record. The gate works on this
    // separate object, and user_ is not replaced by the fresh data.
    auto record = std::make_shared<Json>(reply.is_null() ? *user_ : std::move(reply));
    const bool ok = co_await WechatBindUtil::checkAndBind(this, record);
    if (!self) co_return false;
    co_return ok;
}

QCoro::Task<> BottomPage::toChargeFn()
{
    if (pending_) co_return;
    // Set before the first wait, so a second press of this button or of exchange returns at once.
    pending_ = true;
    QPointer<BottomPage> self(this);
    const bool ok = co_await freshBindingCheck();
    if (!self) co_return;
    // Cleared before the result is used, so a refused check leaves both buttons usable again.
    pending_ = false;
    if (ok) openActionFn(QStringLiteral("shop"));
}

QCoro::Task<> BottomPage::toExchangeFn()
{
    if (pending_) co_return;
    pending_ = true;
    QPointer<BottomPage> self(this);
    const bool ok = co_await freshBindingCheck();
    if (!self) co_return;
    pending_ = false;
    if (!ok) co_return;
    // The shared flag is raised before the dialog opens. The dialog receives the card's own
    // record, since freshBindingCheck returns only a yes or no.
    GlobalNotify::instance()->setExchangeCodeDialogShow(true);
    openExchangeCodeDialog(user_);
}

void BottomPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // With no border colour in the skin the fallback is transparent and the line is invisible.
    p.fillRect(QRect(0, 0, width(), 1), leftstyle::borderColour("bgborder"));
}

} // namespace quma
