/*
 * Covers the parent with a veil and a centred box that holds two stacked panes, of which one is
 * visible at a time. Pressing the button sets downloading_, which nothing here resets; that swaps
 * the prompt for the status text and bar and then tells the owner through handleUpdate_. Progress
 * values pass through setProgress and showState to the bar, which either fills to a fraction or
 * animates a segment with its own timer.
 */
#include "layout/common/update_dialog.h"

#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "platform/timer/timer.h"
#include "widget/blur_veil.h"
#include "widget/focus_trap.h"
#include "widget/fonts.h"
#include "widget/overlay.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quma {

namespace {
constexpr QSize kBoxSize(400, 200);
constexpr QRgb kStatusOrange = 0xFFFF9800;  // the toolkit's standard orange
constexpr int kStepMs = 30;
// At 30 ms a step, 60 steps make one sweep last about 1.8 s.
constexpr int kSteps = 60;  // one sweep of the moving segment
} // namespace

UpdateProgressBar::UpdateProgressBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(10);
    ticker_ = new Timer(this);
    ticker_->setPeriodic(true);
    connect(ticker_, &Timer::timeout, this, &UpdateProgressBar::step);
}

void UpdateProgressBar::setProgress(double progress)
{
    // Any negative value becomes exactly -1 and values above 1 are cut to 1, so -0.2 means
    // indeterminate and 1.3 paints a full bar.
    progress_ = progress < 0 ? -1.0 : std::min(progress, 1.0);
    // A running ticker is left alone: restarting it on each progress report could keep pushing
    // back the next step and stall the animation.
    if (indeterminate() && !ticker_->isActive()) ticker_->start(kStepMs);
    if (!indeterminate()) ticker_->stop();
    update();
}

void UpdateProgressBar::step()
{
    // While hidden, the ticker keeps running but the segment holds its position and no repaint is
    // requested.
    if (!isVisible()) return;
    phase_ = (phase_ + 1) % kSteps;
    update();
}

void UpdateProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all(rect());
    // Half the height caps the radius: with the fixed height of 10 it is 5, which gives fully
    // round ends.
    const qreal radius = std::min<qreal>(10, all.height() / 2);
    QPainterPath track;
    track.addRoundedRect(all, radius, radius);
    p.fillPath(track, track_);
    // Keeps the fill inside the rounded track, including the part of the moving segment that lies
    // beyond either end.
    p.setClipPath(track);
    QRectF filled;
    if (indeterminate()) {
        const qreal segment = all.width() * 0.3;
        // The segment enters from outside the left edge and leaves past the right one. On a 400 px
        // bar it is 120 px wide: phase 0 puts it at -120, out of sight, phase 30 at 140 and phase
        // 59 at about 391, so the wrap to 0 is barely noticeable.
        const qreal x = -segment + (all.width() + segment) * phase_ / kSteps;
        filled = QRectF(x, 0, segment, all.height());
    } else {
        filled = QRectF(0, 0, all.width() * progress_, all.height());
    }
    QPainterPath fill;
    fill.addRoundedRect(filled, radius, radius);
    p.fillPath(fill, QColor::fromRgba(kFill));
}

UpdateDialog::UpdateDialog(std::function<void(bool)> handleUpdate, QWidget* blurSource, QWidget* parent)
    : QWidget(parent), handleUpdate_(std::move(handleUpdate))
{
    setObjectName(QStringLiteral("UpdateDialog"));
    setAttribute(Qt::WA_NoMousePropagation);
    focustrap::hold(this);
    // Created before the box, because later siblings are stacked on top and the veil must stay
    // beneath it.
    veil_ = new BlurVeil(blurSource, this);
    box_ = new DialogBox(this, kBoxSize, 5);

    promptPane_ = new QWidget(box_);
    auto* prompt = new QVBoxLayout(promptPane_);
    prompt->setContentsMargins(0, 0, 0, 0);
    prompt->setSpacing(0);
    promptLabel_ = new QLabel(QStringLiteral("检测到新版本，是否更新？"), promptPane_);
    promptLabel_->setObjectName(QStringLiteral("prompt"));
    promptLabel_->setFont(appFont(18));
    promptLabel_->setAlignment(Qt::AlignCenter);
    updateButton_ = new FilledButton(QStringLiteral("更新"), QSize(120, 36), 8, promptPane_);
    updateButton_->setObjectName(QStringLiteral("update"));
    updateButton_->setFont(appFont(14, QFont::Bold));
    prompt->addWidget(promptLabel_, 0, Qt::AlignHCenter);
    prompt->addSpacing(32);
    prompt->addWidget(updateButton_, 0, Qt::AlignHCenter);

    progressPane_ = new QWidget(box_);
    auto* progress = new QVBoxLayout(progressPane_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(0);
    statusLabel_ = new QLabel(progressPane_);
    statusLabel_->setObjectName(QStringLiteral("status"));
    statusLabel_->setFont(appFont(18));
    statusLabel_->setAlignment(Qt::AlignCenter);
    QPalette statusPalette = statusLabel_->palette();
    statusPalette.setColor(QPalette::WindowText, QColor::fromRgba(kStatusOrange));
    statusLabel_->setPalette(statusPalette);
    bar_ = new UpdateProgressBar(progressPane_);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setFixedWidth(kBoxSize.width());
    progress->addWidget(statusLabel_, 0, Qt::AlignHCenter);
    progress->addSpacing(24);
    progress->addWidget(bar_, 0, Qt::AlignHCenter);

    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(0, 0, 0, 0);
    // The equal stretches above and below centre whichever pane is visible, as a hidden pane takes
    // no room in the layout.
    column->addStretch(1);
    column->addWidget(promptPane_);
    column->addWidget(progressPane_);
    column->addStretch(1);

    connect(updateButton_, &QAbstractButton::clicked, this, &UpdateDialog::handleClickUpdate);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &UpdateDialog::applyTheme);
    if (parent) {
        // The parent's resizes reach eventFilter, which keeps the dialog covering it; the geometry
        // set next covers the time until the first one.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    // Must follow the construction above: both calls use the box, the labels and the bar without
    // null checks.
    applyTheme();
    showState();
}

QString UpdateDialog::statusText(double progress)
{
    // Only exactly 1.0 counts as finished, which received / total gives when both are equal. 0.999
    // and the negative unknown value keep the downloading text.
    return progress == 1.0 ? QStringLiteral("更新完成，请稍后...") : QStringLiteral("正在下载更新文件，请稍后...");
}

void UpdateDialog::setProgress(double progress)
{
    progress_ = progress;
    showState();
}

void UpdateDialog::handleClickUpdate()
{
    if (downloading_) return;  // the button is gone after the first press
    downloading_ = true;
    // The box background depends on downloading_, so the colours are applied again here and not
    // only on a theme change.
    applyTheme();
    showState();
    // Called last, with the progress pane already showing, so a callback that reports progress at
    // once updates the visible bar.
    if (handleUpdate_) handleUpdate_(true);
}

void UpdateDialog::applyTheme()
{
    box_->setBackground(downloading_ ? QColor(Qt::transparent)
                                     : themeColor("updateDialog", "bgColor", Qt::white));
    QPalette palette = promptLabel_->palette();
    palette.setColor(QPalette::WindowText, themeColor("updateDialog", "fontNormal", Qt::black));
    promptLabel_->setPalette(palette);
    bar_->setTrackColor(themeColor("updateDialog", "progressBg", Qt::lightGray));
}

void UpdateDialog::showState()
{
    promptPane_->setVisible(!downloading_);
    progressPane_->setVisible(downloading_);
    statusLabel_->setText(statusText(progress_));
    // Before the download the bar is given 0 even if progress_ is negative; otherwise the hidden
    // bar would start its ticker.
    bar_->setProgress(downloading_ ? progress_ : 0);
}

void UpdateDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    veil_->setGeometry(rect());
    // In a 1000 x 700 window the 400 x 200 box lands at (300, 250).
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
}

bool UpdateDialog::eventFilter(QObject* watched, QEvent* event)
{
    // setGeometry leads to resizeEvent when the size changes, and that lays out the veil and the
    // box again.
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace quma
