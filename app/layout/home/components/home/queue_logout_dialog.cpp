/*
 * Builds the confirm dialogs and runs the release behind their ok button. A press goes from
 * endFlowFn() through the throttle to release(), which waits for the server, informs the caller,
 * closes the dialog and stops the local flow. Both kinds share EndFlowDialog and differ in the
 * Kind they pass and in the static pointer that remembers their latest dialog. show() sets the
 * flag that closeAndClear() later takes back, so a dialog is meant to be opened through show().
 */
#include "layout/home/components/home/queue_logout_dialog.h"

#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "utils/detach.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/session_flow.h"
#include "utils/shell.h"
#include "utils/toast.h"

#include <QPointer>

namespace quma {

namespace {
// These pointers own nothing and turn null when the dialog is deleted; a closed dialog may still
// exist, which is why their users also test isOpen().
QPointer<queue::LogoutDialog> g_queueDialog;
QPointer<LogoutDialog> g_flowDialog;

void setQueueFlag(bool open) { GlobalNotify::instance()->setQueueDialogShow(open); }
void setFlowFlag(bool open) { GlobalNotify::instance()->setFlowDialogShow(open); }
} // namespace

// box_ reads its title and text from spec_, so spec_ must stay declared before it.
EndFlowDialog::EndFlowDialog(EndFlowSpec spec, Kind kind, QWidget* parent)
    : OverlayDialog(parent),
      spec_(std::move(spec)),
      kind_(std::move(kind)),
      box_(this, spec_.title, spec_.text, {.titleHeight = 38, .textHeight = 66, .textMargin = 24, .textObjectName = "text"})
{
    setObjectName(QStringLiteral("EndFlowDialog"));
    setBarrierColor(QColor(0, 0, 0, 0x66));
    connect(box_.cancel(), &QAbstractButton::clicked, this, &EndFlowDialog::cancel);
    connect(box_.ok(), &QAbstractButton::clicked, this, &EndFlowDialog::endFlowFn);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &EndFlowDialog::applyTheme);
    applyTheme();
    if (parent) setGeometry(parent->rect());
}

void EndFlowDialog::applyTheme()
{
    const bool light = spec_.themeMode == QStringLiteral("LIGHT");
    box_.setColours({.background = light ? QColor::fromRgba(0xFFF5F5F5) : themeColor("home", "regionBg"),
                     .title = light ? QColor(69, 69, 69) : themeColor("home", "text", Qt::white),
                     .cancelBackground = light ? QColor::fromRgba(0xFFE4E4E4) : themeColor("home", "text_bg"),
                     .cancelText = light ? QColor::fromRgba(0xFF060606) : themeColor("home", "text", Qt::white)});
}

void EndFlowDialog::resizeEvent(QResizeEvent* event)
{
    OverlayDialog::resizeEvent(event);
    box_.centreIn(this);
}

void EndFlowDialog::cancel()
{
    closeAndClear();
}

void EndFlowDialog::closeAndClear()
{
    // Read before closing. Just the call that found the dialog open clears the flag, so a repeated
    // call on an old dialog cannot clear the flag a newer one has set.
    const bool wasOpen = isOpen();
    closeDialog();
    if (wasOpen && kind_.setFlag) kind_.setFlag(false);
}

void EndFlowDialog::endFlowFn()
{
    // One release per dialog: the throttle window is shorter than a slow reply.
    if (releasing_) return;
    QPointer<EndFlowDialog> self(this);
    // releasing_ is set inside release(), so a press that the throttle drops does not lock the
    // dialog.
    index::throttle([self] { if (self) detach(self->release()); }, kind_.throttleMs);
}

QCoro::Task<> EndFlowDialog::release()
{
    QPointer<EndFlowDialog> self(this);
    releasing_ = true;
    // Copied into the coroutine frame because the dialog may be deleted during the await, while
    // the callback, the report and the kill reason are needed afterwards.
    const EndFlowSpec spec = spec_;
    const Kind kind = kind_;
    session::ReleaseResult result;
    if (spec.zoneId > 0)
        result = co_await session::releaseFlow(spec.zoneId);
    else
        Log::error(QStringLiteral("endFlowFn err no zone_id: ") + spec.logText);
    // From here on the steps run for a failed release and for a missing zone as well; just the
    // success toast depends on result.ok.
    if (spec.onDone) spec.onDone(result.resState);
    session::reportEnd(spec.logText);
    if (self) {
        self->releasing_ = false;
        self->closeAndClear();
    }
    if (result.ok) GlobalToast::showSuccessToast(session::kDoneText, {.width = 100, .height = 36});
    detach(shell::killFlow(kind.killReason));
}

namespace queue {

LogoutDialog::LogoutDialog(EndFlowSpec spec, QWidget* parent)
    : EndFlowDialog(std::move(spec), Kind{kThrottleMs, QStringLiteral("kill Zandor.exe: queue"), &setQueueFlag}, parent)
{
    setObjectName(QStringLiteral("QueueLogoutDialog"));
}

LogoutDialog* LogoutDialog::show(EndFlowSpec spec)
{
    auto* dialog = new LogoutDialog(std::move(spec));
    g_queueDialog = dialog;
    setQueueFlag(true);
    dialog->open();
    return dialog;
}

void LogoutDialog::close()
{
    if (g_queueDialog && g_queueDialog->isOpen()) {
        g_queueDialog->closeAndClear();
        return;
    }
    // With no open dialog the flag is cleared all the same, so one destroyed without
    // closeAndClear() does not leave it set.
    setQueueFlag(false);
}

LogoutDialog* LogoutDialog::current()
{
    return g_queueDialog && g_queueDialog->isOpen() ? g_queueDialog.data() : nullptr;
}

} // namespace queue

// Inside quma the plain name means this class, not queue::LogoutDialog. It has its own pointer and
// flag, so closing one kind leaves the other open.
LogoutDialog::LogoutDialog(EndFlowSpec spec, QWidget* parent)
    : EndFlowDialog(std::move(spec), Kind{kThrottleMs, QStringLiteral("kill Zandor.exe: endFlow homepage"), &setFlowFlag},
                    parent)
{
    setObjectName(QStringLiteral("LogoutDialog"));
}

LogoutDialog* LogoutDialog::show(EndFlowSpec spec)
{
    auto* dialog = new LogoutDialog(std::move(spec));
    g_flowDialog = dialog;
    setFlowFlag(true);
    dialog->open();
    return dialog;
}

void LogoutDialog::close()
{
    if (g_flowDialog && g_flowDialog->isOpen()) {
        g_flowDialog->closeAndClear();
        return;
    }
    setFlowFlag(false);
}

LogoutDialog* LogoutDialog::current()
{
    return g_flowDialog && g_flowDialog->isOpen() ? g_flowDialog.data() : nullptr;
}

} // namespace quma
