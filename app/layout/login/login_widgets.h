#pragma once
// Small widgets of the sign-in forms: a label that can be tapped, the themed
// input field, the primary button and the auto-login tick box.
#include "utils/json.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

class QLineEdit;
class QHBoxLayout;

namespace quma {

// A label that reports a tap (press and release inside it, left button).
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();
protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
private:
    bool pressed_ = false;
};

// A 343 x 48 input with rounded corners whose fill and border come from the skin.
// It accepts digits only, up to maxLength characters; trailing widgets (such as the
// send-code control) sit at its right end.
class LoginField : public QFrame {
    Q_OBJECT
public:
    LoginField(const QString& hint, int maxLength, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return edit_; }
    QString text() const;
    void addTrailing(QWidget* widget);
    void setRightInset(int px);
    void applyTheme(const Json& theme);

private:
    QLineEdit* edit_ = nullptr;
    QHBoxLayout* row_ = nullptr;
};

// The 343 x 48 blue button with white bold text.
QPushButton* makePrimaryButton(const QString& text, QWidget* parent);

// A tick box followed by its text; the whole row toggles it.
class TickBox : public QAbstractButton {
    Q_OBJECT
public:
    TickBox(const QString& text, QWidget* parent = nullptr);
    void setTextColour(QColor colour);
    QSize sizeHint() const override;
protected:
    void paintEvent(QPaintEvent* event) override;
private:
    QColor textColour_;
};

} // namespace quma
