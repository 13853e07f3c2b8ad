// The I/O loop: task order, early posts, stopping, and the loop-thread test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "io_loop.h"

namespace zdmsg {
namespace {

class RunningLoop {
public:
    RunningLoop() : loop_(IOLoop::create()) {}
    void start() {
        thread_ = std::thread([this] { loop_->run(); });
    }
    ~RunningLoop() {
        if (thread_.joinable()) {
            loop_->stop();
            thread_.join();
        }
    }
    IOLoop& loop() { return *loop_; }

    // Posts a task and waits until it has run.
    void sync() {
        std::promise<void> done;
        loop_->post([&done] { done.set_value(); });
        done.get_future().wait();
    }

private:
    std::unique_ptr<IOLoop> loop_;
    std::thread thread_;
};

struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

// A one-shot signal between threads, waited on with a bound.
class Signal {
public:
    void set() { promise_.set_value(); }
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return future_.wait_for(limit) == std::future_status::ready;
    }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

// A thread that hangs after a failure is detached, so the test neither hangs
// in join() nor returns while the thread still refers to its stack: what the
// tests below share with their threads is a State that each thread holds a
// share of.
void leave_behind(std::thread& thread) {
    if (thread.joinable()) thread.detach();
}

struct LoopState {
    std::unique_ptr<IOLoop> loop = IOLoop::create();
    Signal stopping;  // the stopper is about to call stop()
    Signal stop_returned;
};

// Calls stop() on a thread of its own, signalling before and after.
std::thread stop_on_a_thread(std::shared_ptr<LoopState> state) {
    return std::thread([state] {
        state->stopping.set();
        state->loop->stop();
        state->stop_returned.set();
    });
}

TEST(IOLoop, TasksPostedBeforeRunRunWhenTheLoopStarts) {
    RunningLoop running;
    Journal journal;
    running.loop().post([&] { journal.add("early"); });
    running.start();
    running.sync();
    EXPECT_EQ(journal.get(), std::vector<std::string>{"early"});
}

TEST(IOLoop, TaskPostedByATaskRunsAfterTheRestOfItsDrain) {
    RunningLoop running;
    Journal journal;
    IOLoop& loop = running.loop();
    // Queued before the loop runs, so both are in the first drain.
    loop.post([&] {
        journal.add("a");
        loop.post([&] { journal.add("c"); });
    });
    loop.post([&] { journal.add("b"); });
    running.start();
    running.sync();
    running.sync();
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(IOLoop, ChainOfPostsFromTheLoopThreadNeedsNoOtherWakeUp) {
    RunningLoop running;
    running.start();
    IOLoop& loop = running.loop();
    std::promise<int> finished;
    std::function<void(int)> step = [&](int n) {
        if (n == 100) {
            finished.set_value(n);
            return;
        }
        loop.post([&step, n] { step(n + 1); });
    };
    loop.post([&] { step(0); });
    // Nothing else is posted from outside: each link must wake the loop itself.
    auto result = finished.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), 100);
}

TEST(IOLoop, PostsFromSeveralThreadsKeepTheirOrderPerThread) {
    RunningLoop running;
    running.start();
    Journal journal;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n) {
                running.loop().post([&journal, t, n] { journal.add(std::to_string(t) + ":" + std::to_string(n)); });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    running.sync();
    std::vector<int> next(4, 0);
    const auto entries = journal.get();
    ASSERT_EQ(entries.size(), 800u);
    for (const auto& entry : entries) {
        const int t = entry[0] - '0';
        EXPECT_EQ(std::stoi(entry.substr(2)), next[t]++);
    }
}

TEST(IOLoop, IsInLoopThreadOnlyInsideTheRunningLoop) {
    auto loop = IOLoop::create();
    ASSERT_NE(loop, nullptr);
    std::promise<bool> after_run;  // asked on the loop's thread once run() has returned
    std::thread thread([&] {
        loop->run();
        after_run.set_value(loop->is_in_loop_thread());
    });
    std::promise<bool> inside;
    loop->post([&] { inside.set_value(loop->is_in_loop_thread()); });
    EXPECT_TRUE(inside.get_future().get());
    EXPECT_FALSE(loop->is_in_loop_thread()) << "another thread while the loop runs";
    loop->stop();
    thread.join();
    EXPECT_FALSE(after_run.get_future().get()) << "the thread that ran the loop, after run() returned";
}

TEST(IOLoop, StopWaitsForTheLoopAndLaterPostsNeverRun) {
    struct State : LoopState {
        Signal held;  // the loop is inside the gated task
        Signal gate;  // lets that task end
        std::atomic<bool> late_ran{false};
    };
    auto state = std::make_shared<State>();
    ASSERT_NE(state->loop, nullptr);
    std::thread runner([state] { state->loop->run(); });
    state->loop->post([state] {
        state->held.set();
        state->gate.wait(std::chrono::seconds(60));
    });
    if (!state->held.wait()) {
        leave_behind(runner);
        FAIL() << "the first task never ran";
    }
    std::thread stopper = stop_on_a_thread(state);
    ASSERT_TRUE(state->stopping.wait());
    // stop() cannot return while the loop is held in the task: it must wait
    // for run(). A stop() that only asks returns at once, well inside this.
    EXPECT_FALSE(state->stop_returned.wait(std::chrono::milliseconds(200))) << "stop() returned while the loop ran";
    state->gate.set();
    if (!state->stop_returned.wait()) {
        leave_behind(runner);
        leave_behind(stopper);
        FAIL() << "stop() never returned once the loop was let go";
    }
    stopper.join();
    runner.join();
    state->loop->post([state] { state->late_ran = true; });
    state->loop.reset();
    EXPECT_FALSE(state->late_ran.load());
}

TEST(IOLoop, StopBeforeRunStartsStillEndsTheLoop) {
    // Stop asked just before run() starts (the runner waits until the stopper
    // is about to call stop()), and asked while the loop runs.
    for (const bool stop_first : {true, false}) {
        SCOPED_TRACE(stop_first ? "stop first" : "run first");
        struct State : LoopState {
            Signal ran;
            Signal run_returned;
            std::atomic<bool> in_loop_thread_after_run{true};
        };
        auto state = std::make_shared<State>();
        ASSERT_NE(state->loop, nullptr);
        std::thread runner([state, stop_first] {
            if (stop_first) state->stopping.wait(std::chrono::seconds(60));
            state->loop->run();
            state->in_loop_thread_after_run = state->loop->is_in_loop_thread();
            state->run_returned.set();
        });
        if (!stop_first) {
            state->loop->post([state] { state->ran.set(); });
            if (!state->ran.wait()) {
                leave_behind(runner);
                FAIL() << "the loop never ran a task";
            }
        }
        std::thread stopper = stop_on_a_thread(state);
        const bool stop_ended = state->stop_returned.wait();
        const bool run_ended = state->run_returned.wait();
        if (!stop_ended || !run_ended) {
            leave_behind(runner);
            leave_behind(stopper);
            FAIL() << (stop_ended ? "" : "stop() never returned; ") << (run_ended ? "" : "run() never returned");
        }
        stopper.join();
        runner.join();
        EXPECT_FALSE(state->in_loop_thread_after_run.load()) << "the thread that ran the loop, after run() returned";
    }
}

TEST(IOLoop, LoopThatNeverRanIsReleased) {
    auto loop = IOLoop::create();
    ASSERT_NE(loop, nullptr);
    bool ran = false;
    loop->post([&] { ran = true; });
    loop.reset();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zdmsg
