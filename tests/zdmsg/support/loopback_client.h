// A plain blocking TCP client on 127.0.0.1 that speaks the companion's
// packet format, plus helpers that hold local ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zdtest {

using namespace std::chrono_literals;

struct WirePacket {
    uint8_t reserved = 0;
    uint8_t key = 0;
    uint16_t type = 0;
    std::string raw_payload;    // as it travelled
    std::string clear_payload;  // XOR undone
};

// Header plus payload; the payload is XORed with key when key is not 0.
std::string make_packet(uint16_t type, uint8_t key, const std::string& clear_payload);
// A header announcing length bytes, without any payload.
std::string make_header(uint16_t type, uint8_t key, uint32_t length);

// How a connect through a dual-stack socket went.
enum class DualStack { Connected, NoIpv6, Failed };

class LoopbackClient {
public:
    LoopbackClient() = default;
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connect(uint16_t port);
    // Through an IPv6 socket that also takes IPv4 (IPV6_V6ONLY off), to
    // ::ffff:127.0.0.1, as many clients' default sockets do.
    DualStack connect_dual_stack(uint16_t port);
    bool send_all(const std::string& bytes);
    // Exactly n bytes, or nothing on time-out, end of stream or error.
    std::optional<std::string> read_exact(std::size_t n, std::chrono::milliseconds limit = 5s);
    std::optional<WirePacket> read_packet(std::chrono::milliseconds limit = 5s);
    // True once the server has closed the connection (end of stream or reset).
    bool wait_closed(std::chrono::milliseconds limit = 5s);
    void set_receive_buffer(int bytes);
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A socket listening on 127.0.0.1:port, taking that port.
class PortHolder {
public:
    static std::unique_ptr<PortHolder> take(uint16_t port);  // null when the port is busy
    static std::unique_ptr<PortHolder> take_any();            // an OS-chosen port
    ~PortHolder();
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Holds count consecutive ports (base, base + 1, ...); empty when no free run was found.
std::vector<std::unique_ptr<PortHolder>> take_port_run(int count);

}  // namespace zdtest
