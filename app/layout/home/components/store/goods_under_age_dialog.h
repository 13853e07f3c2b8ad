#pragma once
// The warning before a payment by a user who is not real-name verified. It only
// warns: "确定" closes it and goes on to the payment, "取消" only closes it.
#include "widget/overlay.h"

#include <QString>
#include <functional>

class QLabel;

namespace quma {

class DialogBox;
class FilledButton;

class UnderAgeDialog : public OverlayDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 160;

    UnderAgeDialog(std::function<void()> onConfirm, QString text, QString themeMode, QWidget* parent = nullptr);

    // Closes the dialog, then runs onConfirm.
    void toCharge();

    FilledButton* cancelButton() const { return cancel_; }
    FilledButton* confirmButton() const { return ok_; }
    QString text() const { return text_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTheme();

    std::function<void()> onConfirm_;
    QString text_;
    QString themeMode_;
    DialogBox* box_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* content_ = nullptr;
    FilledButton* cancel_ = nullptr;
    FilledButton* ok_ = nullptr;
};

} // namespace quma
