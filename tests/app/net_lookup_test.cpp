// A name server that takes every question and answers none must not hold the loop:
// curl looks names up on a thread of its own, and a transfer ended while its lookup
// runs (at its connect bound, cancelled, or at the client's end) is let go without
// waiting for that thread.
//
// This program answers lookups of names under ".silent.test" itself, by never
// answering until the test lets them go (or a silent name server's own bound has
// passed): its getaddrinfo stands in front of the C library's, which curl's lookup
// thread calls.
#include "net/curl_engine.h"
#include "net/http_transfer.h"

#include "platform/timer/timer.h"
#include "support/loop_stalls.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <netdb.h>

namespace {

struct SilentNames {
    std::mutex mutex;
    std::condition_variable released;
    bool letGo = false;
    std::atomic<int> waiting{0};  // lookups under way (each on a thread of curl's)
    std::atomic<int> asked{0};
};

SilentNames& silent()
{
    static SilentNames names;
    return names;
}

bool isSilent(const char* node)
{
    const QByteArray name(node);
    return name.endsWith(".silent.test");
}

// Ends every lookup under way, and those asked from now until the next silence.
void letLookupsGo()
{
    {
        std::lock_guard lock(silent().mutex);
        silent().letGo = true;
    }
    silent().released.notify_all();
    quma::test::waitFor([] { return silent().waiting == 0; });
}

void keepSilent()
{
    std::lock_guard lock(silent().mutex);
    silent().letGo = false;
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!node || !isSilent(node)) return real(node, service, hints, res);
    SilentNames& s = silent();
    ++s.asked;
    ++s.waiting;
    {
        std::unique_lock lock(s.mutex);
        // A real silent name server gives up after its timeouts too.
        s.released.wait_for(lock, std::chrono::seconds(20), [&s] { return s.letGo; });
    }
    --s.waiting;
    return EAI_AGAIN;
}

namespace {

using namespace quma;

class NetLookup : public ::testing::Test {
protected:
    void SetUp() override { keepSilent(); }
    void TearDown() override { letLookupsGo(); }

    // Starts a transfer to a silent name and waits until its lookup is under way.
    std::unique_ptr<net::Transfer> startLookingUp(const QString& host, net::Limits limits = {})
    {
        const int before = silent().asked;
        auto t = std::make_unique<net::Transfer>(net::get(QUrl(QStringLiteral("http://%1/").arg(host)), limits));
        t->start();
        EXPECT_TRUE(test::waitFor([&] { return silent().asked > before; })) << "no lookup of " << host.toStdString();
        return t;
    }
};

TEST_F(NetLookup, TheConnectBoundEndsATransferWhoseLookupNeverAnswersWithoutHoldingTheLoop)
{
    VirtualTime clock;
    net::Limits limits;
    limits.connectMs = 500;
    auto t = startLookingUp(QStringLiteral("a.silent.test"), limits);
    bool finished = false;
    QObject::connect(t.get(), &net::Transfer::finished, [&] { finished = true; });

    QElapsedTimer held;
    held.start();
    clock.advance(limits.connectMs);  // the bound ends it here, from the loop
    EXPECT_LT(held.elapsed(), 1000) << "the loop waited for the lookup";
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    EXPECT_EQ(t->response().outcome, net::Outcome::TimedOut);
    EXPECT_EQ(t->response().timeout, net::Timeout::Connect);
    EXPECT_EQ(silent().waiting, 1) << "the lookup is left to end by itself";
}

TEST_F(NetLookup, ACancelWhileTheLookupRunsReturnsAtOnce)
{
    test::LoopStalls stalls;
    auto t = startLookingUp(QStringLiteral("b.silent.test"));
    QElapsedTimer held;
    held.start();
    t->cancel();
    ASSERT_TRUE(test::waitFor([&] { return t->isFinished(); }));
    EXPECT_LT(held.elapsed(), 1000);
    EXPECT_EQ(t->response().outcome, net::Outcome::Cancelled);
    t.reset();  // a transfer deleted while looking up ends the same way
    auto u = startLookingUp(QStringLiteral("c.silent.test"));
    u.reset();
    EXPECT_TRUE(test::waitFor([] { return net::testing::transfersInFlight() == 0; }));
    EXPECT_LT(stalls.worstMs(), 1000);
}

TEST_F(NetLookup, RepeatedPollsOfASilentNameKeepTheLoopAnswering)
{
    // As the sign-in's polls do: a new request every 2 s, each ended at its bound.
    VirtualTime clock;
    test::LoopStalls stalls;
    net::Limits limits;
    limits.connectMs = 2000;
    std::vector<std::unique_ptr<net::Transfer>> polls;
    int ended = 0;
    for (int i = 0; i < 10; ++i) {
        polls.push_back(startLookingUp(QStringLiteral("poll.silent.test"), limits));
        QObject::connect(polls.back().get(), &net::Transfer::finished, [&] { ++ended; });
        QElapsedTimer held;
        held.start();
        clock.advance(limits.connectMs);
        EXPECT_LT(held.elapsed(), 1000) << "poll " << i;
        ASSERT_TRUE(test::waitFor([&] { return ended == i + 1; }));
        EXPECT_EQ(polls.back()->response().timeout, net::Timeout::Connect);
    }
    EXPECT_LT(stalls.worstMs(), 1000);
}

TEST_F(NetLookup, TheEngineEndsAtOnceWithLookupsUnderWay)
{
    std::vector<std::unique_ptr<net::Transfer>> open;
    for (const char* host : {"d.silent.test", "e.silent.test", "f.silent.test"})
        open.push_back(startLookingUp(QString::fromLatin1(host)));
    QPointer<net::CurlEngine> engine = net::CurlEngine::instance();
    ASSERT_TRUE(engine);
    QElapsedTimer held;
    held.start();
    delete engine.data();  // as at the client's end
    EXPECT_LT(held.elapsed(), 1000) << "the end waited for the lookups";
    EXPECT_EQ(silent().waiting, 3);
    open.clear();

    // A new engine serves the transfers that follow.
    letLookupsGo();
    keepSilent();
    auto t = startLookingUp(QStringLiteral("g.silent.test"));
    t->cancel();
    EXPECT_TRUE(test::waitFor([&] { return t->isFinished(); }));
    EXPECT_EQ(t->response().outcome, net::Outcome::Cancelled);
}

} // namespace
