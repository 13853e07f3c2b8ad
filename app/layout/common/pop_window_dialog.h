#pragma once
// The shared confirmation dialog: a title, a content text, "取消" and "确定".
// "确定" runs the caller's action through the app-wide throttle (so a double
// click cannot run a close or a logout twice), waits for it, then closes.
#include "layout/common/confirm_box.h"
#include "widget/overlay.h"

#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

namespace quma {

class PopWindowDialog : public OverlayDialog {
    Q_OBJECT
public:
    static constexpr int kThrottleMs = 2200;

    PopWindowDialog(QString content, QString title, std::function<QCoro::Task<>()> confirm, QString themeMode,
                    QWidget* parent = nullptr);

    // The "确定" handler.
    void endFlowFn();

    QString title() const { return title_; }
    QString content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTheme();

    QString content_;
    QString title_;
    std::function<QCoro::Task<>()> confirm_;
    QString themeMode_;
    ConfirmBox box_;
};

} // namespace quma
