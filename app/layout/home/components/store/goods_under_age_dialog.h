#pragma once
// The warning before a payment by a user who is not real-name verified. It only
// warns: "确定" closes it and goes on to the payment, "取消" only closes it.
#include "layout/common/confirm_box.h"
#include "widget/overlay.h"

#include <QString>
#include <functional>

namespace quma {

class UnderAgeDialog : public OverlayDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = ConfirmBox::kSize.width();
    static constexpr int kHeight = ConfirmBox::kSize.height();

    UnderAgeDialog(std::function<void()> onConfirm, QString text, QString themeMode, QWidget* parent = nullptr);

    // Closes the dialog, then runs onConfirm.
    void toCharge();

    FilledButton* cancelButton() const { return box_.cancel(); }
    FilledButton* confirmButton() const { return box_.ok(); }
    QString text() const { return text_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTheme();

    std::function<void()> onConfirm_;
    QString text_;
    QString themeMode_;
    ConfirmBox box_;
};

} // namespace quma
