#include "packet_decoder.h"

#include "wire_format.h"

namespace zdmsg {

int32_t PacketDecoder::parse_one(const char* data, uint32_t available, Packet& packet,
                                 uint8_t* key_out) {
    if (available < kHeaderSize) return -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const uint32_t length = read_u32le(bytes + 4);
    // Refused from the header alone, so a bogus length never makes us buffer.
    if (length >= kMaxPayload) return 0;
    if (available - kHeaderSize < length) return -1;
    for (std::size_t i = 0; i < kHeaderSize; ++i) packet.header[i] = bytes[i];
    packet.payload.assign(data + kHeaderSize, length);
    const uint8_t key = bytes[1];
    if (key_out != nullptr) *key_out = key;
    xor_bytes(packet.payload.data(), packet.payload.size(), key);
    return static_cast<int32_t>(kHeaderSize + length);
}

bool PacketDecoder::feed(const char* data, uint32_t size, uint8_t* key_out) {
    unparsed_.insert(unparsed_.end(), data, data + size);
    std::size_t offset = 0;
    while (offset < unparsed_.size()) {
        Packet packet;
        const int32_t used = parse_one(unparsed_.data() + offset,
                                       static_cast<uint32_t>(unparsed_.size() - offset), packet,
                                       key_out);
        if (used < 0) break;
        if (used == 0) {
            reset();
            return false;
        }
        ready_.push_back(std::move(packet));
        offset += static_cast<std::size_t>(used);
    }
    // Compact once per read, not once per packet.
    if (offset == unparsed_.size()) {
        unparsed_.clear();
    } else if (offset != 0) {
        unparsed_.erase(unparsed_.begin(), unparsed_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return true;
}

std::optional<Packet> PacketDecoder::pop() {
    if (ready_.empty()) return std::nullopt;
    Packet packet = std::move(ready_.front());
    ready_.pop_front();
    return packet;
}

void PacketDecoder::reset() {
    unparsed_.clear();
    unparsed_.shrink_to_fit();
    ready_.clear();
}

}  // namespace zdmsg
