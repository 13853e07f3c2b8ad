#pragma once
// Draws the app's toasts: a see-through layer over the whole top-level window
// that holds the toast cards and lets every click pass to the window below.
#include "utils/toast.h"

#include <QPointer>
#include <QWidget>

namespace quma {

// One toast: a rounded card with its text on one line, elided to the card.
class ToastCard : public QWidget {
    Q_OBJECT
public:
    ToastCard(const ToastSpec& spec, int maxWidth, QWidget* parent);

    const ToastSpec& spec() const { return spec_; }
    QString shownText() const { return shownText_; }

    static constexpr int kTextPadding = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToastSpec spec_;
    QString shownText_;
};

class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ToastOverlay(QWidget* window);

    // Adds a card centred on half the window's width, its top 80 px below the
    // window's top, and removes it after the toast's duration.
    ToastCard* showToast(const ToastSpec& spec);
    QList<ToastCard*> cards() const;

    static constexpr int kTopOffset = 80;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followWindow();
};

// Makes the overlay on window and routes every GlobalToast to it. Toasts shown
// after the window is gone go to the console.
ToastOverlay* installToastOverlay(QWidget* window);

} // namespace quma
