// The C entries that check a binding, and the null-argument contract.
#include <gtest/gtest.h>

#include <climits>

#include "server_fixture.h"

namespace zdtest {
namespace {

// Globals, because the entries take plain function pointers, which cannot carry captured state.
int g_notified = 0;
int32_t g_int_seen = 0;
std::string g_text_seen;

void notify() { ++g_notified; }
void take_int(int32_t value) { g_int_seen = value; }
// Assigning to a string copies the text, so the check does not depend on how long the pointer
// stays valid.
void take_text(const char* text) { g_text_seen = text; }

struct AddTwoCase {
    int32_t in;
    int32_t out;
};

class AddTwoTest : public ::testing::TestWithParam<AddTwoCase> {};

TEST_P(AddTwoTest, AddsTwoWrappingIn32Bits) {
    ASSERT_TRUE(lib().ok()) << lib().error;
    EXPECT_EQ(lib().add_two(GetParam().in), GetParam().out);
}

// The last two pairs cross the upper limit: INT32_MAX + 2 wraps to INT32_MIN + 1, and INT32_MAX -
// 1 + 2 to INT32_MIN.
INSTANTIATE_TEST_SUITE_P(Values, AddTwoTest,
                         ::testing::Values(AddTwoCase{5, 7}, AddTwoCase{-2, 0}, AddTwoCase{0, 2},
                                           AddTwoCase{INT32_MAX, INT32_MIN + 1},
                                           AddTwoCase{INT32_MAX - 1, INT32_MIN}),
                         [](const ::testing::TestParamInfo<AddTwoCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST(TestEntries, CallBackOnTheCallingThreadWithTheirValues) {
    ASSERT_TRUE(lib().ok()) << lib().error;
    // Reset first, since globals keep their values when the test is repeated in one process.
    g_notified = 0;
    lib().test_callback(&notify);
    // Checked without any wait: the callback must have run before the entry returns.
    EXPECT_EQ(g_notified, 1);
    // The callback gets the argument plus 3, so 4 arrives as 7, and INT32_MAX wraps to INT32_MIN +
    // 2.
    lib().test_callback_with_int(4, &take_int);
    EXPECT_EQ(g_int_seen, 7);
    lib().test_callback_with_int(INT32_MAX, &take_int);
    EXPECT_EQ(g_int_seen, INT32_MIN + 2);
    lib().test_callback_with_str(&take_text);
    EXPECT_EQ(g_text_seen, "helloworld");
}

TEST(TestEntries, NullFunctionsDoNothing) {
    ASSERT_TRUE(lib().ok()) << lib().error;
    lib().test_callback(nullptr);
    lib().test_callback_with_int(1, nullptr);
    lib().test_callback_with_str(nullptr);
    SUCCEED() << "no crash";
}

class InterfaceTest : public ServerTest {};

TEST_F(InterfaceTest, NullServerArgumentsDoNothing) {
    EXPECT_EQ(lib().get_listen_port(nullptr), 0);
    lib().send_message(nullptr, "x");
    lib().destroy_server(nullptr);
    ASSERT_NE(create(), nullptr);
    lib().send_message(server_, nullptr);
    // A null text sends nothing, so no "no client" line either.
    lib().send_message(server_, "probe");
    // The probe's line marks the point where the earlier null send must have been dealt with. If
    // that send had been queued too, it would have logged the same line and the count would be 2.
    ASSERT_TRUE(wait_log("[zdmsg] Send message failed, no client connected"));
    EXPECT_EQ(recorder().count_logs("[zdmsg] Send message failed, no client connected"), 1);
}

TEST_F(InterfaceTest, NullCallbackGivesNullServerAndNoLog) {
    // One function fills both notification slots, as they share a type; each call below then nulls
    // a different one of the three callbacks.
    const ZdNotifyFunc n = &CallbackRecorder::on_connected;
    const ZdTextFunc t = &CallbackRecorder::on_message;
    EXPECT_EQ(lib().create_server(0, nullptr, n, t), nullptr);
    EXPECT_EQ(lib().create_server(0, n, nullptr, t), nullptr);
    EXPECT_EQ(lib().create_server(0, n, n, nullptr), nullptr);
    EXPECT_TRUE(recorder().snapshot().logs.empty());
}

TEST_F(InterfaceTest, NullLogCallbackSwitchesLoggingOff) {
    lib().set_log_func(nullptr);
    ASSERT_NE(create(), nullptr);
    lib().send_message(server_, "nobody listens");
    // Destroying before the check gives the send time to be handled and adds the "Sent packets"
    // line that is normally logged, so two occasions for a log line have passed.
    destroy();
    EXPECT_TRUE(recorder().snapshot().logs.empty());
}

}  // namespace
}  // namespace zdtest
