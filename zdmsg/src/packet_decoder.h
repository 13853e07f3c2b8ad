// Turns the bytes of successive reads into whole packets. Used only on the
// server's loop thread; needs no lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zdmsg {

struct Packet {
    std::array<unsigned char, 8> header{};  // as received, key byte included
    std::string payload;                    // XOR already undone

    uint8_t key() const { return header[1]; }
    uint16_t type() const { return static_cast<uint16_t>(header[2] | (header[3] << 8)); }
};

class PacketDecoder {
public:
    // Appends the bytes and frames every complete packet into the ready
    // queue. For each packet completed here the key byte is written through
    // key_out (so it ends as the last one's and is untouched when none
    // completed). False on a framing failure (payload length of 16 MiB or
    // more), after which the decoder is empty.
    bool feed(const char* data, uint32_t size, uint8_t* key_out);

    // Frames one packet at the start of data: -1 when it is not complete yet,
    // 0 on a framing failure, else the bytes consumed (8 + payload length).
    static int32_t parse_one(const char* data, uint32_t available, Packet& packet, uint8_t* key_out);

    // Removes and returns the oldest ready packet.
    std::optional<Packet> pop();

    // Drops the unparsed bytes and ready packets (a new client's stream
    // must not continue a departed client's partial packet).
    void reset();

    std::size_t unparsed_size() const { return unparsed_.size(); }

private:
    std::vector<char> unparsed_;
    std::deque<Packet> ready_;
};

}  // namespace zdmsg
