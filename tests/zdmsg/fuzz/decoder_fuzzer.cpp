// Fuzzes the packet decoder. Oracle: the packets, their keys and the result
// do not depend on how the input is split into reads, and they match a plain
// walk over the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "packet_decoder.h"

namespace {

using Framed = std::tuple<uint16_t, uint8_t, std::string>;

struct Outcome {
    std::vector<Framed> packets;
    bool failed = false;
    std::size_t leftover = 0;
};

// Independent reading of the format over the whole input.
Outcome reference(const uint8_t* data, std::size_t size) {
    Outcome out;
    std::size_t offset = 0;
    while (size - offset >= 8) {
        const uint8_t* h = data + offset;
        const uint32_t length = h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<uint32_t>(h[7]) << 24);
        if (length >= 0x1000000) {
            out.failed = true;
            return out;
        }
        if (size - offset - 8 < length) break;
        std::string payload(reinterpret_cast<const char*>(h + 8), length);
        if (h[1] != 0) {
            for (char& c : payload) c = static_cast<char>(c ^ h[1]);
        }
        out.packets.emplace_back(static_cast<uint16_t>(h[2] | (h[3] << 8)), h[1], std::move(payload));
        offset += 8 + length;
    }
    out.leftover = size - offset;
    return out;
}

Outcome decode_in_reads(const uint8_t* data, std::size_t size, const std::vector<std::size_t>& reads) {
    constexpr uint8_t kUntouched = 0xA5;
    zdmsg::PacketDecoder decoder;
    Outcome out;
    std::size_t offset = 0;
    for (std::size_t length : reads) {
        uint8_t key = kUntouched;
        // A read buffer of its own: the decoder undoes the XOR in place.
        std::vector<char> read(data + offset, data + offset + length);
        const bool ok = decoder.feed(read.data(), static_cast<uint32_t>(length), &key);
        offset += length;
        if (!ok) {
            out.failed = true;
            if (decoder.pop() != nullptr || decoder.unparsed_size() != 0) std::abort();  // must be empty
            return out;
        }
        std::size_t completed = 0;
        uint8_t last_key = kUntouched;
        while (auto packet = decoder.pop()) {
            last_key = packet->key();
            out.packets.emplace_back(packet->type(), packet->key(), packet->payload);
            ++completed;
        }
        // key_out holds the last completed packet's key, untouched when none completed.
        if (completed != 0 ? key != last_key : key != kUntouched) std::abort();
    }
    out.leftover = decoder.unparsed_size();
    return out;
}

std::vector<std::size_t> random_reads(std::size_t size, uint64_t seed) {
    std::vector<std::size_t> reads;
    uint64_t state = seed | 1;
    std::size_t left = size;
    while (left > 0) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::size_t n = 1 + static_cast<std::size_t>(state % 23);
        if (n > left) n = left;
        reads.push_back(n);
        left -= n;
    }
    return reads;
}

void check(const Outcome& expected, const Outcome& got) {
    if (got.failed != expected.failed) std::abort();
    if (!expected.failed) {
        if (got.packets != expected.packets || got.leftover != expected.leftover) std::abort();
        return;
    }
    // On a failure, what came out in earlier reads is a prefix of what precedes it.
    if (got.packets.size() > expected.packets.size()) std::abort();
    for (std::size_t i = 0; i < got.packets.size(); ++i) {
        if (got.packets[i] != expected.packets[i]) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const Outcome expected = reference(data, size);

    std::vector<std::vector<std::size_t>> plans;
    plans.push_back(size != 0 ? std::vector<std::size_t>{size} : std::vector<std::size_t>{});
    plans.emplace_back(size, 1);  // byte by byte
    uint64_t seed = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211ull;
    plans.push_back(random_reads(size, seed));
    plans.push_back(random_reads(size, seed * 31 + 7));

    for (const auto& plan : plans) check(expected, decode_in_reads(data, size, plan));
    return 0;
}
