// The TCP server side: listens on one IPv4 address through libuv, numbers
// the accepted connections, reads, writes and closes them, and reports each
// event through three hooks. Knows nothing of packets or of the
// single-client rule. Runs on the loop thread (construction and destruction
// aside, see the destructor).
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "io_loop.h"
#include "peer_user.h"

namespace zdmsg {

// Byte count first, then the bytes: the order of libuv's buffer on Windows.
struct Buffer {
    uint32_t len;
    char* data;
};

class LibuvSTransport {
public:
    struct Config {
        IOLoop* loop = nullptr;
        std::string host;
        uint16_t port = 0;
        std::function<void(uint32_t)> on_connected;
        std::function<void(uint32_t)> on_disconnected;
        std::function<bool(uint32_t, const Buffer&)> on_data;
        // Accept only connections whose process runs as this process's user;
        // others are closed with a log line before they get an id.
        bool same_user_only = true;
#if !defined(_WIN32)
        SocketTables socket_tables;  // where that check looks the connection up
#endif
    };

    explicit LibuvSTransport(Config config);
    LibuvSTransport(const LibuvSTransport&) = delete;
    LibuvSTransport& operator=(const LibuvSTransport&) = delete;
    // Closes the listen handle and every open connection without hooks: at
    // once on the loop thread, else through a task posted to the loop (only
    // done while the loop is not running yet).
    ~LibuvSTransport();

    bool listen();
    // Queues the buffers on the connection; the bytes must stay valid until
    // done runs. False (done dropped without running) when refused.
    bool write(uint32_t id, const Buffer* buffers, uint32_t count, std::function<void()> done);
    void close(uint32_t id);

    uint16_t bound_port() const { return bound_port_; }

private:
    struct Conn;
    struct WriteContext;

    static void on_new_connection(uv_stream_t* server, int status);
    static void on_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void on_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
    static void on_write_done(uv_write_t* request, int status);
    static void on_conn_closed(uv_handle_t* handle);
    static void close_conn_handle(const std::shared_ptr<Conn>& conn);
    static bool admit(const std::shared_ptr<Conn>& conn);

    uint32_t next_id_ = 0;
    IOLoop* loop_;
    std::string host_;
    uint16_t port_;
    uint16_t bound_port_ = 0;
    uv_tcp_t* listen_handle_ = nullptr;
    std::function<void(uint32_t)> on_connected_;
    std::function<void(uint32_t)> on_disconnected_;
    std::function<bool(uint32_t, const Buffer&)> on_data_;
    bool same_user_only_;
#if !defined(_WIN32)
    SocketTables socket_tables_;
#endif
    std::map<uint32_t, std::shared_ptr<Conn>> connections_;
};

}  // namespace zdmsg
