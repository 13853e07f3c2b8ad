#include "layout/home/components/store/goods_under_age_dialog.h"

#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "widget/fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quma {

UnderAgeDialog::UnderAgeDialog(std::function<void()> onConfirm, QString text, QString themeMode, QWidget* parent)
    : OverlayDialog(parent), onConfirm_(std::move(onConfirm)), text_(std::move(text)), themeMode_(std::move(themeMode))
{
    setObjectName(QStringLiteral("UnderAgeDialog"));
    setBarrierColor(QColor::fromRgba(0x8A000000));
    box_ = new DialogBox(this, QSize(kWidth, kHeight), 8);
    box_->setObjectName(QStringLiteral("box"));

    title_ = new QLabel(QStringLiteral("未实名认证"), box_);
    title_->setTextFormat(Qt::PlainText);
    title_->setFixedSize(kWidth, 36);
    title_->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    title_->setFont(appFont(16, QFont::Bold));

    content_ = new QLabel(text_, box_);
    content_->setTextFormat(Qt::PlainText);
    content_->setFixedSize(kWidth, 68);
    content_->setContentsMargins(20, 0, 20, 0);
    content_->setAlignment(Qt::AlignCenter);
    content_->setWordWrap(true);
    content_->setFont(appFont(15));

    auto* row = new QWidget(box_);
    row->setFixedSize(kWidth, 40);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(20, 0, 20, 0);
    cancel_ = new FilledButton(QStringLiteral("取消"), QSize(170, 36), 5, row);
    cancel_->setFont(appFont(14));
    cancel_->setAccessibleName(QStringLiteral("取消"));
    ok_ = new FilledButton(QStringLiteral("确定"), QSize(170, 36), 5, row);
    ok_->setFont(appFont(14));
    ok_->setAccessibleName(QStringLiteral("确定"));
    ok_->setColors(QColor::fromRgba(0xFF006BFD), Qt::white);
    rowLayout->addWidget(cancel_);
    rowLayout->addStretch(1);
    rowLayout->addWidget(ok_);

    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(title_);
    column->addWidget(content_);
    column->addWidget(row);
    column->addStretch(1);

    connect(cancel_, &QAbstractButton::clicked, this, [this] { closeDialog(); });
    connect(ok_, &QAbstractButton::clicked, this, &UnderAgeDialog::toCharge);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &UnderAgeDialog::applyTheme);
    applyTheme();
    if (parent) setGeometry(parent->rect());
}

void UnderAgeDialog::toCharge()
{
    if (!isOpen()) return;  // a second press after closing goes nowhere
    auto confirm = onConfirm_;
    closeDialog();
    if (confirm) confirm();
}

void UnderAgeDialog::applyTheme()
{
    const bool light = themeMode_ == QStringLiteral("LIGHT");
    box_->setBackground(light ? QColor(Qt::white) : themeColor("home", "regionBg", QColor::fromRgba(0xFF1C222B)));
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText, light ? QColor::fromRgba(0xFF1C222B) : themeColor("home", "text", Qt::white));
    title_->setPalette(titlePalette);
    QPalette contentPalette = content_->palette();
    contentPalette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF78808F));
    content_->setPalette(contentPalette);
    cancel_->setColors(light ? QColor::fromRgba(0xFFE4E4E4) : themeColor("home", "text_bg", QColor::fromRgba(0xFF262A33)),
                       light ? QColor::fromRgba(0xFF1C222B) : themeColor("home", "text", Qt::white));
}

void UnderAgeDialog::resizeEvent(QResizeEvent* event)
{
    OverlayDialog::resizeEvent(event);
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
}

} // namespace quma
