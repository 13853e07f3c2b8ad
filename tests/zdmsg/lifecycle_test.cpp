// Threads of the callbacks, destruction in every state, and that repeated
// create/destroy cycles leave nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <future>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include "server_fixture.h"

namespace zdtest {
namespace {

// Compared with the raw bytes off the socket, so header and payload must both match exactly. The
// length is given because of the zero bytes inside.
const std::string kHeartbeatAnswer("\x00\x00\x00\x00\x02\x00\x00\x00{}", 10);

#if defined(_WIN32)
// Open handles of this process (sockets, events, threads, ...).
int open_descriptors() {
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
}

int thread_count() {
    // A thread snapshot covers the whole system whatever process id is passed, which is why the
    // loop filters by owner.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int n = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    }
    // An unclosed snapshot would itself raise the handle count that the cycle test compares.
    CloseHandle(snapshot);
    return n;
}

long resident_kib() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return -1;
    return static_cast<long>(counters.WorkingSetSize / 1024);
}
#else
// Names that begin with a dot are skipped, which drops the "." and ".." entries. A directory that
// cannot be opened counts as 0.
int count_entries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

// The open directory is itself a descriptor and is counted too. That adds the same one to every
// measurement, so comparisons are unaffected.
int open_descriptors() { return count_entries("/proc/self/fd"); }
int thread_count() { return count_entries("/proc/self/task"); }

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Drops the rest of the line, so that the next word read is again a field name and not a
        // value.
        status.ignore(4096, '\n');
    }
    return -1;
}
#endif

class LifecycleTest : public ServerTest {};

TEST_F(LifecycleTest, CallbacksRunOnOneThreadThatIsNotTheCallers) {
    ASSERT_NE(create(), nullptr);
    LoopbackClient client;
    ASSERT_TRUE(connect_as_current(client));
    ASSERT_TRUE(client.send_all(make_packet(1, 0, "m")));
    ASSERT_TRUE(wait_messages(1));
    // Leaving is part of the test: it brings the disconnect callback into the set of threads as
    // well.
    client.close();
    ASSERT_TRUE(recorder().wait_for([](const Recorded& r) { return r.disconnected == 1; }));
    const Recorded r = recorder().snapshot();
    // Fatal, because the next line dereferences the first element.
    ASSERT_EQ(r.callback_threads.size(), 1u);
    EXPECT_NE(*r.callback_threads.begin(), std::this_thread::get_id());
}

TEST_F(LifecycleTest, DestroyWithAClientConnectedCallsNoDisconnectAndCountsWrites) {
    ASSERT_NE(create(), nullptr);
    LoopbackClient client;
    ASSERT_TRUE(connect_as_current(client));
    for (int i = 0; i < 3; ++i) {
        // Each answer is read before the next heartbeat goes out, so three separate packets have
        // certainly been written.
        ASSERT_TRUE(client.send_all(make_packet(0, 0, "")));
        ASSERT_EQ(client.read_exact(10), kHeartbeatAnswer);
    }
    // A message read after the answers lets their write completions run first.
    ASSERT_TRUE(client.send_all(make_packet(1, 0, "sync")));
    ASSERT_TRUE(wait_messages(1));
    lib().send_message(server_, "one more");
    ASSERT_TRUE(client.read_packet().has_value());
    // The same trick for "one more": its write completion should be handled before this message
    // is, and so be in the count.
    ASSERT_TRUE(client.send_all(make_packet(1, 0, "sync2")));
    ASSERT_TRUE(wait_messages(2));

    destroy();
    // From here on the recorder counts callbacks separately, which is what after_destroy reports
    // at the end.
    recorder().mark_destroyed();
    EXPECT_EQ(recorder().snapshot().disconnected, 0);
    // Three heartbeat answers plus one message make 4.
    EXPECT_EQ(recorder().count_logs("[zdmsg] Sent packets 4"), 1);
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(recorder().snapshot().after_destroy, 0);
}

TEST_F(LifecycleTest, DestroyRightAfterCreateReturns) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(create(), nullptr);
        destroy();
    }
    // Counted without waiting: each destroy must have logged its line by the time it returns.
    EXPECT_EQ(recorder().count_logs("[zdmsg] Sent packets 0"), 20);
}

TEST_F(LifecycleTest, SendRightAfterCreateIsHandledBeforeDestroy) {
    ASSERT_NE(create(), nullptr);
    lib().send_message(server_, "early");
    // The send is handled on the I/O thread, so its failure appears in the log some time after the
    // call and has to be waited for.
    ASSERT_TRUE(wait_log("[zdmsg] Send message failed, no client connected"));
}

TEST_F(LifecycleTest, DestroyReturnsPromptlyWithMegabytesQueuedToAClientThatDoesNotRead) {
    ASSERT_NE(create(), nullptr);
    LoopbackClient client;
    // Set before connecting, so the small buffer applies from the start and little of the 32 MiB
    // sent below can leave the server.
    client.set_receive_buffer(4096);
    ASSERT_TRUE(connect_as_current(client));
    const std::string chunk(1 << 20, 'q');
    for (int i = 0; i < 32; ++i) lib().send_message(server_, chunk.c_str());
    const auto started = std::chrono::steady_clock::now();
    destroy();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 5s);  // a hang is the fault; the bound leaves room for slow sanitizer runs
    EXPECT_TRUE(client.wait_closed());
}

TEST_F(LifecycleTest, NoCallbackAfterDestroyEvenWithAClientSending) {
    ASSERT_NE(create(), nullptr);
    LoopbackClient client;
    ASSERT_TRUE(connect_as_current(client));
    std::atomic<bool> keep_sending{true};
    // Lets the test go on once traffic has started. The announced flag guards it, since setting a
    // promise twice throws.
    std::promise<void> first_sent;
    std::thread sender([&] {
        bool announced = false;
        while (keep_sending.load()) {
            // A failed send ends the loop, so the thread also finishes when the server closes the
            // connection before the flag is cleared.
            if (!client.send_all(make_packet(1, 0, "busy") + make_packet(0, 0, ""))) break;
            if (!announced) {
                first_sent.set_value();
                announced = true;
            }
        }
        // Reached with nothing announced if the very first send fails; without it the wait below
        // would never end.
        if (!announced) first_sent.set_value();
    });
    first_sent.get_future().wait();
    // Makes sure messages are really arriving when the server is destroyed, not merely queued in
    // the sockets.
    ASSERT_TRUE(wait_messages(1));
    destroy();
    recorder().mark_destroyed();
    // The I/O thread has been joined: whatever the client still does cannot call back.
    EXPECT_TRUE(client.wait_closed());
    keep_sending.store(false);
    sender.join();
    EXPECT_EQ(recorder().snapshot().after_destroy, 0);
    EXPECT_EQ(recorder().snapshot().disconnected, 0);
}

TEST_F(LifecycleTest, DestroyFromInsideACallbackIsRefusedWithALogLine) {
    ASSERT_NE(create(), nullptr);
    ZdServer* const server = server_;
    // The hook runs on the server's I/O thread. Destroying joins that thread, and a thread cannot
    // join itself, so the call has to be refused there.
    recorder().set_message_hook([server](const char*) { lib().destroy_server(server); });
    LoopbackClient client;
    ASSERT_TRUE(connect_as_current(client));
    ASSERT_TRUE(client.send_all(make_packet(1, 0, "destroy me")));
    ASSERT_TRUE(wait_messages(1));
    EXPECT_TRUE(recorder().has_log("[zdmsg] zdDestroyServer called on the server's I/O thread, ignored"));
    // Removed so that later messages do not ask for destruction again.
    recorder().set_message_hook(nullptr);
    // Still alive and serving.
    ASSERT_TRUE(client.send_all(make_packet(0, 0, "")));
    EXPECT_EQ(client.read_exact(10), kHeartbeatAnswer);
}

TEST_F(LifecycleTest, CreateDestroyCyclesLeaveDescriptorsThreadsAndMemoryFlat) {
    // Reports failure by its result because gtest's fatal assertions need a function returning
    // void; the callers assert on it instead.
    auto cycle = [this](int times) {
        for (int i = 0; i < times; ++i) {
            if (create() == nullptr) return false;
            destroy();
        }
        return true;
    };
    lib().set_log_func(nullptr);  // keep the record small
    ASSERT_TRUE(cycle(50));       // warm up allocator and thread caches
    // The baselines are taken after the warm-up, so one-time allocations and caches do not count
    // as growth.
    const int fds = open_descriptors();
    const int threads = thread_count();
    // The growth allowed below is 2048 KiB, which over the default 1000 cycles is about 2 KiB
    // each, so even a small leak per cycle shows.
    const long rss = resident_kib();
    // Under Wine a cycle costs some 100 ms, so its run may ask for fewer.
    const char* asked = std::getenv("ZDMSG_TEST_CYCLES");
    // An unset, non-numeric, zero or negative value falls back to 1000, as atoi gives 0 for text
    // without a number.
    const int cycles = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 1000;
    ASSERT_TRUE(cycle(cycles));
    EXPECT_EQ(open_descriptors(), fds);
    // A joined thread's entry can stay in the task list for a moment after the join,
    // so either count may still hold one that has ended: wait until that one is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (thread_count() > threads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LE(thread_count(), threads);
#if !defined(ZDMSG_TEST_SANITIZED)
    // Sanitizer runtimes hold freed memory in quarantine; they check leaks themselves.
    EXPECT_LT(resident_kib() - rss, 2048) << "resident memory grew";
#else
    (void)rss;
#endif
}

}  // namespace
}  // namespace zdtest
