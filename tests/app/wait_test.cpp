// The test helpers' runTask: its bound only guards a hang, so a task that outlives
// it fails the test, and whatever that task does afterwards must not reach the
// frame that waited (it is gone by then, and another test's frames are there).
#include "support/wait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <set>
#include <utility>

using quma::test::runTask;

namespace {

// Holds the coroutine that awaits its opening until open() resumes it. (The
// awaiter only points at the gate: g++ keeps a copy of an awaiter.)
class Gate {
public:
    struct Opening {
        Gate* gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) const noexcept { gate->waiting_ = waiting; }
        void await_resume() const noexcept {}
    };
    Opening opening() { return Opening{this}; }
    void open()
    {
        if (auto waiting = std::exchange(waiting_, {})) waiting.resume();
    }

private:
    std::coroutine_handle<> waiting_;
};

// A result that knows whether it is still alive when something is assigned to it:
// an assignment to one that is gone is counted instead of done.
struct Witness {
    static std::set<const Witness*>& alive()
    {
        static std::set<const Witness*> all;
        return all;
    }
    static inline int writesToTheDead = 0;

    int value = 0;
    Witness() { alive().insert(this); }
    explicit Witness(int v) : value(v) { alive().insert(this); }
    Witness(const Witness& other) : value(other.value) { alive().insert(this); }
    Witness& operator=(const Witness& other)
    {
        if (!alive().count(this)) ++writesToTheDead;
        else value = other.value;
        return *this;
    }
    ~Witness() { alive().erase(this); }
};

QCoro::Task<Witness> witnessAfter(Gate& gate)
{
    co_await gate.opening();
    co_return Witness(7);
}

QCoro::Task<> nothingAfter(Gate& gate)
{
    co_await gate.opening();
}

constexpr int kBoundMs = 50;

// The wait runs deep below the caller (the pad), so the frames that later open
// the gate do not reuse its stack: a write into the gone frame would land in the
// dead result, not in whatever a new call keeps there.
template <typename Task>
[[gnu::noinline]] void waitDeepBelow(Task task)
{
    volatile char pad[32 * 1024];
    pad[0] = 0;
    runTask(std::move(task), kBoundMs);
    pad[sizeof pad - 1] = pad[0];
}

TEST(RunTaskTest, GivesTheResultOfATaskThatEndsInTime)
{
    Gate gate;
    QMetaObject::invokeMethod(qApp, [&gate] { gate.open(); }, Qt::QueuedConnection);
    EXPECT_EQ(runTask(witnessAfter(gate)).value, 7);
}

TEST(RunTaskTest, ATaskThatOutlivesTheBoundFailsTheTestAndLaterTouchesNothingOfTheWait)
{
    struct Row {
        const char* name;
        void (*wait)(Gate&);
        bool witnessed;  // a task without a result leaves only its end to write
    };
    const Row rows[] = {
        {"with a result", [](Gate& gate) { waitDeepBelow(witnessAfter(gate)); }, true},
        {"without a result", [](Gate& gate) { waitDeepBelow(nothingAfter(gate)); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Gate gate;
        Witness::writesToTheDead = 0;
        EXPECT_NONFATAL_FAILURE(row.wait(gate), "did not finish within 50 ms");
        gate.open();  // the task ends after its wait gave up
        if (row.witnessed) EXPECT_EQ(Witness::writesToTheDead, 0) << "the task wrote into the frame of a wait that was over";
    }
}

} // namespace
