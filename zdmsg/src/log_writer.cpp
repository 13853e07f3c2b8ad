/*
 * Formats each log text into a ring slot and hands it to one process-wide callback on the logging
 * thread.
 */
#include "log_writer.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "string_ring.h"

namespace zdmsg {

namespace {
// Read on every logging thread, so kept atomic.
std::atomic<ZdTextFunc> g_log_callback{nullptr};
}  // namespace

void set_log_callback(ZdTextFunc callback) {
    g_log_callback.store(callback, std::memory_order_release);
}

void write_log(const char* format, ...) {
    // Loaded once for both the check and the call, so a concurrent change to null cannot fall
    // between them.
    const ZdTextFunc callback = g_log_callback.load(std::memory_order_acquire);
    if (callback == nullptr) return;
    char* slot = log_ring().take_cleared_slot();
    va_list args;
    va_start(args, format);
    // Longer texts are cut to kSlotSize - 1 characters plus the NUL.
    const int written = std::vsnprintf(slot, LogRing::kSlotSize, format, args);
    va_end(args);
    if (written != 0) callback(slot);
}

}  // namespace zdmsg
