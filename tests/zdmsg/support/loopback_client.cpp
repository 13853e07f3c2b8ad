/*
 * Drives a server over raw blocking sockets: packets are built as byte strings, written whole, and
 * read back against a deadline. A thin platform layer for opening, closing and polling hides the
 * differences between Winsock and POSIX, so the code after it is written once. A connect must
 * succeed before sending or reading, since these work on the one descriptor the client owns. The
 * port helpers bind listening sockets and keep them open for as long as the holder object lives.
 */
#include "loopback_client.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <random>

namespace zdtest {

namespace {
#if defined(_WIN32)
// Winsock wants starting once per process; the sockets are plain handles.
struct WinsockStarted {
    WinsockStarted() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
// The local static runs WSAStartup on the first call and once only, even when several threads get
// here together.
void start_winsock() { static WinsockStarted started; }
int open_tcp_socket(int family = AF_INET) {
    start_winsock();
    const SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    // Turns INVALID_SOCKET into -1, so callers can test fd < 0 on both platforms.
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
void close_socket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
int poll_one(int fd, int timeout_ms) {
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, timeout_ms);
}
// Winsock doesn't report errors through errno, so the retry branches that ask this are never taken
// here.
bool interrupted() { return false; }
constexpr int kSendFlags = 0;
#else
int open_tcp_socket(int family = AF_INET) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }
void close_socket(int fd) { ::close(fd); }
int poll_one(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms);
}
bool interrupted() { return errno == EINTR; }
// With MSG_NOSIGNAL a send to a closed peer fails with EPIPE; the default SIGPIPE would end the
// whole test process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Writes the 8 header bytes one at a time, so the host's byte order doesn't matter: a zero byte,
// the key, two type bytes and four length bytes, low byte first. Type 513 goes out as 01 02 and
// length 0x1000000 as 00 00 00 01.
void put_header(std::string& out, uint16_t type, uint8_t key, uint32_t length) {
    out.push_back('\0');
    out.push_back(static_cast<char>(key));
    out.push_back(static_cast<char>(type & 0xFF));
    out.push_back(static_cast<char>(type >> 8));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
}
}  // namespace

std::string make_header(uint16_t type, uint8_t key, uint32_t length) {
    std::string out;
    put_header(out, type, key, length);
    return out;
}

std::string make_packet(uint16_t type, uint8_t key, const std::string& clear_payload) {
    std::string out;
    put_header(out, type, key, static_cast<uint32_t>(clear_payload.size()));
    // XOR is its own inverse: 'a' (0x61) with key 0x21 travels as 0x40, and the same step turns it
    // back. The header stays in clear, or the receiver couldn't read the key.
    for (char c : clear_payload) out.push_back(key != 0 ? static_cast<char>(c ^ key) : c);
    return out;
}

LoopbackClient::~LoopbackClient() { close(); }

bool LoopbackClient::connect(uint16_t port) {
    // Drops an earlier connection first, so one object can connect again without leaking its
    // descriptor.
    close();
    fd_ = open_tcp_socket();
    if (fd_ < 0) return false;
    // TCP_NODELAY sends small packets at once instead of holding them until earlier data is
    // acknowledged.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    const sockaddr_in address = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close();
        return false;
    }
    return true;
}

DualStack LoopbackClient::connect_dual_stack(uint16_t port) {
    close();
    fd_ = open_tcp_socket(AF_INET6);
    // A machine without IPv6 is reported apart from a failed connect, so a test can tell the two
    // cases apart.
    if (fd_ < 0) return DualStack::NoIpv6;
    int off = 0;
    int one = 1;
    if (::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof(off)) != 0) {
        close();
        return DualStack::NoIpv6;
    }
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    std::memcpy(&address.sin6_addr, mapped, sizeof(mapped));
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close();
        return DualStack::Failed;
    }
    return DualStack::Connected;
}

bool LoopbackClient::send_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the data, so the loop goes on from done. Returning true means
        // the system has taken the bytes, not that the peer has read them.
        const ssize_t n = ::send(fd_, bytes.data() + done, static_cast<int>(bytes.size() - done), kSendFlags);
        if (n < 0 && interrupted()) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> LoopbackClient::read_exact(std::size_t n, std::chrono::milliseconds limit) {
    std::string out(n, '\0');
    std::size_t have = 0;
    // One deadline covers all rounds, so a peer that trickles single bytes can't stretch the wait
    // beyond limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (have < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Must come before the poll, where a negative timeout would mean waiting without end. Less
        // than one whole millisecond left counts as expired.
        if (left.count() <= 0) return std::nullopt;
        const int ready = poll_one(fd_, static_cast<int>(left.count()));
        if (ready < 0 && interrupted()) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t got = ::recv(fd_, out.data() + have, static_cast<int>(n - have), 0);
        if (got < 0 && interrupted()) continue;
        // Zero is the end of the stream and a negative value an error; the bytes read so far are
        // dropped in both cases.
        if (got <= 0) return std::nullopt;
        have += static_cast<std::size_t>(got);
    }
    return out;
}

std::optional<WirePacket> LoopbackClient::read_packet(std::chrono::milliseconds limit) {
    // Header and payload each get the full limit, so the whole call may take up to about twice
    // that.
    auto header = read_exact(8, limit);
    if (!header) return std::nullopt;
    // Read as unsigned, since a plain char of 0x80 or more could be sign-extended and spoil the
    // values put together below.
    const auto* h = reinterpret_cast<const unsigned char*>(header->data());
    WirePacket packet;
    packet.reserved = h[0];
    packet.key = h[1];
    packet.type = static_cast<uint16_t>(h[2] | (h[3] << 8));
    const uint32_t length = static_cast<uint32_t>(h[4]) | (static_cast<uint32_t>(h[5]) << 8) |
                            (static_cast<uint32_t>(h[6]) << 16) | (static_cast<uint32_t>(h[7]) << 24);
    if (length != 0) {
        auto payload = read_exact(length, limit);
        if (!payload) return std::nullopt;
        packet.raw_payload = *payload;
    }
    // Works on a copy, so raw_payload keeps the bytes as received and a test can compare the two.
    packet.clear_payload = packet.raw_payload;
    if (packet.key != 0) {
        for (char& c : packet.clear_payload) c = static_cast<char>(c ^ packet.key);
    }
    return packet;
}

bool LoopbackClient::wait_closed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char scratch[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const int ready = poll_one(fd_, static_cast<int>(left.count()));
        if (ready < 0 && interrupted()) continue;
        if (ready <= 0) return false;
        // Data still under way is read and thrown away, because the end of the stream only shows
        // after it.
        const ssize_t got = ::recv(fd_, scratch, sizeof(scratch), 0);
        if (got == 0) return true;
        if (got < 0 && !interrupted()) return true;  // reset
    }
}

void LoopbackClient::set_receive_buffer(int bytes) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
}

void LoopbackClient::close() {
    if (fd_ >= 0) close_socket(fd_);
    // The -1 makes a second close, such as the destructor's, do nothing.
    fd_ = -1;
}

std::unique_ptr<PortHolder> PortHolder::take(uint16_t port) {
    const int fd = open_tcp_socket();
    if (fd < 0) return nullptr;
#if defined(_WIN32)
    // As a Linux listener does, refuse any second bind to the port.
    BOOL exclusive = TRUE;
    ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof(exclusive));
#endif
    const sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 1) != 0) {
        close_socket(fd);
        return nullptr;
    }
    // Asks the system for the port, because with port 0 the number is known only after bind.
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    auto holder = std::unique_ptr<PortHolder>(new PortHolder());
    holder->fd_ = fd;
    holder->port_ = ntohs(bound.sin_port);
    return holder;
}

std::unique_ptr<PortHolder> PortHolder::take_any() { return take(0); }

PortHolder::~PortHolder() {
    if (fd_ >= 0) close_socket(fd_);
}

std::vector<std::unique_ptr<PortHolder>> take_port_run(int count) {
    std::mt19937 random(std::random_device{}());
    // Below the usual ephemeral range, so the system hands none of them out meanwhile.
    std::uniform_int_distribution<int> base_of(20000, 32000);
    for (int tries = 0; tries < 50; ++tries) {
        const int base = base_of(random);
        // Lives for one try: when a port is busy the run stays short, and leaving this scope
        // closes the ports already taken. With count 3 and base 25000, a busy 25002 frees 25000
        // and 25001 before a new base is drawn.
        std::vector<std::unique_ptr<PortHolder>> run;
        for (int i = 0; i < count; ++i) {
            auto holder = PortHolder::take(static_cast<uint16_t>(base + i));
            if (!holder) break;
            run.push_back(std::move(holder));
        }
        if (static_cast<int>(run.size()) == count) return run;
    }
    return {};
}

}  // namespace zdtest
