/*
 * Checks timers and coroutine delays against two kinds of clock. The virtual tests create a
 * VirtualTime first; time then starts at 0 and moves only through advance(), which runs the
 * callbacks that fall due on the way, so exact times can be asserted without waiting. The
 * real-time tests have no such clock and depend on test::waitFor to let the event loop run until a
 * condition holds.
 */
#include "platform/timer/timer.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <vector>

using namespace quma;

TEST(VirtualTimeTest, FiresTimersInDueOrderAtTheirOwnTimes)
{
    VirtualTime clock;
    std::vector<std::pair<int, qint64>> fired;
    QObject ctx;
    Timer::singleShot(300, &ctx, [&] { fired.push_back({3, timing::now()}); });
    Timer::singleShot(100, &ctx, [&] { fired.push_back({1, timing::now()}); });
    Timer::singleShot(200, &ctx, [&] { fired.push_back({2, timing::now()}); });
    // One step passes two due times, yet each callback must see its own, 100 and 200, and not the
    // 250 at which the step ends.
    clock.advance(250);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(1, qint64(100)));
    EXPECT_EQ(fired[1], std::make_pair(2, qint64(200)));
    EXPECT_EQ(clock.now(), 250);
    clock.advance(50);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[2], std::make_pair(3, qint64(300)));
}

TEST(VirtualTimeTest, PeriodicTimerFiresEachIntervalUntilStopped)
{
    VirtualTime clock;
    Timer poll;
    poll.setPeriodic(true);
    int ticks = 0;
    QObject::connect(&poll, &Timer::timeout, [&] {
        // Stops the timer from inside its own callback, at 6000; the 60000 advanced would
        // otherwise allow 30 ticks.
        if (++ticks == 3) poll.stop();
    });
    poll.start(2000);
    clock.advance(60000);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(poll.isActive());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(VirtualTimeTest, RestartCancelsThePendingRun)
{
    VirtualTime clock;
    Timer t;
    int fired = 0;
    QObject::connect(&t, &Timer::timeout, [&] { ++fired; });
    t.start(1000);
    clock.advance(900);
    t.start(1000); // restarted: due at 1900 now
    // Now at 1800, past the first due time of 1000, so a run that was not cancelled would show
    // here.
    clock.advance(900);
    EXPECT_EQ(fired, 0);
    clock.advance(100);
    EXPECT_EQ(fired, 1);
}

TEST(VirtualTimeTest, DestroyedContextCancelsSingleShot)
{
    VirtualTime clock;
    bool fired = false;
    {
        QObject ctx;
        Timer::singleShot(10, &ctx, [&] { fired = true; });
    }
    clock.advance(100);
    EXPECT_FALSE(fired);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(VirtualTimeTest, DelayResumesACoroutineInVirtualTime)
{
    VirtualTime clock;
    bool resumed = false;
    // The captures live in the lambda object and not in the coroutine, so body has to outlive the
    // task.
    auto body = [&]() -> QCoro::Task<> {
        co_await timing::delay(5000);
        resumed = true;
    };
    auto task = body();
    clock.advance(4999);
    EXPECT_FALSE(resumed);
    clock.advance(1);
    EXPECT_TRUE(resumed);
}

TEST(RealTimeTest, SingleShotFiresOnTheEventLoop)
{
    QObject ctx;
    bool fired = false;
    Timer::singleShot(1, &ctx, [&] { fired = true; });
    EXPECT_TRUE(test::waitFor([&] { return fired; }));
}

// A delay is a lower bound ("no sooner than"): Qt's default coarse timers may fire
// up to 5 % early, depending on when they were started. Timers started at spread
// phases show it; none may fire before its interval.
TEST(RealTimeTest, SingleShotNeverFiresBeforeItsInterval)
{
    QObject ctx;
    // The inner timers start about 17 ms apart, from 0 to 187 ms.
    constexpr int kTimers = 12, kIntervalMs = 200, kSpreadMs = 17;
    std::vector<qint64> early;
    int fired = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kTimers; ++i) {
        Timer::singleShot(kSpreadMs * i, &ctx, [&] {
            const qint64 startedAt = clock.elapsed();
            // startedAt is copied because the outer callback has returned by the time this one
            // runs.
            Timer::singleShot(kIntervalMs, &ctx, [&, startedAt] {
                if (clock.elapsed() - startedAt < kIntervalMs) early.push_back(clock.elapsed() - startedAt);
                ++fired;
            });
        });
    }
    ASSERT_TRUE(test::waitFor([&] { return fired == kTimers; }));
    // The message is evaluated only on failure, when early has an element for front() to return.
    EXPECT_TRUE(early.empty()) << early.size() << " of " << kTimers << " fired early, the first after " << early.front()
                               << " ms";
}
