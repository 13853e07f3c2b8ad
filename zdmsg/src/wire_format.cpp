/*
 * Builds a packet in one buffer, copying the payload before XORing it so the caller's bytes stay
 * unchanged.
 */
#include "wire_format.h"

#include <cstring>

namespace zdmsg {

std::vector<char> build_message_packet(const char* data, uint32_t length, uint8_t key) {
    std::vector<char> packet(kHeaderSize + length);
    packet[0] = 0;
    packet[1] = static_cast<char>(key);
    packet[2] = static_cast<char>(kMessage & 0xFF);
    packet[3] = static_cast<char>(kMessage >> 8);
    // Lowest byte first: length 300 (0x12C) is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    if (length != 0) std::memcpy(packet.data() + kHeaderSize, data, length);
    xor_bytes(packet.data() + kHeaderSize, length, key);
    return packet;
}

}  // namespace zdmsg
