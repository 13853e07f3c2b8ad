// The I/O loop: task order, early posts, stopping, and the loop-thread test.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

// A bounded wait for a thread's "returned" signal.
bool ended_in_time(std::future<void>& done) {
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// A loop thread that hangs is left behind with its loop, so the failure is
// reported instead of the test hanging in join() or freeing what it uses.
void abandon(std::thread& thread, std::unique_ptr<IOLoop>& loop) {
    thread.detach();
    static_cast<void>(loop.release());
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
    RunningLoop running;
    EXPECT_FALSE(running.loop().is_in_loop_thread());
    running.start();
    std::promise<bool> inside;
    running.loop().post([&] { inside.set_value(running.loop().is_in_loop_thread()); });
    EXPECT_TRUE(inside.get_future().get());
    EXPECT_FALSE(running.loop().is_in_loop_thread());
}

TEST(IOLoop, StopWaitsForTheLoopAndLaterPostsNeverRun) {
    auto loop = IOLoop::create();
    ASSERT_NE(loop, nullptr);
    std::promise<void> run_returned;
    std::future<void> returned = run_returned.get_future();
    std::thread thread([&] {
        loop->run();
        run_returned.set_value();
    });
    std::promise<void> ran;
    loop->post([&] { ran.set_value(); });
    ran.get_future().wait();
    loop->stop();
    // Checked before the join, which would wait for run() whatever stop() did.
    if (!ended_in_time(returned)) {
        abandon(thread, loop);
        FAIL() << "run() still runs after stop() has returned";
    }
    thread.join();
    bool late_ran = false;
    loop->post([&] { late_ran = true; });
    loop.reset();
    EXPECT_FALSE(late_ran);
}

TEST(IOLoop, StopBeforeRunStartsStillEndsTheLoop) {
    // Stop asked just before run() starts (the runner waits until the stopper
    // is about to call stop()), and asked while the loop runs.
    for (const bool stop_first : {true, false}) {
        SCOPED_TRACE(stop_first ? "stop first" : "run first");
        auto loop = IOLoop::create();
        ASSERT_NE(loop, nullptr);
        std::promise<void> stopping;
        std::shared_future<void> stop_called = stopping.get_future().share();
        std::promise<void> run_returned;
        std::promise<void> stop_returned;
        std::future<void> run_done = run_returned.get_future();
        std::future<void> stop_done = stop_returned.get_future();
        std::thread runner([&] {
            if (stop_first) stop_called.wait();
            loop->run();
            run_returned.set_value();
        });
        if (!stop_first) {
            std::promise<void> ran;
            loop->post([&] { ran.set_value(); });
            ran.get_future().wait();
        }
        std::thread stopper([&] {
            stopping.set_value();
            loop->stop();
            stop_returned.set_value();
        });
        const bool stop_ended = ended_in_time(stop_done);
        const bool run_ended = ended_in_time(run_done);
        if (!stop_ended || !run_ended) {
            abandon(runner, loop);
            stopper.detach();
            FAIL() << (stop_ended ? "" : "stop() never returned; ") << (run_ended ? "" : "run() never returned");
        }
        stopper.join();
        runner.join();
        EXPECT_FALSE(loop->is_in_loop_thread());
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
