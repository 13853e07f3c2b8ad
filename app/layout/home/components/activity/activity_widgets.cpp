/*
 * Paints the pieces the activity popups are built from and turns server values into the texts they
 * show. Pictures are loaded by relative name through one function, kept as pixmaps and stretched
 * to the widget's rectangle when painted, so a missing file shows up as a null pixmap that each
 * paint handler checks. The text widgets set an explicit font and colour, while the value helpers
 * map JSON of uncertain type to a text or an optional integer instead of throwing.
 */
#include "layout/home/components/activity/activity_widgets.h"

#include "layout/login/login_assets.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quma::activity {

QPixmap picture(const QString& relative)
{
    return loginassets::pixmap(relative);
}

DimmedPopup::DimmedPopup(const HomeContext& context, UserPtr user, QColor dim, QWidget* parent)
    : HomeView(context, std::move(user), parent), dim_(dim)
{
    // Mouse events that reach this popup stop here; otherwise Qt would offer unhandled ones to the
    // parent, and the window under the dim layer would react.
    setAttribute(Qt::WA_NoMousePropagation);
    // Child geometry is in the parent's coordinates, so rect() with its origin at 0,0 is needed: a
    // window of 800x600 placed at 100,50 gives 0,0,800,600. This is done once, at construction.
    if (parent) setGeometry(parent->rect());
}

void DimmedPopup::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), dim_);
}

void DimmedPopup::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

PictureBox::PictureBox(const QString& name, QSize size, QWidget* parent) : QWidget(parent)
{
    setFixedSize(size);
    setPicture(name);
}

void PictureBox::setPicture(const QString& name)
{
    // An unchanged name skips the reload and the repaint.
    if (name == name_ && !name_.isEmpty()) return;
    name_ = name;
    pixmap_ = picture(name);
    update();
}

void PictureBox::paintEvent(QPaintEvent*)
{
    if (pixmap_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), pixmap_);
}

PictureButton::PictureButton(const QString& name, QSize size, const QString& label, QWidget* parent)
    : IconButton(size, label, parent)
{
    setPicture(name);
}

void PictureButton::setPicture(const QString& name)
{
    // An empty name given at construction equals the initial name_, so nothing is loaded and
    // paintEvent draws the label instead.
    if (name == name_) return;
    name_ = name;
    pixmap_ = picture(name);
    update();
}

void PictureButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!pixmap_.isNull()) {
        p.drawPixmap(rect(), pixmap_);
        if (isDown()) p.fillRect(rect(), QColor(0, 0, 0, 24));
        return;
    }
    // Without its picture the button still shows what it does.
    p.setPen(Qt::gray);
    // A one-pixel outline falls just outside the right and bottom edges of its rectangle, hence
    // the -1 that keeps it visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.drawText(rect(), Qt::AlignCenter, accessibleName());
}

TextLink::TextLink(const QString& text, int pixelSize, int weight, QColor color, QWidget* parent,
                   const QString& icon, Icon where, QSize iconSize)
    : QAbstractButton(parent), color_(color), icon_(icon.isEmpty() ? QPixmap() : picture(icon)), where_(where),
      iconSize_(iconSize)
{
    setText(text);
    setAccessibleName(text);
    setFont(appFont(pixelSize, weight));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // This must follow setText and setFont, because sizeHint measures with both. The size is then
    // fixed, so a later text change would not widen the link.
    setFixedSize(sizeHint());
}

QSize TextLink::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    int height = metrics.height();
    if (where_ != Icon::None) {
        // The 4 is the gap between icon and text, and paintEvent has to use the same one. A 56
        // wide text with a 16 wide icon gives 56 + 16 + 4 + 2 = 78.
        width += iconSize_.width() + 4;
        height = std::max(height, iconSize_.height());
    }
    return {width + 2, height};
}

void TextLink::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect textRect = rect();
    if (where_ != Icon::None) {
        const int top = (height() - iconSize_.height()) / 2;
        const QRect iconRect = where_ == Icon::Before ? QRect(QPoint(0, top), iconSize_)
                                                      : QRect(QPoint(width() - iconSize_.width(), top), iconSize_);
        // A missing icon leaves its space blank; the text keeps its place.
        if (!icon_.isNull()) p.drawPixmap(iconRect, icon_);
        textRect = where_ == Icon::Before ? rect().adjusted(iconSize_.width() + 4, 0, 0, 0)
                                          : rect().adjusted(0, 0, -iconSize_.width() - 4, 0);
    }
    p.setPen(isDown() ? color_.darker(120) : color_);
    p.setFont(font());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

QLabel* plainLabel(const QString& text, int pixelSize, int weight, QColor color, QWidget* parent)
{
    // The qualifier is needed: inside this namespace the plain name finds this five-argument
    // function and hides the outer one.
    QLabel* label = quma::plainLabel(text, parent);
    label->setFont(appFont(pixelSize, weight));
    setLabelColor(label, color);
    return label;
}

void setLabelColor(QLabel* label, QColor color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QString valueText(const Json& value)
{
    if (value.is_string()) return toQ(value.get<std::string>());
    // Integers are taken before the float branch, since QString::number on a double keeps six
    // significant digits and would turn 1234567.0 into "1.23457e+06".
    if (const auto n = jsonInteger(value)) return QString::number(*n);
    // A fraction as it is; a number out of range (1e300, 2^63) shows nothing.
    if (value.is_number_float() && std::fabs(value.get<double>()) <= 9.0e15) return QString::number(value.get<double>());
    return {};
}

std::optional<qint64> integerValue(const Json& value)
{
    // A whole float (72.0) counts as well: the service's numbers may come either way.
    if (value.is_number_float()) return jsonInteger(value);
    return jsonIntegerOrText(value);
}

QString periodText(qint64 hours)
{
    // Adding 23 before the division rounds up: 73 gives 96 / 24 = 4 days and 97 gives 120 / 24 =
    // 5, while 72 is still shown in hours.
    if (hours > 72) return QString::number((hours + 23) / 24) + QStringLiteral("天");
    return QString::number(hours) + QStringLiteral("小时");
}

} // namespace quma::activity
