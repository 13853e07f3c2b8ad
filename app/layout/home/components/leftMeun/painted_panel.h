/*
 * Passes each paint event to a stored function with antialiasing and smooth scaling already
 * switched on, which spares callers a subclass.
 */
#pragma once
// A passive panel drawn by a function (backgrounds, icons, captions).
#include <QPainter>
#include <QWidget>
#include <functional>

namespace quma {

class PaintedPanel : public QWidget {
public:
    using Painter = std::function<void(QPainter& p, const QWidget& panel)>;
    PaintedPanel(Painter painter, QWidget* parent) : QWidget(parent), painter_(std::move(painter)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Calling an empty std::function would throw, so a panel without one draws nothing.
        if (painter_) painter_(p, *this);
    }

private:
    Painter painter_;
};

} // namespace quma
