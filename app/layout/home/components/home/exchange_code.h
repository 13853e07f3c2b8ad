#pragma once
// The exchange-code dialog of the user card's "兑换": one input of at most 128
// characters, sent as typed (blanks are not trimmed). The dialog closes on a
// redemption that the server confirms ("ret"."code" 0), by its close icon, or
// from outside at logout; otherwise it stays open for another try. A press of
// "确认兑换" while a redemption is out does nothing.
#include "utils/json.h"
#include "widget/overlay.h"

#include <QPointer>

class QLineEdit;

namespace quma {

class DialogBox;
class FilledButton;

class ExchangeCode : public OverlayDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 128;

    // Opens the dialog with the theme table of the current mode; the opener has
    // set GlobalNotify::exchangeCodeDialogShow.
    static ExchangeCode* show(const Json& theme);
    // Clears the flag and closes the open exchange-code dialog, if any (logout).
    static void close();
    static ExchangeCode* current();

    // "确认兑换".
    void handleExchange();
    bool redeeming() const { return redeeming_; }
    QLineEdit* input() const { return input_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    explicit ExchangeCode(const Json& theme);
    QCoro::Task<> redeem(QString code);
    void closeAndClear();

    DialogBox* box_ = nullptr;
    QLineEdit* input_ = nullptr;
    FilledButton* confirm_ = nullptr;
    bool redeeming_ = false;
};

} // namespace quma
