/*
 * Builds the boxes that interrupt an apply and ask the user to close, recharge or queue. The base
 * constructor creates the box, its vertical column and the heading, and each dialog then appends
 * its content to that column from top to bottom, with the buttons last. Labels made through the
 * base are placed at once, but its buttons are merely created and must be placed by the dialog.
 * The two callbacks run at different moments: the charge callback after its dialog has closed, the
 * queue confirmation before.
 */
#include "layout/home/components/home/apply_dialogs.h"

#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "layout/home/components/home/apply_checks.h"
#include "layout/home/components/home/zone_records.h"
#include "utils/res_state.h"
#include "widget/fonts.h"
#include "widget/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quma {

namespace {

constexpr QRgb kAccent = 0xFF006BFD;
constexpr QRgb kHint = 0xFF78808F;

// The small coloured dot before a zone name.
class DelayDot : public QWidget {
public:
    // The fixed size keeps the row layout from stretching the dot, so the ellipse drawn over the
    // whole rect stays a circle.
    DelayDot(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(rect());
    }

private:
    QColor colour_;
};

// The cast gives null for any other kind of layout and the callers use the result directly, so the
// box must keep the QVBoxLayout that the base constructor installs.
QVBoxLayout* columnOf(QWidget* box)
{
    auto* column = qobject_cast<QVBoxLayout*>(box->layout());
    return column;
}

} // namespace

ApplyDialogBase::ApplyDialogBase(QSize boxSize, const QString& title, QString themeMode, QWidget* parent)
    : OverlayDialog(parent), themeMode_(std::move(themeMode))
{
    setBarrierColor(QColor(0, 0, 0, 0x66));
    box_ = new DialogBox(this, boxSize, 8);
    box_->setObjectName(QStringLiteral("box"));
    box_->setBackground(light() ? QColor::fromRgba(0xFFF5F5F5) : themeColor("home", "regionBg", QColor(0xFF1C222B)));
    // The column has to exist before the first addLabel call, because addLabel appends to it.
    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    QLabel* heading = addLabel(title, 16, textColour(), true);
    heading->setObjectName(QStringLiteral("title"));
    heading->setAlignment(Qt::AlignCenter);
    // Covers the parent's whole area, and the resize event that follows centres the box. Without a
    // parent the dialog keeps its default size until someone sets another.
    if (parent) setGeometry(parent->rect());
}

QColor ApplyDialogBase::textColour() const
{
    return light() ? QColor(69, 69, 69) : themeColor("home", "text", Qt::white);
}

// Appends the label to the column straight away, so the order of calls is the order on screen. A
// label that shares a row with others has to be made with plainLabel instead.
QLabel* ApplyDialogBase::addLabel(const QString& text, int pixelSize, QColor colour, bool bold)
{
    QLabel* label = plainLabel(text, box_);
    label->setFont(appFont(pixelSize, bold ? 800 : QFont::Normal));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    columnOf(box_)->addWidget(label);
    return label;
}

// The button belongs to the box but is in no layout yet; the caller adds it to the column or to a
// row. A primary button has the same colours in both themes, while a secondary one follows the
// theme.
FilledButton* ApplyDialogBase::addButton(const QString& text, QSize size, bool primary)
{
    auto* button = new FilledButton(text, size, 5, box_);
    button->setFont(appFont(14));
    button->setAccessibleName(text);
    if (primary)
        button->setColors(QColor::fromRgba(kAccent), Qt::white);
    else
        button->setColors(light() ? QColor::fromRgba(0xFFE4E4E4) : themeColor("home", "text_bg", QColor(0xFF262A33)),
                          light() ? QColor::fromRgba(0xFF060606) : themeColor("home", "text", Qt::white));
    return button;
}

void ApplyDialogBase::resizeEvent(QResizeEvent* event)
{
    OverlayDialog::resizeEvent(event);
    // Centres the box: 400 wide in a 1000 wide dialog gives x = 300. In a dialog narrower than the
    // box x turns negative, so both sides are cut equally.
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
}

NoApplyDialog::NoApplyDialog(QString themeMode, QWidget* parent)
    : ApplyDialogBase(QSize(300, 160), QStringLiteral("提醒"), std::move(themeMode), parent)
{
    setObjectName(QStringLiteral("NoApplyDialog"));
    QLabel* text = addLabel(QStringLiteral("正在使用其他的区服,请先注销"), 14, QColor::fromRgba(kHint));
    text->setObjectName(QStringLiteral("content"));
    text->setAlignment(Qt::AlignCenter);
    FilledButton* close = addButton(QStringLiteral("关闭"), QSize(120, 36), true);
    close->setObjectName(QStringLiteral("close"));
    // The stretch takes up the spare height and pushes the button to the bottom of the box.
    columnOf(box_)->addStretch(1);
    columnOf(box_)->addWidget(close, 0, Qt::AlignHCenter);
    connect(close, &QAbstractButton::clicked, this, [this] { closeDialog(); });
}

NoCoinDialog::NoCoinDialog(std::function<void()> onCharge, QString text, QString showShop, QString themeMode,
                           QWidget* parent)
    : ApplyDialogBase(QSize(400, 160), QStringLiteral("提醒"), std::move(themeMode), parent),
      onCharge_(std::move(onCharge)),
      text_(std::move(text))
{
    setObjectName(QStringLiteral("NoCoinDialog"));
    // Reads the member, since the parameter text was already moved from in the initializer list.
    QLabel* label = addLabel(text_, 14, QColor::fromRgba(kHint));
    label->setObjectName(QStringLiteral("content"));
    label->setAlignment(Qt::AlignCenter);
    columnOf(box_)->addStretch(1);
    // With showShop "0" there is a single wide close button and the constructor ends early, so no
    // button here leads to the charge callback.
    if (showShop == QStringLiteral("0")) {
        FilledButton* close = addButton(QStringLiteral("关闭"), QSize(340, 36), true);
        close->setObjectName(QStringLiteral("close"));
        columnOf(box_)->addWidget(close, 0, Qt::AlignHCenter);
        connect(close, &QAbstractButton::clicked, this, [this] { closeDialog(); });
        return;
    }
    auto* row = new QHBoxLayout();
    FilledButton* cancel = addButton(QStringLiteral("取消"), QSize(170, 36), false);
    cancel->setObjectName(QStringLiteral("cancel"));
    FilledButton* go = addButton(QStringLiteral("立即前往"), QSize(170, 36), true);
    go->setObjectName(QStringLiteral("charge"));
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(go);
    columnOf(box_)->addLayout(row);
    connect(cancel, &QAbstractButton::clicked, this, [this] { closeDialog(); });
    connect(go, &QAbstractButton::clicked, this, &NoCoinDialog::toCharge);
}

// The isOpen test makes a second click after closing do nothing. The callback is copied to a local
// first, so the call after closeDialog reads no member of this dialog, and it may be empty.
void NoCoinDialog::toCharge()
{
    if (!isOpen()) return;
    auto onCharge = onCharge_;
    closeDialog();
    if (onCharge) onCharge();
}

QString WaitDialog::delayText(const Json& zone)
{
    // The number as it is, 0 and a failed probe's 99999 included; a zone that
    // was never tapped has none to print.
    const auto delay = zone::integerOf(zone.is_object() ? zone.value("delay_time", Json()) : Json());
    if (!delay) return QStringLiteral("-");
    return QString::number(*delay) + QStringLiteral(" ms");
}

WaitDialog::WaitDialog(Json zone, QString applyReadme, std::function<void()> onConfirm, QString themeMode,
                       QWidget* parent)
    : ApplyDialogBase(QSize(400, 240), QStringLiteral("排队确认?"), std::move(themeMode), parent),
      zone_(std::move(zone)),
      onConfirm_(std::move(onConfirm))
{
    setObjectName(QStringLiteral("WaitDialog"));
    const auto delay = zone::integerOf(zone_.is_object() ? zone_.value("delay_time", Json()) : Json());
    // A zone without a delay gets the colour of kMeasuring while its text is "-". The dot and the
    // delay text share this colour.
    const QColor dotColour = QColor::fromRgba(getNetworkStyle(delay.value_or(zone::kMeasuring)));

    auto* zoneRow = new QHBoxLayout();
    zoneRow->setSpacing(6);
    QLabel* caption = plainLabel(QStringLiteral("区服名称:"), box_);
    auto* dot = new DelayDot(dotColour, box_);
    const QString op = operatorMap::nameOf(zone_.is_object() ? zone_.value("operator", Json()) : Json());
    QLabel* name = plainLabel(zone::textOf(zone_, "name") + QStringLiteral("(") + op + QStringLiteral(")"), box_);
    name->setObjectName(QStringLiteral("zoneName"));
    QLabel* delayLabel = plainLabel(delayText(zone_), box_);
    delayLabel->setObjectName(QStringLiteral("delay"));
    // These labels sit together in one row and so bypass addLabel, which is why font and colour
    // are set by hand.
    for (QLabel* l : {caption, name, delayLabel}) {
        l->setFont(appFont(14));
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, l == delayLabel ? dotColour : textColour());
        l->setPalette(palette);
    }
    zoneRow->addWidget(caption);
    zoneRow->addWidget(dot);
    zoneRow->addWidget(name);
    zoneRow->addStretch(1);
    zoneRow->addWidget(delayLabel);
    columnOf(box_)->addLayout(zoneRow);

    // Created empty so that its final font is set before the text is measured for cutting.
    QLabel* notes = addLabel(QString(), 14, textColour());
    notes->setObjectName(QStringLiteral("notes"));
    const QString notesText = QStringLiteral("连接说明: ") + applyReadme;
    // 360 is the box width of 400 less the two side margins of 20. A longer note ends in an
    // ellipsis instead of widening the content.
    notes->setText(notes->fontMetrics().elidedText(notesText, Qt::ElideRight, 360));

    auto* queueRow = new QHBoxLayout();
    queueRow->setSpacing(2);
    QLabel* before = plainLabel(QStringLiteral("您当前排队第"), box_);
    QLabel* place = plainLabel(applychecks::queuePlaceText(zone_), box_);
    place->setObjectName(QStringLiteral("place"));
    QLabel* after = plainLabel(QStringLiteral("位"), box_);
    // The pointer comparison picks out the place number, which alone is bold and red.
    for (QLabel* l : {before, place, after}) {
        l->setFont(appFont(14, l == place ? 800 : QFont::Normal));
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, l == place ? QColor(Qt::red) : textColour());
        l->setPalette(palette);
    }
    queueRow->addWidget(before);
    queueRow->addWidget(place);
    queueRow->addWidget(after);
    queueRow->addStretch(1);
    columnOf(box_)->addLayout(queueRow);
    columnOf(box_)->addStretch(1);

    auto* row = new QHBoxLayout();
    FilledButton* cancel = addButton(QStringLiteral("取消"), QSize(170, 36), false);
    cancel->setObjectName(QStringLiteral("cancel"));
    FilledButton* enter = addButton(QStringLiteral("立即进入"), QSize(170, 36), true);
    enter->setObjectName(QStringLiteral("enter"));
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(enter);
    columnOf(box_)->addLayout(row);
    connect(cancel, &QAbstractButton::clicked, this, [this] { closeDialog(); });
    connect(enter, &QAbstractButton::clicked, this, &WaitDialog::startFlowFn);
}

// Runs the confirmation at most once per dialog. started_ is set before the callback, so a click
// handled while the callback is still running cannot start a second apply. The dialog must outlive
// the callback, because closeDialog is called on it afterwards.
void WaitDialog::startFlowFn()
{
    if (started_ || !isOpen()) return;
    started_ = true;
    auto onConfirm = onConfirm_;
    if (onConfirm) onConfirm();
    closeDialog();
}

} // namespace quma
