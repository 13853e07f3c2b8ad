#include "platform/timer/timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <map>

#include <qcoro/qcorosignal.h>

namespace quma {

namespace {
VirtualTime* g_virtual = nullptr;

qint64 steadyNow()
{
    static QElapsedTimer clock = [] { QElapsedTimer t; t.start(); return t; }();
    return clock.elapsed();
}

void deliverPostedEvents()
{
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents();
}
} // namespace

struct VirtualTime::Impl {
    // (due, sequence) -> timer; the sequence keeps timers due at the same time in start order.
    std::map<std::pair<qint64, quint64>, Timer*> queue;
    quint64 nextSeq = 1;
};

Timer::Timer(QObject* parent) : QObject(parent) {}

Timer::~Timer()
{
    stop();
}

void Timer::start(int ms)
{
    stop();
    interval_ = qMax(0, ms);
    active_ = true;
    if (g_virtual && !steady_) {
        g_virtual->schedule(this, g_virtual->now() + interval_);
        return;
    }
    if (!real_) {
        real_ = std::make_unique<QTimer>();
        // Every delay of the app is a "no sooner than": Qt's default coarse timers may fire up to 5 % early.
        real_->setTimerType(Qt::PreciseTimer);
        connect(real_.get(), &QTimer::timeout, this, &Timer::fire);
    }
    real_->setSingleShot(!periodic_);
#if defined(_WIN32)
    // Windows' timers count whole milliseconds on a clock of their own: without
    // one more, a delay can end a fraction of a millisecond before its length.
    real_->start(interval_ > 0 ? interval_ + 1 : 0);
#else
    real_->start(interval_);
#endif
}

void Timer::stop()
{
    active_ = false;
    if (real_) real_->stop();
    if (virtualSeq_ && g_virtual) g_virtual->unschedule(this);
    virtualSeq_ = 0;
}

void Timer::fire()
{
    if (!periodic_) active_ = false;
    emit timeout();
}

QPointer<Timer> Timer::singleShot(int ms, QObject* context, std::function<void()> fn)
{
    auto* t = new Timer(context);
    connect(t, &Timer::timeout, t, [t, fn = std::move(fn)] {
        t->deleteLater();
        fn();
    });
    t->start(ms);
    return t;
}

VirtualTime::VirtualTime() : impl_(std::make_unique<Impl>())
{
    Q_ASSERT(!g_virtual);
    g_virtual = this;
}

VirtualTime::~VirtualTime()
{
    for (auto& [key, t] : impl_->queue) {
        t->virtualSeq_ = 0;
        t->active_ = false;
    }
    impl_->queue.clear();
    g_virtual = nullptr;
}

VirtualTime* VirtualTime::current() { return g_virtual; }

int VirtualTime::pendingTimers() const { return int(impl_->queue.size()); }

void VirtualTime::schedule(Timer* t, qint64 due)
{
    t->virtualSeq_ = impl_->nextSeq++;
    t->virtualDue_ = due;
    impl_->queue.emplace(std::make_pair(due, t->virtualSeq_), t);
}

void VirtualTime::unschedule(Timer* t)
{
    impl_->queue.erase({t->virtualDue_, t->virtualSeq_});
    t->virtualSeq_ = 0;
}

void VirtualTime::advance(qint64 ms)
{
    const qint64 target = now_ + qMax<qint64>(0, ms);
    deliverPostedEvents();
    while (!impl_->queue.empty() && impl_->queue.begin()->first.first <= target) {
        auto first = impl_->queue.begin();
        Timer* t = first->second;
        now_ = first->first.first;
        impl_->queue.erase(first);
        t->virtualSeq_ = 0;
        // A periodic timer of interval 0 would never let the clock move: treat it as 1 ms.
        if (t->periodic_) schedule(t, now_ + qMax(1, t->interval_));
        QPointer<Timer> guard(t);
        t->fire();
        deliverPostedEvents();
        Q_UNUSED(guard);
    }
    now_ = target;
    deliverPostedEvents();
}

namespace timing {

qint64 now()
{
    return g_virtual ? g_virtual->now() : steadyNow();
}

QCoro::Task<> delay(int ms)
{
    Timer t;
    t.start(ms);
    co_await qCoro(&t, &Timer::timeout);
}

} // namespace timing

} // namespace quma
