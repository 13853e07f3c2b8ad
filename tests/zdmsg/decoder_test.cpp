// The packet decoder, read by read: framing, keys, splits and limits.
#include <gtest/gtest.h>

#include <cctype>

#include "packet_decoder.h"
#include "support/loopback_client.h"

namespace zdmsg {
namespace {

using zdtest::make_header;
using zdtest::make_packet;

// No packet in the table uses this key, so finding it after a read proves that feed() wrote
// nothing.
constexpr uint8_t kUntouched = 0xEE;  // key_out value when no packet completed

struct Expected {
    uint16_t type;
    uint8_t key;
    std::string payload;
};

// One call of feed() and what must be true right after it: its return value, the packets that can
// be popped, and the key it reported.
struct Read {
    std::string bytes;
    bool accepted;
    std::vector<Expected> packets;  // popped after this read
    uint8_t key_after;              // key_out after this read
};

// The reads of a case go through the same decoder in order, so bytes held back by one read are
// part of the input of the next.
struct DecoderCase {
    const char* name;
    std::vector<Read> reads;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

const std::string kThree = make_packet(1, 0x01, "one") + make_packet(1, 0x02, "two") + make_packet(1, 0x03, "three");
// 21 bytes, 8 of header and 13 of payload. Cutting at 10 and 15 gives reads that bring 2, 5 and 6
// payload bytes; cutting at 5 splits the header instead.
const std::string kSplitPayload = make_packet(1, 0x5A, "split payload");
// 11 bytes: a cut at 3 leaves 5 header bytes and the 3 payload bytes for the second read.
const std::string kHeaderSplit = make_packet(1, 0, "hdr");

// The length limit is exclusive: 0xFFFFFF is accepted and waits, 0x1000000 is refused as soon as
// the header is complete. A refusal makes the whole read yield nothing, even packets completed
// before the bad header, yet the key of the last completed one is still reported, as 0x11 shows.
// The constants above must stay defined before this table, because it is built from them during
// static initialization.
const std::vector<DecoderCase> kCases = {
    {"three packets in one read keep their order and the last key",
     {{kThree, true, {{1, 0x01, "one"}, {1, 0x02, "two"}, {1, 0x03, "three"}}, 0x03}}},
    {"header split 3 then 5 plus payload",
     {{kHeaderSplit.substr(0, 3), true, {}, kUntouched},
      {kHeaderSplit.substr(3), true, {{1, 0, "hdr"}}, 0}}},
    {"payload split over three reads",
     {{kSplitPayload.substr(0, 10), true, {}, kUntouched},
      {kSplitPayload.substr(10, 5), true, {}, kUntouched},
      {kSplitPayload.substr(15), true, {{1, 0x5A, "split payload"}}, 0x5A}}},
    {"key 0 delivers the payload unchanged", {{make_packet(1, 0, "clear"), true, {{1, 0, "clear"}}, 0}}},
    {"key 0x5A is undone", {{make_packet(1, 0x5A, "clear"), true, {{1, 0x5A, "clear"}}, 0x5A}}},
    {"length 0 is complete with its header", {{make_header(1, 0x07, 0), true, {{1, 0x07, ""}}, 0x07}}},
    {"unknown type between messages is framed too",
     {{make_packet(1, 0, "a") + make_packet(2, 0x09, "zz") + make_packet(1, 0, "b"), true,
       {{1, 0, "a"}, {2, 0x09, "zz"}, {1, 0, "b"}}, 0}}},
    {"16 MiB is refused from the header alone", {{make_header(1, 0, 0x1000000), false, {}, kUntouched}}},
    {"refusal drops the packets of the same read",
     {{make_packet(1, 0x11, "lost") + make_header(1, 0, 0xFFFFFFFF), false, {}, 0x11}}},
    {"16 MiB - 1 is accepted and waits for its payload",
     {{make_header(1, 0, 0xFFFFFF), true, {}, kUntouched},
      {repeat('x', 4096), true, {}, kUntouched}}},
    {"after a refusal the decoder starts clean",
     {{make_packet(1, 0, "ok") + make_header(1, 0, 0x1000000) + "junk", false, {}, 0},
      {make_packet(1, 0x33, "fresh"), true, {{1, 0x33, "fresh"}}, 0x33}}},
    {"trailing partial stays for the next read",
     {{make_packet(1, 0x44, "first") + make_packet(1, 0x55, "second").substr(0, 9), true, {{1, 0x44, "first"}}, 0x44},
      {make_packet(1, 0x55, "second").substr(9), true, {{1, 0x55, "second"}}, 0x55}}},
    {"heartbeat with payload is framed as type 0", {{make_packet(0, 0x12, "{}"), true, {{0, 0x12, "{}"}}, 0x12}}},
    {"a read finishes the held packet, frames the next and keeps a third's start",
     {{kSplitPayload.substr(0, 5), true, {}, kUntouched},
      {kSplitPayload.substr(5) + make_packet(1, 0x66, "whole") + make_packet(1, 0x77, "tail").substr(0, 3), true,
       {{1, 0x5A, "split payload"}, {1, 0x66, "whole"}}, 0x66},
      {make_packet(1, 0x77, "tail").substr(3), true, {{1, 0x77, "tail"}}, 0x77}}},
    {"a held header completed by a read that refuses its length",
     {{make_header(1, 0, 0x1000000).substr(0, 6), true, {}, kUntouched},
      {make_header(1, 0, 0x1000000).substr(6) + make_packet(1, 0, "never"), false, {}, kUntouched}}},
    {"a held packet completed after a refusal-free read with packets of many sizes",
     {{make_packet(1, 0, repeat('a', 300)) + make_packet(1, 0, "b").substr(0, 2), true, {{1, 0, repeat('a', 300)}}, 0},
      {make_packet(1, 0, "b").substr(2) + make_packet(1, 0x01, ""), true, {{1, 0, "b"}, {1, 0x01, ""}}, 0x01},
      {make_packet(1, 0, repeat('c', 70000)), true, {{1, 0, repeat('c', 70000)}}, 0},
      {make_packet(1, 0, "d"), true, {{1, 0, "d"}}, 0}}},
};

// Each table entry becomes a test of its own, so one failing case does not hide the others.
class DecoderTableTest : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderTableTest, FramesEachReadAsExpected) {
    PacketDecoder decoder;
    int index = 0;
    for (const Read& read : GetParam().reads) {
        SCOPED_TRACE("read " + std::to_string(index++));
        // Set anew for every read. A key left over from the previous read would otherwise look
        // like one reported by a read that completed nothing.
        uint8_t key = kUntouched;
        std::string bytes = read.bytes;  // the decoder undoes the XOR in place
        EXPECT_EQ(decoder.feed(bytes.data(), static_cast<uint32_t>(bytes.size()), &key), read.accepted);
        EXPECT_EQ(key, read.key_after);
        std::vector<Expected> got;
        // Draining after each read ties every packet to the read that completed it. For a refused
        // read the loop must end at once, since those cases expect no packets.
        while (auto packet = decoder.pop())
            got.push_back({packet->type(), packet->key(), std::string(packet->payload)});
        // Fatal on purpose: the loop below indexes both vectors by the size of one and would run
        // past the end of the other if they differed.
        ASSERT_EQ(got.size(), read.packets.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, read.packets[i].type) << i;
            EXPECT_EQ(got[i].key, read.packets[i].key) << i;
            EXPECT_EQ(got[i].payload, read.packets[i].payload) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, DecoderTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecoderCase>& info) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, so the rest is replaced: "16 MiB - 1 is" turns into
                             // "16_MiB___1_is". Two case names that differ only in punctuation
                             // would collide.
                             std::string name;
                             // The cast to unsigned char matters because isalnum is undefined for
                             // negative values other than EOF, which a plain char can hold.
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The result is -1 while bytes are missing, 0 when the length is refused, and otherwise the number
// of bytes the packet took, header included. Since a header alone takes 8, a complete packet can
// never be mistaken for a refusal.
struct ParseCase {
    std::string bytes;
    int32_t result;
};

class ParseOneTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseOneTest, AnswersIncompleteFailureOrConsumedBytes) {
    Packet packet;
    uint8_t key = kUntouched;
    std::string bytes = GetParam().bytes;
    EXPECT_EQ(PacketDecoder::parse_one(bytes.data(), static_cast<uint32_t>(bytes.size()), packet, &key),
              GetParam().result);
}

// With a length of 3 the packet takes 8 + 3 = 11 bytes, whether or not more follow: the extra
// "def" is left unconsumed. Seven bytes are one short of a header, and the largest allowed length
// gives -1 because its payload is absent.
INSTANTIATE_TEST_SUITE_P(Results, ParseOneTest,
                         ::testing::Values(ParseCase{"", -1}, ParseCase{std::string(7, '\0'), -1},
                                           ParseCase{make_header(1, 0, 3) + "ab", -1},
                                           ParseCase{make_header(1, 0, 3) + "abc", 11},
                                           ParseCase{make_header(1, 0, 3) + "abcdef", 11},
                                           ParseCase{make_header(1, 0, 0), 8},
                                           ParseCase{make_header(1, 0, 0x1000000), 0},
                                           ParseCase{make_header(1, 0, 0xFFFFFF), -1}),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             // Numbered rather than named after the input, which holds bytes that
                             // gtest would not accept in a name.
                             return "case" + std::to_string(info.index);
                         });

TEST(PacketDecoder, ResetDropsAPartialPacket) {
    PacketDecoder decoder;
    std::string partial = make_header(1, 0, 10) + "abc";
    uint8_t key = kUntouched;
    ASSERT_TRUE(decoder.feed(partial.data(), static_cast<uint32_t>(partial.size()), &key));
    // The held bytes include the header: 8 + 3 = 11 here, not just the 3 of the payload.
    EXPECT_EQ(decoder.unparsed_size(), partial.size());
    decoder.reset();
    EXPECT_EQ(decoder.unparsed_size(), 0u);
    std::string next = make_packet(1, 0, "next");
    // Had the reset kept the old header, the first 7 bytes of this packet would be swallowed as
    // the rest of its 10-byte payload.
    ASSERT_TRUE(decoder.feed(next.data(), static_cast<uint32_t>(next.size()), &key));
    auto packet = decoder.pop();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->payload, "next");
    EXPECT_EQ(decoder.pop(), nullptr);
}

TEST(PacketDecoder, ByteByByteFeedingMatchesOneRead) {
    // The stream ends in a packet without payload, so the very last header byte must complete it;
    // a decoder that waits for one more byte would fail here.
    const std::string stream = kThree + kSplitPayload + make_header(1, 0x21, 0);
    PacketDecoder decoder;
    std::vector<std::string> payloads;
    // Kept across all the calls, unlike in the table test. Bytes that complete nothing leave it
    // alone, so at the end it holds the key of the last packet.
    uint8_t key = 0;
    for (char c : stream) {
        // The loop variable is a copy that is gone after each pass, so the decoder has to keep
        // bytes of its own and cannot hold on to the pointer. The copy also keeps the in-place XOR
        // away from the stream.
        ASSERT_TRUE(decoder.feed(&c, 1, &key));
        while (auto packet = decoder.pop()) payloads.emplace_back(packet->payload);
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{"one", "two", "three", "split payload", ""}));
    EXPECT_EQ(key, 0x21);
    EXPECT_EQ(decoder.unparsed_size(), 0u);
}

}  // namespace
}  // namespace zdmsg
