// Packet framing shared by both directions of the companion connection:
// an 8-byte little-endian header (reserved, key, type, length) and a payload
// that is XORed with the key byte when that byte is not 0. The key only
// frames the payload; it is not a secret.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zdmsg {

inline constexpr std::size_t kHeaderSize = 8;
// Payloads of this size or more are refused in both directions.
inline constexpr uint32_t kMaxPayload = 0x1000000;

enum PacketType : uint16_t {
    kHeartbeat = 0,
    kMessage = 1,
};

// The fixed answer to every heartbeat: key 0, type 0, payload "{}" in clear.
inline constexpr std::array<char, 10> kHeartbeatAnswer = {0, 0, 0, 0, 2, 0, 0, 0, '{', '}'};

inline uint16_t read_u16le(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t read_u32le(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// XORs every byte with key (no-op for key 0).
inline void xor_bytes(char* data, std::size_t size, uint8_t key) {
    if (key == 0) return;
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(data[i] ^ key);
}

// Builds a Message packet: header with the given key, payload XORed with it.
// length must be below kMaxPayload.
std::vector<char> build_message_packet(const char* data, uint32_t length, uint8_t key);

}  // namespace zdmsg
