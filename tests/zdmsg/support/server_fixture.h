// A server created through the loaded library with the recording callbacks,
// destroyed at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include "callback_recorder.h"
#include "loopback_client.h"
#include "zdmsg_library.h"

namespace zdtest {

inline const ZdmsgLibrary& lib() { return zdmsg_library(); }
inline CallbackRecorder& recorder() { return CallbackRecorder::instance(); }

// Tests call create() themselves, so each picks its own port and moment; server_ is null whenever
// there is nothing to destroy.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failure here makes googletest skip the test body, so no unbound function pointer gets
        // called.
        ASSERT_TRUE(lib().ok()) << lib().error;
        // The record is shared by the whole process, so it has to be emptied before this test's
        // callbacks arrive.
        recorder().reset();
        lib().set_log_func(&CallbackRecorder::on_log);
    }

    void TearDown() override { destroy(); }

    ZdServer* create(uint16_t port = 0) {
        server_ = lib().create_server(port, &CallbackRecorder::on_connected,
                                      &CallbackRecorder::on_disconnected, &CallbackRecorder::on_message);
        return server_;
    }

    void destroy() {
        if (server_ != nullptr) lib().destroy_server(server_);
        // Lets a test destroy the server early without TearDown destroying it again.
        server_ = nullptr;
    }

    uint16_t port() const { return lib().get_listen_port(server_); }

    // Connects and waits until the server has announced the client.
    ::testing::AssertionResult connect_as_current(LoopbackClient& client) {
        // Taken before connecting: afterwards the count might already include this client, and
        // waiting for before + 1 would time out.
        const int before = recorder().snapshot().connected;
        if (!client.connect(port())) return ::testing::AssertionFailure() << "connect failed";
        if (!recorder().wait_for([&](const Recorded& r) { return r.connected == before + 1; })) {
            return ::testing::AssertionFailure() << "no connected callback";
        }
        return ::testing::AssertionSuccess();
    }

    bool wait_messages(std::size_t count) {
        return recorder().wait_for([&](const Recorded& r) { return r.messages.size() >= count; });
    }

    // Needs a whole line to match, and searches the full record, so a line logged before the call
    // counts too.
    bool wait_log(const std::string& text) {
        return recorder().wait_for([&](const Recorded& r) {
            for (const auto& line : r.logs)
                if (line == text) return true;
            return false;
        });
    }

    ZdServer* server_ = nullptr;
};

}  // namespace zdtest
