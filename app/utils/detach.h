#pragma once
// The one way to start a coroutine that nobody awaits: an error escaping it would
// otherwise be kept in its task and dropped unseen. Here it is logged and sent
// as a crash report (the error's text, masked), and the client goes on.
#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

namespace quma {

namespace detail {
QCoro::Task<> guarded(QCoro::Task<> task);
} // namespace detail

// The task has already run up to its first wait; it goes on by itself.
inline void detach(QCoro::Task<> task)
{
    detail::guarded(std::move(task));
}

template <typename T>
void detach(QCoro::Task<T> task)
{
    detach([](QCoro::Task<T> inner) -> QCoro::Task<> { co_await std::move(inner); }(std::move(task)));
}

} // namespace quma
