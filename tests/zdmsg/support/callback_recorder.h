// Records what the library calls back (plain C callbacks, so the record is
// process-wide) and lets a test wait for a condition on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zdmsg.h"

namespace zdtest {

struct Recorded {
    int connected = 0;
    int disconnected = 0;
    std::vector<std::string> messages;
    std::vector<std::string> logs;
    std::set<std::thread::id> callback_threads;  // threads of connect/disconnect/message
    int after_destroy = 0;                        // callbacks that came after destroy returned
};

class CallbackRecorder {
public:
    static CallbackRecorder& instance();

    void reset();
    // Callbacks arriving from now on count as a fault.
    void mark_destroyed();

    // Waits (bounded) until pred holds over the record; true when it did.
    bool wait_for(const std::function<bool(const Recorded&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));
    Recorded snapshot();
    bool has_log(const std::string& text);
    int count_logs(const std::string& text);

    // Optional hook run inside the message callback (on the I/O thread).
    void set_message_hook(std::function<void(const char*)> hook);

    static void on_connected();
    static void on_disconnected();
    static void on_message(const char* text);
    static void on_log(const char* text);

private:
    void record(const std::function<void(Recorded&)>& change, bool is_server_callback);

    std::mutex mutex_;
    std::condition_variable changed_;
    Recorded record_;
    bool destroyed_ = false;
    std::function<void(const char*)> message_hook_;
};

}  // namespace zdtest
