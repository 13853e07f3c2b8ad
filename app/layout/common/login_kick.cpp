/*
 * Shows the two prompts about an account in use on another device, each a box centred over a
 * blurred veil. VeiledPrompt follows its parent's size through an event filter, and each resize
 * lays out the veil and then has the subclass place its box. PromptBox holds the message and the
 * button row, which its users fill through addButton(). The presses go to the callbacks; the
 * prompts neither hide nor delete themselves, so that is left to whoever made them.
 */
#include "layout/common/login_kick.h"

#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "widget/blur_veil.h"
#include "widget/focus_trap.h"
#include "widget/fonts.h"
#include "widget/overlay.h"
#include "widget/plain_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quma {

namespace {
constexpr QRgb kAccent = 0xFF006BFD;
constexpr QRgb kCancelGrey = 0xFFAAAAAA;
constexpr QSize kButtonSize(88, 36);

// The button has no parent yet: addButton() gives it one, and until then nothing owns it.
FilledButton* promptButton(const QString& text, QRgb background, QColor textColor, const char* name)
{
    auto* button = new FilledButton(text, kButtonSize, 8);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(appFont(14));
    button->setColors(QColor::fromRgba(background), textColor);
    return button;
}
} // namespace

VeiledPrompt::VeiledPrompt(QWidget* blurSource, QWidget* parent) : QWidget(parent)
{
    // Mouse events on the veil stop here instead of passing on to the parent it covers.
    setAttribute(Qt::WA_NoMousePropagation);
    focustrap::hold(this);
    veil_ = new BlurVeil(blurSource, this);
    if (parent) {
        // A child widget does not follow its parent's size by itself, so the parent's resize
        // events are watched.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

void VeiledPrompt::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    veil_->setGeometry(rect());
    placeContent();
}

bool VeiledPrompt::eventFilter(QObject* watched, QEvent* event)
{
    // The event is observed, not consumed: the base class's answer lets the parent handle its own
    // resize as usual.
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

PromptBox::PromptBox(const QString& message, QSize size, QWidget* parent) : QWidget(parent)
{
    setFixedSize(size);
    card_ = new DialogBox(this, size, 8);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addSpacing(20);
    message_ = plainLabel(message, card_);
    message_->setObjectName(QStringLiteral("message"));
    message_->setFont(appFont(14));
    message_->setWordWrap(true);
    column->addWidget(message_);
    column->addSpacing(26);
    row_ = new QWidget(card_);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    // Two stretches with nothing between them yet; addButton() puts the buttons there.
    row->addStretch(1);
    row->addStretch(1);
    column->addWidget(row_);
    column->addStretch(1);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &PromptBox::applyTheme);
    applyTheme();
}

void PromptBox::addButton(FilledButton* button)
{
    // Relies on the constructor having given row_ a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(row_->layout());
    button->setParent(row_);
    // The first button finds 2 items and goes to index 1, the second finds 3 and goes to index 2,
    // so they stand in the order they were added.
    row->insertWidget(row->count() - 1, button);  // between the two stretches: the row stays centred
}

void PromptBox::applyTheme()
{
    card_->setBackground(themeColor("identity", "identityBg", Qt::white));
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, themeColor("", "fontNormal", Qt::black));
    message_->setPalette(palette);
}

Loginkick::Loginkick(std::function<void(int answer)> handleLoginKick, QWidget* blurSource, QWidget* parent)
    : VeiledPrompt(blurSource, parent), handleLoginKick_(std::move(handleLoginKick))
{
    setObjectName(QStringLiteral("Loginkick"));
    box_ = new PromptBox(
        QStringLiteral("检测到该用户已经在其他设备登录，继续登录会将其他设备登出，是否继续登录？"), QSize(320, 172), this);
    auto* cancel = promptButton(QStringLiteral("取消"), kCancelGrey, Qt::black, "cancel");
    auto* login = promptButton(QStringLiteral("登录"), kAccent, Qt::white, "login");
    box_->addButton(cancel);
    box_->addButton(login);
    // Cancel answers 0 and login answers 1; the callback has nothing else to tell them by.
    connect(cancel, &QAbstractButton::clicked, this, [this] { answer(0); });
    connect(login, &QAbstractButton::clicked, this, [this] { answer(1); });
    // The base constructor took the parent's size before the box existed, so the box is placed
    // once here.
    placeContent();
}

void Loginkick::answer(int value)
{
    // The root page works on the first answer (the kick request, or a new QR
    // code) and then hides the prompt; presses meanwhile would repeat it.
    if (answered_) return;
    // Set before the callback runs, so that a press arriving while it works is already ignored.
    answered_ = true;
    if (handleLoginKick_) handleLoginKick_(value);
}

void Loginkick::placeContent()
{
    if (box_) box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
}

// A PromptBox without a veil of its own; Notice puts it in front of one.
KickDialog::KickDialog(std::function<void()> backByKick, QWidget* parent)
    : PromptBox(QStringLiteral("该账号已在其他设备登录"), QSize(320, 152), parent), backByKick_(std::move(backByKick))
{
    setObjectName(QStringLiteral("KickDialog"));
    auto* ok = promptButton(QStringLiteral("知道了"), kAccent, Qt::white, "ok");
    addButton(ok);
    connect(ok, &QAbstractButton::clicked, this, [this] {
        // Unlike Loginkick this has no guard against repeats: each press calls the callback, which
        // must bear being called again.
        if (backByKick_) backByKick_();
    });
}

Notice::Notice(std::function<void()> backByKick, QWidget* blurSource, QWidget* parent)
    : VeiledPrompt(blurSource, parent)
{
    setObjectName(QStringLiteral("Notice"));
    // The callback moves on into the inner dialog, so Notice keeps no copy and takes no part in
    // the press.
    dialog_ = new KickDialog(std::move(backByKick), this);
    placeContent();
}

void Notice::placeContent()
{
    // The same centring as in Loginkick: in a parent 800 px wide the 320 px box starts at 240.
    if (dialog_) dialog_->move((width() - dialog_->width()) / 2, (height() - dialog_->height()) / 2);
}

} // namespace quma
