#pragma once
// The box the confirmation dialogs share: a title, a text, then "取消" on the
// left and the blue "确定" on the right, 400 x 160 with rounded corners. Each
// dialog gives its own row heights and colours and wires the two buttons.
#include <QColor>
#include <QSize>
#include <QString>

class QLabel;
class QWidget;

namespace quma {

class DialogBox;
class FilledButton;

struct ConfirmBoxLayout {
    int titleHeight = 35;
    int textHeight = 70;
    int textMargin = 20;  // left and right of the text
    int textPixelSize = 14;
    int titleWeight = 800;
    const char* textObjectName = "content";
};

struct ConfirmBoxColours {
    QColor background;
    QColor title;
    QColor cancelBackground;
    QColor cancelText;
};

class ConfirmBox {
public:
    static constexpr QSize kSize{400, 160};

    // Builds the box inside dialog; texts are shown as plain text.
    ConfirmBox(QWidget* dialog, const QString& title, const QString& text, const ConfirmBoxLayout& layout = {});

    void setColours(const ConfirmBoxColours& colours);
    // Keeps the box in the middle of the dialog (call from its resizeEvent).
    void centreIn(const QWidget* dialog);

    DialogBox* box() const { return box_; }
    QLabel* title() const { return title_; }
    QLabel* text() const { return text_; }
    FilledButton* cancel() const { return cancel_; }
    FilledButton* ok() const { return ok_; }

private:
    DialogBox* box_;
    QLabel* title_;
    QLabel* text_;
    FilledButton* cancel_;
    FilledButton* ok_;
};

} // namespace quma
