#include "layout/home/components/home/queue_logout_dialog.h"

#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/session_flow.h"
#include "utils/shell.h"
#include "utils/toast.h"
#include "widget/fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quma {

namespace {
constexpr int kBoxWidth = 400;
constexpr int kBoxHeight = 160;

QPointer<queue::LogoutDialog> g_queueDialog;
QPointer<LogoutDialog> g_flowDialog;

void setQueueFlag(bool open) { GlobalNotify::instance()->setQueueDialogShow(open); }
void setFlowFlag(bool open) { GlobalNotify::instance()->setFlowDialogShow(open); }
} // namespace

EndFlowDialog::EndFlowDialog(EndFlowSpec spec, Kind kind, QWidget* parent)
    : OverlayDialog(parent), spec_(std::move(spec)), kind_(std::move(kind))
{
    setObjectName(QStringLiteral("EndFlowDialog"));
    setBarrierColor(QColor(0, 0, 0, 0x66));
    box_ = new DialogBox(this, QSize(kBoxWidth, kBoxHeight), 8);
    box_->setObjectName(QStringLiteral("box"));

    titleLabel_ = new QLabel(spec_.title, box_);
    titleLabel_->setObjectName(QStringLiteral("title"));
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFixedSize(kBoxWidth, 38);
    titleLabel_->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    titleLabel_->setFont(appFont(16, 800));

    textLabel_ = new QLabel(spec_.text, box_);
    textLabel_->setObjectName(QStringLiteral("text"));
    textLabel_->setTextFormat(Qt::PlainText);
    textLabel_->setFixedSize(kBoxWidth, 66);
    textLabel_->setContentsMargins(24, 0, 24, 0);
    textLabel_->setAlignment(Qt::AlignCenter);
    textLabel_->setWordWrap(true);
    textLabel_->setFont(appFont(14));

    auto* row = new QWidget(box_);
    row->setFixedSize(kBoxWidth, 40);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(20, 0, 20, 0);
    rowLayout->setSpacing(0);
    cancel_ = new FilledButton(QStringLiteral("取消"), QSize(170, 36), 5, row);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAccessibleName(cancel_->text());
    cancel_->setFont(appFont(14));
    ok_ = new FilledButton(QStringLiteral("确定"), QSize(170, 36), 5, row);
    ok_->setObjectName(QStringLiteral("confirm"));
    ok_->setAccessibleName(ok_->text());
    ok_->setFont(appFont(14));
    ok_->setColors(QColor::fromRgba(0xFF006BFD), Qt::white);
    rowLayout->addWidget(cancel_);
    rowLayout->addStretch(1);
    rowLayout->addWidget(ok_);

    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(titleLabel_);
    column->addWidget(textLabel_);
    column->addWidget(row);
    column->addStretch(1);

    connect(cancel_, &QAbstractButton::clicked, this, &EndFlowDialog::cancel);
    connect(ok_, &QAbstractButton::clicked, this, &EndFlowDialog::endFlowFn);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &EndFlowDialog::applyTheme);
    applyTheme();
    if (parent) setGeometry(parent->rect());
}

void EndFlowDialog::applyTheme()
{
    const bool light = spec_.themeMode == QStringLiteral("LIGHT");
    box_->setBackground(light ? QColor::fromRgba(0xFFF5F5F5) : themeColor("home", "regionBg"));
    QPalette titlePalette = titleLabel_->palette();
    titlePalette.setColor(QPalette::WindowText, light ? QColor(69, 69, 69) : themeColor("home", "text", Qt::white));
    titleLabel_->setPalette(titlePalette);
    QPalette textPalette = textLabel_->palette();
    textPalette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF78808F));
    textLabel_->setPalette(textPalette);
    cancel_->setColors(light ? QColor::fromRgba(0xFFE4E4E4) : themeColor("home", "text_bg"),
                       light ? QColor::fromRgba(0xFF060606) : themeColor("home", "text", Qt::white));
}

void EndFlowDialog::resizeEvent(QResizeEvent* event)
{
    OverlayDialog::resizeEvent(event);
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
}

void EndFlowDialog::cancel()
{
    closeAndClear();
}

void EndFlowDialog::closeAndClear()
{
    const bool wasOpen = isOpen();
    closeDialog();
    if (wasOpen && kind_.setFlag) kind_.setFlag(false);
}

void EndFlowDialog::endFlowFn()
{
    // One release per dialog: the throttle window is shorter than a slow reply.
    if (releasing_) return;
    QPointer<EndFlowDialog> self(this);
    index::throttle([self] { if (self) self->release(); }, kind_.throttleMs);
}

QCoro::Task<> EndFlowDialog::release()
{
    QPointer<EndFlowDialog> self(this);
    releasing_ = true;
    const EndFlowSpec spec = spec_;
    const Kind kind = kind_;
    session::ReleaseResult result;
    if (spec.zoneId > 0)
        result = co_await session::releaseFlow(spec.zoneId);
    else
        Log::error(QStringLiteral("endFlowFn err no zone_id: ") + spec.logText);
    if (spec.onDone) spec.onDone(result.resState);
    session::reportEnd(spec.logText);
    if (self) {
        self->releasing_ = false;
        self->closeAndClear();
    }
    if (result.ok) GlobalToast::showSuccessToast(session::kDoneText, {.width = 100, .height = 36});
    shell::killFlow(kind.killReason);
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
    setQueueFlag(false);
}

LogoutDialog* LogoutDialog::current()
{
    return g_queueDialog && g_queueDialog->isOpen() ? g_queueDialog.data() : nullptr;
}

} // namespace queue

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
