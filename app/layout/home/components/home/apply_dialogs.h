#pragma once
// The dialogs in front of an apply: another resource is held (NoApplyDialog),
// the balance is empty (NoCoinDialog), the zone has a queue (WaitDialog). Each
// closes only itself.
#include "utils/json.h"
#include "widget/overlay.h"

#include <QString>
#include <functional>

class QLabel;

namespace quma {

class DialogBox;
class FilledButton;

// The panel, title and colours the three dialogs share.
class ApplyDialogBase : public OverlayDialog {
    Q_OBJECT
public:
    ApplyDialogBase(QSize boxSize, const QString& title, QString themeMode, QWidget* parent);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool light() const { return themeMode_ == QStringLiteral("LIGHT"); }
    QColor textColour() const;
    QLabel* addLabel(const QString& text, int pixelSize, QColor colour, bool bold = false);
    FilledButton* addButton(const QString& text, QSize size, bool primary);

    QString themeMode_;
    DialogBox* box_ = nullptr;
};

class NoApplyDialog : public ApplyDialogBase {
    Q_OBJECT
public:
    explicit NoApplyDialog(QString themeMode, QWidget* parent = nullptr);
};

class NoCoinDialog : public ApplyDialogBase {
    Q_OBJECT
public:
    NoCoinDialog(std::function<void()> onCharge, QString text, QString showShop, QString themeMode,
                 QWidget* parent = nullptr);
    // "立即前往": close, then the charge callback.
    void toCharge();
    QString text() const { return text_; }

private:
    std::function<void()> onCharge_;
    QString text_;
};

class WaitDialog : public ApplyDialogBase {
    Q_OBJECT
public:
    WaitDialog(Json zone, QString applyReadme, std::function<void()> onConfirm, QString themeMode,
               QWidget* parent = nullptr);
    // "立即进入": starts the apply once, then closes.
    void startFlowFn();

    // The zone line's delay text: the number unchanged and " ms"; "-" without one.
    static QString delayText(const Json& zone);

private:
    Json zone_;
    std::function<void()> onConfirm_;
    bool started_ = false;
};

} // namespace quma
