#pragma once
// Waiting on conditions, never on sleeps: the event loop runs until the
// condition holds or a generous bound passes (the bound only guards a hang).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <qcoro/qcorotask.h>
#include <functional>

namespace quma::test {

inline bool waitFor(const std::function<bool()>& condition, int boundMs = 10000)
{
    QDeadlineTimer deadline(boundMs);
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs a coroutine task to completion on the event loop and gives its result.
template <typename Task>
auto runTask(Task&& task, int boundMs = 15000)
{
    bool done = false;
    using T = typename std::decay_t<Task>::value_type;
    if constexpr (std::is_void_v<T>) {
        auto wrapper = [&]() -> QCoro::Task<> { co_await std::move(task); done = true; };
        auto t = wrapper();
        waitFor([&] { return done; }, boundMs);
        return done;
    } else {
        T result{};
        auto wrapper = [&]() -> QCoro::Task<> { result = co_await std::move(task); done = true; };
        auto t = wrapper();
        waitFor([&] { return done; }, boundMs);
        return result;
    }
}

} // namespace quma::test
