// Finding a connection's owner in the kernel's socket tables: tables written
// as a little-endian Linux kernel prints /proc/net/tcp and /proc/net/tcp6,
// with rows that share one end or one port with the connection, and rows
// and files the kernel never writes. Then the transport's check on such
// tables: who is served, and what a refusal's log line says.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "callback_recorder.h"
#include "io_loop.h"
#include "log_writer.h"
#include "peer_user.h"
#include "tcp_transport.h"

namespace zdmsg {

// GoogleTest finds this overload through the namespace of its argument, so it has to stay outside
// the unnamed namespace below. Without it a failed comparison would not show the result by name.
void PrintTo(TableLookup lookup, std::ostream* out) {
    *out << (lookup == TableLookup::Found ? "Found" : lookup == TableLookup::Unlisted ? "Unlisted" : "Unreadable");
}

namespace {

// The connection asked about: the client at 127.0.0.1:40000 connected to
// the server at 127.0.0.1:26660.
constexpr const char* kClient4 = "0100007F:9C40";
// The address is the network-order word printed as a little-endian number, so the bytes 7F 00 00
// 01 become 0100007F. The port is printed as a plain number: 0x6824 is 26660 and 0x9C40 is 40000.
constexpr const char* kServer4 = "0100007F:6824";
constexpr const char* kClient6 = "0000000000000000FFFF00000100007F:9C40";
constexpr const char* kServer6 = "0000000000000000FFFF00000100007F:6824";

constexpr const char* kTitles4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr const char* kTitles6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// Both ends are kept as already printed text, so a case can list an address or port that no real
// socket has.
struct Row {
    std::string local;
    std::string remote;
    const char* state;  // "01" established, "06" TIME_WAIT, "0A" listening
    unsigned uid;
};

std::string row_text(int index, const Row& row) {
    char line[320];
    // The index serves as the slot number and also gives each row its own inode, 1000 + index. The
    // buffer has ample room for a row with two IPv6 ends of 37 characters each.
    std::snprintf(line, sizeof(line),
                  "%4d: %s %s %s 00000000:00000000 00:00000000 00000000 %5u        0 %d 1 0000000000000000 20 4 30 "
                  "10 -1\n",
                  index, row.local.c_str(), row.remote.c_str(), row.state, row.uid, 1000 + index);
    return line;
}

// A table's text: the column titles, then the rows.
std::string table(const char* titles, const std::vector<Row>& rows) {
    std::string text = titles;
    for (std::size_t i = 0; i < rows.size(); ++i) text += row_text(static_cast<int>(i), rows[i]);
    return text;
}
std::string table4(const std::vector<Row>& rows) { return table(kTitles4, rows); }
std::string table6(const std::vector<Row>& rows) { return table(kTitles6, rows); }

// Rows of the connection that the kernel never prints: cut short before the
// uid, and with a uid that is not a number.
constexpr const char* kShortRow = "   0: 0100007F:9C40 0100007F:6824 01 00000000:00000000 00:00000000 00000000\n";
// Both ends match the connection here, so the word in the uid column is what keeps this row from
// naming an owner.
constexpr const char* kWordUid =
    "   0: 0100007F:9C40 0100007F:6824 01 00000000:00000000 00:00000000 00000000 nobody        0 1000 1\n";

// A fresh folder for the two table files; the test fails when it cannot be made.
class TableFiles {
public:
    TableFiles() {
        // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer
        // to a literal.
        char dir[] = "/tmp/zdmsg-peer-XXXXXX";
        if (::mkdtemp(dir) != nullptr) {
            dir_ = dir;
            tcp_ = dir_ + "/tcp";
            tcp6_ = dir_ + "/tcp6";
        } else {
            // A constructor cannot use the ASSERT macros, which return from the function. The
            // failure is recorded here, and tests stop by asserting made().
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        }
    }
    ~TableFiles() {
        if (dir_.empty()) return;
        // The files go first because rmdir removes only an empty folder; removing one that was
        // never written does no harm.
        std::remove(tcp_.c_str());
        std::remove(tcp6_.c_str());
        ::rmdir(dir_.c_str());
    }
    bool made() const { return !dir_.empty(); }
    // Writes one table file; an absent text removes the file.
    void write(const std::string& path, const std::optional<std::string>& text) {
        // A failed ASSERT leaves only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(made());
        if (!text) {
            std::remove(path.c_str());
            return;
        }
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr) << path;
        std::fputs(text->c_str(), file);
        // Buffered text may reach the disk only at fclose, so a failed write can first show here.
        // Closing also makes the table complete before a lookup opens it.
        ASSERT_EQ(std::fclose(file), 0) << path;
    }
    const std::string& tcp() const { return tcp_; }
    const std::string& tcp6() const { return tcp6_; }
    // The paths are fixed in the constructor, so tables taken before a file is written, rewritten
    // or removed still name the right files. IPv4 comes first.
    SocketTables tables() const { return {tcp_.c_str(), tcp6_.c_str()}; }

private:
    std::string dir_;
    std::string tcp_;
    std::string tcp6_;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go in network order, as the socket calls expect; the same helper builds the
    // ends passed to socket_owner.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

struct Case {
    const char* name;
    std::optional<std::string> tcp;  // none: no such file
    std::optional<std::string> tcp6;
    TableLookup result;
    unsigned owner = 0;  // when found
};

TEST(PeerTable, TheOwnerIsTheRowWithBothEndsOfTheConnection) {
    if (htonl(1) == 1) GTEST_SKIP() << "the rows are written as a little-endian kernel prints them";
    using enum TableLookup;
    // The cases fix how the two tables combine. A matching row in either one wins, even when the
    // other is empty or has a bad row. Without a match, an empty table, a bad row of the
    // connection or an absent IPv4 table gives Unreadable, while an absent IPv6 table still gives
    // Unlisted.
    const std::vector<Case> cases = {
        {"IPv4 socket", table4({{kClient4, kServer4, "01", 1000}}), table6({}), Found, 1000},
        {"dual-stack socket, listed under its IPv4-mapped addresses", table4({}),
         table6({{kClient6, kServer6, "01", 1000}}), Found, 1000},
        {"another user's dual-stack socket", table4({}), table6({{kClient6, kServer6, "01", 65534}}), Found, 65534},
        {"the server's own end is not the client", table4({{kServer4, kClient4, "01", 1000}}),
         table6({{"0000000000000000FFFF00000100007F:6824", "0000000000000000FFFF00000100007F:9C40", "01", 1000}}),
         Unlisted},
        {"another connection from the same port, to another server port, listed first",
         table4({{kClient4, "0100007F:1F90", "01", 1000}, {kClient4, kServer4, "01", 65534}}), table6({}), Found,
         65534},
        {"the same, among the IPv6 sockets", table4({}),
         table6({{kClient6, "0000000000000000FFFF00000100007F:1F90", "01", 1000}, {kClient6, kServer6, "01", 65534}}),
         Found, 65534},
        {"only a connection from another port to the server port", table4({{"0100007F:9C41", kServer4, "01", 1000}}),
         table6({{"0000000000000000FFFF00000100007F:9C41", kServer6, "01", 1000}}), Unlisted},
        {"a native IPv6 connection with the same ports", table4({}),
         table6({{"00000000000000000000000001000000:9C40", "00000000000000000000000001000000:6824", "01", 1000}}),
         Unlisted},
        {"another address of 127.0.0.0/8 with the same ports", table4({{"0200007F:9C40", kServer4, "01", 1000}}),
         table6({}), Unlisted},
        {"a closed socket in TIME_WAIT, which has no owner", table4({{kClient4, kServer4, "06", 0}}), table6({}),
         Unlisted},
        {"a listener on the client's port", table4({{kClient4, "00000000:0000", "0A", 1000}}), table6({}), Unlisted},
        {"titles only, in both tables", table4({}), table6({}), Unlisted},
        {"no IPv6 table (a kernel without IPv6)", table4({}), std::nullopt, Unlisted},
        {"the connection's row cut short before its uid", std::string(kTitles4) + kShortRow, table6({}), Unreadable},
        {"the same, followed by the whole row", std::string(kTitles4) + kShortRow + row_text(1, {kClient4, kServer4, "01", 1000}),
         table6({}), Found, 1000},
        {"a uid that is not a number", std::string(kTitles4) + kWordUid, table6({}), Unreadable},
        {"a row that cannot be parsed in the IPv4 table, the connection in the IPv6 one",
         std::string(kTitles4) + kWordUid, table6({{kClient6, kServer6, "01", 1000}}), Found, 1000},
        {"an empty IPv4 table", "", table6({}), Unreadable},
        {"an empty IPv4 table, the connection in the IPv6 one", "", table6({{kClient6, kServer6, "01", 1000}}), Found,
         1000},
        {"an empty IPv6 table", table4({}), "", Unreadable},
        {"no IPv4 table", std::nullopt, table6({}), Unreadable},
    };
    const sockaddr_in client = loopback(40000);
    const sockaddr_in server = loopback(26660);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no table is left over from the case before.
        TableFiles files;
        ASSERT_TRUE(files.made());
        ASSERT_NO_FATAL_FAILURE(files.write(files.tcp(), c.tcp));
        ASSERT_NO_FATAL_FAILURE(files.write(files.tcp6(), c.tcp6));
        // No case expects this number, so a lookup that answers Found without setting the uid
        // fails the comparison below.
        unsigned long uid = 424242;
        // The client's end comes first: it must match a row's local address and the server's end
        // the remote one. Swapped, the lookup would ask for the owner of the server's socket.
        EXPECT_EQ(socket_owner(client, server, uid, files.tables()), c.result);
        if (c.result == Found) EXPECT_EQ(uid, c.owner);
    }
}

TEST(PeerTable, AMissingTableIsPassedOver) {
    if (htonl(1) == 1) GTEST_SKIP() << "the rows are written as a little-endian kernel prints them";
    const sockaddr_in client = loopback(40000);
    const sockaddr_in server = loopback(26660);
    TableFiles files;
    ASSERT_TRUE(files.made());
    // Neither file exists yet. The IPv4 table is still absent at the first lookup, so the owner
    // can come only from the IPv6 one.
    const SocketTables tables = files.tables();
    ASSERT_NO_FATAL_FAILURE(files.write(files.tcp6(), table6({{kClient6, kServer6, "01", 1000}})));
    unsigned long uid = 0;
    EXPECT_EQ(socket_owner(client, server, uid, tables), TableLookup::Found);
    EXPECT_EQ(uid, 1000u);
    // The uid is now 1001 instead of 1000, which shows that the second answer comes from the IPv4
    // table and is not left over from the first.
    ASSERT_NO_FATAL_FAILURE(files.write(files.tcp(), table4({{kClient4, kServer4, "01", 1001}})));
    std::remove(files.tcp6().c_str());
    EXPECT_EQ(socket_owner(client, server, uid, tables), TableLookup::Found);
    EXPECT_EQ(uid, 1001u);
    // With both tables gone there is nothing to read, and the answer must be Unreadable, not
    // Unlisted.
    std::remove(files.tcp().c_str());
    EXPECT_EQ(socket_owner(client, server, uid, tables), TableLookup::Unreadable);
}

// ---- the transport's check, on tables of the test's own ------------------

std::string entry(uint16_t port) {
    // Gives 0100007F:9C40 for port 40000. %04X pads small ports to four digits as the kernel does,
    // and the 13 characters and the end mark fit in 16.
    char text[16];
    std::snprintf(text, sizeof(text), "0100007F:%04X", static_cast<unsigned>(port));
    return text;
}

// A client socket that takes its port before it connects, so the tables can
// list the connection before the server looks it up at accept.
class BoundClient {
public:
    BoundClient() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        // Binding to port 0 lets the system choose a free port, and getsockname writes it back
        // into address. If a step fails, port_ stays 0, which the test checks before using the
        // client.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~BoundClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    uint16_t port() const { return port_; }
    bool connect(uint16_t port) {
        const sockaddr_in server = loopback(port);
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == 0;
    }
    // True once the server has closed the connection (bounded wait).
    bool closed_by_server() {
        pollfd p{fd_, POLLIN, 0};
        char byte;
        // recv gives 0 for an orderly close and a negative value for a reset; both count as
        // closed. A received byte or five seconds without an event gives false.
        return ::poll(&p, 1, 5000) == 1 && ::recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class PeerCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If an assertion in SetUp fails, thread_ is never started, and TearDown recognises this
        // by its not being joinable.
        ASSERT_TRUE(files_.made());
        zdtest::CallbackRecorder::instance().reset();
        // The recorder is emptied and connected before the transport exists, so it holds log lines
        // of this test from the start.
        set_log_callback(&zdtest::CallbackRecorder::on_log);
        loop_ = IOLoop::create();
        ASSERT_NE(loop_, nullptr);
        LibuvSTransport::Config config;
        config.loop = loop_.get();
        config.host = "127.0.0.1";
        config.on_connected = [this](uint32_t) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The count is changed under the lock because the test thread reads it while the
                // loop runs on thread_.
                ++connected_;
            }
            changed_.notify_all();
        };
        // The config is filled once, while the test rewrites the files before each connection. The
        // checks therefore rely on the tables being read anew for each accepted client.
        config.socket_tables = files_.tables();
        transport_ = std::make_unique<LibuvSTransport>(config);
        // Listening starts before the loop's thread does, so the setup shares nothing with a
        // running loop, and bound_port() is ready for the test.
        ASSERT_TRUE(transport_->listen());
        thread_ = std::thread([this] { loop_->run(); });
    }
    void TearDown() override {
        if (!thread_.joinable()) return;
        // The transport is destroyed on the loop's own thread, not under a loop that is still
        // running elsewhere. The task is posted before stop, and join then ensures the loop has
        // ended before the log callback is removed.
        loop_->post([this] { transport_.reset(); });
        loop_->stop();
        thread_.join();
        set_log_callback(nullptr);
    }

    int connected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connected_;
    }
    bool wait_connected(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for exactly this count and gives false after five seconds. The predicate is tested
        // before sleeping, so a connection announced earlier is not missed.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return connected_ == count; });
    }

    TableFiles files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int connected_ = 0;  // guarded by mutex_
    std::unique_ptr<IOLoop> loop_;
    // Declared after loop_ and so destroyed before it, which matters when SetUp fails and TearDown
    // returns early: the config holds a bare pointer to the loop.
    std::unique_ptr<LibuvSTransport> transport_;
    std::thread thread_;
};

TEST_F(PeerCheckTest, ARefusalsLogLineSaysWhyAndTheOwnUserIsServed) {
    if (htonl(1) == 1) GTEST_SKIP() << "the rows are written as a little-endian kernel prints them";
    // The row for the own user must carry the uid this process runs under; own + 1 then stands for
    // another user.
    const unsigned own = static_cast<unsigned>(::geteuid());
    struct Check {
        const char* name;
        bool listed;                    // the table lists the connection (under `uid`)
        unsigned uid;
        bool ipv4_table;                // there is an IPv4 table at all
        const char* refusal;            // after "from 127.0.0.1:<port>: "; none: served
    };
    const Check checks[] = {
        {"its row has our uid", true, own, true, nullptr},
        {"its row has another uid", true, own + 1, true, "its process runs as another user"},
        {"no row is the connection", false, 0, true, "no socket table lists it (closed already)"},
        {"the IPv4 table cannot be read", false, 0, false, "the socket tables cannot be read"},
    };
    for (const Check& check : checks) {
        SCOPED_TRACE(check.name);
        BoundClient client;
        ASSERT_NE(client.port(), 0);
        std::vector<Row> rows;
        // The client's end is local and the server's remote, as in the kernel's row for the
        // client's socket. Without a row the table has only its titles.
        if (check.listed) rows.push_back({entry(client.port()), entry(transport_->bound_port()), "01", check.uid});
        ASSERT_NO_FATAL_FAILURE(files_.write(files_.tcp(), check.ipv4_table ? std::optional(table4(rows)) : std::nullopt));
        ASSERT_NO_FATAL_FAILURE(files_.write(files_.tcp6(), table6({})));
        // Read before connecting, because the loop's thread may announce the client at any moment
        // after that.
        const int connected_before = connected();
        // This succeeds for refused clients too: the system completes the connection for a
        // listening socket before the server accepts it. A refusal shows only as a later close.
        ASSERT_TRUE(client.connect(transport_->bound_port()));
        if (check.refusal == nullptr) {
            EXPECT_TRUE(wait_connected(connected_before + 1)) << "not served";
            continue;
        }
        EXPECT_TRUE(client.closed_by_server());
        const std::string line = "[zdmsg] Refused the connection from 127.0.0.1:" + std::to_string(client.port()) +
                                 ": " + check.refusal;
        // The log line is written on another thread than the one that checks it, so the test waits
        // for it instead of looking once.
        EXPECT_TRUE(zdtest::CallbackRecorder::instance().wait_for([&](const zdtest::Recorded& r) {
            return std::find(r.logs.begin(), r.logs.end(), line) != r.logs.end();
        })) << line;
        EXPECT_EQ(connected(), connected_before) << "refused, yet announced";
    }
}

}  // namespace
}  // namespace zdmsg
