// Only a process of the server's own user may be served: a client of another
// user is closed before it is announced, and its bytes never arrive. Clients
// on plain IPv4 sockets and on dual-stack IPv6 sockets (which reach
// 127.0.0.1 as ::ffff:127.0.0.1) are told apart by user alike.
#include <gtest/gtest.h>

#include "server_fixture.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zdtest {
namespace {

#if !defined(_WIN32)
constexpr uid_t kNobody = 65534;

struct OtherUserRun {
    int exit_code = -1;        // 0 closed by the server, 2 still served after the wait, 3 no connection
    uint16_t client_port = 0;  // the child's end of the connection
};

// In a child running as another user: connects (through a dual-stack IPv6
// socket when asked), tells its port through a pipe, sends the bytes and
// waits for the server to close.
OtherUserRun run_as_other_user(uint16_t port, const std::string& bytes, bool dual_stack) {
    OtherUserRun run;
    int report[2];
    if (::pipe(report) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // Only system calls from here on: the parent has threads.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(4);
        int fd = -1;
        if (dual_stack) {
            fd = ::socket(AF_INET6, SOCK_STREAM, 0);
            int off = 0;
            if (fd < 0 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0) ::_exit(6);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr.s6_addr[10] = 0xFF;
            address.sin6_addr.s6_addr[11] = 0xFF;
            address.sin6_addr.s6_addr[12] = 127;
            address.sin6_addr.s6_addr[15] = 1;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(3);
        } else {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(3);
        }
        sockaddr_storage own{};
        socklen_t own_length = sizeof(own);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length);
        const uint16_t own_port = ntohs(own.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&own)->sin6_port
                                                                  : reinterpret_cast<sockaddr_in*>(&own)->sin_port);
        if (::write(report[1], &own_port, sizeof(own_port)) != sizeof(own_port)) ::_exit(5);
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char scratch[64];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) ::_exit(2);
            const ssize_t got = ::recv(fd, scratch, sizeof(scratch), 0);
            if (got <= 0) ::_exit(0);
        }
    }
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return run;
    }
    uint16_t client_port = 0;
    if (::read(report[0], &client_port, sizeof(client_port)) == sizeof(client_port)) run.client_port = client_port;
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}
#endif

class PeerTest : public ServerTest {};

// The client's socket: plain IPv4 (false) or dual-stack IPv6 (true).
class OtherUserTest : public ServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OtherUserTest, ClientOfAnotherUserIsClosedUnannouncedAndUnheard) {
#if defined(_WIN32)
    GTEST_SKIP() << "a client of another user needs a second Windows account; not made here";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "making a client of another user needs root (fork + setuid)";
    ASSERT_NE(create(), nullptr);
    const OtherUserRun other =
        run_as_other_user(port(), make_packet(1, 0, "from another user") + make_packet(0, 0, ""), GetParam());
    if (other.exit_code == 6) GTEST_SKIP() << "no dual-stack IPv6 sockets here";
    EXPECT_EQ(other.exit_code, 0) << "the other user's client was not closed";
    ASSERT_NE(other.client_port, 0);
    EXPECT_TRUE(wait_log("[zdmsg] Refused the connection from 127.0.0.1:" + std::to_string(other.client_port) +
                         ": its process runs as another user"));
    // The own user's client is served as usual and gets the first id.
    LoopbackClient own;
    ASSERT_TRUE(connect_as_current(own));
    ASSERT_TRUE(own.send_all(make_packet(1, 0, "own")));
    ASSERT_TRUE(wait_messages(1));
    const Recorded r = recorder().snapshot();
    EXPECT_EQ(r.connected, 1);
    EXPECT_EQ(r.disconnected, 0);
    EXPECT_EQ(r.messages, std::vector<std::string>{"own"});
    EXPECT_TRUE(recorder().has_log("[zdmsg] Accepted Zandor(0)."));
#endif
}

INSTANTIATE_TEST_SUITE_P(Sockets, OtherUserTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "DualStack" : "Ipv4");
                         });

// A dual-stack socket's connection to 127.0.0.1 is listed among the IPv6
// sockets; the owner is found there and the client is served.
TEST_F(PeerTest, DualStackClientOfTheOwnUserIsServed) {
    ASSERT_NE(create(), nullptr);
    LoopbackClient client;
    const DualStack connected = client.connect_dual_stack(port());
    if (connected == DualStack::NoIpv6) GTEST_SKIP() << "no dual-stack IPv6 sockets here";
    ASSERT_EQ(connected, DualStack::Connected);
    ASSERT_TRUE(recorder().wait_for([](const Recorded& r) { return r.connected == 1; }))
        << "the dual-stack client was not accepted";
    ASSERT_TRUE(client.send_all(make_packet(1, 0, "dual stack")));
    ASSERT_TRUE(wait_messages(1));
    const Recorded r = recorder().snapshot();
    EXPECT_EQ(r.messages, std::vector<std::string>{"dual stack"});
    EXPECT_EQ(r.disconnected, 0);
    EXPECT_TRUE(recorder().has_log("[zdmsg] Accepted Zandor(0)."));
    for (const auto& line : r.logs) EXPECT_EQ(line.find("Refused"), std::string::npos) << line;
}

}  // namespace
}  // namespace zdtest
