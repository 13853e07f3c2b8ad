/*
 * Presents one gift on a picture card with two buttons, both of which lead to closePop. The
 * constructor builds the labels, setData fills them from the gift, and placeCard positions the
 * card at opening and on each resize. closePop takes effect once: it calls forget_, which by
 * default overwrites the stored gift, and then sends "closenewuser" through the context.
 */
#include "layout/home/components/activity/new_user_page.h"

#include "utils/log.h"
#include "utils/storeage.h"

#include <QHBoxLayout>

namespace quma {

namespace {

constexpr QSize kCard(314, 310);
constexpr int kCardTop = 200;
constexpr int kCloseTop = 220;
constexpr QRgb kValueRed = 0xFFFF0305;
constexpr QRgb kInk = 0xFF5A1A00;

QString giftText(const Json& gift, const char* key)
{
    // value() throws on JSON that is not an object, so other shapes are answered with an empty
    // text.
    return gift.is_object() ? activity::valueText(gift.value(key, Json())) : QString();
}

} // namespace

bool NewUserPage::forgetStoredGift()
{
    return storeage::saveDataFromCache(QStringLiteral("new_user_ctivity"), Json(""));
}

// The base gets a null user: what is shown comes from the gift alone.
NewUserPage::NewUserPage(const HomeContext& context, const Json& gift, QWidget* parent, Forget forget)
    : DimmedPopup(context, nullptr, activity::kDim54, parent), forget_(std::move(forget))
{
    setObjectName(QStringLiteral("NewUserPage"));
    card_ = new activity::PictureBox(QStringLiteral("images/active/new_user_activity_bg.png"), kCard, this);
    card_->setObjectName(QStringLiteral("card"));

    auto* line = new QWidget(card_);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addStretch(1);
    title_ = activity::plainLabel(QStringLiteral("免费体验卡"), 20, QFont::Bold, QColor::fromRgba(kInk), line);
    value_ = activity::plainLabel(QString(), 26, QFont::Bold, QColor::fromRgba(kValueRed), line);
    value_->setObjectName(QStringLiteral("value"));
    unit_ = activity::plainLabel(QString(), 20, QFont::Bold, QColor::fromRgba(kInk), line);
    for (QLabel* label : {title_, value_, unit_}) row->addWidget(label, 0, Qt::AlignBaseline);
    row->addStretch(1);
    // The line is 314 - 44 = 270 wide with 22 free on each side. The stretches at both ends keep
    // the three labels centred, however long the value is.
    line->setGeometry(22, 112, kCard.width() - 44, 40);

    period_ = activity::plainLabel(QString(), 15, QFont::Normal, QColor::fromRgba(kInk), card_);
    period_->setObjectName(QStringLiteral("period"));
    period_->setAlignment(Qt::AlignCenter);
    period_->setGeometry(22, 160, kCard.width() - 44, 28);

    accept_ = new activity::PictureButton(QStringLiteral("images/active/happy_accept.png"), QSize(222, 52),
                                          QStringLiteral("开心收下"), card_);
    accept_->setObjectName(QStringLiteral("accept"));
    accept_->move((kCard.width() - 222) / 2, 232);
    connect(accept_, &QAbstractButton::clicked, this, &NewUserPage::closePop);

    // A child of the popup, not of the card: it sits outside the card's right edge, where a child
    // of the card would be clipped.
    close_ = new activity::PictureButton(QStringLiteral("images/goods/closeAccount.png"), QSize(32, 32),
                                         QStringLiteral("关闭"), this);
    close_->setObjectName(QStringLiteral("close"));
    connect(close_, &QAbstractButton::clicked, this, &NewUserPage::closePop);

    // Writes to the value, unit and period labels at once, so it has to follow their creation.
    setData(gift);
    placeCard();
}

void NewUserPage::setData(const Json& gift)
{
    gift_ = gift;
    value_->setText(giftText(gift_, "saleValue"));
    // Type "101" counts minutes; any other type, a missing one included, reads as coins. Type
    // "101" with value "30" gives "免费体验卡30分钟".
    unit_->setText(giftText(gift_, "saleType") == QLatin1String("101") ? QStringLiteral("分钟") : QStringLiteral("金币"));
    period_->setText(QStringLiteral("- ") + giftText(gift_, "salePeriodText") + QStringLiteral(" -"));
}

QString NewUserPage::giftLine() const { return title_->text() + value_->text() + unit_->text(); }

QString NewUserPage::periodLine() const { return period_->text(); }

void NewUserPage::resizeEvent(QResizeEvent* event)
{
    DimmedPopup::resizeEvent(event);
    placeCard();
}

void NewUserPage::placeCard()
{
    // In a window 1000 wide the card starts at (1000 - 314) / 2 = 343 and the close button at 343
    // + 314 + 10 = 667.
    const int left = (width() - kCard.width()) / 2;
    card_->move(left, kCardTop);
    close_->move(left + kCard.width() + 10, kCloseTop);
}

void NewUserPage::closePop()
{
    // Keeps a second click from forgetting and notifying twice while the popup is still there.
    if (closed_) return;
    closed_ = true;
    // The popup closes even when the gift cannot be forgotten; it shows again next time.
    if (!forget_ || !forget_())
        Log::error(QStringLiteral("closePop err: the new-user gift could not be forgotten"));
    if (context_.toMethod) context_.toMethod(QStringLiteral("closenewuser"), Json::object());
}

} // namespace quma
