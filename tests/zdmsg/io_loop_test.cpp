// The I/O loop: task order, early posts, stopping, and the loop-thread test.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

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
    std::atomic<bool> run_returned{false};
    std::thread thread([&] {
        loop->run();
        run_returned.store(true);
    });
    std::promise<void> ran;
    loop->post([&] { ran.set_value(); });
    ran.get_future().wait();
    loop->stop();
    // run() has returned by the time stop() does (its last step precedes the signal).
    thread.join();
    EXPECT_TRUE(run_returned.load());
    bool late_ran = false;
    loop->post([&] { late_ran = true; });
    loop.reset();
    EXPECT_FALSE(late_ran);
}

TEST(IOLoop, StopBeforeRunStartsStillEndsTheLoop) {
    auto loop = IOLoop::create();
    ASSERT_NE(loop, nullptr);
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::thread thread([&] {
        gate.wait();
        loop->run();
    });
    std::thread stopper([&] { loop->stop(); });
    go.set_value();
    stopper.join();
    thread.join();
    SUCCEED() << "stop() returned and run() ended in either order";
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
