// Measures zdmsg on loopback against bare libuv servers written the simplest
// way: round trips (heartbeat and message echo through the callback) against
// an echo server, and ingest of 200-byte messages against a server that
// frames the same packets and calls a callback per message (and, for scale,
// one that only counts bytes). Ingest runs are interleaved round by round,
// so load changes on the machine hit each side alike. Heap allocations are
// counted during each ingest run, and resident memory after each zdmsg run.
//
//   zdmsg_bench [round_trips] [messages] [ingest_rounds]
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#endif
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zdmsg.h"

namespace {
// Bumped by the malloc wrappers below and read by ingest() before and after a run, so the
// difference matters and not the value. It is constant-initialised to zero, which lets allocations
// made before static constructors run be counted too.
std::atomic<uint64_t> g_allocations{0};
}

#if defined(_WIN32)
// The Windows build (run under Wine) counts no allocations: the C runtime's
// allocator cannot be replaced from the program.
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
// Every heap allocation of the process (libuv's, the library's and ours)
// goes through malloc and friends: counting them there counts them all.
extern "C" {
// glibc's allocator under its internal names. The wrappers forward to these, because calling
// malloc from inside the replacement malloc would recurse. free stays glibc's own, which suits
// memory that came from these calls.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* old, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(old, size);
}
void* memalign(size_t alignment, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
using Socket = SOCKET;
constexpr int kSendFlags = 0;
void close_socket(Socket fd) { ::closesocket(fd); }
Socket new_socket() {
    // A function-local static runs its initialiser once, on the first call, even with several
    // threads. Winsock refuses to create sockets before WSAStartup has run.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}
#else
using Socket = int;
constexpr int kSendFlags = MSG_NOSIGNAL;
void close_socket(Socket fd) { ::close(fd); }
Socket new_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
#endif

// ---- a plain blocking client -------------------------------------------

Socket connect_loopback(uint16_t port) {
    const Socket fd = new_socket();
    // TCP_NODELAY turns off Nagle's algorithm, which could hold a small packet back until earlier
    // data is acknowledged and so distort the round-trip times.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

void send_all(Socket fd, const char* data, std::size_t size) {
    while (size > 0) {
        const long long n = ::send(fd, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), kSendFlags);
        if (n <= 0) {
            std::perror("send");
            std::exit(1);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void recv_exact(Socket fd, char* data, std::size_t size) {
    while (size > 0) {
        const long long n = ::recv(fd, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
        if (n <= 0) {
            std::perror("recv");
            std::exit(1);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The header starts as zeros, and byte 0, the key in byte 1 and the high byte of the type stay so;
// a type must therefore fit in 8 bits. A zero key means the payload travels unmasked. The length
// goes into bytes 4 to 7, lowest first: 200 gives C8 00 00 00, and the packet is 208 bytes long.
std::string packet(uint16_t type, const std::string& payload) {
    std::string out(8, '\0');
    out[2] = static_cast<char>(type);
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + payload;
}

struct Percentiles {
    double p50;
    double p99;
};

// Sends request and waits for reply_size bytes, rounds times, adding each
// round trip in microseconds to samples.
void round_trips(Socket fd, const std::string& request, std::size_t reply_size, int rounds,
                 std::vector<double>& samples) {
    std::vector<char> reply(reply_size);
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        send_all(fd, request.data(), request.size());
        recv_exact(fd, reply.data(), reply.size());
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

// Takes the samples by value because it sorts them. With 20000 samples it picks indexes 10000 and
// 19800 of the sorted list. The list must not be empty, or the indexing reads past its end.
Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

long resident_kib() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return -1;
    return static_cast<long>(counters.WorkingSetSize / 1024);
#else
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return -1;
#endif
}

// CPU time of one thread, readable from any thread of the process.
class ThreadCpuClock {
public:
    // Call on the thread to be measured.
    void bind_to_this_thread() {
#if defined(_WIN32)
        // GetCurrentThread returns a pseudo-handle that means whichever thread uses it.
        // Duplicating it gives a real handle that still names this thread when another one passes
        // it to GetThreadTimes.
        HANDLE self = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            thread_ = self;
            bound_.store(true);
        }
#else
        clockid_t id;
        if (pthread_getcpuclockid(pthread_self(), &id) == 0) {
            id_ = id;
            // Set after id_ is in place: a thread that sees true in seconds() is then sure to see
            // the clock id as well.
            bound_.store(true);
        }
#endif
    }
    double seconds() const {
        // An unbound clock reads as zero, and ingest() turns a run without measured CPU time into
        // a rate of zero.
        if (!bound_.load()) return 0;
#if defined(_WIN32)
        FILETIME created, ended, kernel, user;
        if (!GetThreadTimes(thread_, &created, &ended, &kernel, &user)) return 0;
        auto ticks = [](const FILETIME& t) {
            return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
        timespec now{};
        clock_gettime(id_, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
#endif
    }

private:
#if defined(_WIN32)
    HANDLE thread_ = nullptr;
#else
    clockid_t id_{};
#endif
    std::atomic<bool> bound_{false};
};

// ---- what each ingest run counts ---------------------------------------

// Messages taken in; the waiter is woken only once the target is reached, so
// counting costs both sides the same few instructions per message.
class MessageCounter {
public:
    void expect(uint64_t target) {
        std::lock_guard<std::mutex> lock(mutex_);
        target_ = target;
    }
    void add() {
        // fetch_add returns the old value, so adding one gives this message its own number. With a
        // target of 1000000, the call that gets that number notifies and no other does.
        const uint64_t now = count_.fetch_add(1, std::memory_order_relaxed) + 1;
        // The empty lock closes a gap: wait() may have checked the count and not yet gone to
        // sleep, and a notification sent right then would be lost. Since wait() holds the mutex
        // from its check until it sleeps, taking the mutex here delays the notification past that
        // point.
        if (now == target_.load(std::memory_order_relaxed)) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            reached_.notify_all();
        }
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        reached_.wait(lock, [&] { return count_.load() >= target_.load(); });
    }
    uint64_t count() const { return count_.load(); }

private:
    std::atomic<uint64_t> count_{0};
    // The largest value stands for no target, so messages counted before the first expect() wake
    // nobody.
    std::atomic<uint64_t> target_{~uint64_t{0}};
    std::mutex mutex_;
    std::condition_variable reached_;
};

MessageCounter g_framed;    // messages the framing baseline handed to its callback
MessageCounter g_received;  // messages zdmsg handed to its callback
MessageCounter g_bytes;     // 208-byte units the byte-count baseline read

// The framing baseline's per-message callback, called through a pointer as
// the library calls its caller.
void framed_message(const char*, std::size_t) { g_framed.add(); }
// volatile makes the compiler load the pointer for each call, so it cannot inline framed_message
// and spare the baseline the cost of an indirect call.
void (*volatile g_framed_callback)(const char*, std::size_t) = framed_message;

// ---- the baselines: bare libuv, echo, count or frame ------------------

class BareLibuvServer {
public:
    enum class Mode { Echo, CountBytes, Frame };

    explicit BareLibuvServer(Mode mode) : mode_(mode) {
        uv_loop_init(&loop_);
        uv_tcp_init(&loop_, &listener_);
        listener_.data = this;
        sockaddr_in address{};
        uv_ip4_addr("127.0.0.1", 0, &address);
        uv_tcp_bind(&listener_, reinterpret_cast<sockaddr*>(&address), 0);
        sockaddr_in bound{};
        int length = sizeof(bound);
        uv_tcp_getsockname(&listener_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        uv_listen(reinterpret_cast<uv_stream_t*>(&listener_), 4, on_connection);
        uv_async_init(&loop_, &stop_, on_stop);
        stop_.data = this;
        // Started last: a libuv loop may be touched by one thread at a time, so the handles are
        // set up here before the loop thread takes over. From then until the thread is joined,
        // uv_async_send is the one libuv call made from outside.
        thread_ = std::thread([this] { uv_run(&loop_, UV_RUN_DEFAULT); });
    }
    ~BareLibuvServer() {
        // The order matters: the async send makes on_stop() close the handles on the loop thread,
        // uv_run returns once none is left, and uv_loop_close succeeds only with no open handles.
        uv_async_send(&stop_);
        thread_.join();
        uv_loop_close(&loop_);
    }
    uint16_t port() const { return port_; }
    const ThreadCpuClock& cpu() const { return cpu_; }

private:
    static void on_connection(uv_stream_t* listener, int) {
        auto* self = static_cast<BareLibuvServer*>(listener->data);
        // Done here because libuv runs this callback on the loop thread, the one whose CPU time is
        // wanted. A further connection binds the same thread again.
        self->cpu_.bind_to_this_thread();
        auto* client = new uv_tcp_t;
        uv_tcp_init(&self->loop_, client);
        uv_tcp_nodelay(client, 1);
        client->data = self;
        uv_accept(listener, reinterpret_cast<uv_stream_t*>(client));
        // Echo needs a buffer of its own per read, since the write goes on using the bytes after
        // on_read() has returned. CountBytes takes the same path and frees the buffer straight
        // away.
        const uv_alloc_cb fresh = [](uv_handle_t*, size_t suggested, uv_buf_t* buf) {
            *buf = uv_buf_init(new char[suggested], static_cast<unsigned>(suggested));
        };
        // The framing baseline reads into one buffer, as a careful server would.
        const uv_alloc_cb reused = [](uv_handle_t* handle, size_t, uv_buf_t* buf) {
            auto* owner = static_cast<BareLibuvServer*>(handle->data);
            *buf = uv_buf_init(owner->read_buffer_, sizeof(owner->read_buffer_));
        };
        // One shared buffer is enough for Frame because frame() has handled or copied the bytes by
        // the time the read callback returns.
        uv_read_start(reinterpret_cast<uv_stream_t*>(client), self->mode_ == Mode::Frame ? reused : fresh,
                      on_read);
    }
    static void on_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
        auto* self = static_cast<BareLibuvServer*>(stream->data);
        const bool owns_buffer = self->mode_ != Mode::Frame;
        // Zero means no data this time and a negative value the end of the stream or an error. A
        // fresh buffer has to be freed in both cases; the connection is closed in the second.
        if (nread <= 0) {
            if (owns_buffer) delete[] buf->base;
            if (nread < 0) uv_close(reinterpret_cast<uv_handle_t*>(stream), [](uv_handle_t* h) {
                delete reinterpret_cast<uv_tcp_t*>(h);
            });
            return;
        }
        switch (self->mode_) {
            case Mode::Echo: {
                auto* request = new uv_write_t;
                // The request carries the buffer to the write callback, which frees both. uv_write
                // may finish later, so neither can be freed here.
                request->data = buf->base;
                const uv_buf_t out = uv_buf_init(buf->base, static_cast<unsigned>(nread));
                uv_write(request, stream, &out, 1, [](uv_write_t* r, int) {
                    delete[] static_cast<char*>(r->data);
                    delete r;
                });
                return;
            }
            case Mode::CountBytes:
                self->counted_bytes_ += static_cast<uint64_t>(nread);
                // Turns bytes into messages of 208 bytes and keeps the remainder for the next
                // read: 65536 bytes count as 315 messages and leave 16.
                while (self->counted_bytes_ >= 208) {
                    self->counted_bytes_ -= 208;
                    g_bytes.add();
                }
                delete[] buf->base;
                return;
            case Mode::Frame:
                self->frame(buf->base, static_cast<std::size_t>(nread));
                return;
        }
    }
    // Header: reserved, key, type (16 bits), length (32 bits), little-endian.
    // A packet split over reads is finished from the head of the next read;
    // only its own bytes are carried in pending_.
    void frame(char* data, std::size_t size) {
        // Example: a 208-byte packet is cut after 5 bytes. The first pass aims for 8 and takes 3,
        // which completes the header; the second reads the length 200, aims for 208 and takes the
        // other 200. The packet is then framed and pending_ cleared.
        while (!pending_.empty() && size > 0) {
            std::size_t target = 8;
            if (pending_.size() >= 8) target += read_length(pending_.data());
            const std::size_t take = std::min(target - pending_.size(), size);
            pending_.insert(pending_.end(), data, data + take);
            data += take;
            size -= take;
            if (pending_.size() < target) break;
            // A header that has just completed asks for its payload next, unless it has none.
            if (target == 8 && read_length(pending_.data()) != 0) continue;
            frame_whole(pending_.data(), pending_.size());
            pending_.clear();
        }
        // Whole packets are framed straight from the read buffer without a copy. Bytes remain here
        // only if the loop above has emptied pending_, so the tail saved below starts with a
        // packet's header.
        const std::size_t used = frame_whole(data, size);
        if (used < size) pending_.insert(pending_.end(), data + used, data + size);
    }
    static uint32_t read_length(const char* header) {
        auto* h = reinterpret_cast<const unsigned char*>(header);
        // The bytes are read as unsigned because C8 as a signed char would be -56 and spoil the
        // sum. The top byte is widened to uint32_t first, since shifting 128 or more left by 24
        // does not fit in an int.
        return h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<uint32_t>(h[7]) << 24);
    }
    // Frames the whole packets at the start of data; answers the bytes used.
    std::size_t frame_whole(char* data, std::size_t size) {
        std::size_t offset = 0;
        while (size - offset >= 8) {
            auto* h = reinterpret_cast<unsigned char*>(data + offset);
            const uint32_t length = h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<uint32_t>(h[7]) << 24);
            // offset + 8 is at most size here, so the subtraction cannot wrap. An incomplete
            // packet is left unconsumed for frame() to store.
            if (size - offset - 8 < length) break;
            char* payload = data + offset + 8;
            // A non-zero key masks the payload with XOR, undone in place, which is why data is not
            // const. The packets built by packet() carry key 0 and skip this.
            if (h[1] != 0) {
                for (uint32_t i = 0; i < length; ++i) payload[i] = static_cast<char>(payload[i] ^ h[1]);
            }
            // Other types, such as the heartbeat's 0, are consumed without a callback.
            if ((h[2] | (h[3] << 8)) == 1) g_framed_callback(payload, length);
            offset += 8 + length;
        }
        return offset;
    }
    // Closes the listener, the wake-up and every client; the loop then ends.
    static void on_stop(uv_async_t* handle) {
        auto* self = static_cast<BareLibuvServer*>(handle->data);
        uv_walk(
            &self->loop_,
            [](uv_handle_t* h, void* arg) {
                auto* owner = static_cast<BareLibuvServer*>(arg);
                // A client that hung up may already be closing; closing a handle twice is an error
                // in libuv, and its own callback will delete it.
                if (uv_is_closing(h)) return;
                // The listener and stop_ are members of the server, so they are closed without
                // being deleted. Clients came from new in on_connection().
                const bool is_client = h->type == UV_TCP && h != reinterpret_cast<uv_handle_t*>(&owner->listener_);
                const uv_close_cb free_client = [](uv_handle_t* c) { delete reinterpret_cast<uv_tcp_t*>(c); };
                uv_close(h, is_client ? free_client : nullptr);
            },
            self);
    }

    Mode mode_;
    uv_loop_t loop_{};
    uv_tcp_t listener_{};
    uv_async_t stop_{};
    uint16_t port_ = 0;
    std::thread thread_;
    uint64_t counted_bytes_ = 0;
    // Held per server and not per connection, like counted_bytes_, so the Frame and CountBytes
    // modes need a single client. main() opens one to each.
    std::vector<char> pending_;
    ThreadCpuClock cpu_;
    char read_buffer_[64 * 1024];
};

// ---- zdmsg side ----------------------------------------------------------

ZdServer* g_server = nullptr;
// Chooses whether on_message() sends the text back or counts it. main() flips it between blocks,
// after the last reply has come in, so no message is under way at that moment.
std::atomic<bool> g_echo{false};

ThreadCpuClock g_server_cpu;  // the zdmsg I/O thread

void on_connected() { g_server_cpu.bind_to_this_thread(); }
void on_disconnected() {}
void on_message(const char* text) {
    if (g_echo.load(std::memory_order_relaxed)) {
        zdSendMessage(g_server, text);
        return;
    }
    g_received.add();
}

struct IngestRun {
    double messages_per_second;
    double messages_per_cpu_second;  // CPU time of the server's loop thread
    double allocations_per_message;
};

// Sends messages 200-byte packets in batches and returns the rate from the
// first byte sent until the counter has seen them all, with the heap
// allocations the process made meanwhile.
IngestRun ingest(Socket fd, uint64_t messages, MessageCounter& counter, const ThreadCpuClock& cpu) {
    const std::string one = packet(1, std::string(200, 'm'));
    constexpr int kBatch = 1000;
    // Built before the readings below, so the batch's own allocations and building time stay out
    // of the results.
    std::string batch;
    for (int i = 0; i < kBatch; ++i) batch += one;
    // The counters keep running from round to round, so the target is set relative to the current
    // count, and before the first byte goes out.
    counter.expect(counter.count() + messages);
    const uint64_t allocations_before = g_allocations.load();
    const double cpu_before = cpu.seconds();
    const auto start = Clock::now();
    for (uint64_t sent = 0; sent < messages; sent += kBatch) send_all(fd, batch.data(), batch.size());
    // send_all() returns once the kernel has the bytes, so the time has to run until the server
    // has counted the last message.
    counter.wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu_seconds = cpu.seconds() - cpu_before;
    const uint64_t allocations = g_allocations.load() - allocations_before;
    return {static_cast<double>(messages) / seconds,
            cpu_seconds > 0 ? static_cast<double>(messages) / cpu_seconds : 0,
            static_cast<double>(allocations) / static_cast<double>(messages)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void row(const char* name, double value, const char* unit, double reference = 0,
         const char* reference_name = "baseline") {
    if (reference > 0) {
        std::printf("%-44s %12.2f %-6s  x%.2f of %s\n", name, value, unit, value / reference, reference_name);
    } else {
        std::printf("%-44s %12.2f %-6s\n", name, value, unit);
    }
}

// Connects to the zdmsg server until a heartbeat is answered: the previous
// client may still be served for a moment after its close.
Socket connect_served(uint16_t port, bool& ok) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const Socket fd = connect_loopback(port);
        const std::string probe = packet(0, "");
        char answer[10];
        send_all(fd, probe.data(), probe.size());
        // Waits for the 10 bytes of a heartbeat reply, an 8-byte header and 2 more. A shorter
        // result means that this connection was not served, so it is closed and another one tried.
        if (::recv(fd, answer, sizeof(answer), MSG_WAITALL) == static_cast<int>(sizeof(answer))) {
            ok = true;
            return fd;
        }
        close_socket(fd);
    }
    ok = false;
    return Socket{};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const uint64_t messages = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    // At least two rounds, because the report reads the memory figures of rounds 1 and 2.
    const int ingest_rounds = std::max(2, argc > 3 ? std::atoi(argv[3]) : 5);
    const std::string heartbeat = packet(0, "{}");
    const std::string echo_message = packet(1, "{\"code\":10001}");

    g_server = zdCreateServer(0, on_connected, on_disconnected, on_message);
    if (g_server == nullptr) {
        std::fprintf(stderr, "zdCreateServer failed\n");
        return 1;
    }
    const long rss_idle = resident_kib();

    // Round trips: baseline and zdmsg blocks interleaved.
    std::vector<double> base_small_us, base_message_us, heartbeat_us, echo_us;
    {
        BareLibuvServer echo(BareLibuvServer::Mode::Echo);
        const Socket base_fd = connect_loopback(echo.port());
        const Socket zd_fd = connect_loopback(zdGetListenPort(g_server));
        // The baseline sends as many bytes as zdmsg does, 10 for the heartbeat and 22 for the
        // message, so both move the same load.
        const std::string small_ping(heartbeat.size(), 'p');
        const std::string message_ping(echo_message.size(), 'p');
        std::vector<double> warm_up;
        round_trips(base_fd, small_ping, small_ping.size(), 1000, warm_up);
        round_trips(zd_fd, heartbeat, 10, 1000, warm_up);
        constexpr int kBlocks = 20;
        // The trips are shared out over 20 blocks, so the default 20000 makes 1000 per block. The
        // minimum of 1 keeps the sample lists from being empty, which percentiles() relies on.
        const int per_block = std::max(1, rounds / kBlocks);
        for (int block = 0; block < kBlocks; ++block) {
            round_trips(base_fd, small_ping, small_ping.size(), per_block, base_small_us);
            round_trips(zd_fd, heartbeat, 10, per_block, heartbeat_us);
            round_trips(base_fd, message_ping, message_ping.size(), per_block, base_message_us);
            g_echo.store(true);
            round_trips(zd_fd, echo_message, echo_message.size(), per_block, echo_us);
            g_echo.store(false);
        }
        close_socket(base_fd);
        close_socket(zd_fd);
    }
    const Percentiles base_small = percentiles(base_small_us);
    const Percentiles base_message = percentiles(base_message_us);
    const Percentiles heartbeat_rtt = percentiles(heartbeat_us);
    const Percentiles echo_rtt = percentiles(echo_us);

    // Ingest: one connection to each server, rounds interleaved.
    BareLibuvServer counter(BareLibuvServer::Mode::CountBytes);
    BareLibuvServer framer(BareLibuvServer::Mode::Frame);
    const Socket count_fd = connect_loopback(counter.port());
    const Socket frame_fd = connect_loopback(framer.port());
    bool served = false;
    const Socket zd_fd = connect_served(zdGetListenPort(g_server), served);
    if (!served) {
        std::fprintf(stderr, "ingest client not served\n");
        return 1;
    }
    std::vector<double> bytes_rate, framed_rate, zd_rate, framed_cpu_rate, zd_cpu_rate, framed_allocs, zd_allocs;
    std::vector<double> wall_ratio, cpu_ratio;
    std::vector<long> rss_after_round;
    for (int round = 0; round < ingest_rounds; ++round) {
        bytes_rate.push_back(ingest(count_fd, messages, g_bytes, counter.cpu()).messages_per_second);
        const IngestRun framed = ingest(frame_fd, messages, g_framed, framer.cpu());
        const IngestRun zd = ingest(zd_fd, messages, g_received, g_server_cpu);
        framed_rate.push_back(framed.messages_per_second);
        framed_cpu_rate.push_back(framed.messages_per_cpu_second);
        framed_allocs.push_back(framed.allocations_per_message);
        zd_rate.push_back(zd.messages_per_second);
        zd_cpu_rate.push_back(zd.messages_per_cpu_second);
        zd_allocs.push_back(zd.allocations_per_message);
        // Comparing within a round pairs runs made shortly after one another; the median of these
        // ratios can differ from the ratio of the medians.
        wall_ratio.push_back(zd.messages_per_second / framed.messages_per_second);
        // Guards the division when the baseline's CPU clock measured nothing. Such a round adds no
        // entry, so cpu_ratio can be shorter than the other lists.
        if (framed.messages_per_cpu_second > 0) {
            cpu_ratio.push_back(zd.messages_per_cpu_second / framed.messages_per_cpu_second);
        }
        rss_after_round.push_back(resident_kib());
    }
    close_socket(count_fd);
    close_socket(frame_fd);
    close_socket(zd_fd);
    zdDestroyServer(g_server);

    std::printf("zdmsg benchmark on 127.0.0.1: %d round trips; %d interleaved ingest rounds of %llu messages of 200 bytes\n",
                rounds, ingest_rounds, static_cast<unsigned long long>(messages));
    row("baseline libuv echo 10 B p50", base_small.p50, "us");
    row("baseline libuv echo 10 B p99", base_small.p99, "us");
    row("baseline libuv echo 22 B p50", base_message.p50, "us");
    row("baseline libuv echo 22 B p99", base_message.p99, "us");
    row("zdmsg heartbeat round trip p50", heartbeat_rtt.p50, "us", base_small.p50);
    row("zdmsg heartbeat round trip p99", heartbeat_rtt.p99, "us", base_small.p99);
    row("zdmsg message echo p50", echo_rtt.p50, "us", base_message.p50);
    row("zdmsg message echo p99", echo_rtt.p99, "us", base_message.p99);
    const double framed = median(framed_rate);
    row("baseline libuv byte count ingest (median)", median(bytes_rate), "msg/s", framed, "framing baseline");
    row("baseline libuv framing ingest (median)", framed, "msg/s");
    row("zdmsg ingest (median)", median(zd_rate), "msg/s", framed, "framing baseline");
    row("zdmsg ingest, median of the rounds' ratios", median(wall_ratio), "x");
    const double framed_cpu = median(framed_cpu_rate);
    row("baseline framing msgs per loop-thread CPU s", framed_cpu, "msg/s");
    row("zdmsg msgs per loop-thread CPU s", median(zd_cpu_rate), "msg/s", framed_cpu, "framing baseline");
    // The figure divides messages per CPU second, so above 1 means that zdmsg handled more
    // messages for the same CPU time.
    if (!cpu_ratio.empty()) row("zdmsg CPU cost, median of the rounds' ratios", median(cpu_ratio), "x");
    for (int round = 0; round < ingest_rounds; ++round) {
        std::printf("  round %d: zdmsg x%.2f of framing baseline (x%.2f per CPU second)\n", round + 1,
                    wall_ratio[round], round < static_cast<int>(cpu_ratio.size()) ? cpu_ratio[round] : 0.0);
    }
    if (kCountsAllocations) {
        row("baseline framing heap allocations per message", median(framed_allocs), "");
        row("zdmsg ingest heap allocations per message", median(zd_allocs), "");
    }
    row("resident memory, idle server", static_cast<double>(rss_idle), "KiB");
    row("resident memory after zdmsg ingest round 1", static_cast<double>(rss_after_round[0]), "KiB");
    row("resident memory after zdmsg ingest round 2", static_cast<double>(rss_after_round[1]), "KiB",
        static_cast<double>(rss_after_round[0]), "round 1");
    row("resident memory after last zdmsg ingest round", static_cast<double>(rss_after_round.back()), "KiB",
        static_cast<double>(rss_after_round[0]), "round 1");
    return 0;
}
