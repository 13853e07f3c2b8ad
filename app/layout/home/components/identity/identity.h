#pragma once
// The real-name verification popup: a name as written on the identity card and
// the 18-character identity-card number, checked by the server. Drawn over the
// whole window on a blurred, tinted veil; it leaves through the window's
// commands "closeIdentity" (closed) and "identity" (verified: the window closes
// it and fetches a fresh user record).
#include "layout/home/home_context.h"

#include <QPointer>
#include <QValidator>

#include <qcoro/qcorotask.h>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace quma {

class DialogBox;
class FilledButton;

namespace identityrules {
// The whole name is CJK ideographs (U+4E00..U+9FA5), ASCII letters, white space or "·"; not empty.
bool nameMatches(const QString& name);
// What the number field keeps after an edit from oldValue to newValue: newValue cut to
// 18 characters when that is empty or only A-Z and 0-9, otherwise oldValue.
QString formatEditUpdate(const QString& oldValue, const QString& newValue);
inline constexpr int kNumberLength = 18;
inline constexpr int kNameMaxLength = 100;
} // namespace identityrules

// Refuses any edit of the number field that leaves other than A-Z and 0-9 in it
// (the field's length limit cuts an insertion to 18 characters first).
class IdNumberValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// What lies below `widget` in its window, drawn as the window would show it without
// `widget` and anything stacked above it.
QImage snapshotBelow(QWidget* widget);

class Identity : public HomeView {
    Q_OBJECT
public:
    Identity(const HomeContext& context, QWidget* parent);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* numberField() const { return number_; }
    QAbstractButton* submitButton() const;
    QAbstractButton* closeButton() const { return close_; }
    QWidget* box() const;
    bool submitting() const { return submitting_; }

    // "提交认证": checks the inputs, then asks the server (one request at a time).
    void submit();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void submitIdentity(const QString& name);
    static QCoro::Task<> verify(QPointer<Identity> self, QString name, QString number);
    void applyTheme();
    void takeSnapshot();

    DialogBox* box_ = nullptr;
    QLabel* title_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* number_ = nullptr;
    FilledButton* submit_ = nullptr;
    QImage veil_;
    bool submitting_ = false;
};

} // namespace quma
