// One client at a time: a second one is turned away, the next one after a
// departure is served, and a departed client's bytes never reach it.
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace zdtest {
namespace {

// The explicit length of 10 is needed because the literal holds zero bytes: without it the string
// would end at the first one and be empty. It is an 8-byte header of type 0 and key 0, whose
// length field reads 2 with the low byte first, then the two bytes of "{}".
const std::string kHeartbeatAnswer("\x00\x00\x00\x00\x02\x00\x00\x00{}", 10);

class ClientsTest : public ServerTest {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests below can use server_
    // without checking it again.
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_NE(create(), nullptr);
    }
};

TEST_F(ClientsTest, SecondClientIsClosedWhileTheFirstKeepsWorking) {
    LoopbackClient first;
    ASSERT_TRUE(connect_as_current(first));
    LoopbackClient second;
    ASSERT_TRUE(second.connect(port()));
    EXPECT_TRUE(second.wait_closed());
    // Clients are numbered from 0 in the order they connect, so 1 is the refused newcomer and 0
    // the one being served. Waiting for the disconnect line first means the refusal line, looked
    // up next, should already be recorded.
    ASSERT_TRUE(wait_log("[zdmsg] Zandor(1) disconnected, but we are serving another one(0)"));
    EXPECT_TRUE(recorder().has_log(
        "[zdmsg] New Zandor(1) connected to Quma, but we are already serving another one(0)."));

    // A heartbeat and a message travel in one send. The first must be answered and the second
    // delivered, which shows that the refusal disturbed neither direction of the first connection.
    ASSERT_TRUE(first.send_all(make_packet(0, 0, "") + make_packet(1, 0, "still here")));
    EXPECT_EQ(first.read_exact(10), kHeartbeatAnswer);
    ASSERT_TRUE(wait_messages(1));
    const Recorded r = recorder().snapshot();
    // The refused client shows up only in the log: it raises neither the connected nor the
    // disconnected callback.
    EXPECT_EQ(r.connected, 1);
    EXPECT_EQ(r.disconnected, 0);
    EXPECT_EQ(r.messages, std::vector<std::string>{"still here"});
}

TEST_F(ClientsTest, DataFromARefusedClientIsLoggedAndNeverDelivered) {
    LoopbackClient first;
    ASSERT_TRUE(connect_as_current(first));
    LoopbackClient second;
    ASSERT_TRUE(second.connect(port()));
    second.send_all(make_packet(1, 0, "intruder"));  // may race the close; either way refused
    EXPECT_TRUE(second.wait_closed());
    // This is sent only after the second connection has closed, so comparing the whole list with
    // one entry also catches an "intruder" delivered ahead of it.
    ASSERT_TRUE(first.send_all(make_packet(1, 0, "owner")));
    ASSERT_TRUE(wait_messages(1));
    EXPECT_EQ(recorder().snapshot().messages, std::vector<std::string>{"owner"});
}

TEST_F(ClientsTest, FirstLeavingGivesOneDisconnectAndTheNextIsAccepted) {
    LoopbackClient first;
    ASSERT_TRUE(connect_as_current(first));
    ASSERT_TRUE(wait_log("[zdmsg] Accepted Zandor(0)."));
    first.close();
    // The slot must be free before the next client connects. Without these two waits the newcomer
    // could arrive while the first still counts as served, and be turned away as in the first
    // test.
    ASSERT_TRUE(recorder().wait_for([](const Recorded& r) { return r.disconnected == 1; }));
    ASSERT_TRUE(wait_log("[zdmsg] Zandor(0) disconnected"));

    LoopbackClient next;
    ASSERT_TRUE(connect_as_current(next));
    // Numbers are not reused: the second client accepted is 1 although 0 has left.
    EXPECT_TRUE(recorder().has_log("[zdmsg] Accepted Zandor(1)."));
    ASSERT_TRUE(next.send_all(make_packet(1, 0, "next")));
    ASSERT_TRUE(wait_messages(1));
    // Sending from the server checks that outgoing text goes to the new connection as well, not
    // just that its messages come in.
    lib().send_message(server_, "to next");
    auto packet = next.read_packet();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->clear_payload, "to next");
    const Recorded r = recorder().snapshot();
    EXPECT_EQ(r.connected, 2);
    EXPECT_EQ(r.disconnected, 1);
}

TEST_F(ClientsTest, DepartedClientsPartialPacketDoesNotReachTheNext) {
    struct Partial {
        const char* name;
        std::string bytes;
    };
    // The cuts fall in the three places a packet can break: 3 of the 8 header bytes, a full header
    // that promises 40 bytes and brings none, and 12 bytes that are a header plus 4 of 10 payload
    // bytes under a nonzero key.
    const std::vector<Partial> partials = {
        {"half a header", make_header(1, 0, 5).substr(0, 3)},
        {"header without payload", make_header(1, 0, 40)},
        {"part of a payload", make_packet(1, 0x10, "abcdefghij").substr(0, 12)},
    };
    // Counts the disconnects seen before the pass. Two clients leave in each pass, so it runs 0,
    // 2, 4 and the waits below expect 1 and 2, then 3 and 4, then 5 and 6.
    int round = 0;
    std::size_t delivered = 0;
    for (const auto& partial : partials) {
        SCOPED_TRACE(partial.name);
        LoopbackClient leaving;
        ASSERT_TRUE(connect_as_current(leaving));
        ASSERT_TRUE(leaving.send_all(partial.bytes));
        leaving.close();
        ASSERT_TRUE(recorder().wait_for([&](const Recorded& r) { return r.disconnected == round + 1; }));

        LoopbackClient next;
        ASSERT_TRUE(connect_as_current(next));
        const std::string text = "clean " + std::to_string(round);
        ASSERT_TRUE(next.send_all(make_packet(1, 0, text)));
        // The recorder keeps its messages across passes, so the wait is for the running total.
        // Were the 40-byte header still held, the 15 bytes sent here would be taken as its payload
        // and no message would arrive.
        ASSERT_TRUE(wait_messages(++delivered));
        EXPECT_EQ(recorder().snapshot().messages.back(), text);
        next.close();
        ASSERT_TRUE(recorder().wait_for([&](const Recorded& r) { return r.disconnected == round + 2; }));
        round += 2;
    }
}

}  // namespace
}  // namespace zdtest
