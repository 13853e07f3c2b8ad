#pragma once
// Waiting on conditions, never on sleeps: the event loop runs until the
// condition holds or a generous bound passes (the bound only guards a hang).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <qcoro/qcorotask.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <type_traits>
#include <utility>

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

namespace detail {

// What a waited-on task leaves behind. The waiting coroutine owns it as much as
// the wait does, so a task that ends after its wait gave up writes only here.
template <typename T>
struct TaskEnd {
    bool done = false;
    T result{};
};
template <>
struct TaskEnd<void> {
    bool done = false;
};

// A free coroutine rather than a capturing lambda: its frame holds the task and
// the end by value, and a Task that is destroyed while its coroutine waits does
// not stop it, so whenever it resumes it must touch nothing of its caller.
template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> task, std::shared_ptr<TaskEnd<T>> end)
{
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        end->result = co_await std::move(task);
    }
    end->done = true;
}

} // namespace detail

// Runs a coroutine task to completion on the event loop and gives its result.
// A task that outlives the bound fails the test; whatever it does later stays
// in state of its own.
template <typename Task>
auto runTask(Task&& task, int boundMs = 15000)
{
    using T = typename std::decay_t<Task>::value_type;
    auto end = std::make_shared<detail::TaskEnd<T>>();
    auto running = detail::runToEnd<T>(std::move(task), end);
    if (!waitFor([&end] { return end->done; }, boundMs))
        ADD_FAILURE() << "the task did not finish within " << boundMs << " ms";
    if constexpr (std::is_void_v<T>) {
        return end->done;
    } else {
        return std::move(end->result);
    }
}

} // namespace quma::test
