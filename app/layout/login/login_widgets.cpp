/*
 * Supplies the building blocks of the sign-in forms. The tappable label turns a press and release
 * into one signal. The input field is a styled frame around a bare line edit, with a row to which
 * further widgets can be appended. The tick box leaves toggling to QAbstractButton and only paints
 * the result. Theme colours reach the field through applyTheme(), which can be called again for a
 * new theme.
 */
#include "layout/login/login_widgets.h"

#include "layout/login/login_style.h"
#include "utils/themes.h"
#include "widget/fonts.h"
#include "widget/input_look.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>

namespace quma {

using namespace loginstyle;

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // Nothing of the label is touched after the signal, so a slot may change or close the form it
    // sits in.
    if (tap) emit clicked();
}

// ---- LoginField ---------------------------------------------------------------------

LoginField::LoginField(const QString& hint, int maxLength, QWidget* parent)
    : QFrame(parent)
{
    // Must match the "QFrame#loginField" selector in applyTheme(). The name keeps fill and border
    // off the child frames, which include labels, as QLabel is a QFrame too.
    setObjectName(QStringLiteral("loginField"));
    setFixedSize(343, 48);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 0, 16, 0);
    row_->setSpacing(0);

    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setPlaceholderText(hint);
    edit_->setMaxLength(maxLength);
    // The pattern also matches empty text, so the field can be cleared. Length is limited by
    // setMaxLength() alone.
    edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit_));
    edit_->setInputMethodHints(Qt::ImhDigitsOnly);
    edit_->setFont(appFont(14));
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Stretch 1 gives the input all the width that trailing widgets, added with stretch 0, leave
    // free.
    row_->addWidget(edit_, 1);
}

QString LoginField::text() const
{
    return edit_->text();
}

void LoginField::addTrailing(QWidget* widget)
{
    row_->addWidget(widget, 0, Qt::AlignVCenter);
}

void LoginField::setRightInset(int px)
{
    QMargins m = row_->contentsMargins();
    m.setRight(px);
    row_->setContentsMargins(m);
}

void LoginField::applyTheme(const Json& theme)
{
    const QColor fill = loginColour(theme, "loginRightInputBg");
    const QColor border = themeBorder(themeValue(theme, "login", "loginRightInputBorder"));
    const QColor textColour = loginColour(theme, "fontNormal", Qt::black);
    // themeBorder() returns an invalid colour when the theme has no border, and that selects
    // "border: none;" here.
    setStyleSheet(QStringLiteral("QFrame#loginField { background: %1; border-radius: 8px; %2 }")
                      .arg(css(fill), border.isValid() ? QStringLiteral("border: 1px solid %1;").arg(css(border))
                                                       : QStringLiteral("border: none;")));
    // The frame draws fill and border; the input inside is bare.
    InputLook look;
    look.text = textColour;
    look.hint = argb(kHint);
    applyInputLook(edit_, look);
}

// ---- Primary button -------------------------------------------------------------------

QPushButton* makePrimaryButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(343, 48);
    button->setFont(appFont(16, QFont::Bold));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; }")
                              .arg(css(argb(kAccent))));
    return button;
}

// ---- TickBox --------------------------------------------------------------------------

namespace {
constexpr int kBoxSize = 14;
constexpr int kBoxGap = 8;
} // namespace

TickBox::TickBox(const QString& text, QWidget* parent)
    : QAbstractButton(parent), textColour_(argb(kHint))
{
    setText(text);
    setCheckable(true);
    setFont(appFont(14));
    setCursor(Qt::PointingHandCursor);
}

void TickBox::setTextColour(QColor colour)
{
    textColour_ = colour;
    update();
}

QSize TickBox::sizeHint() const
{
    const QFontMetrics fm(font());
    // The text starts at 14 + 8 = 22 px, so 2 px remain to its right. A font 18 px high gives a
    // row of 20 px.
    return {kBoxSize + kBoxGap + fm.horizontalAdvance(text()) + 2, std::max(kBoxSize, fm.height()) + 2};
}

void TickBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred with a real division, so odd heights keep their half pixel: a height of 20 puts the
    // top at 3, a height of 21 at 3.5.
    const QRectF box(1, (height() - kBoxSize) / 2.0, kBoxSize, kBoxSize);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(argb(kAccent));
        p.drawRoundedRect(box, 3, 3);
        QPainterPath tick;
        // The three points are offsets from the box edges. In a row 20 px high the stroke runs
        // (4.2, 10), (7, 13.4), (12, 7).
        tick.moveTo(box.left() + 3.2, box.center().y());
        tick.lineTo(box.left() + 6.0, box.bottom() - 3.6);
        tick.lineTo(box.right() - 3.0, box.top() + 4.0);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(argb(kHint), 1));
        p.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on its path. The half-pixel inset keeps the outline inside the
        // same 14 px square that the checked box fills.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    p.setPen(textColour_);
    p.setFont(font());
    p.drawText(QRect(kBoxSize + kBoxGap, 0, width() - kBoxSize - kBoxGap, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
}

} // namespace quma
