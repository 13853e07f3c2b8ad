/*
 * Runs the daily sign-in popup: it loads the calendar, draws a card per day, sends the sign-in and
 * shows the prize won. Each list load carries a ticket, and showCalendar gets just the reply to
 * the latest one. A press on the button goes through signInFn to signIn, which sends the prize id,
 * reloads the list, asks the window to refresh the user and, on success, opens a SignInDialog.
 * signPending_ blocks further presses until that reload has answered. The requests are coroutines
 * that may outlast the popup, so they hold it by QPointer.
 */
#include "layout/home/components/activity/signin_page.h"

#include "http/api.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/log.h"
#include "widget/fonts.h"
#include "widget/sideways_wheel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <climits>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quma {

namespace {

constexpr QSize kPanel(860, 460);
constexpr int kSummaryTop = 128;
constexpr QSize kCard(108, 165);
// The tile is the upper 135 of the 165 high card; the 30 left below it hold the day text.
constexpr QSize kTile(108, 135);
constexpr int kCardGap = 8;
constexpr QRgb kCountRed = 0xFFFA514B;
constexpr QRgb kPrizeBrown = 0xFF8A4A3D;
constexpr QRgb kInk = 0xFF0C1015;
constexpr QRgb kPrizeYellow = 0xFFFFDD00;

// Gives a reference into j or to a shared null, so lookups can be nested without checks between
// them. The result is valid just as long as j is.
const Json& member(const Json& j, const char* key)
{
    static const Json none;
    if (!j.is_object()) return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

// Reads "ret" / "code". A code that is missing, not an integer or outside the range of int becomes
// -1, which the caller cannot mistake for the success code 0.
int replyCode(const Json& reply)
{
    const Json& code = member(member(reply, "ret"), "code");
    const auto n = jsonInteger(code);
    // The range is tested before the cast, since narrowing a larger number could otherwise turn it
    // into a different code, even 0.
    return n && *n >= INT_MIN && *n <= INT_MAX ? int(*n) : -1;
}

} // namespace

// ---- prize dialog ------------------------------------------------------------------

SignInDialog::SignInDialog(const QString& saleType, const QString& saleValue, const QString& salePeriod,
                           std::function<void()> closeAction, QWidget* parent)
    : OverlayDialog(parent), closeAction_(std::move(closeAction))
{
    setObjectName(QStringLiteral("SignInDialog"));
    setBarrierColor(QColor::fromRgba(0xA5000000));
    const bool minutes = saleType == QLatin1String("101");

    box_ = new QWidget(this);
    box_->setObjectName(QStringLiteral("box"));
    box_->setFixedSize(420, 320);
    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    close_ = new activity::PictureButton(QStringLiteral("images/goods/closeAccount.png"), QSize(32, 32),
                                         QStringLiteral("关闭"), box_);
    close_->setObjectName(QStringLiteral("close"));
    connect(close_, &QAbstractButton::clicked, this, [this] { closeDialog(); });
    column->addWidget(close_, 0, Qt::AlignRight);

    picture_ = new activity::PictureBox(minutes ? QStringLiteral("images/active/text_sel.png")
                                                : QStringLiteral("images/active/coin_sel.png"),
                                        QSize(190, 130), box_);
    picture_->setObjectName(QStringLiteral("picture"));
    column->addWidget(picture_, 0, Qt::AlignHCenter);

    auto* lineRow = new QHBoxLayout();
    lineRow->setSpacing(4);
    lineRow->addStretch(1);
    // Kept as a list so that prizeLine can join the three texts in the order they are shown.
    line_ << activity::plainLabel(QStringLiteral("成功领取"), 18, QFont::Bold, Qt::white, box_)
          << activity::plainLabel(saleValue + (minutes ? QStringLiteral("分钟") : QStringLiteral("金币")), 18, QFont::Bold,
                                  QColor::fromRgba(kPrizeYellow), box_)
          << activity::plainLabel(QStringLiteral("体验时长!"), 18, QFont::Bold, Qt::white, box_);
    for (QLabel* label : line_) lineRow->addWidget(label);
    lineRow->addStretch(1);
    column->addLayout(lineRow);

    // The validity needs a whole number of hours; without one the line only invites.
    QString validity = QStringLiteral("立即前往体验");
    bool whole = false;
    // toLongLong sets whole to false for an empty text or one such as "1.5", while " 72 " is
    // trimmed and read as 72.
    const qint64 hours = salePeriod.trimmed().toLongLong(&whole);
    // Coins get the plain invitation even when a period came with them.
    if (minutes && whole)
        validity = QStringLiteral("仅限") + activity::periodText(hours) + QStringLiteral("内有效,立即前往体验");
    validity_ = activity::plainLabel(validity, 14, QFont::Normal, Qt::white, box_);
    validity_->setObjectName(QStringLiteral("validity"));
    validity_->setAlignment(Qt::AlignCenter);
    column->addWidget(validity_);

    go_ = new activity::PictureButton(QStringLiteral("images/active/nowto.png"), QSize(144, 36),
                                      QStringLiteral("立即前往"), box_);
    go_->setObjectName(QStringLiteral("go"));
    connect(go_, &QAbstractButton::clicked, this, &SignInDialog::toCharge);
    column->addWidget(go_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // QWidget::update has several overloads; qOverload<> picks the one without arguments, which
    // repaints the whole dialog.
    connect(GlobalNotify::instance(), &GlobalNotify::changed, this, qOverload<>(&QWidget::update));
    // Covers the whole parent; resizeEvent then centres the box within it.
    if (parent) setGeometry(parent->rect());
}

void SignInDialog::resizeEvent(QResizeEvent* event)
{
    OverlayDialog::resizeEvent(event);
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
}

QString SignInDialog::prizeLine() const
{
    QString text;
    for (QLabel* label : line_) text += label->text();
    return text;
}

QString SignInDialog::validityLine() const { return validity_->text(); }

const QString& SignInDialog::pictureName() const { return picture_->pictureName(); }

// Closes the dialog first and runs the action given by the opener afterwards. A click on a dialog
// that is no longer open does nothing, so the action cannot run twice.
void SignInDialog::toCharge()
{
    if (!isOpen()) return;
    // Copied out before closing, so that the call below does not depend on this dialog's members
    // any more.
    auto action = closeAction_;
    closeDialog();
    if (action) action();
}

// ---- day card ---------------------------------------------------------------------------

SignInDayCard::SignInDayCard(const signin::DayCard& card, QWidget* parent)
    : QWidget(parent),
      card_(card),
      prize_(activity::picture(card.minutes ? QStringLiteral("images/active/timertext.png")
                                            : QStringLiteral("images/active/coin.png"))),
      mark_(card.signedMark ? activity::picture(QStringLiteral("images/active/signed.png")) : QPixmap())
{
    setFixedSize(kCard);
    // Speaks the whole card to assistive tools, which cannot read painted text: "第3天 +10 金币 已签到"
    // for a signed third day with ten coins.
    QString name = card.dayText + QLatin1Char(' ') + QLatin1Char('+') + card.value
                   + (card.minutes ? QStringLiteral(" 分钟体验时长") : QStringLiteral(" 金币"));
    if (card.signedMark) name += QStringLiteral(" 已签到");
    setAccessibleName(name);
}

// Paints from back to front: tint, frame, prize and amount, then the cover of a signed day with
// its mark, and the day text below the tile.
void SignInDayCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The frame's pen is 2 wide and reaches 1 beyond the path on each side; the inset of 1 keeps
    // it inside the widget.
    const QRectF tile = QRectF(QPointF(0, 0), QSizeF(kTile)).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(tile, 8, 8);
    if (card_.current) p.fillPath(path, QColor::fromRgba(0x14FF1A00));
    p.setPen(QPen(QColor::fromRgba(card_.current ? 0xFFFF6554 : 0xFFFFE3DF), 2));
    p.drawPath(path);

    // Both pictures are centred across the tile: the 24 wide one starts at x = 42, the 40 wide one
    // at x = 34.
    const QRect picture = card_.minutes ? QRect((kTile.width() - 24) / 2, 18, 24, 40) : QRect((kTile.width() - 40) / 2, 18, 40, 40);
    if (!prize_.isNull()) p.drawPixmap(picture, prize_);
    p.setPen(QColor::fromRgba(kPrizeBrown));
    p.setFont(appFont(14, QFont::Bold));
    const QString amount = QLatin1Char('+') + card_.value + QLatin1Char(' ') + (card_.minutes ? QStringLiteral("分钟") : QString());
    p.drawText(QRect(4, 64, kTile.width() - 8, 24), Qt::AlignCenter, amount);
    p.setFont(appFont(12));
    p.drawText(QRect(4, 90, kTile.width() - 8, 20), Qt::AlignCenter,
               card_.minutes ? QStringLiteral("体验时长") : QStringLiteral("金币"));

    if (card_.signedMark) {
        // The half-transparent white fades all that was painted on the tile so far. The mark has
        // to come after it to keep its full colour.
        p.fillPath(path, QColor(255, 255, 255, 97));
        if (!mark_.isNull()) p.drawPixmap(QRect((kTile.width() - 56) / 2, (kTile.height() - 56) / 2, 56, 56), mark_);
    }
    p.setPen(QColor::fromRgba(kInk));
    p.setFont(appFont(13));
    p.drawText(QRect(0, kTile.height(), kCard.width(), kCard.height() - kTile.height()), Qt::AlignCenter, card_.dayText);
}

// ---- popup --------------------------------------------------------------------------------

SignInPage::SignInPage(const HomeContext& context, UserPtr user, QWidget* parent)
    : DimmedPopup(context, std::move(user), activity::kDim45, parent)
{
    setObjectName(QStringLiteral("SignInPage"));
    panel_ = new activity::PictureBox(QStringLiteral("images/active/sign_bg.png"), kPanel, this);
    panel_->setObjectName(QStringLiteral("panel"));
    // A child of the popup and not of the panel, because it sits 10 to the right of the panel and
    // would be clipped as its child.
    close_ = new activity::PictureButton(QStringLiteral("images/goods/closeAccount.png"), QSize(28, 28),
                                         QStringLiteral("关闭"), this);
    close_->setObjectName(QStringLiteral("close"));
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (context_.closePopupFn) context_.closePopupFn();
    });

    summary_ = new QWidget(panel_);
    summary_->setObjectName(QStringLiteral("summary"));
    auto* line = new QHBoxLayout(summary_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(2);
    line->addStretch(1);
    line->addWidget(activity::plainLabel(QStringLiteral("您已签到"), 18, QFont::Bold, QColor::fromRgba(kInk), summary_));
    // Starts with the "0" of a fresh Calendar, so the line reads sensibly before the first reply.
    count_ = activity::plainLabel(calendar_.count, 22, QFont::Bold, QColor::fromRgba(kCountRed), summary_);
    count_->setObjectName(QStringLiteral("count"));
    line->addWidget(count_);
    line->addWidget(activity::plainLabel(QStringLiteral("天"), 18, QFont::Bold, QColor::fromRgba(kInk), summary_));
    desc_ = activity::plainLabel(QString(), 18, QFont::Bold, QColor::fromRgba(kInk), summary_);
    desc_->setObjectName(QStringLiteral("desc"));
    line->addWidget(desc_);
    line->addStretch(1);
    summary_->setGeometry(20, kSummaryTop, kPanel.width() - 40, 30);

    // Works out to x 20, y 172, width 820 and height 177. The cards and the empty text share this
    // box, since one of them is hidden whenever the other is shown.
    const QRect cardsBox(20, kSummaryTop + 44, kPanel.width() - 40, kCard.height() + 12);
    cardsArea_ = new QScrollArea(panel_);
    cardsArea_->setObjectName(QStringLiteral("cards"));
    cardsArea_->setGeometry(cardsBox);
    cardsArea_->setFrameShape(QFrame::NoFrame);
    cardsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cardsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollWheelSideways(cardsArea_);
    cardsArea_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    cardsArea_->hide();
    empty_ = activity::plainLabel(QStringLiteral("暂无签到活动"), 16, QFont::Normal, QColor::fromRgba(0xFF78808F), panel_);
    empty_->setObjectName(QStringLiteral("empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setGeometry(cardsBox);

    sign_ = new activity::PictureButton(QStringLiteral("images/active/signbtn.png"), QSize(280, 48),
                                        QStringLiteral("立即签到"), panel_);
    sign_->setObjectName(QStringLiteral("sign"));
    // bottom() of the box is 172 + 177 - 1 = 348, so the button starts at y = 368 and ends within
    // the panel's 460.
    sign_->move((kPanel.width() - 280) / 2, cardsBox.bottom() + 20);
    // Stays hidden until a reply brings day cards, as there is nothing to sign in for before that.
    sign_->hide();
    connect(sign_, &QAbstractButton::clicked, this, &SignInPage::signInFn);

    // Rebuilt with the app-wide state, though it uses none of its values.
    connect(GlobalNotify::instance(), &GlobalNotify::changed, this, qOverload<>(&QWidget::update));
    placePanel();

    // Both loads start after the widgets they write to have been built. They run side by side, and
    // neither waits for the other.
    detach(getUserInfoFn(this));
    getSignInList();
}

SignInPage::~SignInPage()
{
    // The dialog is parented to window(), not to this popup, so it would stay open after the popup
    // is gone unless it is closed here.
    if (dialog_) dialog_->closeDialog();
}

void SignInPage::resizeEvent(QResizeEvent* event)
{
    DimmedPopup::resizeEvent(event);
    placePanel();
}

void SignInPage::placePanel()
{
    // In a window of 1280 x 800 the panel goes to (210, 170) and the close button to x = 210 + 860
    // + 10 = 1080.
    const QPoint topLeft((width() - kPanel.width()) / 2, (height() - kPanel.height()) / 2);
    panel_->move(topLeft);
    close_->move(topLeft.x() + kPanel.width() + 10, topLeft.y());
}

void SignInPage::setUser(UserPtr user)
{
    // The record is not read here; a new one only repaints.
    HomeView::setUser(std::move(user));
}

QString SignInPage::summaryText() const
{
    return QStringLiteral("您已签到") + count_->text() + QStringLiteral("天") + desc_->text();
}

QList<SignInDayCard*> SignInPage::dayCards() const
{
    // The area has no widget until a reply with day cards arrives, nor after one without any.
    QWidget* row = cardsArea_->widget();
    return row ? row->findChildren<SignInDayCard*>() : QList<SignInDayCard*>();
}

// isHidden looks at the label's own flag, so the answer is right even while the popup itself is
// not on screen.
bool SignInPage::emptyTextShown() const { return !empty_->isHidden(); }

void SignInPage::getSignInList()
{
    // Taking a new number makes the replies to earlier list requests stale.
    detach(loadList(this, ++listTicket_, false));
}

// Shared by the plain load and the reload after a sign-in; endsSignIn tells the two apart.
QCoro::Task<> SignInPage::loadList(QPointer<SignInPage> self, int ticket, bool endsSignIn)
{
    const Json reply = co_await api::getcheckinlist();
    if (!self) co_return;
    ++self->listReplies_;
    // Comes before the ticket test on purpose. If a newer load overtakes this reload, its calendar
    // is dropped, but the button must still be released, or no further sign-in could be sent from
    // this popup.
    if (endsSignIn) self->signPending_ = false;
    // If the opening load has ticket 1 and the reload after a sign-in has ticket 2, a late reply
    // to 1 would bring back the calendar from before the sign-in.
    if (ticket != self->listTicket_) co_return;
    self->showCalendar(reply);
}

void SignInPage::showCalendar(const Json& reply)
{
    if (reply == lastReply_) return;  // nothing changed: nothing repaints
    lastReply_ = reply;
    calendar_ = signin::read(reply);
    count_->setText(calendar_.count);
    desc_->setText(calendar_.desc);

    // Read before the old row is deleted, because the scroll position goes with it; it is put back
    // once the new row has its size.
    const int scroll = cardsArea_->horizontalScrollBar() ? cardsArea_->horizontalScrollBar()->value() : 0;
    // takeWidget gives the row back to the caller, who has to delete it. On the first reply there
    // is none, and deleting null does nothing.
    delete cardsArea_->takeWidget();
    const bool any = !calendar_.cards.empty();
    if (any) {
        auto* row = new QWidget();
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kCardGap);
        for (const signin::DayCard& card : calendar_.cards) layout->addWidget(new SignInDayCard(card, row));
        layout->addStretch(1);
        cardsArea_->setWidget(row);
        // The row keeps its own width instead of being fitted to the area, which is what lets a
        // long list scroll. Its size therefore has to be set by adjustSize.
        cardsArea_->setWidgetResizable(false);
        row->adjustSize();
        // A short list sits in the middle; a long one scrolls.
        const int rowWidth = row->sizeHint().width();
        // Seven cards need 7 x 108 + 6 x 8 = 804 and fit into the 820 of the area; eight need 920
        // and scroll.
        if (rowWidth < cardsArea_->width()) cardsArea_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        cardsArea_->horizontalScrollBar()->setValue(scroll);
    }
    cardsArea_->setVisible(any);
    empty_->setVisible(!any);
    sign_->setVisible(any);
    // The button stays in place after signing and just changes its picture and name; signInFn
    // makes the same comparison and ignores the press.
    const bool signedToday = signin::isSignEd(calendar_.count, calendar_.day);
    sign_->setPicture(signedToday ? QStringLiteral("images/active/signed_btn.png") : QStringLiteral("images/active/signbtn.png"));
    sign_->setAccessibleName(signedToday ? QStringLiteral("今日已签到") : QStringLiteral("立即签到"));
}

QCoro::Task<> SignInPage::getUserInfoFn(QPointer<SignInPage> self)
{
    const Json reply = co_await api::getUserInfo();
    if (!self) co_return;
    // The reply's content is not used here; one that is not empty merely causes a repaint.
    if (!index::isEmpty(reply)) self->update();
}

void SignInPage::signInFn()
{
    // Also true before the first reply, when both counters are "0".
    if (signin::isSignEd(calendar_.count, calendar_.day)) return;
    if (signPending_) return;  // one sign-in per press, none while one is on its way
    const Json& prizeId = member(calendar_.today, "prize_id");
    // Null covers both cases: no entry for today, and an entry without a "prize_id". Nothing is
    // sent, and signPending_ stays clear.
    if (prizeId.is_null()) {
        Log::error(QStringLiteral("signInFn err: the calendar has no entry for day ") + calendar_.day);
        return;
    }
    signPending_ = true;
    // prizeId refers into calendar_, which a new reply replaces; signIn takes it by value and so
    // keeps its own copy across the wait.
    detach(signIn(this, prizeId));
}

// Sends the sign-in and handles its reply in a fixed order: list reload, user refresh, prize
// dialog. The first two happen whatever code came back; the dialog needs code 0.
QCoro::Task<> SignInPage::signIn(QPointer<SignInPage> self, Json prizeId)
{
    Json params = Json::object();
    params["prize_id"] = prizeId;
    // The window's refresh outlives the popup: a prize granted after it closed still
    // reaches the balance at once. The calendar and the prize dialog belong to the popup.
    const auto toMethod = self->context_.toMethod;
    const Json reply = co_await api::checkinprizeReply(std::move(params));
    if (!self) {
        if (toMethod) toMethod(QStringLiteral("getUserInfo"), Json::object());
        co_return;
    }
    // The reload ends the pending sign-in, so a press before it cannot send again.
    detach(loadList(self, ++self->listTicket_, true));
    if (toMethod) toMethod(QStringLiteral("getUserInfo"), Json::object());
    // Tested again because toMethod runs code outside this class, which may have closed the popup
    // in the meantime.
    if (!self) co_return;
    if (replyCode(reply) != 0) co_return;
    self->showPrize(member(reply, "body"));
}

// Expects the prize as the first "sale_info" entry of the reply's body, the same shape as a day of
// the calendar. Without one no dialog opens.
void SignInPage::showPrize(const Json& body)
{
    const Json prize = signin::firstPrize(body);
    if (prize.empty()) return;
    const QString type = activity::valueText(member(prize, "sale_type"));
    const QString value = activity::valueText(member(prize, "sale_value"));
    const QString period = activity::valueText(member(prize, "sale_period"));
    Log::info(QStringLiteral("checkinprize fn saleType= ") + type + QStringLiteral(" saleValue= ") + value
              + QStringLiteral(" salePeriod= ") + period);
    // A dialog left from an earlier prize is closed first, so that two never lie on top of each
    // other and dialog_ refers to the one shown.
    if (dialog_) dialog_->closeDialog();
    // Captures a copy of the context and not this page, so the dialog can run it without reaching
    // into the popup.
    auto closeAction = [context = context_] {
        if (context.closePopupFn) context.closePopupFn();
    };
    dialog_ = new SignInDialog(type, value, period, closeAction, window());
    dialog_->open();
}

} // namespace quma
