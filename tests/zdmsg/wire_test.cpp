// What travels on the connection: heartbeat answers, XOR framing, the key
// echo, message cuts, unknown types, framing failures and refused sends.
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace zdtest {
namespace {

// An 8-byte header with key 0, type 0 and length 2, followed by {}. The size has to be given,
// because without it the string would end at the first NUL and be empty.
const std::string kHeartbeatAnswer("\x00\x00\x00\x00\x02\x00\x00\x00{}", 10);

// Gives each test a running server and one announced client, which the log lines call 0.
class WireTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_NE(create(), nullptr);
        ASSERT_TRUE(connect_as_current(client_));
    }
    // Outlives TearDown, so the server is destroyed while this client is still connected, unless
    // the test has closed it.
    LoopbackClient client_;
};

struct HeartbeatCase {
    uint8_t key;
    std::string payload;
};

class HeartbeatTest : public WireTest, public ::testing::WithParamInterface<HeartbeatCase> {};

TEST_P(HeartbeatTest, AnsweredWithTheFixedTenBytesAndNoCallback) {
    ASSERT_TRUE(client_.send_all(make_packet(0, GetParam().key, GetParam().payload)));
    // The answer has key 0 and a clear {} even when the heartbeat came with key 0x5A or 0xFF.
    EXPECT_EQ(client_.read_exact(10), kHeartbeatAnswer);
    // A message after it proves the heartbeat produced no message callback.
    ASSERT_TRUE(client_.send_all(make_packet(1, 0, "after")));
    ASSERT_TRUE(wait_messages(1));
    EXPECT_EQ(recorder().snapshot().messages, std::vector<std::string>{"after"});
}

INSTANTIATE_TEST_SUITE_P(KeysAndPayloads, HeartbeatTest,
                         ::testing::Values(HeartbeatCase{0, ""}, HeartbeatCase{0, "{}"},
                                           HeartbeatCase{0x5A, "{\"code\":1}"},
                                           HeartbeatCase{0xFF, std::string(300, 'h')}),
                         [](const ::testing::TestParamInfo<HeartbeatCase>& info) {
                             // Test names must be unique, and the two cases with key 0 differ only
                             // in payload size. Key 0x5A with its 10 bytes becomes
                             // key90_payload10.
                             return "key" + std::to_string(info.param.key) + "_payload" +
                                    std::to_string(info.param.payload.size());
                         });

class XorTest : public WireTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(XorTest, PayloadIsDeliveredWithTheKeyUndone) {
    // The three escaped bytes are one UTF-8 character, all above 0x7F, so values that are negative
    // in a signed char are covered too.
    const std::string text = "{\"code\":10001,\"t\":\"\xe4\xb8\xad\"}";
    ASSERT_TRUE(client_.send_all(make_packet(1, GetParam(), text)));
    ASSERT_TRUE(wait_messages(1));
    EXPECT_EQ(recorder().snapshot().messages.at(0), text);
}

INSTANTIATE_TEST_SUITE_P(Keys, XorTest, ::testing::Values(0x00, 0x01, 0x21, 0x5A, 0xFF),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return "key" + std::to_string(info.param);
                         });

TEST_F(WireTest, SentMessageCarriesTheKeyOfTheLatestPacket) {
    ASSERT_TRUE(client_.send_all(make_packet(1, 0x21, "hello")));
    // The send has to wait until the server has handled the packet, or it could still go out with
    // the earlier key.
    ASSERT_TRUE(wait_messages(1));
    lib().send_message(server_, "{\"code\":10001}");
    auto echo = client_.read_packet();
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->reserved, 0);
    EXPECT_EQ(echo->key, 0x21);
    EXPECT_EQ(echo->type, 1);
    EXPECT_EQ(echo->clear_payload, "{\"code\":10001}");
    EXPECT_NE(echo->raw_payload, echo->clear_payload);

    // A heartbeat with key 0 resets the key: the next send is in clear.
    ASSERT_TRUE(client_.send_all(make_packet(0, 0, "")));
    // Reading the answer shows that the heartbeat has been handled, so its key 0 applies to the
    // next send.
    ASSERT_EQ(client_.read_exact(10), kHeartbeatAnswer);
    lib().send_message(server_, "plain");
    echo = client_.read_packet();
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->key, 0);
    EXPECT_EQ(echo->raw_payload, "plain");
}

TEST_F(WireTest, KeyOfTheLastPacketOfOneReadWins) {
    // Joined into one send, so the server can get all three packets in a single read.
    ASSERT_TRUE(client_.send_all(make_packet(1, 0x11, "a") + make_packet(1, 0x22, "b") +
                                 make_packet(1, 0x33, "c")));
    ASSERT_TRUE(wait_messages(3));
    EXPECT_EQ(recorder().snapshot().messages, (std::vector<std::string>{"a", "b", "c"}));
    lib().send_message(server_, "x");
    auto echo = client_.read_packet();
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->key, 0x33);
}

TEST_F(WireTest, LongMessageIsCutTo10239Bytes) {
    std::string text(20000, 'a');
    // The repeating alphabet makes a shifted or misplaced cut visible, which a run of equal
    // letters would hide.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(client_.send_all(make_packet(1, 0x42, text)));
    ASSERT_TRUE(wait_messages(1));
    EXPECT_EQ(recorder().snapshot().messages.at(0), text.substr(0, 10239));
}

TEST_F(WireTest, MessageEndsAtItsFirstNul) {
    // The size 11 keeps the NUL and the word after it in the packet. The empty packet that follows
    // must still give a callback, with an empty text.
    ASSERT_TRUE(client_.send_all(make_packet(1, 0, std::string("hello\0world", 11))));
    ASSERT_TRUE(client_.send_all(make_packet(1, 0, "")));
    ASSERT_TRUE(wait_messages(2));
    EXPECT_EQ(recorder().snapshot().messages, (std::vector<std::string>{"hello", ""}));
}

TEST_F(WireTest, UnknownTypeIsLoggedAndTheNextMessageStillArrives) {
    // The packet in the middle has a payload, which must be skipped by its length for the next
    // header to be found.
    ASSERT_TRUE(client_.send_all(make_packet(1, 0, "first") + make_packet(2, 0, "odd") +
                                 make_packet(1, 0, "second")));
    // 513 is 0x0201, so its low byte is 1: a server that looked at that byte alone would take this
    // for a normal message.
    ASSERT_TRUE(client_.send_all(make_packet(513, 7, "")));
    ASSERT_TRUE(client_.send_all(make_packet(1, 0, "third")));
    ASSERT_TRUE(wait_messages(3));
    EXPECT_EQ(recorder().snapshot().messages, (std::vector<std::string>{"first", "second", "third"}));
    // The third message was sent after both odd packets, so their lines are in the log by the time
    // it has arrived.
    EXPECT_TRUE(recorder().has_log("[zdmsg] Unknown packet type 2"));
    EXPECT_TRUE(recorder().has_log("[zdmsg] Unknown packet type 513"));
}

TEST_F(WireTest, OversizedHeaderClosesTheConnection) {
    // 0x1000000 is one more than the largest length accepted, 0xFFFFFF. The header alone must end
    // the connection, as no payload follows.
    ASSERT_TRUE(client_.send_all(make_header(1, 0, 0x1000000)));
    EXPECT_TRUE(client_.wait_closed());
    // The client can notice the close before the callback has been recorded, so the count is
    // waited for.
    ASSERT_TRUE(recorder().wait_for([](const Recorded& r) { return r.disconnected == 1; }));
    EXPECT_TRUE(recorder().has_log("[zdmsg] Parse message from TCP stream failed, close socket(0)"));
    EXPECT_TRUE(recorder().has_log("[zdmsg] Zandor(0) disconnected"));
    EXPECT_TRUE(recorder().snapshot().messages.empty());
}

TEST_F(WireTest, LargestPayloadIsAcceptedOnceItsBytesArrive) {
    const uint32_t length = 0xFFFFFF;
    ASSERT_TRUE(client_.send_all(make_header(1, 0, length)));
    ASSERT_TRUE(client_.send_all(std::string(length - 1, 'p')));
    // The last payload byte travels together with a heartbeat, so the server may find the end of
    // one packet and the whole next one in the same read.
    ASSERT_TRUE(client_.send_all("p" + make_packet(0, 0, "")));
    // An answer shows that the payload was consumed to its exact end; one byte too many or too few
    // would misframe the heartbeat.
    EXPECT_EQ(client_.read_exact(10, 10s), kHeartbeatAnswer);
    ASSERT_TRUE(wait_messages(1));
    EXPECT_EQ(recorder().snapshot().messages.at(0), std::string(10239, 'p'));
    EXPECT_FALSE(recorder().has_log("[zdmsg] Parse message from TCP stream failed, close socket(0)"));
}

TEST_F(WireTest, SendWithNoClientIsLoggedAndDropped) {
    client_.close();
    // Until the disconnect is announced the server may still count the client as connected and try
    // to send to it.
    ASSERT_TRUE(recorder().wait_for([](const Recorded& r) { return r.disconnected == 1; }));
    lib().send_message(server_, "lost");
    ASSERT_TRUE(wait_log("[zdmsg] Send message failed, no client connected"));
    EXPECT_TRUE(recorder().snapshot().messages.empty());
}

TEST_F(WireTest, TextOf16MiBIsRefusedOnTheCallersThread) {
    // 16777216 bytes, one above the limit. None of them is NUL, so the C string has this full
    // length.
    const std::string huge(0x1000000, 'z');
    lib().send_message(server_, huge.c_str());
    // Logged before the call returned.
    EXPECT_TRUE(recorder().has_log("[zdmsg] Packet too large to send, size:16777216"));
    // One byte less, 16777215, must pass and arrive whole: the cut to 10239 bytes applies to
    // messages received, not to those sent.
    const std::string largest(0xFFFFFF, 'y');
    lib().send_message(server_, largest.c_str());
    auto packet = client_.read_packet(10s);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->clear_payload.size(), 0xFFFFFFu);
    EXPECT_EQ(recorder().count_logs("[zdmsg] Packet too large to send, size:16777215"), 0);
}

}  // namespace
}  // namespace zdtest
