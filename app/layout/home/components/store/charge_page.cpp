/*
 * Shows the payment popup for one good: its price and saving, a QR code to scan and an agreement
 * link. The constructor builds the views, then takeSku fills the price texts and toCreateQrFn
 * requests a code. createQr stores the reply in qrText_ and starts the expiry timer; when that
 * fires, an overlay covers the code, and a tap on it requests another. refresh draws from qrText_,
 * expired_ and agreementUrl_, so a change to any of them needs a refresh afterwards. Once closed_
 * is set, no request starts and no late reply is taken.
 */
#include "layout/home/components/store/charge_page.h"

#include "http/api.h"
#include "layout/common/icon_button.h"
#include "layout/home/components/store/charge_qr.h"
#include "layout/home/components/store/goods_images.h"
#include "platform/timer/timer.h"
#include "utils/detach.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"
#include "widget/url_opener.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace quma {

namespace {

const QColor kRed = QColor::fromRgba(0xFFF5222D);
const QColor kGrey = QColor::fromRgba(0xFF78808F);
const QColor kDark = QColor::fromRgba(0xFF1C222B);

QLabel* textLabel(const QString& text, int size, QColor colour, QWidget* parent, int weight = QFont::Normal)
{
    QLabel* label = plainLabel(text, parent);
    label->setFont(appFont(size, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// The card behind the price and the code.
class ChargeCard : public QWidget {
public:
    explicit ChargeCard(QWidget* parent) : QWidget(parent) { setFixedSize(ChargePage::kCardSize); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        // The clip has to be set before the image is drawn, or its square corners would cover the
        // rounded ones. The same path serves as a plain white card when the image can't be drawn.
        p.setClipPath(path);
        if (!storeimages::draw(p, rect(), QStringLiteral("images/goods/webchat.png"))) p.fillPath(path, Qt::white);
    }
};

// The close icon at the card's top right.
class CloseIcon : public IconButton {
public:
    explicit CloseIcon(QWidget* parent) : IconButton(QSize(16, 16), QStringLiteral("关闭"), parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The cross below is only the fallback for an icon that can't be drawn.
        if (storeimages::draw(p, rect(), QStringLiteral("images/goods/close.png"))) return;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kGrey, 2));
        p.drawLine(3, 3, 13, 13);
        p.drawLine(13, 3, 3, 13);
    }
};

// The QR code of the current text, 158 x 158 on white.
class QrView : public QWidget {
public:
    explicit QrView(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(chargeqr::kSide, chargeqr::kSide);
        image_ = chargeqr::render(QString());
    }
    void setText(const QString& text)
    {
        // refresh passes the text on each call, even when only the overlay changed, so an equal
        // text returns early and the code isn't rendered again.
        if (text == text_) return;
        text_ = text;
        image_ = chargeqr::render(text_);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, image_);
    }

private:
    QString text_;
    QImage image_;
};

// Covers an expired code; a tap asks for a new one.
class ExpiredOverlay : public QAbstractButton {
public:
    explicit ExpiredOverlay(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(chargeqr::kSide, chargeqr::kSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setText(QStringLiteral("支付二维码已过期\n请点击重新生成"));
        setAccessibleName(QStringLiteral("支付二维码已过期，请点击重新生成"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The alpha of 0xE5 (229 of 255) leaves the expired code faintly visible under the
        // message.
        p.fillRect(rect(), QColor::fromRgba(0xE5FFFFFF));
        p.setFont(appFont(14, QFont::Bold));
        p.setPen(kDark);
        p.drawText(QRect(0, 52, width(), 24), Qt::AlignCenter, QStringLiteral("支付二维码已过期"));
        p.setFont(appFont(13));
        p.setPen(kRed);
        p.drawText(QRect(0, 82, width(), 22), Qt::AlignCenter, QStringLiteral("请点击重新生成"));
    }
};

// The red agreement link.
class LinkButton : public QAbstractButton {
public:
    LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        setFont(appFont(13));
        // The width is measured with the button's own font, so setFont must come first; the 2
        // extra pixels keep the text off the edges.
        setFixedSize(QFontMetrics(font()).horizontalAdvance(text) + 2, 20);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(kRed);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The white box around the code, with its 1-pixel pink border.
class CodeBox : public QWidget {
public:
    // The width is the 158-pixel code plus 3 pixels on either side. The code ends at y = 161,
    // which leaves the strip below it for the icon and caption.
    explicit CodeBox(QWidget* parent) : QWidget(parent) { setFixedSize(164, 190); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(QColor::fromRgba(0xFFFFD1CF));
        // A 1-pixel outline is drawn one pixel beyond the rectangle's width and height, so without
        // the -1 the right and bottom edges would fall outside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        const QRect icon(44, 168, 16, 16);
        if (!storeimages::draw(p, icon, QStringLiteral("images/goods/chat.png"))) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor::fromRgba(0xFF07C160));
            p.setPen(Qt::NoPen);
            p.drawEllipse(icon);
        }
        p.setPen(kDark);
        p.setFont(appFont(13));
        p.drawText(QRect(64, 165, 70, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("扫码支付"));
    }
};

// Changes the record it is given, so it must be called on the page's own copy and not on the
// caller's.
qint64 fenOf(Json& sku, const char* key)
{
    const auto fen = jsonInteger(sku, key);
    if (!fen) {
        // Missing (or not an amount it can hold): 0 is written into the record and used.
        sku[key] = 0;
        return 0;
    }
    return *fen;
}

} // namespace

ChargePage::ChargePage(const HomeContext& context, UserPtr user, const Json& sku, QWidget* parent)
    : StorePopup(context, std::move(user), parent)
{
    setObjectName(QStringLiteral("ChargePage"));
    myExpireTimer_ = new Timer(this);
    connect(myExpireTimer_, &Timer::timeout, this, [this] {
        // qrText_ is kept, so the old code stays drawn beneath the overlay until a new one
        // arrives.
        expired_ = true;
        refresh();
    });

    card_ = new ChargeCard(this);
    close_ = new CloseIcon(this);
    setFrame(card_, close_, QPoint(kCardSize.width() - 16 - 16, 16));  // on the card's top right
    connect(close_, &QAbstractButton::clicked, this, &ChargePage::toCloseFn);

    auto* priceRow = new QWidget(card_);
    auto* priceLayout = new QHBoxLayout(priceRow);
    priceLayout->setContentsMargins(0, 0, 0, 0);
    priceLayout->setSpacing(4);
    priceLayout->addStretch(1);
    priceLayout->addWidget(textLabel(QStringLiteral("支付"), 18, kDark, priceRow), 0, Qt::AlignBottom);
    priceLayout->addSpacing(6);
    priceLayout->addWidget(textLabel(QStringLiteral("¥"), 22, kRed, priceRow, QFont::Bold), 0, Qt::AlignBottom);
    price_ = textLabel(QString(), 44, kRed, priceRow, QFont::Bold);
    priceLayout->addWidget(price_, 0, Qt::AlignBottom);
    priceLayout->addStretch(1);
    priceRow->setGeometry(0, 40, kCardSize.width(), 62);

    auto* discountRow = new QWidget(card_);
    auto* discountLayout = new QHBoxLayout(discountRow);
    discountLayout->setContentsMargins(0, 0, 0, 0);
    discountLayout->setSpacing(0);
    discountLayout->addStretch(1);
    origin_ = textLabel(QString(), 14, kGrey, discountRow);
    saving_ = textLabel(QString(), 14, kRed, discountRow);
    discountLayout->addWidget(origin_);
    discountLayout->addWidget(saving_);
    discountLayout->addStretch(1);
    discountRow->setGeometry(0, 108, kCardSize.width(), 24);

    auto* box = new CodeBox(card_);
    box->move((kCardSize.width() - box->width()) / 2, 148);
    qr_ = new QrView(box);
    qr_->setObjectName(QStringLiteral("qr"));
    qr_->move(3, 3);
    // Created after the QR view under the same parent and at the same position, so it stacks on
    // top of the code and receives the tap.
    overlay_ = new ExpiredOverlay(box);
    overlay_->move(3, 3);
    connect(overlay_, &QAbstractButton::clicked, this, &ChargePage::toCreateQrFn);

    agreementRow_ = new QWidget(card_);
    auto* agreementLayout = new QHBoxLayout(agreementRow_);
    agreementLayout->setContentsMargins(0, 0, 0, 0);
    agreementLayout->setSpacing(0);
    agreementLayout->addStretch(1);
    agreementLayout->addWidget(textLabel(QStringLiteral("付款前请阅读"), 13, kGrey, agreementRow_));
    link_ = new LinkButton(QStringLiteral("《充值服务协议》"), agreementRow_);
    agreementLayout->addWidget(link_);
    agreementLayout->addStretch(1);
    agreementRow_->setGeometry(0, 364, kCardSize.width(), 22);
    connect(link_, &QAbstractButton::clicked, this, &ChargePage::toProtocol);

    // initState: the good, then the code request and the agreement, neither awaited.
    takeSku(sku);
    // Needs sku_ from takeSku for the sale id. The coroutine runs at once up to its first wait, so
    // the views and the timer must already exist here.
    toCreateQrFn();
    intProtocol();
    // Comes after intProtocol, because the agreement row is shown only when an address has been
    // loaded.
    refresh();
}

ChargePage::~ChargePage()
{
    // The timer is a child of this page and is destroyed after this body, so it can still be used
    // here.
    closed_ = true;
    myExpireTimer_->stop();  // dispose
}

void ChargePage::takeSku(const Json& sku)
{
    // received_ keeps the good exactly as passed in, while fenOf may write zeros into sku_.
    // setData compares with received_; against sku_, a good without a price would look new each
    // time.
    received_ = sku;
    sku_ = sku.is_object() ? sku : Json::object();
    const qint64 price = fenOf(sku_, "price");
    const qint64 origin = fenOf(sku_, "origin_price");
    price_->setText(index::fentoyuan(price));
    origin_->setText(QStringLiteral("原价 ¥") + index::fentoyuan(origin) + QStringLiteral("，已优惠 "));
    // The saving is the difference of the two amounts before formatting: an origin price of 1500
    // and a price of 1000 pass 500 to fentoyuan.
    saving_->setText(QStringLiteral("¥") + index::fentoyuan(origin - price));
}

void ChargePage::setData(const Json& sku)
{
    if (sku == received_ || closed_) return;  // the same good again: its code stands
    takeSku(sku);
    // The old code belongs to the previous good, so the text, the expired mark and the timer are
    // all reset and redrawn before the new request starts.
    qrText_.clear();
    expired_ = false;
    myExpireTimer_->stop();
    refresh();
    toCreateQrFn();
}

bool ChargePage::expiryPending() const { return myExpireTimer_->isActive(); }

void ChargePage::toCreateQrFn()
{
    if (closed_) return;
    detach(createQr(QPointer<ChargePage>(this)));
}

// Static, with a guarded pointer as its parameter, because the page can be destroyed while the
// request is pending. The pointer is copied into the coroutine and turns null with the page, so it
// has to be checked after the wait before any member is touched.
QCoro::Task<> ChargePage::createQr(QPointer<ChargePage> self)
{
    Json params = Json::object();
    // A good without an id sends null as sale_id. The contains test also keeps operator[] from
    // adding an empty "id" to sku_.
    params["sale_id"] = self->sku_.contains("id") ? self->sku_["id"] : Json();
    const Json body = co_await api::createqr(std::move(params));
    if (!self || self->closed_) co_return;  // closed meanwhile: no code, no timer
    // A reply without a usable code leaves the state as it was. After an expiry the overlay
    // therefore stays up and can be tapped again.
    if (!body.is_object()) co_return;
    const auto url = body.find("wx_code_url");
    if (url == body.end() || !url->is_string()) co_return;
    const QString text = toQ(url->get<std::string>());
    if (!chargeqr::canDraw(text)) {
        // Told like a failed request: the dialog keeps what it showed and starts no timer.
        Log::error(QStringLiteral("createQr err: no payment code fits a text of %1 characters").arg(text.size()));
        GlobalToast::showErrorToast(QString::fromUtf8(kCodeFailedText));
        co_return;
    }
    self->qrText_ = text;
    self->expired_ = false;
    self->refresh();
    // Stopped first so that the new code gets the full kExpireMs, not what was left from the one
    // before.
    self->myExpireTimer_->stop();
    self->myExpireTimer_->start(kExpireMs);
    emit self->codeShown();
}

void ChargePage::intProtocol()
{
    agreementUrl_ = storeage::getDataFromCache(QStringLiteral("bprotocol"));
}

void ChargePage::toProtocol()
{
    Log::info(QStringLiteral("buy_protocol_url: ") + agreementUrl_);
    // Strict parsing makes a malformed address an invalid URL instead of repairing it, so the
    // cached text is opened only if it is well formed and passes isWebAddress.
    const QUrl url(agreementUrl_, QUrl::StrictMode);
    if (!isWebAddress(url)) {
        Log::error(QStringLiteral("toProtocol err:not a web address: ") + agreementUrl_);
        return;
    }
    if (!openUrl(url)) Log::error(QStringLiteral("toProtocol err:the browser could not be started"));
}

void ChargePage::toCloseFn()
{
    if (closed_) return;
    // Set before the callback, so a second close during it returns at once and a pending code
    // reply is dropped. The callback is the last statement, and no member is used after it.
    closed_ = true;
    myExpireTimer_->stop();
    if (context_.closePopupFn) context_.closePopupFn();
}

void ChargePage::refresh()
{
    // The cast relies on the constructor having created qr_ as a QrView; give it another type
    // there and this line must change too.
    static_cast<QrView*>(qr_)->setText(qrText_);
    overlay_->setVisible(expired_);
    agreementRow_->setVisible(!index::isEmpty(agreementUrl_));
}

} // namespace quma
