// The message server: one client at a time on a local TCP port, wire
// heartbeats answered here, message texts handed to the caller's callback on
// the I/O thread, texts sent to the current client.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "io_loop.h"
#include "packet_decoder.h"
#include "tcp_transport.h"
#include "zdmsg.h"

struct ZdServer {
public:
    ZdServer(uint16_t port, ZdNotifyFunc on_connected, ZdNotifyFunc on_disconnected,
             ZdTextFunc on_message);
    ZdServer(const ZdServer&) = delete;
    ZdServer& operator=(const ZdServer&) = delete;
    // Closes every connection on the loop thread (no callbacks), ends the
    // loop and joins the I/O thread.
    ~ZdServer();

    // Creating thread: starts the I/O thread and waits for the listen result.
    bool start();
    // Any thread: frames the bytes as one Message packet and queues it.
    void send(const char* data, std::size_t length);

    uint16_t listen_port() const { return bound_port_; }
    bool is_on_io_thread() const { return loop_ != nullptr && loop_->is_in_loop_thread(); }

private:
    using SharedPacket = std::shared_ptr<const std::vector<char>>;
    static constexpr uint32_t kNoClient = 0xFFFFFFFF;

    void run(std::promise<bool> listened);
    bool listen_with_retry();
    void on_connected(uint32_t id);
    void on_disconnected(uint32_t id);
    bool on_data(uint32_t id, const zdmsg::Buffer& buffer);
    void reply_heartbeat();
    void do_send(SharedPacket packet);

    std::thread io_thread_;
    uint16_t port_;
    uint16_t bound_port_ = 0;  // written before the listen result is handed over
    ZdNotifyFunc on_connected_;
    ZdNotifyFunc on_disconnected_;
    ZdTextFunc on_message_;
    std::unique_ptr<zdmsg::IOLoop> loop_;
    std::unique_ptr<zdmsg::LibuvSTransport> transport_;  // loop thread only
    uint32_t current_client_ = kNoClient;                // loop thread only
    zdmsg::PacketDecoder decoder_;                       // loop thread only
    std::atomic<uint32_t> sent_packets_{0};
    std::atomic<uint8_t> send_key_{0};
};
