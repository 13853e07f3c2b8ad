#include "io_loop.h"

#include "log_writer.h"

namespace zdmsg {

namespace {
// Last-resort close for handles nobody closed; the owners close their own
// first, so this normally finds nothing.
void close_leftover(uv_handle_t* handle, void*) {
    if (!uv_is_closing(handle)) uv_close(handle, nullptr);
}
}  // namespace

std::unique_ptr<IOLoop> IOLoop::create() {
    auto impl = std::make_shared<IOLoopImpl>();
    if (!impl->init()) return nullptr;
    return std::unique_ptr<IOLoop>(new IOLoop(std::move(impl)));
}

bool IOLoopImpl::init() {
    const int rc = uv_loop_init(&loop_);
    if (rc != 0) {
        write_log("[zdmsg] uv_loop_init failed: %d", rc);
        return false;
    }
    wake_.data = this;
    uv_async_init(&loop_, &wake_, &IOLoopImpl::on_wake);
    local_drain_.data = this;
    uv_check_init(&loop_, &local_drain_);
    uv_check_start(&local_drain_, &IOLoopImpl::on_check);
    initialised_ = true;
    return true;
}

IOLoopImpl::~IOLoopImpl() {
    State state;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state = state_;
    }
    if (state == State::Running) stop();
    if (state == State::Created) close_never_run_loop();
    // Tasks still queued are destroyed without running with tasks_.
}

void IOLoopImpl::close_never_run_loop() {
    if (!initialised_) return;
    // No other thread uses a loop that never ran: close it here.
    uv_close(reinterpret_cast<uv_handle_t*>(&wake_), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&local_drain_), nullptr);
    uv_walk(&loop_, close_leftover, nullptr);
    uv_run(&loop_, UV_RUN_DEFAULT);
    uv_loop_close(&loop_);
    initialised_ = false;
}

void IOLoopImpl::run() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Created || !initialised_) return;
        state_ = State::Running;
        loop_thread_.store(std::this_thread::get_id());
        // Drain what was posted before the loop ran (and honour an early stop).
        uv_async_send(&wake_);
    }
    // Returns once every handle is closed: the wake-up stays active until the
    // drain that sees the stop request closes it.
    uv_run(&loop_, UV_RUN_DEFAULT);
    uv_loop_close(&loop_);
    loop_thread_.store(std::thread::id{});
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::Ended;
        initialised_ = false;
    }
    ended_.notify_all();
}

void IOLoopImpl::post(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (wake_closed_) return;  // the loop has ended: the task would never run
    tasks_.push_back(std::move(task));
    if (is_in_loop_thread()) {
        local_post_pending_ = true;  // the check phase of this iteration drains it
    } else {
        uv_async_send(&wake_);
    }
}

void IOLoopImpl::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stop_requested_ = true;
    if (!wake_closed_) uv_async_send(&wake_);
    ended_.wait(lock, [this] { return state_ == State::Ended; });
}

bool IOLoopImpl::is_in_loop_thread() const {
    return loop_thread_.load() == std::this_thread::get_id();
}

void IOLoopImpl::on_wake(uv_async_t* handle) {
    static_cast<IOLoopImpl*>(handle->data)->drain_tasks();
}

void IOLoopImpl::on_check(uv_check_t* handle) {
    auto* self = static_cast<IOLoopImpl*>(handle->data);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (!self->local_post_pending_) return;
    }
    self->drain_tasks();
}

void IOLoopImpl::drain_tasks() {
    std::vector<Task> batch;
    bool stopping;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        local_post_pending_ = false;
        batch.swap(tasks_);
        stopping = stop_requested_;
    }
    // Outside the lock, so a task may post; what it posts runs in a later drain.
    for (auto& task : batch) task();
    batch.clear();
    if (!stopping) {
        // What the tasks posted from this thread must not wait for an
        // unrelated wake-up: poll would block with it queued.
        std::lock_guard<std::mutex> lock(mutex_);
        if (local_post_pending_ && !wake_closed_) uv_async_send(&wake_);
        return;
    }

    std::vector<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_closed_ = true;
        dropped.swap(tasks_);
    }
    uv_close(reinterpret_cast<uv_handle_t*>(&wake_), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&local_drain_), nullptr);
    uv_walk(&loop_, close_leftover, nullptr);
}

}  // namespace zdmsg
