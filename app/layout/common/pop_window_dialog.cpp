#include "layout/common/pop_window_dialog.h"

#include "layout/common/filled_button.h"
#include "layout/common/theme_color.h"
#include "utils/index.h"
#include "utils/log.h"
#include "widget/fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quma {

namespace {

constexpr int kBoxWidth = 400;
constexpr int kBoxHeight = 160;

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
      themeMode_(std::move(themeMode))
{
    setObjectName(QStringLiteral("PopWindowDialog"));
    box_ = new DialogBox(this, QSize(kBoxWidth, kBoxHeight), 8);
    box_->setObjectName(QStringLiteral("box"));

    titleLabel_ = new QLabel(title_, box_);
    titleLabel_->setObjectName(QStringLiteral("title"));
    titleLabel_->setFixedSize(kBoxWidth, 35);
    titleLabel_->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    titleLabel_->setFont(appFont(16, 800));

    contentLabel_ = new QLabel(content_, box_);
    contentLabel_->setObjectName(QStringLiteral("content"));
    contentLabel_->setFixedSize(kBoxWidth, 70);
    contentLabel_->setContentsMargins(20, 0, 20, 0);
    contentLabel_->setAlignment(Qt::AlignCenter);
    contentLabel_->setWordWrap(true);
    contentLabel_->setFont(appFont(14));

    auto* row = new QWidget(box_);
    row->setFixedSize(kBoxWidth, 40);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(20, 0, 20, 0);
    rowLayout->setSpacing(0);
    cancel_ = new FilledButton(QStringLiteral("取消"), QSize(170, 36), 5, row);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setFont(appFont(14));
    ok_ = new FilledButton(QStringLiteral("确定"), QSize(170, 36), 5, row);
    ok_->setObjectName(QStringLiteral("confirm"));
    ok_->setFont(appFont(14));
    ok_->setColors(QColor::fromRgba(0xFF006BFD), Qt::white);
    rowLayout->addWidget(cancel_);
    rowLayout->addStretch(1);
    rowLayout->addWidget(ok_);

    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(titleLabel_);
    column->addWidget(contentLabel_);
    column->addWidget(row);
    column->addStretch(1);

    connect(cancel_, &QAbstractButton::clicked, this, [this] { closeDialog(); });
    connect(ok_, &QAbstractButton::clicked, this, &PopWindowDialog::endFlowFn);
    connect(GlobalNotify::instance(), &GlobalNotify::themeModeChanged, this, &PopWindowDialog::applyTheme);
    applyTheme();
    if (parent) setGeometry(parent->rect());
}

void PopWindowDialog::applyTheme()
{
    // The caller's mode name decides the light look, whatever the current table holds.
    const bool light = themeMode_ == QStringLiteral("LIGHT");
    box_->setBackground(light ? QColor::fromRgba(0xFFF5F5F5) : themeColor("home", "regionBg"));
    QPalette titlePalette = titleLabel_->palette();
    titlePalette.setColor(QPalette::WindowText, light ? QColor(69, 69, 69) : themeColor("home", "text"));
    titleLabel_->setPalette(titlePalette);
    QPalette contentPalette = contentLabel_->palette();
    contentPalette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF78808F));
    contentLabel_->setPalette(contentPalette);
    cancel_->setColors(light ? QColor::fromRgba(0xFFE4E4E4) : themeColor("home", "text_bg"),
                       light ? QColor::fromRgba(0xFF060606) : themeColor("home", "text"));
}

void PopWindowDialog::endFlowFn()
{
    QPointer<PopWindowDialog> self(this);
    auto confirm = confirm_;
    index::throttle([self, confirm] { confirmThenClose(self, confirm); }, kThrottleMs);
}

void PopWindowDialog::resizeEvent(QResizeEvent* event)
{
    OverlayDialog::resizeEvent(event);
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
}

} // namespace quma
