// The TCP transport on its own: ids, closes from either side, refused
// writes and teardown without hooks.
#include <gtest/gtest.h>

#include <future>

#include "callback_recorder.h"
#include "log_writer.h"
#include "loopback_client.h"
#include "tcp_transport.h"

namespace zdmsg {
namespace {

using zdtest::CallbackRecorder;
using zdtest::LoopbackClient;

// Shared between the transport's hooks and the test thread, so its fields are read and written
// under mutex. Hooks write through change(), which also wakes the waiters.
struct HookRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> connected;
    std::vector<uint32_t> disconnected;
    std::vector<std::string> data;
    bool refuse_data = false;
    std::function<void(uint32_t)> on_disconnect_extra;

    // pred runs with mutex held: it may read the fields, but calling change() from it would lock
    // the mutex a second time. The result is false if pred still fails after five seconds.
    template <typename Pred>
    bool wait(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return pred(*this); });
    }
};

// Runs a transport on a loop thread of its own. Once that thread has started, tests close, write
// to or reset the transport there, through on_loop or from a hook; bound_port() is the call they
// make directly.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        CallbackRecorder::instance().reset();
        set_log_callback(&CallbackRecorder::on_log);
        loop_ = IOLoop::create();
        ASSERT_NE(loop_, nullptr);
        LibuvSTransport::Config config;
        config.loop = loop_.get();
        config.host = "127.0.0.1";
        config.port = 0;
        config.on_connected = [this](uint32_t id) { change([&] { hooks_.connected.push_back(id); }); };
        config.on_disconnected = [this](uint32_t id) {
            // The extra hook is copied under the lock and called after its release, so it can use
            // the transport, or the record, without running into a mutex already held. The
            // disconnect is in the record before it runs.
            std::function<void(uint32_t)> extra;
            change([&] {
                hooks_.disconnected.push_back(id);
                extra = hooks_.on_disconnect_extra;
            });
            if (extra) extra(id);
        };
        config.on_data = [this](uint32_t, const Buffer& buffer) {
            bool refuse = false;
            change([&] {
                // Copies the bytes, so the record doesn't depend on how long the buffer stays
                // valid.
                hooks_.data.emplace_back(buffer.data, buffer.len);
                refuse = hooks_.refuse_data;
            });
            // Returning false refuses the data, upon which the transport is expected to close the
            // connection.
            return !refuse;
        };
        transport_ = std::make_unique<LibuvSTransport>(config);
        ASSERT_TRUE(transport_->listen());  // before the loop runs, as the server does
        thread_ = std::thread([this] { loop_->run(); });
    }

    void TearDown() override {
        // The order matters: on_loop needs a running loop to get its result, so the transport goes
        // first, then the loop is stopped and its thread joined. After a test that has already
        // reset the transport, this reset does nothing.
        on_loop([this] { transport_.reset(); });
        loop_->stop();
        thread_.join();
        set_log_callback(nullptr);
    }

    void change(const std::function<void()>& what) {
        {
            std::lock_guard<std::mutex> lock(hooks_.mutex);
            what();
        }
        // Notifies after the lock is released, so a woken waiter doesn't run straight into a held
        // mutex.
        hooks_.changed.notify_all();
    }

    // Runs fn on the loop thread and waits for it.
    template <typename Fn>
    auto on_loop(Fn fn) -> decltype(fn()) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        // Capturing task by reference works because get() below keeps this frame in place until
        // the result is set. The packaged task also carries an exception from fn back to the
        // caller.
        loop_->post([&task] { task(); });
        return result.get();
    }

    HookRecord hooks_;
    std::unique_ptr<IOLoop> loop_;
    std::unique_ptr<LibuvSTransport> transport_;
    std::thread thread_;
};

TEST_F(TransportTest, ConnectionsAreNumberedFromZero) {
    LoopbackClient a, b;
    ASSERT_TRUE(a.connect(transport_->bound_port()));
    // Waits for the first client's announcement before the second connects, which fixes who gets
    // id 0 and who gets id 1.
    ASSERT_TRUE(hooks_.wait([](HookRecord& h) { return h.connected.size() == 1; }));
    ASSERT_TRUE(b.connect(transport_->bound_port()));
    ASSERT_TRUE(hooks_.wait([](HookRecord& h) { return h.connected.size() == 2; }));
    std::lock_guard<std::mutex> lock(hooks_.mutex);
    EXPECT_EQ(hooks_.connected, (std::vector<uint32_t>{0, 1}));
}

TEST_F(TransportTest, PeerCloseGivesOneDisconnectAndALaterCloseOnlyLogs) {
    LoopbackClient client;
    ASSERT_TRUE(client.connect(transport_->bound_port()));
    ASSERT_TRUE(hooks_.wait([](HookRecord& h) { return h.connected.size() == 1; }));
    client.close();
    ASSERT_TRUE(hooks_.wait([](HookRecord& h) { return h.disconnected.size() == 1; }));
    // Connection 0 is already gone, so this must log a line and add no second disconnect. on_loop
    // returns after the close has run, so both can be checked without waiting.
    on_loop([this] { transport_->close(0); });
    {
        std::lock_guard<std::mutex> lock(hooks_.mutex);
        EXPECT_EQ(hooks_.disconnected, std::vector<uint32_t>{0});
    }
    EXPECT_TRUE(CallbackRecorder::instance().has_log("[zdmsg] Can't close a closed fd:"));
}

TEST_F(TransportTest, RefusedDataClosesTheConnection) {
    // Set before the client connects, so that its first bytes are already refused.
    change([&] { hooks_.refuse_data = true; });
    LoopbackClient client;
    ASSERT_TRUE(client.connect(transport_->bound_port()));
    ASSERT_TRUE(client.send_all("bytes"));
    EXPECT_TRUE(client.wait_closed());
    ASSERT_TRUE(hooks_.wait([](HookRecord& h) { return h.disconnected.size() == 1; }));
    std::lock_guard<std::mutex> lock(hooks_.mutex);
    // The refused bytes are in the record all the same, since the data hook stores them before it
    // returns false.
    EXPECT_EQ(hooks_.data, std::vector<std::string>{"bytes"});
}

TEST_F(TransportTest, WriteToAClosingConnectionIsRefusedAndDoneNeverRuns) {
    std::atomic<bool> done_ran{false};
    std::promise<bool> refused;
    change([&] {
        // Runs inside the disconnect hook, while the connection is closing. A write to that id has
        // to return false there, and its done callback must not run later.
        hooks_.on_disconnect_extra = [&](uint32_t id) {
            char byte = 'x';
            const Buffer buffer{1, &byte};
            refused.set_value(!transport_->write(id, &buffer, 1, [&] { done_ran = true; }));
        };
    });
    LoopbackClient client;
    ASSERT_TRUE(client.connect(transport_->bound_port()));
    // Id 0 exists only once the connection is announced; closing earlier could miss it.
    ASSERT_TRUE(hooks_.wait([](HookRecord& h) { return h.connected.size() == 1; }));
    on_loop([this] { transport_->close(0); });
    // Blocks until the hook has tried its write, so the checks after it see the outcome.
    EXPECT_TRUE(refused.get_future().get());
    EXPECT_TRUE(client.wait_closed());
    EXPECT_FALSE(done_ran.load());
    EXPECT_TRUE(CallbackRecorder::instance().has_log("[zdmsg] Can't write to closed connections"));
}

TEST_F(TransportTest, WrittenBytesArriveAndDoneRuns) {
    LoopbackClient client;
    ASSERT_TRUE(client.connect(transport_->bound_port()));
    ASSERT_TRUE(hooks_.wait([](HookRecord& h) { return h.connected.size() == 1; }));
    // Static storage outlives the lambda below, so the bytes stay valid for a write that finishes
    // after it has returned.
    static char first[] = "hello ";
    static char second[] = "world";
    std::promise<void> done;
    const bool queued = on_loop([&] {
        // Two buffers in one write, 6 and 5 bytes without their NULs, have to arrive joined as 11
        // bytes.
        const Buffer buffers[] = {{6, first}, {5, second}};
        return transport_->write(0, buffers, 2, [&] { done.set_value(); });
    });
    ASSERT_TRUE(queued);
    EXPECT_EQ(client.read_exact(11), "hello world");
    // The client may have the bytes before done has run, so this waits for it.
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(TransportTest, TeardownClosesConnectionsWithoutHooks) {
    LoopbackClient client;
    ASSERT_TRUE(client.connect(transport_->bound_port()));
    ASSERT_TRUE(hooks_.wait([](HookRecord& h) { return h.connected.size() == 1; }));
    // Destroys the transport with a connection still open: the client must see the close, while
    // the disconnect hook stays silent.
    on_loop([this] { transport_.reset(); });
    EXPECT_TRUE(client.wait_closed());
    std::lock_guard<std::mutex> lock(hooks_.mutex);
    EXPECT_TRUE(hooks_.disconnected.empty());
}

}  // namespace
}  // namespace zdmsg
