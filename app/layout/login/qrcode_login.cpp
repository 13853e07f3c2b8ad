/*
 * Shows the sign-in QR code and, on a second page of the same stack, the form that binds a phone
 * number. Login state, image and validity are not kept by the panel: sync reads them from
 * GlobalNotify on each changed signal and pushes them into the widgets. Fetching a code and
 * logging out are left to the two callbacks. The binding request is sent from here, but its
 * success does not turn the page; only a change of the login state does.
 */
#include "layout/login/qrcode_login.h"

#include "http/api.h"
#include "layout/login/agreement_row.h"
#include "layout/login/login_style.h"
#include "layout/login/login_widgets.h"
#include "layout/login/new_user_gift.h"
#include "layout/login/phone_code_form.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/log.h"
#include "utils/toast.h"
#include "utils/valid.h"
#include "widget/fonts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quma {

using namespace loginstyle;

namespace {

// Holds the panel constructed last. The QPointer turns null when that panel is destroyed, so the
// destructor has nothing to unregister. If a newer panel has taken the slot, the end of the older
// one leaves it alone.
QPointer<QrcodeLogin>& liveQrcodeLogin()
{
    static QPointer<QrcodeLogin> live;
    return live;
}

constexpr int kFrameSize = 184;
constexpr int kBandInset = 60;  // the expired band sits 60 px from the veil's top and bottom

} // namespace

// ---- QrcodeFrame ----------------------------------------------------------------------

QrcodeFrame::QrcodeFrame(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(kFrameSize, kFrameSize);
}

void QrcodeFrame::setImageData(const QString& base64)
{
    if (base64 == data_) return;  // decode once per code, not on every state change
    data_ = base64;
    // Cleared first, so an empty text or one that does not decode leaves a null image, which
    // paints as the plain square and gets no veil.
    image_ = QImage();
    if (!base64.isEmpty()) image_.loadFromData(QByteArray::fromBase64(base64.toLatin1()));
    // The hand depends on both the image and the expiry, so both setters work it out again. It is
    // only a hint: a tap is reported in either state.
    setCursor(showsExpiredVeil() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void QrcodeFrame::setExpired(bool expired)
{
    // sync passes this value on each change of the shared state, so an equal one must not cause a
    // repaint.
    if (expired == expired_) return;
    expired_ = expired;
    setCursor(showsExpiredVeil() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void QrcodeFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF outer(rect());
    QPainterPath clip;
    clip.addRoundedRect(outer, 8, 8);
    // Everything up to setClipping(false) is cut to the rounded shape; without it the square fills
    // and the image would show outside the corners.
    p.setClipPath(clip);

    if (image_.isNull()) {
        p.fillRect(outer, argb(kQrFrame));
    } else {
        p.fillRect(outer, Qt::white);
        // Inside the 2 px border: scaled down to fit, keeping its proportions, never up.
        const QSize inside = size() - QSize(4, 4);
        QSize fitted = image_.size();
        if (fitted.width() > inside.width() || fitted.height() > inside.height())
            fitted = fitted.scaled(inside, Qt::KeepAspectRatio);
        // An image of 430 x 430 is scaled to 180 x 180 and placed at (2, 2), while one of 100 x
        // 100 keeps its size and starts at (42, 42).
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, image_);
        if (expired_) {
            p.fillRect(outer, argb(0x80E3E4E5));
            // In the 184 px frame the band runs from y = 60 to y = 124, so it is 64 px high.
            const QRectF band(0, kBandInset, width(), height() - 2 * kBandInset);
            p.fillRect(band, argb(0xDDFEFEFE));
            const QFont font = appFont(14);
            const QFontMetrics fm(font);
            p.setFont(font);
            p.setPen(argb(0xFF131921));
            const int lineGap = 5;
            // The two lines are centred as one block. With a font height of 20 the block is 45 px
            // high and starts at 60 + (64 - 45) / 2 = 69.5, cut to 69.
            const int total = 2 * fm.height() + lineGap;
            const int top = int(band.top() + (band.height() - total) / 2);
            p.drawText(QRect(0, top, width(), fm.height()), Qt::AlignCenter, QStringLiteral("二维码过期,"));
            p.drawText(QRect(0, top + fm.height() + lineGap, width(), fm.height()), Qt::AlignCenter,
                       QStringLiteral("请点击重新生成"));
        }
    }
    p.setClipping(false);
    p.setPen(QPen(argb(kQrFrame), 2));
    p.setBrush(Qt::NoBrush);
    // A 2 px pen is centred on its path, so the path moves in by 1 px, and the radius shrinks from
    // 8 to 7, to keep the whole stroke inside the widget. Drawn last, the border lies over image
    // and veil.
    p.drawRoundedRect(outer.adjusted(1, 1, -1, -1), 7, 7);
}

void QrcodeFrame::mousePressEvent(QMouseEvent* event)
{
    // A press of another button clears the mark, so a left press followed by a right one is no
    // longer a tap.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void QrcodeFrame::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the frame cancels the tap.
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (tap) emit clicked();
}

// ---- QrcodeLogin ----------------------------------------------------------------------

QrcodeLogin::QrcodeLogin(std::function<void()> getWxQrcodeFn, std::function<void(int)> handleLogout,
                         QWidget* parent)
    : QWidget(parent), getWxQrcodeFn_(std::move(getWxQrcodeFn)), handleLogout_(std::move(handleLogout))
{
    liveQrcodeLogin() = this;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    steps_ = new QStackedWidget(this);
    column->addWidget(steps_, 0, Qt::AlignHCenter);

    // The QR step.
    auto* qrStep = new QWidget(steps_);
    auto* qrColumn = new QVBoxLayout(qrStep);
    qrColumn->setContentsMargins(0, 0, 0, 0);
    qrColumn->setSpacing(0);
    frame_ = new QrcodeFrame(qrStep);
    qrColumn->addWidget(frame_, 0, Qt::AlignHCenter);
    qrColumn->addSpacing(18);
    caption_ = new QLabel(QStringLiteral("请使用微信扫码登录"), qrStep);
    caption_->setFont(appFont(16));
    caption_->setAlignment(Qt::AlignCenter);
    qrColumn->addWidget(caption_, 0, Qt::AlignHCenter);
    qrColumn->addStretch(1);
    // Pages are chosen by index: this one is 0 and the binding page 1, as sync and
    // showsBindingStep expect, so the order of the two addWidget calls matters.
    steps_->addWidget(qrStep);

    // The binding step.
    auto* bindStep = new QWidget(steps_);
    auto* bindColumn = new QVBoxLayout(bindStep);
    bindColumn->setContentsMargins(0, 0, 0, 0);
    bindColumn->setSpacing(0);
    bindTitle_ = new QLabel(QStringLiteral("还差最后一步，绑定手机！"), bindStep);
    bindTitle_->setFont(appFont(16));
    bindColumn->addWidget(bindTitle_, 0, Qt::AlignHCenter);
    bindColumn->addSpacing(16);
    // Built with 1 where the phone tab passes 0, the same values the two tabs send to
    // checkcaptcha.
    form_ = new PhoneCodeForm(1, bindStep);
    bindColumn->addWidget(form_, 0, Qt::AlignHCenter);
    bindColumn->addSpacing(24);
    bindButton_ = makePrimaryButton(QStringLiteral("绑定"), bindStep);
    bindColumn->addWidget(bindButton_, 0, Qt::AlignHCenter);
    bindColumn->addStretch(1);
    steps_->addWidget(bindStep);

    column->addSpacing(32);
    agreement_ = new AgreementRow(this);
    column->addWidget(agreement_);
    column->addStretch(1);

    connect(frame_, &QrcodeFrame::clicked, this, [this] {
        if (getWxQrcodeFn_) getWxQrcodeFn_();
    });
    connect(bindButton_, &QPushButton::clicked, this, [this] { detach(bindPhoneNumber()); });
    connect(GlobalNotify::instance(), &GlobalNotify::changed, this, &QrcodeLogin::sync);
    // The shared state may have been filled before this panel existed, so it is read once without
    // waiting for a signal.
    sync();
}

QrcodeLogin::~QrcodeLogin() = default;

QrcodeLogin* QrcodeLogin::current()
{
    return liveQrcodeLogin().data();
}

bool QrcodeLogin::showsBindingStep() const
{
    return steps_->currentIndex() == 1;
}

void QrcodeLogin::sync()
{
    const GlobalNotify* state = GlobalNotify::instance();
    steps_->setCurrentIndex(state->loginState() == QLatin1String("LOGIN_NOT_BIND") ? 1 : 0);
    frame_->setImageData(state->wxQrcode());
    frame_->setExpired(!state->qrcodeValid());
    // Restyling is limited to a new mode or the first call. The lines above run on every signal
    // and rely on the frame's setters to ignore equal values.
    if (state->themeMode() != themeMode_ || themeMode_.isEmpty()) {
        themeMode_ = state->themeMode();
        applyTheme(state->theme());
    }
}

void QrcodeLogin::applyTheme(const Json& theme)
{
    const QString text = QStringLiteral("color: %1;").arg(css(loginColour(theme, "fontNormal", Qt::white)));
    caption_->setStyleSheet(text);
    bindTitle_->setStyleSheet(text);
    form_->applyTheme(theme);
    agreement_->applyTheme(theme);
}

void QrcodeLogin::setQrCode()
{
    // In any other login state this does nothing. The page is not turned here either; that happens
    // in sync once the login state has changed.
    if (GlobalNotify::instance()->loginState() == QLatin1String("LOGIN_NOT_BIND") && handleLogout_) handleLogout_(1);
}

QCoro::Task<> QrcodeLogin::bindPhoneNumber()
{
    if (bindPending_) co_return;
    const QString phone = form_->phone();
    const QString code = form_->code();
    // The checks go from a missing phone to a missing code to a malformed phone, and the first
    // that fails gives the toast. Unlike in the phone tab, an empty code is stopped before the
    // request.
    if (phone.isEmpty()) {
        GlobalToast::showErrorToast(QStringLiteral("请输入手机号"));
        co_return;
    }
    if (code.isEmpty()) {
        GlobalToast::showErrorToast(QStringLiteral("请输入验证码"));
        co_return;
    }
    if (!valid::validatePhoneNumber(phone)) {
        GlobalToast::showErrorToast(QStringLiteral("请输入正确的手机号"));
        co_return;
    }
    QPointer<QrcodeLogin> self(this);
    bindPending_ = true;
    const Json reply = co_await api::checkcaptcha(phone, code, 1);
    // The login poll may complete the sign-in (and replace this panel) before the
    // reply arrives: the binding's toast and gift outlive the panel.
    if (self) self->bindPending_ = false;
    if (!api::succeeded(reply)) co_return;  // reported by the request layer
    GlobalToast::showSuccessToast(QStringLiteral("手机号绑定成功"));
    Log::info(QStringLiteral("二维码扫码成功, 绑定手机号成功 ") + phone);
    newusergift::storeFromReply(reply.value("body", Json::object()), QStringLiteral("newuser activity prize: "));
    // The login poll sees the bound phone on its next reply and completes the sign-in.
}

} // namespace quma
