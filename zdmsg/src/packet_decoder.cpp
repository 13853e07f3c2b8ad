#include "packet_decoder.h"

#include <algorithm>

#include "wire_format.h"

namespace zdmsg {

namespace {
// Buffers larger than this are released once used, so one big packet does
// not pin its memory for the life of the server.
constexpr std::size_t kKeptCapacity = 64 * 1024;

void release_if_oversized(std::vector<char>& bytes) {
    if (bytes.capacity() > kKeptCapacity) std::vector<char>().swap(bytes);
}
}  // namespace

int32_t PacketDecoder::parse_one(char* data, uint32_t available, Packet& packet, uint8_t* key_out) {
    if (available < kHeaderSize) return -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const uint32_t length = read_u32le(bytes + 4);
    // Refused from the header alone, so a bogus length never makes us buffer.
    if (length >= kMaxPayload) return 0;
    if (available - kHeaderSize < length) return -1;
    for (std::size_t i = 0; i < kHeaderSize; ++i) packet.header[i] = bytes[i];
    const uint8_t key = bytes[1];
    if (key_out != nullptr) *key_out = key;
    xor_bytes(data + kHeaderSize, length, key);
    packet.payload = std::string_view(data + kHeaderSize, length);
    return static_cast<int32_t>(kHeaderSize + length);
}

int32_t PacketDecoder::complete_unparsed(char*& data, std::size_t& size, uint8_t* key_out) {
    while (size > 0) {
        // First the rest of the header, then (once its length is known) the payload.
        std::size_t target = kHeaderSize;
        if (unparsed_.size() >= kHeaderSize) {
            target += read_u32le(reinterpret_cast<const unsigned char*>(unparsed_.data()) + 4);
        }
        const std::size_t take = std::min(target - unparsed_.size(), size);
        unparsed_.insert(unparsed_.end(), data, data + take);
        data += take;
        size -= take;
        if (unparsed_.size() < target) return -1;
        const int32_t used = parse_one(unparsed_.data(), static_cast<uint32_t>(unparsed_.size()),
                                       next_record(), key_out);
        if (used > 0) {
            // The packet's bytes move aside, so a new tail can be kept meanwhile.
            ++ready_count_;
            completed_.swap(unparsed_);
            unparsed_.clear();
        }
        if (used >= 0) return used;
        // The header has just completed; its payload follows.
    }
    return -1;
}

bool PacketDecoder::feed(char* data, uint32_t size, uint8_t* key_out) {
    ready_count_ = 0;
    next_pop_ = 0;
    completed_.clear();
    release_if_oversized(completed_);
    std::size_t left = size;
    if (!unparsed_.empty() && complete_unparsed(data, left, key_out) == 0) {
        reset();
        return false;
    }
    // The rest is framed where it lies; only an unfinished packet is copied.
    while (left > 0) {
        const int32_t used = parse_one(data, static_cast<uint32_t>(left), next_record(), key_out);
        if (used < 0) break;
        if (used == 0) {
            reset();
            return false;
        }
        ++ready_count_;
        data += used;
        left -= static_cast<std::size_t>(used);
    }
    if (left > 0) unparsed_.insert(unparsed_.end(), data, data + left);
    return true;
}

void PacketDecoder::reset() {
    unparsed_.clear();
    unparsed_.shrink_to_fit();
    completed_.clear();
    completed_.shrink_to_fit();
    ready_count_ = 0;
    next_pop_ = 0;
}

}  // namespace zdmsg
