// Finding a connection's owner in the kernel's socket tables: tables written
// as a little-endian Linux kernel prints /proc/net/tcp and /proc/net/tcp6,
// with rows that share one end or one port with the connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "peer_user.h"

namespace zdmsg {
namespace {

// The connection asked about: the client at 127.0.0.1:40000 connected to
// the server at 127.0.0.1:26660.
constexpr const char* kClient4 = "0100007F:9C40";
constexpr const char* kServer4 = "0100007F:6824";
constexpr const char* kClient6 = "0000000000000000FFFF00000100007F:9C40";
constexpr const char* kServer6 = "0000000000000000FFFF00000100007F:6824";

constexpr const char* kTitles4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr const char* kTitles6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

struct Row {
    std::string local;
    std::string remote;
    const char* state;  // "01" established, "06" TIME_WAIT, "0A" listening
    unsigned uid;
};

std::string row_text(int index, const Row& row) {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "%4d: %s %s %s 00000000:00000000 00:00000000 00000000 %5u        0 %d 1 0000000000000000 20 4 30 "
                  "10 -1\n",
                  index, row.local.c_str(), row.remote.c_str(), row.state, row.uid, 1000 + index);
    return line;
}

class TableFiles {
public:
    TableFiles() {
        char dir[] = "/tmp/zdmsg-peer-XXXXXX";
        if (::mkdtemp(dir) != nullptr) dir_ = dir;
    }
    ~TableFiles() {
        std::remove(tcp().c_str());
        std::remove(tcp6().c_str());
        ::rmdir(dir_.c_str());
    }
    void write(const std::string& path, const char* titles, const std::vector<Row>& rows) {
        std::string text = titles;
        for (std::size_t i = 0; i < rows.size(); ++i) text += row_text(static_cast<int>(i), rows[i]);
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
    std::string tcp() const { return dir_ + "/tcp"; }
    std::string tcp6() const { return dir_ + "/tcp6"; }

private:
    std::string dir_;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

struct Case {
    const char* name;
    std::vector<Row> tcp;
    std::vector<Row> tcp6;
    std::optional<unsigned> owner;  // none: not found
};

TEST(PeerTable, TheOwnerIsTheRowWithBothEndsOfTheConnection) {
    if (htonl(1) == 1) GTEST_SKIP() << "the rows are written as a little-endian kernel prints them";
    const std::vector<Case> cases = {
        {"IPv4 socket", {{kClient4, kServer4, "01", 1000}}, {}, 1000},
        {"dual-stack socket, listed under its IPv4-mapped addresses", {}, {{kClient6, kServer6, "01", 1000}}, 1000},
        {"another user's dual-stack socket", {}, {{kClient6, kServer6, "01", 65534}}, 65534},
        {"the server's own end is not the client",
         {{kServer4, kClient4, "01", 1000}},
         {{"0000000000000000FFFF00000100007F:6824", "0000000000000000FFFF00000100007F:9C40", "01", 1000}},
         std::nullopt},
        {"another connection from the same port, to another server port, listed first",
         {{kClient4, "0100007F:1F90", "01", 1000}, {kClient4, kServer4, "01", 65534}},
         {},
         65534},
        {"the same, among the IPv6 sockets",
         {},
         {{kClient6, "0000000000000000FFFF00000100007F:1F90", "01", 1000}, {kClient6, kServer6, "01", 65534}},
         65534},
        {"only a connection from another port to the server port",
         {{"0100007F:9C41", kServer4, "01", 1000}},
         {{"0000000000000000FFFF00000100007F:9C41", kServer6, "01", 1000}},
         std::nullopt},
        {"a native IPv6 connection with the same ports",
         {},
         {{"00000000000000000000000001000000:9C40", "00000000000000000000000001000000:6824", "01", 1000}},
         std::nullopt},
        {"another address of 127.0.0.0/8 with the same ports", {{"0200007F:9C40", kServer4, "01", 1000}}, {},
         std::nullopt},
        {"a closed socket in TIME_WAIT, which has no owner", {{kClient4, kServer4, "06", 0}}, {}, std::nullopt},
        {"a listener on the client's port", {{kClient4, "00000000:0000", "0A", 1000}}, {}, std::nullopt},
    };
    const sockaddr_in client = loopback(40000);
    const sockaddr_in server = loopback(26660);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFiles files;
        files.write(files.tcp(), kTitles4, c.tcp);
        files.write(files.tcp6(), kTitles6, c.tcp6);
        unsigned long uid = 424242;
        const bool found = socket_owner(client, server, uid, files.tcp().c_str(), files.tcp6().c_str());
        EXPECT_EQ(found, c.owner.has_value());
        if (found && c.owner) EXPECT_EQ(uid, *c.owner);
    }
}

TEST(PeerTable, AMissingTableIsPassedOver) {
    if (htonl(1) == 1) GTEST_SKIP() << "the rows are written as a little-endian kernel prints them";
    const sockaddr_in client = loopback(40000);
    const sockaddr_in server = loopback(26660);
    TableFiles files;
    files.write(files.tcp6(), kTitles6, {{kClient6, kServer6, "01", 1000}});
    unsigned long uid = 0;
    EXPECT_TRUE(socket_owner(client, server, uid, files.tcp().c_str(), files.tcp6().c_str()));
    EXPECT_EQ(uid, 1000u);
    files.write(files.tcp(), kTitles4, {{kClient4, kServer4, "01", 1001}});
    std::remove(files.tcp6().c_str());
    EXPECT_TRUE(socket_owner(client, server, uid, files.tcp().c_str(), files.tcp6().c_str()));
    EXPECT_EQ(uid, 1001u);
    std::remove(files.tcp().c_str());
    EXPECT_FALSE(socket_owner(client, server, uid, files.tcp().c_str(), files.tcp6().c_str()));
}

}  // namespace
}  // namespace zdmsg
