// Turns the bytes of successive reads into whole packets. Used only on the
// server's loop thread; needs no lock.
//
// Packets are framed where their bytes lie: in the read's own buffer, or,
// for a packet that spanned reads, in the decoder's buffer of unparsed bytes.
// The XOR is undone in place, so a packet costs no copy and no allocation;
// the receiver copies what it keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zdmsg {

struct Packet {
    std::array<unsigned char, 8> header{};  // as received, key byte included
    std::string_view payload;               // XOR already undone

    uint8_t key() const { return header[1]; }
    uint16_t type() const { return static_cast<uint16_t>(header[2] | (header[3] << 8)); }
};

class PacketDecoder {
public:
    // Frames every packet that this read completes into the ready list,
    // dropping what an earlier read left there. The bytes are changed in
    // place (the XOR is undone there) and must stay as they are until the
    // packets have been popped. For each packet completed here the key byte
    // is written through key_out (so it ends as the last one's and is
    // untouched when none completed). False on a framing failure (payload
    // length of 16 MiB or more), after which the decoder is empty.
    bool feed(char* data, uint32_t size, uint8_t* key_out);

    // Frames one packet at the start of data, undoing its XOR there: -1 when
    // it is not complete yet, 0 on a framing failure, else the bytes consumed
    // (8 + payload length).
    static int32_t parse_one(char* data, uint32_t available, Packet& packet, uint8_t* key_out);

    // The oldest ready packet not popped yet, or null. The packet and its
    // payload stay valid until the next feed or reset.
    const Packet* pop() { return next_pop_ == ready_count_ ? nullptr : &records_[next_pop_++]; }

    // The ready packets of the given type not popped yet.
    std::size_t count_ready(uint16_t type) const {
        std::size_t n = 0;
        for (std::size_t i = next_pop_; i < ready_count_; ++i) n += records_[i].type() == type;
        return n;
    }

    // Drops the unparsed bytes and ready packets (a new client's stream
    // must not continue a departed client's partial packet).
    void reset();

    std::size_t unparsed_size() const { return unparsed_.size(); }

private:
    Packet& next_record() {
        if (ready_count_ == records_.size()) records_.emplace_back();
        return records_[ready_count_];
    }
    // Completes the packet that an earlier read left unfinished from the
    // start of this one; advances data and size past what it took. Result
    // as parse_one's.
    int32_t complete_unparsed(char*& data, std::size_t& size, uint8_t* key_out);

    std::vector<char> unparsed_;
    // The bytes of a packet that spanned reads, once complete; its payload
    // points here until the next feed.
    std::vector<char> completed_;
    std::vector<Packet> records_;
    std::size_t ready_count_ = 0;  // records_[0, ready_count_) hold this read's packets
    std::size_t next_pop_ = 0;
};

}  // namespace zdmsg
