// Where the server listens: 127.0.0.1 only, the next port when one is taken,
// no server after 20 taken ports, and the bound port as the answer.
#include <gtest/gtest.h>

#include <uv.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "server_fixture.h"

namespace zdtest {
namespace {

struct ListenEntry {
    std::string local_address;  // hex as in /proc/net/tcp, e.g. 0100007F
    uint16_t port = 0;
};

// Listening TCP sockets of this machine, from the system's socket table.
std::vector<ListenEntry> listening_sockets() {
    std::vector<ListenEntry> entries;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "0A") continue;  // TCP_LISTEN
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        entries.push_back({local.substr(0, colon),
                           static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16))});
    }
    return entries;
}

std::string getsockname_failure() {
    return "[zdmsg] getsockname failed with " + std::to_string(UV_EADDRINUSE);
}

class ListenTest : public ServerTest {};

TEST_F(ListenTest, TakenPortMovesToTheNextWithItsLogTexts) {
    auto run = take_port_run(2);
    ASSERT_EQ(run.size(), 2u) << "no two free consecutive ports";
    const uint16_t taken = run[0]->port();
    run.pop_back();  // free the next port again
    ASSERT_NE(create(taken), nullptr);
    EXPECT_EQ(port(), taken + 1);

    const std::vector<std::string> expected = {
        getsockname_failure(),
        "[zdmsg] Listening on 127.0.0.1:" + std::to_string(taken + 1),
    };
    EXPECT_EQ(recorder().snapshot().logs, expected);
}

TEST_F(ListenTest, TwentyTakenPortsGiveNoServer) {
    auto run = take_port_run(20);
    ASSERT_EQ(run.size(), 20u) << "no twenty free consecutive ports";
    EXPECT_EQ(create(run[0]->port()), nullptr);
    const Recorded r = recorder().snapshot();
    ASSERT_EQ(r.logs.size(), 21u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r.logs[i], getsockname_failure()) << i;
    EXPECT_EQ(r.logs[20], "[zdmsg] Sent packets 0");
}

TEST_F(ListenTest, ListeningSocketIsBoundToLoopbackOnly) {
    ASSERT_NE(create(), nullptr);
    const uint16_t bound = port();
    ASSERT_NE(bound, 0);
    int loopback_entries = 0;
    for (const auto& entry : listening_sockets()) {
        if (entry.port != bound) continue;
        EXPECT_EQ(entry.local_address, "0100007F") << "listening beyond loopback";
        ++loopback_entries;
    }
    EXPECT_EQ(loopback_entries, 1);
    EXPECT_TRUE(recorder().has_log("[zdmsg] Listening on 127.0.0.1:" + std::to_string(bound)));
}

TEST_F(ListenTest, PortZeroAnswersThePortActuallyBound) {
    ASSERT_NE(create(0), nullptr);
    const uint16_t bound = port();
    EXPECT_NE(bound, 0);
    LoopbackClient client;
    EXPECT_TRUE(connect_as_current(client));
}

TEST_F(ListenTest, FreePortIsTakenAsRequested) {
    auto holder = PortHolder::take_any();
    ASSERT_NE(holder, nullptr);
    const uint16_t wanted = holder->port();
    holder.reset();
    ASSERT_NE(create(wanted), nullptr);
    EXPECT_EQ(port(), wanted);
}

}  // namespace
}  // namespace zdtest
