#include "loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace zdtest {

namespace {
sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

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
    for (char c : clear_payload) out.push_back(key != 0 ? static_cast<char>(c ^ key) : c);
    return out;
}

LoopbackClient::~LoopbackClient() { close(); }

bool LoopbackClient::connect(uint16_t port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const sockaddr_in address = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close();
        return false;
    }
    return true;
}

bool LoopbackClient::send_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> LoopbackClient::read_exact(std::size_t n, std::chrono::milliseconds limit) {
    std::string out(n, '\0');
    std::size_t have = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (have < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t got = ::recv(fd_, out.data() + have, n - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        have += static_cast<std::size_t>(got);
    }
    return out;
}

std::optional<WirePacket> LoopbackClient::read_packet(std::chrono::milliseconds limit) {
    auto header = read_exact(8, limit);
    if (!header) return std::nullopt;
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
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = ::recv(fd_, scratch, sizeof(scratch), 0);
        if (got == 0) return true;
        if (got < 0 && errno != EINTR && errno != EAGAIN) return true;  // reset
    }
}

void LoopbackClient::set_receive_buffer(int bytes) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

void LoopbackClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::unique_ptr<PortHolder> PortHolder::take(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    const sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 1) != 0) {
        ::close(fd);
        return nullptr;
    }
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
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::unique_ptr<PortHolder>> take_port_run(int count) {
    std::mt19937 random(std::random_device{}());
    // Below the usual ephemeral range, so the system hands none of them out meanwhile.
    std::uniform_int_distribution<int> base_of(20000, 32000);
    for (int tries = 0; tries < 50; ++tries) {
        const int base = base_of(random);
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
