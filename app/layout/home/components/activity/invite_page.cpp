/*
 * Runs the invite popup, which shows the user's own code with its reward ladder on one tab and
 * takes somebody else's code on the other. The constructor builds both tabs as children of the
 * panel, then starts two requests: one refreshes the user record, the other fills the code, the
 * description and the ladder. The record and the typed text are kept in fields until the confirm
 * button passes copies of them to the code check. The coroutines hold the popup through a QPointer
 * and test it after each wait, since the popup may be deleted while a request runs.
 */
#include "layout/home/components/activity/invite_page.h"

#include "http/api.h"
#include "layout/common/filled_button.h"
#include "layout/home/components/activity/invite_code_check.h"
#include "utils/detach.h"
#include "utils/index.h"
#include "utils/list_bound.h"
#include "utils/log.h"
#include "utils/toast.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"
#include "widget/sideways_wheel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace quma {

namespace {

constexpr QSize kPanel(443, 550);
constexpr int kContentTop = 135;
constexpr int kContentWidth = 385;
// Four cards of 96 need 384, more than the 364 here, so a full ladder scrolls sideways. The height
// of 140 leaves 12 below the 128 high steps, enough for the 6 high scroll bar.
constexpr QSize kLadder(364, 140);
constexpr QSize kCard(96, 104);
constexpr QRgb kAccent = 0xFF7B3BFF;
constexpr QRgb kInk = 0xFF0C1015;
constexpr QRgb kGrey = 0xFF78808F;

const Json& member(const Json& j, const char* key)
{
    static const Json none;
    if (!j.is_object()) return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

} // namespace

// ---- one ladder step ----------------------------------------------------------

InviteStepView::InviteStepView(const inviteladder::Step& step, QWidget* parent)
    : QWidget(parent),
      step_(step),
      background_(activity::picture(QStringLiteral("images/invite/itembg.png"))),
      prize_(activity::picture(step.picture)),
      mark_(activity::picture(step.reached ? QStringLiteral("images/invite/done.png")
                                           : QStringLiteral("images/invite/undone.png")))
{
    // The height is the card, a gap of 4 and the 20 high progress row: 104 + 4 + 20 = 128.
    // paintEvent relies on the same numbers.
    setFixedSize(kCard.width(), kCard.height() + 4 + 20);
    setAccessibleName(step.desc + QLatin1Char(' ') + step.name);
}

void InviteStepView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect card(QPoint(0, 0), kCard);
    if (!background_.isNull()) p.drawPixmap(card, background_);

    // "prize_desc" tilted by pi/50 anticlockwise at the top of the card.
    p.save();
    p.setFont(appFont(12, QFont::Bold));
    p.setPen(Qt::black);
    // The origin is moved first so that the text turns about its own left end, not the widget's
    // corner. Positive angles turn clockwise in Qt, so -3.6 degrees tilts the text upwards to the
    // right.
    p.translate(8, 14);
    p.rotate(-180.0 / 50.0);
    p.drawText(QRect(0, -9, 80, 18), Qt::AlignLeft | Qt::AlignVCenter, step_.desc);
    // The boxes below are in untilted widget coordinates, so the transform has to be undone here.
    p.restore();

    if (!prize_.isNull()) p.drawPixmap(QRect(21, 32, 50, 50), prize_);
    p.setFont(appFont(12, QFont::Bold));
    p.setPen(Qt::black);
    const QRect nameBox(10, 78, 75, 25);
    // The name is measured with the painter's current font, so the font has to be set before this
    // line; a name wider than 75 ends in an ellipsis.
    p.drawText(nameBox, Qt::AlignCenter, QFontMetrics(p.font()).elidedText(step_.name, Qt::ElideRight, nameBox.width()));

    // The progress row: bar, mark, bar; the bars of all steps form one line.
    const int rowTop = kCard.height() + 4;
    // The bar is centred on the mark: 8 above, 4 of bar and 8 below make the mark's 20.
    const int barTop = rowTop + 8;
    p.fillRect(QRect(0, barTop, 38, 4), QColor::fromRgba(step_.reached ? InviteStepView::kOn : InviteStepView::kOff));
    // The right half needs both flags, because thresholds are not required to rise and nextReached
    // alone could be true. Left bar, mark and right bar fill 38 + 20 + 38 = 96, the card's width,
    // so neighbouring steps join.
    p.fillRect(QRect(58, barTop, 38, 4),
               QColor::fromRgba(step_.reached && step_.nextReached ? InviteStepView::kOn : InviteStepView::kOff));
    if (!mark_.isNull()) p.drawPixmap(QRect(38, rowTop, 20, 20), mark_);
}

// ---- the popup ------------------------------------------------------------------

InvitePage::InvitePage(const HomeContext& context, UserPtr user, QWidget* parent)
    : DimmedPopup(context, user, activity::kDim54, parent)
{
    setObjectName(QStringLiteral("InvitePage"));
    // The record is copied so that a code check can start before getUserInfoFn has its reply. A
    // null user leaves record_ as it is.
    if (user) record_ = *user;

    panel_ = new activity::PictureBox(QStringLiteral("images/invite/bg.png"), kPanel, this);
    panel_->setObjectName(QStringLiteral("panel"));
    close_ = new activity::PictureButton(QStringLiteral("images/invite/close1.png"), QSize(32, 32),
                                         QStringLiteral("关闭"), this);
    close_->setObjectName(QStringLiteral("close"));
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (context_.closePopupFn) context_.closePopupFn();
    });

    // panel_ has to exist by now, since both tabs are created as its children.
    ownTab_ = makeOwnCodeTab();
    enterTab_ = makeEnterCodeTab();
    // Both tabs take the same rectangle, as just one is visible at a time: x is (443 - 385) / 2 =
    // 29 and the height is 550 - 135 - 16 = 399.
    for (QWidget* tab : {ownTab_, enterTab_}) tab->setGeometry(QRect(QPoint((kPanel.width() - kContentWidth) / 2, kContentTop),
                                                                       QSize(kContentWidth, kPanel.height() - kContentTop - 16)));
    // setTab needs both tab pointers, so it comes after they are assigned.
    setTab(tab_);
    placePanel();

    // Both loads run side by side and touch different fields.
    detach(getUserInfoFn(this));
    // The pointer becomes a QPointer when the coroutine is called, which lets it notice that the
    // popup was deleted.
    detach(invitecodeFn(this));
}

QWidget* InvitePage::makeOwnCodeTab()
{
    auto* tab = new QWidget(panel_);
    tab->setObjectName(QStringLiteral("ownCodeTab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* ladderBox = new QWidget(tab);
    ladderBox->setFixedSize(kLadder);
    // The loading text and the scroll area cover the same box; rebuildLadder shows one and hides
    // the other.
    loading_ = activity::plainLabel(QStringLiteral("数据加载中..."), 14, QFont::Normal, QColor::fromRgba(kGrey), ladderBox);
    loading_->setObjectName(QStringLiteral("loading"));
    loading_->setAlignment(Qt::AlignCenter);
    loading_->setGeometry(QRect(QPoint(0, 0), kLadder));
    ladderArea_ = new QScrollArea(ladderBox);
    ladderArea_->setObjectName(QStringLiteral("ladder"));
    ladderArea_->setGeometry(QRect(QPoint(0, 0), kLadder));
    ladderArea_->setFrameShape(QFrame::NoFrame);
    ladderArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ladderArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollWheelSideways(ladderArea_);
    ladderArea_->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        " QScrollBar:horizontal { height: 6px; background: #F4ECFF; border-radius: 3px; }"
        " QScrollBar::handle:horizontal { background: #C9A9FF; border-radius: 3px; min-width: 30px; }"
        " QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"));
    // Hidden until a reply yields at least one step, so the loading text is what the user sees
    // first.
    ladderArea_->hide();
    column->addWidget(ladderBox, 0, Qt::AlignHCenter);

    auto* headingRow = new QHBoxLayout();
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->addWidget(activity::plainLabel(QStringLiteral("我的推荐码"), 16, QFont::Bold, QColor::fromRgba(kInk), tab));
    headingRow->addStretch(1);
    records_ = new activity::TextLink(QStringLiteral("邀请记录"), 14, QFont::Normal, QColor::fromRgba(kAccent), tab,
                                      QStringLiteral("images/invite/right.png"), activity::TextLink::Icon::After,
                                      QSize(16, 16));
    records_->setObjectName(QStringLiteral("records"));
    connect(records_, &QAbstractButton::clicked, this, [this] {
        // The popup does not open the records itself; it asks its context by method name, and
        // without a handler the tap does nothing.
        if (context_.toMethod) context_.toMethod(QStringLiteral("toInvitelist"), Json::object());
    });
    headingRow->addWidget(records_);
    column->addLayout(headingRow);

    desc_ = activity::plainLabel(QString(), 13, QFont::Bold, QColor::fromRgba(kGrey), tab);
    desc_->setObjectName(QStringLiteral("desc"));
    // The fixed height keeps the rows below in place when the description arrives and wraps.
    desc_->setFixedSize(kContentWidth, 50);
    desc_->setWordWrap(true);
    desc_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(desc_);

    codeRow_ = new QWidget(tab);
    auto* codeRow = new QHBoxLayout(codeRow_);
    codeRow->setContentsMargins(0, 0, 0, 0);
    codeRow->setSpacing(8);
    // The boxes get a layout of their own, so rebuildCodeBoxes can append to it without disturbing
    // the stretch and the copy button after it.
    codeBoxesLayout_ = new QHBoxLayout();
    codeBoxesLayout_->setSpacing(2);
    codeRow->addLayout(codeBoxesLayout_);
    codeRow->addStretch(1);
    copy_ = new QPushButton(QStringLiteral("复制"), codeRow_);
    copy_->setObjectName(QStringLiteral("copy"));
    copy_->setAccessibleName(QStringLiteral("复制"));
    copy_->setFixedSize(92, 38);
    copy_->setCursor(Qt::PointingHandCursor);
    copy_->setFocusPolicy(Qt::NoFocus);
    copy_->setFont(appFont(14, QFont::Normal));
    copy_->setStyleSheet(QStringLiteral("QPushButton { background: white; color: #7B3BFF; border: 1px solid #7B3BFF;"
                                        " border-radius: 6px; } QPushButton:pressed { background: #F4ECFF; }"));
    // inviteCode_ is read at the tap, not when the connection is made, so the button copies the
    // code that the reply brought later.
    connect(copy_, &QAbstractButton::clicked, this, [this] { copyToClipboard(inviteCode_); });
    codeRow->addWidget(copy_);
    column->addWidget(codeRow_);

    useCode_ = new activity::TextLink(QStringLiteral("使用推荐码"), 14, QFont::Normal, QColor::fromRgba(kAccent), tab);
    useCode_->setObjectName(QStringLiteral("useCode"));
    // Switching only hides a tab, so text already typed on the other one is still there when the
    // user returns.
    connect(useCode_, &QAbstractButton::clicked, this, [this] { setTab(QStringLiteral("2")); });
    column->addWidget(useCode_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return tab;
}

QWidget* InvitePage::makeEnterCodeTab()
{
    auto* tab = new QWidget(panel_);
    tab->setObjectName(QStringLiteral("enterCodeTab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    backRow_ = new activity::TextLink(QStringLiteral("我的推荐码"), 16, QFont::Bold, QColor::fromRgba(kInk), tab,
                                      QStringLiteral("images/invite/left.png"), activity::TextLink::Icon::Before,
                                      QSize(20, 20));
    backRow_->setObjectName(QStringLiteral("backRow"));
    connect(backRow_, &QAbstractButton::clicked, this, [this] { setTab(QStringLiteral("1")); });
    column->addWidget(backRow_, 0, Qt::AlignLeft);

    column->addWidget(activity::plainLabel(QStringLiteral("输入推荐码，即刻获得免费体验时长！"), 14, QFont::Normal,
                                           QColor::fromRgba(kInk), tab));

    auto* inputRow = new QHBoxLayout();
    inputRow->setContentsMargins(0, 0, 0, 0);
    inputRow->setSpacing(10);
    input_ = new QLineEdit(tab);
    input_->setObjectName(QStringLiteral("codeInput"));
    input_->setFixedSize(280, 48);
    input_->setPlaceholderText(QStringLiteral("请输入推荐码"));
    input_->setAccessibleName(QStringLiteral("推荐码"));
    input_->setFont(appFont(15));
    input_->setStyleSheet(QStringLiteral("QLineEdit { background: #F2F3F5; border: none; border-radius: 6px;"
                                         " padding: 0 12px; color: #0C1015; }"));
    // enteredCode_ follows each change of the field, including one made by code; checkInviteCodeFn
    // reads this copy and not the widget.
    connect(input_, &QLineEdit::textChanged, this, [this](const QString& text) { enteredCode_ = text; });
    inputRow->addWidget(input_);
    confirm_ = new FilledButton(QStringLiteral("确 定"), QSize(85, 42), 6, tab);
    confirm_->setObjectName(QStringLiteral("confirm"));
    confirm_->setAccessibleName(QStringLiteral("确 定"));
    confirm_->setColors(QColor::fromRgba(kAccent), Qt::white);
    confirm_->setFont(appFont(15, QFont::Bold));
    connect(confirm_, &QAbstractButton::clicked, this, &InvitePage::checkInviteCodeFn);
    inputRow->addWidget(confirm_);
    inputRow->addStretch(1);
    column->addLayout(inputRow);

    backLink_ = new activity::TextLink(QStringLiteral("返回"), 14, QFont::Normal, QColor::fromRgba(kAccent), tab);
    backLink_->setObjectName(QStringLiteral("back"));
    connect(backLink_, &QAbstractButton::clicked, this, [this] { setTab(QStringLiteral("1")); });
    column->addWidget(backLink_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return tab;
}

void InvitePage::resizeEvent(QResizeEvent* event)
{
    DimmedPopup::resizeEvent(event);
    placePanel();
}

void InvitePage::placePanel()
{
    // In a 1280x720 window the panel goes to (1280 - 443) / 2 = 418 and (720 - 550) / 2 = 85, and
    // the close button to 418 + 443 + 10 = 871. In a window smaller than the panel the position
    // turns negative and the edges are cut off.
    const QPoint topLeft((width() - kPanel.width()) / 2, (height() - kPanel.height()) / 2);
    panel_->move(topLeft);
    close_->move(topLeft.x() + kPanel.width() + 10, topLeft.y());
}

void InvitePage::setUser(UserPtr user)
{
    HomeView::setUser(user);
    // A null user keeps the last known record for the code check. getUserInfoFn writes the same
    // field, so whichever comes later wins.
    if (user) record_ = *user;
}

bool InvitePage::loadingShown() const
{
    // isVisibleTo asks whether the label would be visible once the popup is, so the answer also
    // holds before the popup is shown. It is false while the tab with the ladder is hidden.
    return loading_->isVisibleTo(const_cast<InvitePage*>(this)) && !loading_->isHidden();
}

QAbstractButton* InvitePage::copyButton() const { return copy_; }
QAbstractButton* InvitePage::confirmButton() const { return confirm_; }

QList<QLabel*> InvitePage::codeBoxes() const
{
    // The boxes are found by object name, so the name set in rebuildCodeBoxes has to stay the same
    // as this one.
    return codeRow_->findChildren<QLabel*>(QStringLiteral("codeBox"));
}

void InvitePage::setTab(const QString& tab)
{
    tab_ = tab;
    ownTab_->setVisible(tab_ == QLatin1String("1"));
    // Any value other than "1" shows the entry tab, so exactly one tab is chosen for every value.
    enterTab_->setVisible(tab_ != QLatin1String("1"));
}

void InvitePage::copyToClipboard(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    GlobalToast::showToast(QStringLiteral("复制成功"), 2, 130);
}

void InvitePage::showInviteReply(const Json& reply)
{
    const Json& code = member(reply, "invite_code");
    const Json& desc = member(reply, "invite_desc");
    // Both texts are required: if either is missing or of another type, the whole reply is
    // dropped, ladder included, and the popup stays as it was.
    if (!code.is_string() || !desc.is_string()) return;
    // The field has to be set before rebuildCodeBoxes, which draws from it.
    inviteCode_ = toQ(code.get<std::string>());
    inviteDesc_ = toQ(desc.get<std::string>());
    desc_->setText(inviteDesc_);
    rebuildCodeBoxes();

    const inviteladder::Ladder ladder = inviteladder::build(member(reply, "prize_list"), inviteladder::inviteeCount(reply));
    // An error does not stop the display; steps built before a bad entry are still shown, and with
    // none the loading text stays.
    if (!ladder.error.isEmpty()) Log::error(QStringLiteral("report err ") + ladder.error, false);
    ladder_ = ladder.steps;
    rebuildLadder();
}

void InvitePage::rebuildCodeBoxes()
{
    // The old boxes are deleted at once, not later, so that codeBoxes never returns old and new
    // ones together. Deleting a widget also takes it out of its layout.
    for (QLabel* box : codeBoxes()) delete box;
    // Splitting into code points gives a character stored as a surrogate pair one box instead of
    // two broken halves.
    QList<uint> characters = inviteCode_.toUcs4();
    // Only the boxes are limited; inviteCode_ stays whole, so the copy button still gives the full
    // code.
    characters.resize(listbound::take("invite code characters", characters.size(), kMaxCodeBoxes));
    for (const uint c : characters) {
        QLabel* box = plainLabel(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1), codeRow_);
        box->setObjectName(QStringLiteral("codeBox"));
        box->setFixedSize(35, 45);
        box->setAlignment(Qt::AlignCenter);
        box->setFont(appFont(20, QFont::Bold));
        // The black underline, 22 long, under the character.
        activity::setLabelColor(box, Qt::black);
        auto* underline = new QWidget(box);
        underline->setStyleSheet(QStringLiteral("background: black;"));
        // Integer division puts the line at x = 6, and 43 + 2 = 45 makes it end on the box's
        // bottom edge.
        underline->setGeometry((35 - 22) / 2, 43, 22, 2);
        codeBoxesLayout_->addWidget(box);
    }
}

void InvitePage::rebuildLadder()
{
    // takeWidget hands the old row back to the caller, which must delete it; on the first call it
    // returns null and the delete does nothing.
    delete ladderArea_->takeWidget();
    ladderRow_ = nullptr;
    const bool empty = ladder_.empty();
    loading_->setVisible(empty);
    ladderArea_->setVisible(!empty);
    if (empty) return;
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("ladderRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const inviteladder::Step& step : ladder_) layout->addWidget(new InviteStepView(step, row));
    // The row is filled first because the scroll area sizes it from its size hint when it is set.
    // From here on the scroll area owns it.
    ladderArea_->setWidget(row);
    ladderRow_ = row;
}

void InvitePage::checkInviteCodeFn()
{
    if (checkPending_) return;  // one check at a time
    checkPending_ = true;
    // The record and the code go in as copies, so typing or a new user record during the check
    // does not change what is sent.
    detach(runCheck(this, record_, enteredCode_));
}

QCoro::Task<> InvitePage::runCheck(QPointer<InvitePage> self, Json record, QString code)
{
    try {
        // The outcome is not used here: an empty code has already shown its toast, and the other
        // failures have been logged.
        co_await invitecheck::checkInviteCode(std::move(record), std::move(code));
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("checkInviteCodeFn err: ") + QString::fromUtf8(e.what()));
    }
    // Reached after success and after a caught error alike; without it the confirm button would
    // stay dead after one check.
    if (self) self->checkPending_ = false;
}

QCoro::Task<> InvitePage::getUserInfoFn(QPointer<InvitePage> self)
{
    const Json reply = co_await api::getUserInfo();
    if (!self) co_return;
    ++self->replies_;
    // An empty reply keeps the record the popup was opened with, so the check can still name the
    // sender.
    if (!index::isEmpty(reply)) self->record_ = reply;
}

QCoro::Task<> InvitePage::invitecodeFn(QPointer<InvitePage> self)
{
    const Json reply = co_await api::getinvitecodeFn();
    if (!self) co_return;
    // Counted before the empty test, so a reply without content is included too.
    ++self->replies_;
    if (index::isEmpty(reply)) co_return;
    self->showInviteReply(reply);
}

} // namespace quma
