#include "layout/common/pop_window_dialog.h"

#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "utils/detach.h"
#include "utils/index.h"
#include "utils/log.h"

#include <QPointer>

namespace quma {

namespace {

// Waits for the caller's action, then closes the dialog if it is still there.
// A failing action leaves the dialog open, so "确定" can be pressed again later.
QCoro::Task<> confirmThenClose(QPointer<PopWindowDialog> dialog, std::function<QCoro::Task<>()> confirm)
{
    try {
        if (confirm) co_await confirm();
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("PopWindowDialog confirm err ") + QString::fromUtf8(e.what()));
        co_return;
    } catch (...) {
        Log::error(QStringLiteral("PopWindowDialog confirm err unknown"));
        co_return;
    }
    if (dialog) dialog->closeDialog();
}

} // namespace

PopWindowDialog::PopWindowDialog(QString content, QString title, std::function<QCoro::Task<>()> confirm,
                                 QString themeMode, QWidget* parent)
    : OverlayDialog(parent),
      content_(std::move(content)),
      title_(std::move(title)),
      confirm_(std::move(confirm)),
      themeMode_(std::move(themeMode)),
      box_(this, title_, content_)
{
    setObjectName(QStringLiteral("PopWindowDialog"));
    box_.box()->setRaised(true);  // it must stand out from a page of its own colour
    connect(box_.cancel(), &QAbstractButton::clicked, this, [this] { closeDialog(); });
    connect(box_.ok(), &QAbstractButton::clicked, this, &PopWindowDialog::endFlowFn);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &PopWindowDialog::applyTheme);
    applyTheme();
    if (parent) setGeometry(parent->rect());
}

void PopWindowDialog::applyTheme()
{
    // The caller's mode name decides the light look, whatever the current table holds.
    const bool light = themeMode_ == QStringLiteral("LIGHT");
    box_.setColours({.background = light ? QColor::fromRgba(0xFFF5F5F5) : themeColor("home", "regionBg"),
                     .title = light ? QColor(69, 69, 69) : themeColor("home", "text"),
                     .cancelBackground = light ? QColor::fromRgba(0xFFE4E4E4) : themeColor("home", "text_bg"),
                     .cancelText = light ? QColor::fromRgba(0xFF060606) : themeColor("home", "text")});
}

void PopWindowDialog::endFlowFn()
{
    QPointer<PopWindowDialog> self(this);
    auto confirm = confirm_;
    index::throttle([self, confirm] { detach(confirmThenClose(self, confirm)); }, kThrottleMs);
}

void PopWindowDialog::resizeEvent(QResizeEvent* event)
{
    OverlayDialog::resizeEvent(event);
    box_.centreIn(this);
}

} // namespace quma
