#pragma once
// Every timer of the app goes through this facility, so that tests can drive
// polls, countdowns and watchdogs in virtual time instead of waiting for them.
#include <QObject>
#include <QPointer>
#include <QtGlobal>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QTimer;

namespace quma {

class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);
    ~Timer() override;

    // One-shot by default; a periodic timer fires every interval until stopped.
    void setPeriodic(bool periodic) { periodic_ = periodic; }
    bool isPeriodic() const { return periodic_; }
    // Runs on the steady clock even while a virtual clock is installed: for a
    // library that keeps time of its own (libcurl), which the virtual clock does not move.
    void setSteadyClock(bool steady) { steady_ = steady; }

    // (Re)starts the timer: a running one is cancelled first.
    void start(int ms);
    void stop();
    bool isActive() const { return active_; }
    int interval() const { return interval_; }

    // Runs fn once after ms unless context is destroyed first. The timer is owned
    // by context; stop() on the returned pointer cancels it.
    static QPointer<Timer> singleShot(int ms, QObject* context, std::function<void()> fn);

signals:
    void timeout();

private:
    friend class VirtualTime;
    void fire();

    std::unique_ptr<QTimer> real_;
    bool periodic_ = false;
    bool steady_ = false;
    bool active_ = false;
    int interval_ = 0;
    quint64 virtualSeq_ = 0; // key in the virtual queue while scheduled there
    qint64 virtualDue_ = 0;
};

namespace timing {
// Monotonic milliseconds: the steady clock, or the virtual clock while one is installed.
qint64 now();
// An awaitable wait of ms milliseconds through the same facility.
QCoro::Task<> delay(int ms);
} // namespace timing

// Replaces real time by a virtual clock while it lives (tests). Timers started
// while it is installed are scheduled on it; advance() fires them in time order.
class VirtualTime {
public:
    VirtualTime();
    ~VirtualTime();
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    // Moves the clock forward by ms, firing every timer that falls due on the way,
    // each at its own time, and delivering posted events after each firing.
    void advance(qint64 ms);
    qint64 now() const { return now_; }
    int pendingTimers() const;

    static VirtualTime* current();

private:
    friend class Timer;
    void schedule(Timer* t, qint64 due);
    void unschedule(Timer* t);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    qint64 now_ = 0;
};

} // namespace quma
