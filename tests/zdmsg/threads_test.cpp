// Sends from several threads arrive as whole packets, in order per thread.
#include <gtest/gtest.h>

#include <map>

#include "server_fixture.h"

namespace zdtest {
namespace {

class ThreadsTest : public ServerTest {};

TEST_F(ThreadsTest, ConcurrentSendsArriveWholeAndInOrderPerThread) {
    ASSERT_NE(create(), nullptr);
    LoopbackClient client;
    ASSERT_TRUE(connect_as_current(client));
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        senders.emplace_back([this, t] {
            for (int n = 0; n < kPerThread; ++n) {
                // Varied lengths so a torn packet would misframe the rest.
                const std::string text =
                    std::to_string(t) + ":" + std::to_string(n) + ":" + std::string(n % 97, 'x');
                lib().send_message(server_, text.c_str());
            }
        });
    }
    // The number expected next from each thread; operator[] starts an unseen thread at 0, the
    // first n it sends.
    std::map<int, int> next_of_thread;
    // Reads while the threads are still sending. Their packets may interleave in any way, so order
    // is checked only within one thread.
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        auto packet = client.read_packet();
        ASSERT_TRUE(packet.has_value()) << "after " << i << " packets";
        ASSERT_EQ(packet->type, 1);
        const std::string& text = packet->clear_payload;
        // Splits the text at its two colons. In 2:100:xxx they sit at 1 and 5, so n is the 3
        // characters between them, and 3 characters follow, which matches 100 % 97.
        const auto first = text.find(':');
        const auto second = text.find(':', first + 1);
        ASSERT_NE(second, std::string::npos) << text;
        const int t = std::stoi(text.substr(0, first));
        const int n = std::stoi(text.substr(first + 1, second - first - 1));
        EXPECT_EQ(n, next_of_thread[t]) << "thread " << t;
        EXPECT_EQ(text.size() - second - 1, static_cast<std::size_t>(n % 97));
        next_of_thread[t] = n + 1;
    }
    // Joined before the test ends, as the threads use server_, which TearDown destroys.
    for (auto& sender : senders) sender.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_of_thread[t], kPerThread);
}

}  // namespace
}  // namespace zdtest
