// A stand-in for the zdmsg library in the bridge's tests. It exports the nine
// functions, records every call, answers zdCreateServer from a script, and
// fires the server's callbacks from a thread of its own, handing message texts
// out of a ring of 100 slots that it reuses (as the real library does).
//
// Control entries (looked up by the tests):
//   fakeZdReset()                    forget calls, script and queued callbacks
//   fakeZdScriptCreates("0,0,26662") answers of the next creates: 0 = null,
//                                    any other number = a server on that port
//                                    (when the script is used up: a server on the requested port)
//   fakeZdCalls()                    the recorded calls, one per line
//   fakeZdFireConnected(), fakeZdFireDisconnected()
//   fakeZdFireMessages(texts, n)     n message texts, in order, from the callback thread
//   fakeZdIdle()                     true when every fired callback has been made
#include <zdmsg.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

struct ZdServer {
    uint16_t port = 0;
    ZdNotifyFunc on_connected = nullptr;
    ZdNotifyFunc on_disconnected = nullptr;
    ZdTextFunc on_message = nullptr;
};

namespace {

class CallbackThread {
public:
    CallbackThread() : thread_([this] { run(); }) {}
    ~CallbackThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
    }
    // Drops what has not run yet and waits for a running task to end.
    void drain()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        tasks_.clear();
        idle_.wait(lock, [this] { return !busy_; });
    }
    bool idle()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.empty() && !busy_;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            busy_ = true;
            lock.unlock();
            task();
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> tasks_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

std::mutex g_mutex;  // guards the call record, the script and the current server
std::vector<std::string> g_calls;
std::deque<long> g_script;
ZdServer* g_current = nullptr;
ZdTextFunc g_log = nullptr;

CallbackThread& callbacks()
{
    static CallbackThread thread;
    return thread;
}

// Message texts live in 100 reused slots, valid until 100 later texts.
char g_ring[100][10240];
std::atomic<uint64_t> g_ringNext{0};

const char* ringText(const char* text)
{
    char* slot = g_ring[g_ringNext.fetch_add(1) % 100];
    std::memset(slot, 0, sizeof g_ring[0]);
    std::strncpy(slot, text, sizeof g_ring[0] - 1);
    return slot;
}

void record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(call);
}

std::string handleText(const ZdServer* s) { return std::to_string(reinterpret_cast<uintptr_t>(s)); }

} // namespace

// ---- the nine exports ---------------------------------------------------------------

extern "C" {

ZDMSG_API void zdSetLogFunc(ZdTextFunc log)
{
    record("zdSetLogFunc");
    g_log = log;
    if (g_log) g_log("[zdmsg] fake log line");
}

ZDMSG_API ZdServer* zdCreateServer(uint16_t port, ZdNotifyFunc on_connected, ZdNotifyFunc on_disconnected,
                                   ZdTextFunc on_message)
{
    record("zdCreateServer " + std::to_string(port));
    if (!on_connected || !on_disconnected || !on_message) return nullptr;
    long answer = port;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_script.empty()) {
            answer = g_script.front();
            g_script.pop_front();
        }
    }
    if (answer == 0) return nullptr;
    auto* s = new ZdServer{static_cast<uint16_t>(answer), on_connected, on_disconnected, on_message};
    std::lock_guard<std::mutex> lock(g_mutex);
    g_current = s;
    return s;
}

ZDMSG_API uint16_t zdGetListenPort(ZdServer* server)
{
    record("zdGetListenPort " + handleText(server));
    return server ? server->port : 0;
}

ZDMSG_API void zdSendMessage(ZdServer* server, const char* text)
{
    if (!server || !text) return;
    record("zdSendMessage " + handleText(server) + " " + text);
}

ZDMSG_API void zdDestroyServer(ZdServer* server)
{
    record("zdDestroyServer " + handleText(server));
    if (!server) return;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_current == server) g_current = nullptr;
    }
    callbacks().drain();  // no callback after this returns
    delete server;
}

ZDMSG_API int32_t zdAddTwo(int32_t a) { return static_cast<int32_t>(static_cast<uint32_t>(a) + 2u); }
ZDMSG_API void zdTestCallback(ZdNotifyFunc fn) { if (fn) fn(); }
ZDMSG_API void zdTestCallbackWithInt(int32_t a, ZdIntFunc fn) { if (fn) fn(a + 3); }
ZDMSG_API void zdTestCallbackWithStr(ZdTextFunc fn) { if (fn) fn("helloworld"); }

} // extern "C"

// ---- control entries --------------------------------------------------------------------

FAKE_API void fakeZdReset()
{
    callbacks().drain();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_script.clear();
    g_current = nullptr;
}

FAKE_API void fakeZdScriptCreates(const char* answers)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script.clear();
    std::stringstream in(answers ? answers : "");
    std::string item;
    while (std::getline(in, item, ',')) g_script.push_back(std::stol(item));
}

FAKE_API const char* fakeZdCalls()
{
    static thread_local std::string text;
    std::lock_guard<std::mutex> lock(g_mutex);
    text.clear();
    for (const std::string& c : g_calls) text += c + "\n";
    return text.c_str();
}

static ZdServer* currentServer()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_current;
}

FAKE_API void fakeZdFireConnected()
{
    if (ZdServer* s = currentServer()) callbacks().post([s] { s->on_connected(); });
}

FAKE_API void fakeZdFireDisconnected()
{
    if (ZdServer* s = currentServer()) callbacks().post([s] { s->on_disconnected(); });
}

FAKE_API void fakeZdFireMessages(const char* const* texts, int count)
{
    ZdServer* s = currentServer();
    if (!s) return;
    std::vector<std::string> copies(texts, texts + count);
    callbacks().post([s, copies = std::move(copies)] {
        for (const std::string& t : copies) s->on_message(ringText(t.c_str()));
    });
}

FAKE_API bool fakeZdIdle() { return callbacks().idle(); }
