/*
 * Shows the QR code in a centred box and, when polling, asks for the user record until it carries
 * wx_openid. The path runs from the timer through pollTick() to the detached coroutine
 * checkBound(), which closes the dialog with true. The dialog can be closed or destroyed while a
 * request is out, so the coroutine holds a guarded pointer and checks it again after the wait. The
 * replies come through two replaceable functions shared by the whole process.
 */
#include "layout/common/bing_wechat_dialog.h"

#include "http/api.h"
#include "layout/common/icon_button.h"
#include "layout/common/theme_color.h"
#include "platform/timer/timer.h"
#include "utils/detach.h"
#include "utils/index.h"
#include "utils/toast.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quma {

namespace bindsource {
namespace {
Fetch g_userInfo;
Fetch g_qrcode;
} // namespace
void setUserInfoFetch(Fetch fetch) { g_userInfo = std::move(fetch); }
void setQrcodeFetch(Fetch fetch) { g_qrcode = std::move(fetch); }
QCoro::Task<Json> fetchUserInfo()
{
    if (g_userInfo) {
        // A coroutine lambda reads its captures from the function object, so the copy must last
        // through the wait even if setUserInfoFetch() replaces the global meanwhile.
        Fetch fetch = g_userInfo;  // kept in this frame while it runs
        co_return co_await fetch();
    }
    co_return co_await api::getUserInfo();
}
QCoro::Task<Json> fetchQrcode()
{
    if (g_qrcode) {
        // Copied for the same reason as in fetchUserInfo().
        Fetch fetch = g_qrcode;
        co_return co_await fetch();
    }
    co_return co_await api::getwxqrcode();
}
} // namespace bindsource

namespace {

constexpr QSize kBoxSize(500, 500);
constexpr int kQrSide = 184;

// Looks in the working directory first, then beside the executable. The first existing file wins;
// an empty string means neither has it.
QString assetPath(const QString& relative)
{
    const QString inAssets = QStringLiteral("assets/") + relative;
    for (const QString& root : {QDir::currentPath(), QCoreApplication::applicationDirPath()}) {
        const QString candidate = QDir(root).filePath(inAssets);
        if (QFileInfo::exists(candidate)) return candidate;
    }
    return {};
}

QLabel* centredText(const QString& text, int px, int weight, QWidget* parent, const char* name)
{
    QLabel* label = plainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(appFont(px, weight));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

BingWechatDialog::BingWechatDialog(QString qrBase64, bool polling, QWidget* parent)
    : OverlayDialog(parent), qrBase64_(std::move(qrBase64))
{
    setObjectName(QStringLiteral("BingWechatDialog"));
    box_ = new DialogBox(this, kBoxSize, 8);
    box_->setObjectName(QStringLiteral("box"));
    box_->setRaised(true);  // its fill is the page's own
    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The widget is 16 + 2 * 12 = 40 px square, with the cross from 12 to 28 in both directions.
    auto* glyph = new CrossIcon(QSize(16 + 2 * 12, 16 + 2 * 12), QRectF(12, 12, 16, 16), box_);  // 12 px of tap area around it
    glyph->setObjectName(QStringLiteral("close"));
    closeIcon_ = glyph;
    column->addWidget(glyph, 0, Qt::AlignRight);
    column->addSpacing(40);

    auto* logo = new QLabel(box_);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(52, 52);
    const QPixmap logoImage(assetPath(QStringLiteral("images/wechat.png")));
    // Scaled to device pixels: at a ratio of 1.5 the image is 78 px wide, and the scaled contents
    // below fit it back into the 52 px label without losing detail. If the file is not found, the
    // label stays empty but keeps its space.
    if (!logoImage.isNull())
        logo->setPixmap(logoImage.scaled(52 * devicePixelRatioF(), 52 * devicePixelRatioF(), Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation));
    logo->setScaledContents(true);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    title_ = centredText(QStringLiteral("使用微信扫码"), 16, 800, box_, "title");
    column->addWidget(title_);
    column->addSpacing(2);
    hint_ = centredText(QStringLiteral("绑定后可使用微信扫码快速登录哦"), 14, QFont::Normal, box_, "hint");
    column->addWidget(hint_);
    column->addSpacing(32);

    qr_ = new QLabel(box_);
    qr_->setObjectName(QStringLiteral("qrcode"));
    qr_->setFixedSize(kQrSide, kQrSide);
    qr_->setAlignment(Qt::AlignCenter);
    QImage code;
    // If the text does not decode to an image, the label stays empty and qrShown() is false; the
    // dialog still opens.
    if (code.loadFromData(QByteArray::fromBase64(qrBase64_.toLatin1()))) {
        // A whole number of pixels per module keeps the code crisp and easy to scan.
        const int side = std::max(code.width(), code.height());
        // An image 45 px wide gets the factor 184 / 45 = 4 and shows at 180 px. One wider than 184
        // px gets 0 and is shrunk smoothly instead, as no whole factor fits.
        const int factor = side > 0 && side <= kQrSide ? kQrSide / side : 0;
        const QImage shown = factor > 0
            ? code.scaled(code.width() * factor, code.height() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            : code.scaled(kQrSide, kQrSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        qr_->setPixmap(QPixmap::fromImage(shown));
    }
    column->addWidget(qr_, 0, Qt::AlignHCenter);
    column->addSpacing(40);
    column->addStretch(1);

    connect(glyph, &QAbstractButton::clicked, this, [this] { closeDialog(); });
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &BingWechatDialog::applyTheme);
    // However the dialog is closed, no further request starts; one already out is dealt with in
    // checkBound().
    connect(this, &OverlayDialog::finished, this, [this] {
        if (pollTimer_) pollTimer_->stop();
    });
    // Needs the box, the icon and both labels, so it comes after they are built.
    applyTheme();
    if (parent) setGeometry(parent->rect());
    if (polling) startPolling();
}

// The timer exists only in a dialog built with polling, hence the null check.
bool BingWechatDialog::polling() const { return pollTimer_ && pollTimer_->isActive(); }

bool BingWechatDialog::qrShown() const { return !qr_->pixmap().isNull(); }

void BingWechatDialog::applyTheme()
{
    box_->setBackground(themeColor("", "homeBg", Qt::white));
    // The cast holds because the constructor stores a CrossIcon in closeIcon_; another kind of
    // widget there would break it.
    static_cast<CrossIcon*>(closeIcon_)->setColor(themeColor("setting", "iconColor", Qt::white));
    for (QLabel* label : {title_, hint_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, themeColor("setting", "fontNormal", Qt::white));
        label->setPalette(palette);
    }
}

// The first check comes one full interval after the dialog is built, not at once.
void BingWechatDialog::startPolling()
{
    pollTimer_ = new Timer(this);
    pollTimer_->setPeriodic(true);
    connect(pollTimer_, &Timer::timeout, this, &BingWechatDialog::pollTick);
    pollTimer_->start(kPollMs);
}

void BingWechatDialog::pollTick()
{
    // One request at a time: a slow reply makes the next tick skip, not pile up.
    if (requestPending_ || !isOpen()) return;
    // Set before the call: a fetch that ends without suspending clears the flag inside it, and
    // setting it afterwards would block every later tick.
    requestPending_ = true;
    detach(checkBound(QPointer<BingWechatDialog>(this)));
}

// Static, with a QPointer, because a member coroutine would go on using a destroyed dialog after
// the wait.
QCoro::Task<> BingWechatDialog::checkBound(QPointer<BingWechatDialog> self)
{
    Json reply;
    try {
        // A failure is logged and leaves reply null, which counts as not bound yet, so the next
        // tick tries again. Letting the exception out would skip the reset of requestPending_ and
        // end the checks.
        reply = co_await bindsource::fetchUserInfo();
    } catch (const std::exception& e) {
        qInfo().noquote() << QStringLiteral("Polling check bind error: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qInfo().noquote() << QStringLiteral("Polling check bind error: unknown");
    }
    if (!self) co_return;  // the dialog went away: a late reply closes nothing
    // Cleared before the reply is examined, so that each early return below still allows another
    // request.
    self->requestPending_ = false;
    if (!reply.is_object() || reply.empty()) co_return;
    auto it = reply.find("wx_openid");
    if (it == reply.end() || index::isEmpty(*it)) co_return;
    if (self->pollTimer_) self->pollTimer_->stop();
    // The user may have closed the dialog during the request: then there is no second result and
    // no toast.
    if (!self->isOpen()) co_return;
    self->closeDialog(Json(true));
    GlobalToast::showSuccessToast(QStringLiteral("绑定微信成功"));
}

void BingWechatDialog::resizeEvent(QResizeEvent* event)
{
    OverlayDialog::resizeEvent(event);
    // A parent 900 px wide puts the box at (900 - 500) / 2 = 200; a narrower one than the box
    // gives a negative offset, cutting both sides equally.
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
}

} // namespace quma
