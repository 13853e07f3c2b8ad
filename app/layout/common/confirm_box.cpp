/*
 * Stacks a title, a text and a row of two buttons in a box of fixed size, with row heights taken
 * from the given layout. ConfirmBox itself is no widget: it keeps pointers to widgets that live
 * under the dialog, so it must not be used after the dialog is gone. The dialog calls setColours()
 * at each change of theme and centreIn() at each resize.
 */
#include "layout/common/confirm_box.h"

#include "layout/common/filled_button.h"
#include "widget/fonts.h"
#include "widget/overlay.h"
#include "widget/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quma {

namespace {

constexpr QSize kButton{170, 36};
constexpr int kButtonRow = 40;
const QColor kTextColour = QColor::fromRgba(0xFF78808F);

FilledButton* button(const QString& text, const char* name, QWidget* row)
{
    auto* b = new FilledButton(text, kButton, 5, row);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(text);
    b->setFont(appFont(14));
    return b;
}

void setTextColour(QLabel* label, QColor colour)
{
    // Changes a copy of the label's palette, so its other colour roles stay as they are.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

ConfirmBox::ConfirmBox(QWidget* dialog, const QString& title, const QString& text, const ConfirmBoxLayout& layout)
{
    const int width = kSize.width();
    box_ = new DialogBox(dialog, kSize, 8);
    box_->setObjectName(QStringLiteral("box"));

    title_ = plainLabel(title, box_);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFixedSize(width, layout.titleHeight);
    title_->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    title_->setFont(appFont(16, layout.titleWeight));

    text_ = plainLabel(text, box_);
    text_->setObjectName(QLatin1String(layout.textObjectName));
    text_->setFixedSize(width, layout.textHeight);
    // The margins lie inside the fixed width: with the default 20 the text wraps at 400 - 40 = 360
    // px.
    text_->setContentsMargins(layout.textMargin, 0, layout.textMargin, 0);
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    text_->setFont(appFont(layout.textPixelSize));
    // Set once here; setColours() changes neither this colour nor those of the confirm button.
    setTextColour(text_, kTextColour);

    auto* row = new QWidget(box_);
    row->setFixedSize(width, kButtonRow);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(20, 0, 20, 0);
    rowLayout->setSpacing(0);
    cancel_ = button(QStringLiteral("取消"), "cancel", row);
    ok_ = button(QStringLiteral("确定"), "confirm", row);
    ok_->setColors(QColor::fromRgba(0xFF006BFD), Qt::white);
    rowLayout->addWidget(cancel_);
    // Of the 360 px between the margins the buttons take 340, which leaves a gap of 20.
    rowLayout->addStretch(1);
    rowLayout->addWidget(ok_);

    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(title_);
    column->addWidget(text_);
    column->addWidget(row);
    // Takes what the rows leave: 160 - (35 + 70 + 40) = 15 px by default. A layout whose title and
    // text together exceed 120 px no longer fits.
    column->addStretch(1);
}

void ConfirmBox::setColours(const ConfirmBoxColours& colours)
{
    box_->setBackground(colours.background);
    setTextColour(title_, colours.title);
    cancel_->setColors(colours.cancelBackground, colours.cancelText);
}

void ConfirmBox::centreIn(const QWidget* dialog)
{
    box_->move((dialog->width() - box_->width()) / 2, (dialog->height() - box_->height()) / 2);
}

} // namespace quma
