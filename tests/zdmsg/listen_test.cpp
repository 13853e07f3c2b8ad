// Where the server listens: 127.0.0.1 only, the next port when one is taken,
// no server after 20 taken ports, and the bound port as the answer.
#include <gtest/gtest.h>

#include <uv.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#endif

#include "server_fixture.h"

namespace zdtest {
namespace {

struct ListenEntry {
    // Windows and Linux entries share this form, so one comparison serves both.
    std::string local_address;  // hex of the address as stored, as /proc/net/tcp shows it: 0100007F
    uint16_t port = 0;
};

// Listening TCP sockets of this machine, from the system's socket table.
std::vector<ListenEntry> listening_sockets() {
    std::vector<ListenEntry> entries;
#if defined(_WIN32)
    ULONG size = 0;
    std::vector<unsigned char> buffer;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The first pass offers no buffer, so the call fails but reports the size it needs for the
    // next. The table can grow in between, hence up to four tries before an empty list is
    // returned.
    for (int tries = 0; tries < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++tries) {
        buffer.resize(size);
        rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                 TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (rc != NO_ERROR) return entries;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        char hex[9];
        std::snprintf(hex, sizeof(hex), "%08lX", static_cast<unsigned long>(table->table[i].dwLocalAddr));
        // The low 16 bits hold the port in network order.
        entries.push_back({hex, ntohs(static_cast<u_short>(table->table[i].dwLocalPort))});
    }
#else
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
        // The port is printed in hex: 0100007F:6824 splits into the address 0100007F and port
        // 26660.
        entries.push_back({local.substr(0, colon),
                           static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16))});
    }
#endif
    return entries;
}

// The value of UV_EADDRINUSE differs between systems, so the expected line is built from the
// constant.
std::string getsockname_failure() {
    return "[zdmsg] getsockname failed with " + std::to_string(UV_EADDRINUSE);
}

class ListenTest : public ServerTest {};

TEST_F(ListenTest, TakenPortMovesToTheNextWithItsLogTexts) {
    auto run = take_port_run(2);
    ASSERT_EQ(run.size(), 2u) << "no two free consecutive ports";
    const uint16_t taken = run[0]->port();
    // run[0] stays held, so the port asked for below is still taken.
    run.pop_back();  // free the next port again
    ASSERT_NE(create(taken), nullptr);
    EXPECT_EQ(port(), taken + 1);

    const std::vector<std::string> expected = {
        getsockname_failure(),
        "[zdmsg] Listening on 127.0.0.1:" + std::to_string(taken + 1),
    };
    // The whole log is compared, so an additional line or another order fails too.
    EXPECT_EQ(recorder().snapshot().logs, expected);
}

TEST_F(ListenTest, TwentyTakenPortsGiveNoServer) {
    auto run = take_port_run(20);
    ASSERT_EQ(run.size(), 20u) << "no twenty free consecutive ports";
    EXPECT_EQ(create(run[0]->port()), nullptr);
    const Recorded r = recorder().snapshot();
    // Twenty failures and the closing line make 21. The size is asserted first because the checks
    // below index up to 20.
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
    // A socket on all addresses would show 00000000 and fail above; an unreadable socket table
    // gives an empty list, and the count of 0 fails here.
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
    // The port must be released before the server asks for it, or the server would move on to the
    // next.
    holder.reset();
    ASSERT_NE(create(wanted), nullptr);
    EXPECT_EQ(port(), wanted);
}

}  // namespace
}  // namespace zdtest
