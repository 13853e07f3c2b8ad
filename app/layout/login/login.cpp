/*
 * Builds the sign-in screen and routes its input. A tap on a tab emits clicked(), whose slot
 * records the sign-in type in GlobalNotify and then calls select(), which moves the highlight and
 * the visible panel together. GlobalNotify also supplies the theme: its changed() signal runs
 * sync(), which recolours the right side and both tabs. The picture side draws a background held
 * in function statics that outlive the widget. The outer widget splits its width between the two
 * sides.
 */
#include "layout/login/login.h"

#include "layout/login/login_assets.h"
#include "layout/login/login_style.h"
#include "layout/login/phone_login.h"
#include "layout/login/qrcode_login.h"
#include "utils/global_notify.h"
#include "utils/log.h"
#include "widget/fonts.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

namespace quma {

using namespace loginstyle;

namespace {
constexpr int kTabTextPx = 20;
constexpr int kTabUnderlineGap = 10;
constexpr int kTabUnderline = 2;
constexpr double kPictureShare = 0.398;
} // namespace

// ---- LoginTab -------------------------------------------------------------------------

LoginTab::LoginTab(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text), selectedText_(Qt::white), otherText_(argb(kHint))
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize LoginTab::sizeHint() const
{
    // Measured in bold, the weight of a selected tab. The constructor fixes this size, so
    // selecting a tab neither cuts its text nor shifts the row.
    const QFontMetrics fm(appFont(kTabTextPx, QFont::Bold));
    return {fm.horizontalAdvance(text_) + 2, fm.height() + kTabUnderlineGap + kTabUnderline};
}

void LoginTab::setSelected(bool selected)
{
    selected_ = selected;
    update();
}

void LoginTab::setColours(QColor selectedText, QColor otherText)
{
    selectedText_ = selectedText;
    otherText_ = otherText;
    update();
}

void LoginTab::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = appFont(kTabTextPx, selected_ ? QFont::Bold : QFont::Normal);
    const QFontMetrics fm(font);
    p.setFont(font);
    p.setPen(selected_ ? selectedText_ : otherText_);
    p.drawText(QRect(0, 0, width(), fm.height()), Qt::AlignCenter, text_);
    if (selected_) p.fillRect(QRect(0, height() - kTabUnderline, width(), kTabUnderline), argb(kAccent));
}

void LoginTab::mousePressEvent(QMouseEvent* event)
{
    // Assigned on every press, so pressing another button clears an earlier left press and that
    // one no longer ends in a tap.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void LoginTab::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // Emitted last, after pressed_ is reset, because a slot behind clicked() can end the screen
    // this tab belongs to.
    if (tap) emit clicked();
}

// ---- LoginRight -----------------------------------------------------------------------

LoginRight::LoginRight(LoginCallbacks callbacks, QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addStretch(1);

    auto* column = new QWidget(this);
    column->setFixedWidth(344);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    auto* tabs = new QHBoxLayout();
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    tabs->addStretch(1);
    qrcodeTab_ = new LoginTab(QStringLiteral("扫码登录"), column);
    phoneTab_ = new LoginTab(QStringLiteral("短信登录"), column);
    tabs->addWidget(qrcodeTab_);
    tabs->addSpacing(36);
    tabs->addWidget(phoneTab_);
    tabs->addStretch(1);
    columnLayout->addLayout(tabs);
    columnLayout->addSpacing(46);

    panels_ = new QStackedWidget(column);
    qrcodeLogin_ = new QrcodeLogin(callbacks.getWxQrcodeFn, callbacks.handleLogout, panels_);
    phoneLogin_ = new PhoneLogin(callbacks.tryLogin, panels_);
    // The order of these two calls sets the stack indexes that select() relies on: 0 for the QR
    // panel, 1 for the phone panel.
    panels_->addWidget(qrcodeLogin_);
    panels_->addWidget(phoneLogin_);
    columnLayout->addWidget(panels_);

    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(phoneTab_, &LoginTab::clicked, this, &LoginRight::onPhoneTab);
    connect(qrcodeTab_, &LoginTab::clicked, this, &LoginRight::onQrcodeTab);
    connect(GlobalNotify::instance(), &GlobalNotify::changed, this, &LoginRight::sync);
    select(0);
    // The signal reports later changes, so the colours in force now have to be fetched once by
    // hand.
    sync();
}

void LoginRight::onPhoneTab()
{
    Log::info("短信登录", InfoOptions{.isReport = false});
    GlobalNotify::instance()->setLoginType(QStringLiteral("PHONE"));  // the QR poll's replies are ignored now
    select(1);
}

void LoginRight::onQrcodeTab()
{
    // Tapping the QR tab while it is open returns here, so a sign-in in progress on it is not
    // abandoned by the setQrCode() call below.
    if (selected_ != 1) return;
    Log::info("扫码登录", InfoOptions{.isReport = false});
    GlobalNotify::instance()->setLoginType(QStringLiteral("QRCODE"));
    select(0);
    // A WeChat sign-in left waiting for its phone is abandoned here; this may end
    // the screen, so it comes last.
    if (QrcodeLogin* qr = qrcodeLoginStateKey()) qr->setQrCode();
}

void LoginRight::select(int tab)
{
    selected_ = tab;
    qrcodeTab_->setSelected(tab == 0);
    phoneTab_->setSelected(tab == 1);
    panels_->setCurrentIndex(tab);
}

void LoginRight::sync()
{
    const GlobalNotify* state = GlobalNotify::instance();
    // Notices that leave the theme mode unchanged are dropped. The empty test matters for the
    // first call: themeMode_ starts empty, and if the shared mode is empty too, the colours must
    // still load, or background_ would stay invalid.
    if (state->themeMode() == themeMode_ && !themeMode_.isEmpty()) return;
    themeMode_ = state->themeMode();
    const Json& theme = state->theme();
    background_ = loginColour(theme, "bg", argb(0xFF131921));
    const QColor bold = loginColour(theme, "loginRightTabFontColorBold", Qt::white);
    const QColor other = loginColour(theme, "loginRightTabFontColor", argb(kHint));
    qrcodeTab_->setColours(bold, other);
    phoneTab_->setColours(bold, other);
    update();
}

void LoginRight::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), background_);
}

// ---- LoginPicture ---------------------------------------------------------------------

LoginPicture::LoginPicture(QWidget* parent)
    : QWidget(parent), logo_(loginassets::pixmap(QStringLiteral("images/logo.png")))
{
}

QPixmap LoginPicture::backgroundAt(QSize deviceSize)
{
    // Every sign-in screen of the run shares it: a logout makes a new screen.
    static QSize cachedSize;
    static QPixmap cached;
    static bool missing = false;
    // The flag is never reset, so one failed read gives null for the rest of the run. An empty
    // size also gives null but leaves flag and cache alone.
    if (missing || deviceSize.isEmpty()) return {};
    if (!cached.isNull() && cachedSize == deviceSize) return cached;
    // The picture comes at the panel's size and at twice it: the one that needs no
    // enlarging is decoded, and scaled only when the panel has another size.
    QImageReader reader(loginassets::filePath(QStringLiteral("images/login_bg.png")));
    if (!reader.canRead()) {
        missing = true;
        return {};
    }
    // Widths alone decide. A panel 956 device pixels wide and an 800 px file select the larger
    // file if it can be read; otherwise the smaller one is enlarged.
    if (reader.size().width() < deviceSize.width()) {
        const QString large = loginassets::filePath(QStringLiteral("images/login_bg@2x.png"));
        if (!large.isEmpty() && QImageReader(large).canRead()) reader.setFileName(large);
    }
    // size() now belongs to the file chosen above. setScaledSize() does not keep the aspect ratio,
    // so the result fills the panel at any proportions.
    if (reader.size() != deviceSize) reader.setScaledSize(deviceSize);
    const QImage image = reader.read();
    if (image.isNull()) {
        missing = true;
        return {};
    }
    cached = QPixmap::fromImage(image);
    cachedSize = deviceSize;
    return cached;
}

void LoginPicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal dpr = devicePixelRatioF();
    // Requested in device pixels: a 478 x 700 panel at ratio 2 asks for 956 x 1400.
    QPixmap background = backgroundAt(size() * dpr);
    if (background.isNull()) {
        p.fillRect(rect(), argb(0xFF0B2A5B));
    } else {
        // Set on the local copy, which detaches from the cached pixmap. Without the ratio, a ratio
        // 2 screen would draw the picture at twice the panel's size.
        background.setDevicePixelRatio(dpr);
        p.drawPixmap(0, 0, background);
    }

    const QFont nameFont = appFont(16, QFont::Bold);
    const QFont sloganFont = appFont(12);
    const QFontMetrics nameFm(nameFont);
    const QFontMetrics sloganFm(sloganFont);
    const int columnHeight = 48 + 12 + nameFm.height() + 6 + sloganFm.height();
    const int left = 40;
    // The block's height is summed first, so the slogan's line ends 40 px above the lower edge
    // whatever heights the fonts have.
    int y = height() - 40 - columnHeight;

    const QRectF logoRect(left, y, 48, 48);
    QPainterPath rounded;
    rounded.addRoundedRect(logoRect, 9.6, 9.6);
    p.save();
    p.setClipPath(rounded);
    if (logo_.isNull()) p.fillRect(logoRect, argb(kAccent));
    else p.drawPixmap(logoRect.toRect(), logo_);
    p.restore();
    y += 48 + 12;

    p.setPen(Qt::white);
    p.setFont(nameFont);
    p.drawText(QRect(left, y, width() - left, nameFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("澜舟"));
    y += nameFm.height() + 6;
    p.setFont(sloganFont);
    p.drawText(QRect(left, y, width() - left, sloganFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("海量应用，办公学习，游戏影视，即点即玩！"));
}

// ---- Login ----------------------------------------------------------------------------

Login::Login(LoginCallbacks callbacks, QWidget* parent)
    : QWidget(parent)
{
    picture_ = new LoginPicture(this);
    right_ = new LoginRight(std::move(callbacks), this);
    // Both children must exist before a size is set, as resizeEvent() uses them without a null
    // check. The parent's rectangle is taken once, at construction.
    if (parent) setGeometry(parent->rect());
    else resize(1200, 700);
}

void Login::resizeEvent(QResizeEvent*)
{
    // Rounded once, with the remainder going to the right side, so no gap or overlap appears: 1200
    // px gives 477.6, hence 478 for the picture and 722 for the right.
    const int pictureWidth = int(std::lround(width() * kPictureShare));
    picture_->setGeometry(0, 0, pictureWidth, height());
    right_->setGeometry(pictureWidth, 0, width() - pictureWidth, height());
}

} // namespace quma
