/*
 * Turns wheel events on a scroll area's viewport into moves of its horizontal bar. The filter is a
 * child of the area, so it lives exactly as long as the bar it moves needs it.
 */
#include "widget/sideways_wheel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstdlib>

namespace quma {

namespace {

class SidewaysWheel : public QObject {
public:
    explicit SidewaysWheel(QAbstractScrollArea* area) : QObject(area), area_(area) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        QScrollBar* bar = area_->horizontalScrollBar();
        // Nothing to scroll sideways: the event goes on to its usual receiver.
        if (bar->maximum() <= bar->minimum()) return false;
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        const auto dominant = [](QPoint p) { return std::abs(p.x()) > std::abs(p.y()) ? p.x() : p.y(); };
        int move = 0;
        if (!pixels.isNull()) {
            move = dominant(pixels);
        } else {
            // 120 units are one notch of QApplication::wheelScrollLines() steps; finer wheels add up.
            rest_ += dominant(angle) * QApplication::wheelScrollLines() * bar->singleStep();
            // With 3 lines and a step of 1, an angle of 15 adds 45: two events move nothing, the
            // third reaches 135, moves 1 and leaves 15.
            move = rest_ / 120;
            rest_ %= 120;
        }
        if (wheel->inverted()) move = -move;
        bar->setValue(bar->value() - move);
        // Taken even when the bar is already at its end.
        wheel->accept();
        return true;
    }

private:
    QAbstractScrollArea* area_;
    int rest_ = 0;
};

} // namespace

void scrollWheelSideways(QAbstractScrollArea* area)
{
    area->viewport()->installEventFilter(new SidewaysWheel(area));
}

} // namespace quma
