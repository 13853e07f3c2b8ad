/*
 * Collects what the static callbacks report into one shared record that tests can wait on or copy.
 * The callbacks pass their change to record(), which applies it under the mutex and then wakes the
 * waiters. Since the single instance outlives a test, reset() has to clear it before the next one.
 */
#include "callback_recorder.h"

#include <algorithm>

namespace zdtest {

CallbackRecorder& CallbackRecorder::instance() {
    static CallbackRecorder recorder;
    return recorder;
}

void CallbackRecorder::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    record_ = Recorded{};
    destroyed_ = false;
    message_hook_ = nullptr;
}

void CallbackRecorder::mark_destroyed() {
    // From here on, server callbacks are also counted in after_destroy; log lines are not.
    std::lock_guard<std::mutex> lock(mutex_);
    destroyed_ = true;
}

bool CallbackRecorder::wait_for(const std::function<bool(const Recorded&)>& pred,
                                std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs with the mutex held, so it must use the record it is given and not call
    // the recorder again, which would deadlock. On timeout the result is its last value.
    return changed_.wait_for(lock, limit, [&] { return pred(record_); });
}

Recorded CallbackRecorder::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

bool CallbackRecorder::has_log(const std::string& text) { return count_logs(text) > 0; }

int CallbackRecorder::count_logs(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts lines equal to the whole text, not lines that contain it.
    return static_cast<int>(std::count(record_.logs.begin(), record_.logs.end(), text));
}

void CallbackRecorder::set_message_hook(std::function<void(const char*)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    message_hook_ = std::move(hook);
}

void CallbackRecorder::record(const std::function<void(Recorded&)>& change, bool is_server_callback) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(record_);
        if (is_server_callback) {
            record_.callback_threads.insert(std::this_thread::get_id());
            if (destroyed_) ++record_.after_destroy;
        }
    }
    changed_.notify_all();
}

void CallbackRecorder::on_connected() {
    instance().record([](Recorded& r) { ++r.connected; }, true);
}

void CallbackRecorder::on_disconnected() {
    instance().record([](Recorded& r) { ++r.disconnected; }, true);
}

void CallbackRecorder::on_message(const char* text) {
    CallbackRecorder& self = instance();
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::mutex> lock(self.mutex_);
        hook = self.message_hook_;
    }
    // The hook is copied under the lock but runs outside it, so it may block or use the recorder.
    // The message is recorded afterwards, so waiters see it once the hook has returned.
    if (hook) hook(text);
    self.record([text](Recorded& r) { r.messages.emplace_back(text); }, true);
}

void CallbackRecorder::on_log(const char* text) {
    instance().record([text](Recorded& r) { r.logs.emplace_back(text); }, false);
}

}  // namespace zdtest
