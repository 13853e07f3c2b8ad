#pragma once
// The app's one top-level window: frameless, 1200 x 700, neither maximisable nor
// resizable, with the root page, the dialog layer and the toast overlay inside.
#include <QStringList>
#include <QWidget>
#include <functional>

namespace quma {

class AppWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 700;

    explicit AppWindow(QWidget* parent = nullptr);

    // A close request (system or title bar) runs this instead of closing.
    void setCloseRequestHandler(std::function<void()> handler) { onCloseRequest_ = std::move(handler); }
    // Closes for real (the close routine has run).
    void closeNow();
    // A second start asked for us: restores a minimised window, else focuses it,
    // and brings it to the front.
    void bringToFront();
    // The console line of a second start: its arguments as a list of texts,
    // such as onSecondWindow: ["--open", "b"].
    static QString secondWindowLine(const QStringList& arguments);

    void centreOnScreen();
    void startDrag();

signals:
    // The window has closed for real.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> onCloseRequest_;
    bool closing_ = false;
};

} // namespace quma
