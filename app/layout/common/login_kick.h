#pragma once
// The two prompts about a sign-in on another device, laid over the whole window
// (below the title bar) on a blurred, tinted veil:
// - Loginkick: the account is signed in elsewhere; give up ("取消", answer 0)
//   or sign in here and sign the other device out ("登录", answer 1);
// - Notice with its box KickDialog: the server ended this login because the
//   account signed in elsewhere; "知道了" hides it.
#include <QWidget>
#include <functional>

class QLabel;

namespace quma {

class BlurVeil;
class DialogBox;
class FilledButton;

// A full-window layer that follows its parent's size: the veil and a centred box.
class VeiledPrompt : public QWidget {
    Q_OBJECT
public:
    VeiledPrompt(QWidget* blurSource, QWidget* parent);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void placeContent() = 0;
    BlurVeil* veil_ = nullptr;
};

// The rounded box of both prompts: identity background, 24 px inset, 20 px
// of space, the message, 26 px, then the button row.
class PromptBox : public QWidget {
    Q_OBJECT
public:
    PromptBox(const QString& message, QSize size, QWidget* parent);
    QLabel* message() const { return message_; }
    void addButton(FilledButton* button);
    void applyTheme();

private:
    DialogBox* card_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* row_ = nullptr;
};

class Loginkick : public VeiledPrompt {
    Q_OBJECT
public:
    Loginkick(std::function<void(int answer)> handleLoginKick, QWidget* blurSource, QWidget* parent);
    // True once an answer was given: the prompt waits for the root page to hide it.
    bool answered() const { return answered_; }

protected:
    void placeContent() override;

private:
    void answer(int value);
    std::function<void(int)> handleLoginKick_;
    PromptBox* box_ = nullptr;
    bool answered_ = false;
};

class KickDialog : public PromptBox {
    Q_OBJECT
public:
    KickDialog(std::function<void()> backByKick, QWidget* parent);

private:
    std::function<void()> backByKick_;
};

class Notice : public VeiledPrompt {
    Q_OBJECT
public:
    Notice(std::function<void()> backByKick, QWidget* blurSource, QWidget* parent);
    KickDialog* dialog() const { return dialog_; }

protected:
    void placeContent() override;

private:
    KickDialog* dialog_ = nullptr;
};

} // namespace quma
