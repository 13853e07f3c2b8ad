/*
 * Puts a ConfirmBox on an overlay that spans the parent: the constructor builds the box, connects
 * its buttons and colours it, and each resize centres it again. The confirm button leads through
 * toCharge(), whose check for an open dialog keeps a repeated press from starting a second
 * payment.
 */
#include "layout/home/components/store/goods_under_age_dialog.h"

#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"

#include <QFont>

namespace quma {

UnderAgeDialog::UnderAgeDialog(std::function<void()> onConfirm, QString text, QString themeMode, QWidget* parent)
    : OverlayDialog(parent),
      onConfirm_(std::move(onConfirm)),
      text_(std::move(text)),
      themeMode_(std::move(themeMode)),
      box_(this, QStringLiteral("未实名认证"), text_,
           {.titleHeight = 36, .textHeight = 68, .textPixelSize = 15, .titleWeight = QFont::Bold})
{
    setObjectName(QStringLiteral("UnderAgeDialog"));
    setBarrierColor(QColor::fromRgba(0x8A000000));
    connect(box_.cancel(), &QAbstractButton::clicked, this, [this] { closeDialog(); });
    connect(box_.ok(), &QAbstractButton::clicked, this, &UnderAgeDialog::toCharge);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &UnderAgeDialog::applyTheme);
    applyTheme();
    if (parent) setGeometry(parent->rect());
}

void UnderAgeDialog::toCharge()
{
    if (!isOpen()) return;  // a second press after closing goes nowhere
    // Copied to a local first, so the call below needs no member of the dialog once closeDialog()
    // has run.
    auto confirm = onConfirm_;
    closeDialog();
    if (confirm) confirm();
}

void UnderAgeDialog::applyTheme()
{
    // "LIGHT" takes fixed colours; any other mode reads the skin's "home" section and falls back
    // to the dark values given here.
    const bool light = themeMode_ == QStringLiteral("LIGHT");
    const QColor dark = QColor::fromRgba(0xFF1C222B);
    box_.setColours({.background = light ? QColor(Qt::white) : themeColor("home", "regionBg", dark),
                     .title = light ? dark : themeColor("home", "text", Qt::white),
                     .cancelBackground = light ? QColor::fromRgba(0xFFE4E4E4)
                                               : themeColor("home", "text_bg", QColor::fromRgba(0xFF262A33)),
                     .cancelText = light ? dark : themeColor("home", "text", Qt::white)});
}

void UnderAgeDialog::resizeEvent(QResizeEvent* event)
{
    OverlayDialog::resizeEvent(event);
    box_.centreIn(this);
}

} // namespace quma
