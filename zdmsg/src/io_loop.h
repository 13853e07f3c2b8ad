// The server's event loop: a libuv loop run on one I/O thread that owns
// every handle. Other threads hand it work as tasks through a locked queue
// and one async wake-up.
#pragma once

#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zdmsg {

using Task = std::function<void()>;

class IOLoopImpl {
public:
    IOLoopImpl() = default;
    IOLoopImpl(const IOLoopImpl&) = delete;
    IOLoopImpl& operator=(const IOLoopImpl&) = delete;
    ~IOLoopImpl();

    bool init();

    // Runs the loop on the calling thread. Tasks posted before it was called
    // run in its first drain. Returns after stop() has been asked and every
    // handle of the loop has been closed; the loop is closed then.
    void run();

    // Any thread: queues the task for the loop thread.
    void post(Task task);

    // Any thread but the loop thread: asks the loop to end and waits until
    // run() has returned. Only valid when run() has been or will be called.
    void stop();

    bool is_in_loop_thread() const;
    uv_loop_t* loop() { return &loop_; }

private:
    enum class State { Created, Running, Ended };

    static void on_wake(uv_async_t* handle);
    static void on_check(uv_check_t* handle);
    void drain_tasks();
    void close_never_run_loop();

    uv_loop_t loop_{};
    uv_async_t wake_{};
    // Drains tasks the loop thread posted to itself at the end of the same
    // iteration, without a round through the async wake-up.
    uv_check_t local_drain_{};
    std::mutex mutex_;
    std::condition_variable ended_;
    // Guarded by mutex_.
    State state_ = State::Created;
    bool initialised_ = false;
    bool stop_requested_ = false;
    bool wake_closed_ = false;
    std::vector<Task> tasks_;
    bool local_post_pending_ = false;
    std::atomic<std::thread::id> loop_thread_{};
};

// The handle the server and the transport hold.
class IOLoop {
public:
    static std::unique_ptr<IOLoop> create();

    void run() { impl_->run(); }
    void post(Task task) { impl_->post(std::move(task)); }
    void stop() { impl_->stop(); }
    bool is_in_loop_thread() const { return impl_->is_in_loop_thread(); }
    uv_loop_t* loop() { return impl_->loop(); }

private:
    explicit IOLoop(std::shared_ptr<IOLoopImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<IOLoopImpl> impl_;
};

}  // namespace zdmsg
