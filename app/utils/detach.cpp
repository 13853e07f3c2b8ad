/*
 * Awaits a task inside a catch-all, so whatever it throws ends in a crash report.
 */
#include "utils/detach.h"

#include "http/crash_report.h"

namespace quma::detail {

QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        crash::captureUnhandled(QStringLiteral("a detached task"), std::current_exception());
    }
}

} // namespace quma::detail
