#pragma once
// The longest the event loop went without running a 10 ms timer while one lives:
// what a user would see as a screen that does not answer.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace quma::test {

class LoopStalls {
public:
    LoopStalls()
    {
        QObject::connect(&tick_, &QTimer::timeout, [this] { worst_ = std::max(worst_, since_.restart()); });
        since_.start();
        tick_.start(10);
    }
    qint64 worstMs() const { return std::max(worst_, since_.elapsed()); }

private:
    QTimer tick_;
    QElapsedTimer since_;
    qint64 worst_ = 0;
};

} // namespace quma::test
