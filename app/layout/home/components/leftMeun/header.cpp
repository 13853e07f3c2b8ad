/*
 * Paints the logo and product name directly and adds two outlined entries at the right as child
 * widgets. A click on either sends a command name with an empty argument object through the
 * callback given at construction, if there is one. The colours are read from the skin during
 * painting, so a repaint is enough to follow a skin change.
 */
#include "layout/home/components/leftMeun/header.h"

#include "layout/home/components/leftMeun/left_style.h"
#include "layout/home/components/leftMeun/tap_area.h"
#include "widget/fonts.h"

#include <QPainter>
#include <QPainterPath>

namespace quma {

namespace {

constexpr int kEntryWidth = 60;
constexpr int kEntryHeight = 22;

TapArea* makeEntry(const QString& text, QWidget* parent)
{
    // The text is captured by value because the painter runs long after makeEntry has returned.
    return new TapArea(text, [text](QPainter& p, const TapArea& a) {
        QPainterPath box;
        // The half-pixel inset keeps the one-pixel outline inside the widget; on the bare edge
        // half of it would be cut off.
        box.addRoundedRect(QRectF(a.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
        QColor line = leftstyle::colour("text", Qt::white);
        line.setAlpha(a.hovered() ? 200 : 90);
        p.setPen(line);
        p.drawPath(box);
        p.setFont(appFont(12));
        p.setPen(leftstyle::colour("text", Qt::white));
        p.drawText(a.rect(), Qt::AlignCenter, text);
    }, parent);
}

} // namespace

Header::Header(std::function<void(const QString& name, const Json& args)> rootToMethod, QWidget* parent)
    : QWidget(parent), rootToMethod_(std::move(rootToMethod))
{
    setFixedSize(kWidth, kHeight);
    const int top = (kHeight - kEntryHeight) / 2;
    invite_ = makeEntry(QStringLiteral("邀请好友"), this);
    // Placed from the right edge: this entry starts at 244 - 60 = 184, and the check-in entry at
    // 118 ends at 178, leaving a gap of 6.
    invite_->setGeometry(kWidth - kEntryWidth, top, kEntryWidth, kEntryHeight);
    signIn_ = makeEntry(QStringLiteral("每日签到"), this);
    signIn_->setGeometry(kWidth - 2 * kEntryWidth - 6, top, kEntryWidth, kEntryHeight);
    signIn_->hide();
    // The outline's opacity depends on hovered(), so each hover change needs a repaint.
    for (TapArea* entry : {invite_, signIn_})
        connect(entry, &TapArea::hoverChanged, entry, [entry] { entry->update(); });
    connect(signIn_, &TapArea::clicked, this, [this] {
        if (rootToMethod_) rootToMethod_(QStringLiteral("signIn"), Json::object());
    });
    connect(invite_, &TapArea::clicked, this, [this] {
        if (rootToMethod_) rootToMethod_(QStringLiteral("showInvent"), Json::object());
    });
}

void Header::setShowCheckin(const QString& showCheckin)
{
    // Only the exact value "1" counts as on; an empty or unknown value counts as off.
    const bool shown = showCheckin == QLatin1String("1");
    if (signIn_->isVisible() != shown && signIn_->isHidden() == shown) signIn_->setVisible(shown);
}

void Header::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap logo = leftstyle::asset(QStringLiteral("images/logo.png"));
    const QRect logoRect(0, (kHeight - 35) / 2, 35, 35);
    if (!logo.isNull()) p.drawPixmap(logoRect, logo);
    p.setFont(appFont(16, 800));
    p.setPen(leftstyle::colour("title", Qt::white));
    // The name keeps its place at x = 45 even when the logo is missing.
    p.drawText(QRect(35 + 10, 0, 80, kHeight), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("澜舟"));
}

} // namespace quma
