#pragma once
// In-window modal dialogs. A dialog is a child widget of the window's dialog
// layer, covering the whole window with a barrier that a tap does not dismiss;
// it ends with a result. Nothing here runs a nested event loop: callers await
// finished() (see awaitResult) or connect to it.
#include "utils/json.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quma {

class OverlayDialog;

// The full-window layer above the root page's layers that holds the open dialogs
// (the navigator's routes). One per window.
class DialogLayer : public QWidget {
    Q_OBJECT
public:
    explicit DialogLayer(QWidget* window);
    static DialogLayer* instance();  // the layer of the main window; null before it exists

    void push(OverlayDialog* dialog);
    bool canPop() const { return !dialogs_.empty(); }
    int openCount() const { return int(dialogs_.size()); }
    OverlayDialog* top() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class OverlayDialog;
    void removeDialog(OverlayDialog* dialog);
    void updateVisibility();
    std::vector<QPointer<OverlayDialog>> dialogs_;
};

class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    explicit OverlayDialog(QWidget* parent = nullptr);
    ~OverlayDialog() override;

    // Shows the dialog on the window's dialog layer (or on parent's window when no layer).
    void open();
    // Ends the dialog with a result (null: closed without one). Further calls do nothing.
    void closeDialog(const Json& result = Json());
    bool isOpen() const { return open_ && !closed_; }

    void setBarrierColor(QColor color) { barrier_ = color; update(); }

signals:
    void finished(const quma::Json& result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor barrier_ = Qt::transparent;
    bool open_ = false;
    bool closed_ = false;
};

// Awaits the dialog's end; gives its result (null when it was destroyed unanswered).
QCoro::Task<Json> awaitResult(QPointer<OverlayDialog> dialog);

// A box centred in its parent: the card that dialogs draw on.
class DialogBox : public QWidget {
    Q_OBJECT
public:
    DialogBox(QWidget* parent, QSize size, int radius);
    void setBackground(QColor color);
    // The edge and the shadow of a modal dialog: a 1 px line a shade off the fill
    // and a soft drop shadow, so that a box of the page's own colour stands out.
    void setRaised(bool raised);
    QColor edgeColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateShadow();

    QColor background_ = Qt::white;
    int radius_;
    bool raised_ = false;
};

} // namespace quma
