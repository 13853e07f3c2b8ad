// Measures zdmsg on loopback against a bare libuv TCP echo written the
// simplest way: round trips (heartbeat and message echo through the
// callback), ingest of 200-byte messages, and resident memory.
//
//   zdmsg_bench [round_trips] [messages]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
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

using Clock = std::chrono::steady_clock;

// ---- a plain blocking client -------------------------------------------

int connect_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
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

void send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            std::perror("send");
            std::exit(1);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void recv_exact(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) {
            std::perror("recv");
            std::exit(1);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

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
void round_trips(int fd, const std::string& request, std::size_t reply_size, int rounds,
                 std::vector<double>& samples) {
    std::vector<char> reply(reply_size);
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        send_all(fd, request.data(), request.size());
        recv_exact(fd, reply.data(), reply.size());
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

long resident_kib() {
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
}

// ---- the baseline: bare libuv, echo or count ---------------------------

class BareLibuvServer {
public:
    explicit BareLibuvServer(bool echo) : echo_(echo) {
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
        thread_ = std::thread([this] { uv_run(&loop_, UV_RUN_DEFAULT); });
    }
    ~BareLibuvServer() {
        uv_async_send(&stop_);
        thread_.join();
        uv_loop_close(&loop_);
    }
    uint16_t port() const { return port_; }
    void wait_bytes(uint64_t total) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return bytes_ >= total; });
    }

private:
    static void on_connection(uv_stream_t* listener, int) {
        auto* self = static_cast<BareLibuvServer*>(listener->data);
        auto* client = new uv_tcp_t;
        uv_tcp_init(&self->loop_, client);
        uv_tcp_nodelay(client, 1);
        client->data = self;
        uv_accept(listener, reinterpret_cast<uv_stream_t*>(client));
        uv_read_start(reinterpret_cast<uv_stream_t*>(client),
                      [](uv_handle_t*, size_t suggested, uv_buf_t* buf) {
                          *buf = uv_buf_init(new char[suggested], static_cast<unsigned>(suggested));
                      },
                      on_read);
    }
    static void on_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
        auto* self = static_cast<BareLibuvServer*>(stream->data);
        if (nread <= 0) {
            delete[] buf->base;
            if (nread < 0) uv_close(reinterpret_cast<uv_handle_t*>(stream), [](uv_handle_t* h) {
                delete reinterpret_cast<uv_tcp_t*>(h);
            });
            return;
        }
        if (self->echo_) {
            auto* request = new uv_write_t;
            request->data = buf->base;
            const uv_buf_t out = uv_buf_init(buf->base, static_cast<unsigned>(nread));
            uv_write(request, stream, &out, 1, [](uv_write_t* r, int) {
                delete[] static_cast<char*>(r->data);
                delete r;
            });
            return;
        }
        delete[] buf->base;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->bytes_ += static_cast<uint64_t>(nread);
        }
        self->done_.notify_all();
    }
    // Closes the listener, the wake-up and every client; the loop then ends.
    static void on_stop(uv_async_t* handle) {
        auto* self = static_cast<BareLibuvServer*>(handle->data);
        uv_walk(
            &self->loop_,
            [](uv_handle_t* h, void* arg) {
                auto* owner = static_cast<BareLibuvServer*>(arg);
                if (uv_is_closing(h)) return;
                const bool is_client = h->type == UV_TCP && h != reinterpret_cast<uv_handle_t*>(&owner->listener_);
                const uv_close_cb free_client = [](uv_handle_t* c) { delete reinterpret_cast<uv_tcp_t*>(c); };
                uv_close(h, is_client ? free_client : nullptr);
            },
            self);
    }

    bool echo_;
    uv_loop_t loop_{};
    uv_tcp_t listener_{};
    uv_async_t stop_{};
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    uint64_t bytes_ = 0;
};

// ---- zdmsg side ----------------------------------------------------------

ZdServer* g_server = nullptr;
std::atomic<bool> g_echo{false};
std::mutex g_mutex;
std::condition_variable g_changed;
uint64_t g_received = 0;

void on_connected() {}
void on_disconnected() {}
void on_message(const char* text) {
    if (g_echo.load(std::memory_order_relaxed)) {
        zdSendMessage(g_server, text);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_received;
    }
    g_changed.notify_all();
}

void wait_received(uint64_t total) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_changed.wait(lock, [&] { return g_received >= total; });
}

// Sends messages 200-byte packets in batches; returns messages per second
// from the first byte sent until wait() reports them all taken in.
template <typename Wait>
double ingest(int fd, uint64_t messages, Wait wait) {
    const std::string one = packet(1, std::string(200, 'm'));
    constexpr int kBatch = 1000;
    std::string batch;
    for (int i = 0; i < kBatch; ++i) batch += one;
    const auto start = Clock::now();
    for (uint64_t sent = 0; sent < messages; sent += kBatch) send_all(fd, batch.data(), batch.size());
    wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(messages) / seconds;
}

void row(const char* name, double value, const char* unit, double baseline) {
    if (baseline > 0) {
        std::printf("%-34s %12.2f %-6s  x%.2f of baseline\n", name, value, unit, value / baseline);
    } else {
        std::printf("%-34s %12.2f %-6s\n", name, value, unit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const uint64_t messages = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    const std::string heartbeat = packet(0, "{}");
    const std::string echo_message = packet(1, "{\"code\":10001}");

    g_server = zdCreateServer(0, on_connected, on_disconnected, on_message);
    if (g_server == nullptr) {
        std::fprintf(stderr, "zdCreateServer failed\n");
        return 1;
    }
    const long rss_idle = resident_kib();

    // Round trips: baseline and zdmsg blocks interleaved, so load changes on
    // the machine hit both alike.
    std::vector<double> base_small_us, base_message_us, heartbeat_us, echo_us;
    {
        BareLibuvServer echo(true);
        const int base_fd = connect_loopback(echo.port());
        const int zd_fd = connect_loopback(zdGetListenPort(g_server));
        const std::string small_ping(heartbeat.size(), 'p');
        const std::string message_ping(echo_message.size(), 'p');
        std::vector<double> warm_up;
        round_trips(base_fd, small_ping, small_ping.size(), 1000, warm_up);
        round_trips(zd_fd, heartbeat, 10, 1000, warm_up);
        constexpr int kBlocks = 20;
        const int per_block = std::max(1, rounds / kBlocks);
        for (int block = 0; block < kBlocks; ++block) {
            round_trips(base_fd, small_ping, small_ping.size(), per_block, base_small_us);
            round_trips(zd_fd, heartbeat, 10, per_block, heartbeat_us);
            round_trips(base_fd, message_ping, message_ping.size(), per_block, base_message_us);
            g_echo.store(true);
            round_trips(zd_fd, echo_message, echo_message.size(), per_block, echo_us);
            g_echo.store(false);
        }
        ::close(base_fd);
        ::close(zd_fd);
    }
    const Percentiles base_small = percentiles(base_small_us);
    const Percentiles base_message = percentiles(base_message_us);
    const Percentiles heartbeat_rtt = percentiles(heartbeat_us);
    const Percentiles echo_rtt = percentiles(echo_us);

    double base_ingest;
    {
        BareLibuvServer counter(false);
        const int fd = connect_loopback(counter.port());
        const uint64_t total = messages * 208;
        base_ingest = ingest(fd, messages, [&] { counter.wait_bytes(total); });
        ::close(fd);
    }
    // The round-trip client may still be served for a moment after its close:
    // connect until a heartbeat is answered.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fd = connect_loopback(zdGetListenPort(g_server));
        const std::string probe = packet(0, "");
        char answer[10];
        send_all(fd, probe.data(), probe.size());
        if (::recv(fd, answer, sizeof(answer), MSG_WAITALL) != static_cast<ssize_t>(sizeof(answer))) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        std::fprintf(stderr, "ingest client not served\n");
        return 1;
    }
    const double zd_ingest = ingest(fd, messages, [&] { wait_received(messages); });
    const long rss_after_first = resident_kib();
    ingest(fd, messages, [&] { wait_received(2 * messages); });
    const long rss_after_second = resident_kib();
    ::close(fd);
    zdDestroyServer(g_server);

    std::printf("zdmsg benchmark on 127.0.0.1: %d round trips, %llu messages of 200 bytes\n", rounds,
                static_cast<unsigned long long>(messages));
    row("baseline libuv echo 10 B p50", base_small.p50, "us", 0);
    row("baseline libuv echo 10 B p99", base_small.p99, "us", 0);
    row("baseline libuv echo 22 B p50", base_message.p50, "us", 0);
    row("baseline libuv echo 22 B p99", base_message.p99, "us", 0);
    row("baseline libuv ingest", base_ingest, "msg/s", 0);
    row("zdmsg heartbeat round trip p50", heartbeat_rtt.p50, "us", base_small.p50);
    row("zdmsg heartbeat round trip p99", heartbeat_rtt.p99, "us", base_small.p99);
    row("zdmsg message echo p50", echo_rtt.p50, "us", base_message.p50);
    row("zdmsg message echo p99", echo_rtt.p99, "us", base_message.p99);
    row("zdmsg ingest", zd_ingest, "msg/s", base_ingest);
    row("resident memory, idle server", static_cast<double>(rss_idle), "KiB", 0);
    row("resident memory after 1st million", static_cast<double>(rss_after_first), "KiB", 0);
    row("resident memory after 2nd million", static_cast<double>(rss_after_second), "KiB",
        static_cast<double>(rss_after_first));
    return 0;
}
