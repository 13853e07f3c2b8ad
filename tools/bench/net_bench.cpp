// The transfer engine's cost against bare libcurl on the same loopback server in
// the same run: many small sequential requests on a kept-alive connection (GET, and
// POST of a small body), and large bodies (cost per MB). Bare curl is measured three
// ways: one easy handle reused (curl's cheapest loop), a new easy handle on a multi
// handle for each request, and the multi socket interface (the engine's) on a bare
// epoll loop and on Qt's loop: what the engine costs beyond curl's own interface, and
// beyond the loop it must run on. Qt's QNetworkAccessManager (the old path) is
// measured once beside them.
// Each figure: wall time and this thread's CPU time, per request or per MB, and the
// engine's ratio to each bare loop, through a Transfer and (small requests) through
// fetch(), the coroutine most callers await.
// Run: net_bench [small requests] [MB per large round] [all|engine|fetch|bare-multi|bare-easy|bare-socket|bare-qt] [rounds]
// (Linux, loopback only; a loop named runs alone, for a profiler.) On a virtual machine
// the figures move with where the scheduler puts the client and the server thread:
// "taskset -c N net_bench ..." keeps both on one CPU, so that each figure is the work
// done, not the wake-ups between CPUs; valgrind --tool=callgrind's instruction counts
// do not move with load at all.
#include "net/http_transfer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quma;

namespace {

// ---- a kept-alive HTTP/1.1 server on a thread of its own, a thread per connection ----

class Server {
public:
    explicit Server(qint64 largeBytes) : large_(size_t(largeBytes), 'b')
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 64);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accepter_ = std::thread([this] {
            for (;;) {
                const int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                std::thread([this, fd] { serve(fd); }).detach();
            }
        });
    }
    ~Server()
    {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        accepter_.join();
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve(int fd)
    {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string in;
        char buf[65536];
        for (;;) {
            size_t headEnd;
            while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) return (void)close(fd);
                in.append(buf, size_t(n));
            }
            size_t length = 0;
            const size_t cl = in.find("Content-Length: ");
            if (cl != std::string::npos && cl < headEnd) length = std::stoul(in.substr(cl + 16));
            while (in.size() < headEnd + 4 + length) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) return (void)close(fd);
                in.append(buf, size_t(n));
            }
            const bool large = in.compare(0, 8, "GET /mb ") == 0;
            in.erase(0, headEnd + 4 + length);
            static const std::string small(100, 's');
            const std::string& body = large ? large_ : small;
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                     + std::to_string(body.size()) + "\r\n\r\n";
            if (!sendAll(fd, head.data(), head.size()) || !sendAll(fd, body.data(), body.size())) return (void)close(fd);
        }
    }
    static bool sendAll(int fd, const char* p, size_t n)
    {
        while (n > 0) {
            const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }

    std::string large_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread accepter_;
};

// ---- measuring ------------------------------------------------------------------------

qint64 threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

struct Cost {
    double wallUs = 0;
    double cpuUs = 0;
};

// Runs body (which does `units` of work) and gives the cost per unit.
Cost measure(double units, const std::function<void()>& body)
{
    QElapsedTimer wall;
    const qint64 cpu0 = threadCpuUs();
    wall.start();
    body();
    return {double(wall.nsecsElapsed()) / 1000.0 / units, double(threadCpuUs() - cpu0) / units};
}

void runLoopUntil(const bool& done)
{
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// ---- the engine --------------------------------------------------------------------

void engineSequence(const std::string& url, int count, bool post, qint64 maxBody, qint64* bytes)
{
    bool done = false;
    int left = count;
    const QUrl address(QString::fromStdString(url));
    // The next request starts from the finished() of the one before, as a caller's
    // coroutine does; the one that finished is dropped when the next one finishes.
    std::unique_ptr<net::Transfer> current, previous;
    std::function<void()> next = [&] {
        if (current && bytes) *bytes += current->response().body.size();
        if (current && !current->response().ok())
            std::fprintf(stderr, "engine: %s\n", qPrintable(current->response().error));
        if (left-- == 0) {
            done = true;
            return;
        }
        net::Limits limits;
        limits.maxBodyBytes = maxBody;
        net::Request r = post ? net::post(address, QByteArray(200, 'p'), "application/json", limits) : net::get(address, limits);
        previous = std::move(current);
        current = std::make_unique<net::Transfer>(std::move(r));
        QObject::connect(current.get(), &net::Transfer::finished, [&] { next(); });
        current->start();
    };
    next();
    runLoopUntil(done);
}

// The same through net::fetch(), the coroutine the service requests and pictures await.
QCoro::Task<> fetchLoop(QUrl address, int count, bool post, qint64 maxBody, qint64* bytes, bool* done)
{
    for (int i = 0; i < count; ++i) {
        net::Limits limits;
        limits.maxBodyBytes = maxBody;
        net::Request r = post ? net::post(address, QByteArray(200, 'p'), "application/json", limits) : net::get(address, limits);
        const net::Response out = co_await net::fetch(std::move(r));
        if (!out.ok()) std::fprintf(stderr, "fetch: %s\n", qPrintable(out.error));
        if (bytes) *bytes += out.body.size();
    }
    *done = true;
}

void fetchSequence(const std::string& url, int count, bool post, qint64 maxBody, qint64* bytes)
{
    bool done = false;
    QCoro::Task<> loop = fetchLoop(QUrl(QString::fromStdString(url)), count, post, maxBody, bytes, &done);
    runLoopUntil(done);
}

// ---- bare curl ------------------------------------------------------------------------

size_t keep(char* data, size_t size, size_t count, void* into)
{
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// One request as the engine sends it (HTTP/1.1, every encoding curl decodes offered,
// no "Expect: 100-continue" wait) on an easy handle of its own, the answer kept in body.
struct BareRequest {
    BareRequest(const std::string& url, bool post)
        : easy(curl_easy_init()),
          headers(curl_slist_append(curl_slist_append(nullptr, "Content-Type: application/json"), "Expect:"))
    {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        static const std::string payload(200, 'p');
        if (post) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload.c_str());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(payload.size()));
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        }
    }
    ~BareRequest()
    {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
    BareRequest(const BareRequest&) = delete;
    BareRequest& operator=(const BareRequest&) = delete;

    CURL* easy;
    curl_slist* headers;
    std::string body;
};

void bareEasy(const std::string& url, int count, bool post, qint64* bytes)
{
    BareRequest r(url, post);
    for (int i = 0; i < count; ++i) {
        std::string().swap(r.body);  // a fresh buffer for each body, as every caller has
        if (curl_easy_perform(r.easy) != CURLE_OK) std::fprintf(stderr, "bare easy failed\n");
        if (bytes) *bytes += qint64(r.body.size());
    }
}

void bareMulti(const std::string& url, int count, bool post, qint64* bytes)
{
    CURLM* m = curl_multi_init();
    for (int i = 0; i < count; ++i) {
        BareRequest r(url, post);
        curl_multi_add_handle(m, r.easy);
        int running = 1;
        while (running) {
            curl_multi_perform(m, &running);
            if (running) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE && msg->data.result != CURLE_OK) std::fprintf(stderr, "bare multi failed\n");
        if (bytes) *bytes += qint64(r.body.size());
        curl_multi_remove_handle(m, r.easy);
    }
    curl_multi_cleanup(m);
}

// curl's multi socket interface on epoll, a new easy handle each: the engine's way of
// driving curl with nothing of Qt's.
class SocketLoop {
public:
    SocketLoop() : multi_(curl_multi_init()), poll_(epoll_create1(EPOLL_CLOEXEC))
    {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &SocketLoop::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &SocketLoop::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
    ~SocketLoop()
    {
        curl_multi_cleanup(multi_);
        close(poll_);
    }
    // Runs one transfer to its end; false when curl says it failed.
    bool run(CURL* easy)
    {
        curl_multi_add_handle(multi_, easy);
        int running = 0;
        bool done = false, ok = false;
        while (!done) {
            if (timeoutMs_ == 0) {
                timeoutMs_ = -1;
                curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            } else {
                epoll_event events[8];
                const int n = epoll_wait(poll_, events, 8, timeoutMs_ < 0 ? 1000 : int(timeoutMs_));
                if (n == 0) {
                    timeoutMs_ = -1;
                    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
                }
                for (int i = 0; i < n; ++i) {
                    const uint32_t e = events[i].events;
                    const int flags = (e & EPOLLIN ? CURL_CSELECT_IN : 0) | (e & EPOLLOUT ? CURL_CSELECT_OUT : 0)
                                      | (e & (EPOLLERR | EPOLLHUP) ? CURL_CSELECT_ERR : 0);
                    curl_multi_socket_action(multi_, events[i].data.fd, flags, &running);
                }
            }
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                    done = true;
                    ok = msg->data.result == CURLE_OK;
                }
        }
        curl_multi_remove_handle(multi_, easy);
        return ok;
    }

private:
    static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
    {
        auto* loop = static_cast<SocketLoop*>(self);
        if (what == CURL_POLL_REMOVE) {
            epoll_ctl(loop->poll_, EPOLL_CTL_DEL, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.data.fd = socket;
        event.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
        if (epoll_ctl(loop->poll_, EPOLL_CTL_MOD, socket, &event) != 0) epoll_ctl(loop->poll_, EPOLL_CTL_ADD, socket, &event);
        return 0;
    }
    static int onTimer(CURLM*, long timeoutMs, void* self)
    {
        static_cast<SocketLoop*>(self)->timeoutMs_ = timeoutMs;
        return 0;
    }

    CURLM* multi_;
    int poll_;
    long timeoutMs_ = -1;
};

// count requests one after another on a loop of the kind given, a new easy handle each.
template <typename Loop>
void onLoop(const std::string& url, int count, bool post, qint64* bytes)
{
    Loop loop;
    for (int i = 0; i < count; ++i) {
        BareRequest r(url, post);
        if (!loop.run(r.easy)) std::fprintf(stderr, "bare curl on a socket loop failed\n");
        if (bytes) *bytes += qint64(r.body.size());
    }
}

void bareSocket(const std::string& url, int count, bool post, qint64* bytes)
{
    onLoop<SocketLoop>(url, count, post, bytes);
}

// curl's multi socket interface on the Qt loop (a notifier each way per socket, a
// QTimer for curl's timer, its "at once" served without a turn of the loop, as the
// engine does), a new easy handle each: what Qt's loop alone costs.
class QtSocketLoop {
public:
    QtSocketLoop() : multi_(curl_multi_init())
    {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &QtSocketLoop::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &QtSocketLoop::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }
    ~QtSocketLoop()
    {
        curl_multi_cleanup(multi_);
        for (auto& [fd, n] : notifiers_) {
            delete n.first;
            delete n.second;
        }
    }
    bool run(CURL* easy)
    {
        easy_ = easy;
        done_ = false;
        curl_multi_add_handle(multi_, easy);
        if (now_) act(CURL_SOCKET_TIMEOUT, 0);
        runLoopUntil(done_);
        curl_multi_remove_handle(multi_, easy);
        return ok_;
    }

private:
    void act(curl_socket_t socket, int events)
    {
        int running = 0;
        now_ = false;
        curl_multi_socket_action(multi_, socket, events, &running);
        while (now_) {
            now_ = false;
            curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                done_ = true;
                ok_ = msg->data.result == CURLE_OK;
            }
    }
    static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
    {
        auto* loop = static_cast<QtSocketLoop*>(self);
        auto& [read, write] = loop->notifiers_[socket];
        if (!read) {
            read = new QSocketNotifier(socket, QSocketNotifier::Read);
            write = new QSocketNotifier(socket, QSocketNotifier::Write);
            QObject::connect(read, &QSocketNotifier::activated, [loop, socket] { loop->act(socket, CURL_CSELECT_IN); });
            QObject::connect(write, &QSocketNotifier::activated, [loop, socket] { loop->act(socket, CURL_CSELECT_OUT); });
        }
        read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    }
    static int onTimer(CURLM*, long timeoutMs, void* self)
    {
        auto* loop = static_cast<QtSocketLoop*>(self);
        loop->now_ = timeoutMs == 0;
        if (timeoutMs <= 0) loop->timer_.stop();
        else loop->timer_.start(int(timeoutMs));
        return 0;
    }

    CURLM* multi_;
    CURL* easy_ = nullptr;
    bool done_ = false;
    bool ok_ = false;
    bool now_ = false;  // curl asked for its timer at once
    QTimer timer_;
    std::map<curl_socket_t, std::pair<QSocketNotifier*, QSocketNotifier*>> notifiers_;
};

void bareQtSocket(const std::string& url, int count, bool post, qint64* bytes)
{
    onLoop<QtSocketLoop>(url, count, post, bytes);
}

// ---- Qt's QNetworkAccessManager ------------------------------------------------------

void qnamSequence(QNetworkAccessManager& nam, const std::string& url, int count, bool post, qint64* bytes)
{
    bool done = false;
    int left = count;
    const QUrl address(QString::fromStdString(url));
    std::function<void()> next = [&] {
        if (left-- == 0) {
            done = true;
            return;
        }
        QNetworkRequest request(address);
        QNetworkReply* reply;
        if (post) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
            reply = nam.post(request, QByteArray(200, 'p'));
        } else {
            reply = nam.get(request);
        }
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            const QByteArray body = reply->readAll();
            if (bytes) *bytes += body.size();
            if (reply->error() != QNetworkReply::NoError) std::fprintf(stderr, "qnam: %s\n", qPrintable(reply->errorString()));
            reply->deleteLater();
            next();
        });
    };
    next();
    runLoopUntil(done);
}

bool measured(Cost c) { return c.wallUs < 1e17; }  // a loop run alone leaves the others unset

// A figure and the engine's ratios to it: through Transfer, and through fetch() when given.
void line(const char* what, Cost c, Cost engine, const Cost* fetched = nullptr)
{
    if (!measured(c)) return;
    std::printf("  %-34s %9.1f us wall %9.1f us CPU", what, c.wallUs, c.cpuUs);
    if (measured(engine))
        std::printf("    Transfer/this: wall x%.2f, CPU x%.2f", engine.wallUs / c.wallUs, engine.cpuUs / c.cpuUs);
    if (fetched && measured(*fetched))
        std::printf("    fetch/this: wall x%.2f, CPU x%.2f", fetched->wallUs / c.wallUs, fetched->cpuUs / c.cpuUs);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("no_proxy", "127.0.0.1");
    const int small = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int mb = argc > 2 ? std::atoi(argv[2]) : 64;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const char* only = argc > 3 ? argv[3] : "";
    const bool engineOnly = std::strcmp(only, "engine") == 0;
    const bool fetchOnly = std::strcmp(only, "fetch") == 0;
    const bool multiOnly = std::strcmp(only, "bare-multi") == 0;
    const bool easyOnly = std::strcmp(only, "bare-easy") == 0;
    const bool socketOnly = std::strcmp(only, "bare-socket") == 0;
    const bool qtSocketOnly = std::strcmp(only, "bare-qt") == 0;
    const bool bareOnly = multiOnly || easyOnly || socketOnly || qtSocketOnly || fetchOnly;
    Server server(qint64(mb) * 1024 * 1024);
    const std::string smallUrl = server.url("/s");
    const std::string largeUrl = server.url("/mb");
    QNetworkAccessManager nam;

    std::printf("net_bench: %d sequential small requests a round, %d MB bodies, %d rounds interleaved (best round shown)\n",
                small, mb, rounds);
    for (const bool post : {false, true}) {
        Cost engine{1e18, 1e18}, fetched{1e18, 1e18}, easy{1e18, 1e18}, multi{1e18, 1e18}, socketLoop{1e18, 1e18},
            qtLoop{1e18, 1e18}, qnam{1e18, 1e18};
        auto best = [](Cost& into, Cost c) {
            into.wallUs = std::min(into.wallUs, c.wallUs);
            into.cpuUs = std::min(into.cpuUs, c.cpuUs);
        };
        // Warm-up: the connections are open before the rounds.
        engineSequence(smallUrl, 20, post, 4 << 20, nullptr);
        bareEasy(smallUrl, 20, post, nullptr);
        qnamSequence(nam, smallUrl, 20, post, nullptr);
        for (int r = 0; r < rounds; ++r) {
            if (bareOnly) {
                if (multiOnly) best(multi, measure(small, [&] { bareMulti(smallUrl, small, post, nullptr); }));
                if (easyOnly) best(easy, measure(small, [&] { bareEasy(smallUrl, small, post, nullptr); }));
                if (socketOnly) best(socketLoop, measure(small, [&] { bareSocket(smallUrl, small, post, nullptr); }));
                if (qtSocketOnly) best(qtLoop, measure(small, [&] { bareQtSocket(smallUrl, small, post, nullptr); }));
                if (fetchOnly) best(fetched, measure(small, [&] { fetchSequence(smallUrl, small, post, 4 << 20, nullptr); }));
                continue;
            }
            best(engine, measure(small, [&] { engineSequence(smallUrl, small, post, 4 << 20, nullptr); }));
            if (engineOnly) continue;
            best(fetched, measure(small, [&] { fetchSequence(smallUrl, small, post, 4 << 20, nullptr); }));
            best(easy, measure(small, [&] { bareEasy(smallUrl, small, post, nullptr); }));
            best(multi, measure(small, [&] { bareMulti(smallUrl, small, post, nullptr); }));
            best(socketLoop, measure(small, [&] { bareSocket(smallUrl, small, post, nullptr); }));
            best(qtLoop, measure(small, [&] { bareQtSocket(smallUrl, small, post, nullptr); }));
            best(qnam, measure(small, [&] { qnamSequence(nam, smallUrl, small, post, nullptr); }));
        }
        std::printf("%s of 100 bytes, per request:\n", post ? "POST of 200 bytes, answer" : "GET");
        line("engine (net::Transfer)", engine, engine, &fetched);
        line("engine (net::fetch)", fetched, engine, &fetched);
        line("bare curl, one easy handle reused", easy, engine, &fetched);
        line("bare curl, multi, new easy each", multi, engine, &fetched);
        line("bare curl, multi socket on epoll", socketLoop, engine, &fetched);
        line("bare curl, multi socket on Qt loop", qtLoop, engine, &fetched);
        line("QNetworkAccessManager (old path)", qnam, engine, &fetched);
    }
    {
        Cost engine{1e18, 1e18}, easy{1e18, 1e18}, multi{1e18, 1e18}, socketLoop{1e18, 1e18}, qnam{1e18, 1e18};
        auto best = [](Cost& into, Cost c) {
            into.wallUs = std::min(into.wallUs, c.wallUs);
            into.cpuUs = std::min(into.cpuUs, c.cpuUs);
        };
        const int n = 3;
        for (int r = 0; r < rounds; ++r) {
            qint64 got = 0;
            if (bareOnly) {
                if (multiOnly) best(multi, measure(double(n) * mb, [&] { bareMulti(largeUrl, n, false, &got); }));
                if (easyOnly) best(easy, measure(double(n) * mb, [&] { bareEasy(largeUrl, n, false, &got); }));
                if (socketOnly) best(socketLoop, measure(double(n) * mb, [&] { bareSocket(largeUrl, n, false, &got); }));
                continue;
            }
            best(engine, measure(double(n) * mb, [&] { engineSequence(largeUrl, n, false, qint64(mb + 1) << 20, &got); }));
            if (engineOnly) continue;
            best(easy, measure(double(n) * mb, [&] { bareEasy(largeUrl, n, false, &got); }));
            best(multi, measure(double(n) * mb, [&] { bareMulti(largeUrl, n, false, &got); }));
            best(socketLoop, measure(double(n) * mb, [&] { bareSocket(largeUrl, n, false, &got); }));
            best(qnam, measure(double(n) * mb, [&] { qnamSequence(nam, largeUrl, n, false, &got); }));
            if (got != qint64(5) * n * mb * 1024 * 1024) std::fprintf(stderr, "large bodies: %lld bytes\n", got);
        }
        std::printf("GET of %d MB kept in memory, per MB:\n", mb);
        line("engine (net::Transfer)", engine, engine);
        line("bare curl, one easy handle reused", easy, engine);
        line("bare curl, multi, new easy each", multi, engine);
        line("bare curl, multi socket on epoll", socketLoop, engine);
        line("QNetworkAccessManager (old path)", qnam, engine);
    }
    return 0;
}
