/*
 * Serves one client at a time from an I/O thread that start() launches. Received bytes go through
 * decoder_, and the packets that come out become message callbacks or heartbeat answers. send()
 * builds its packet on the calling thread and posts it to the loop, where do_send looks up the
 * current client. The client slot and the decoder are used on the loop thread alone and need no
 * lock; send_key_ and sent_packets_ cross threads and are atomic. start() must come before send(),
 * which needs the loop it creates.
 */
#include "zd_server.h"

#include <cstring>
#include <system_error>

#include "log_writer.h"
#include "string_ring.h"
#include "wire_format.h"

using zdmsg::write_log;

namespace {
// The companion is always on this machine; listening on every interface
// would let any host on the network take the single client slot.
constexpr const char* kListenHost = "127.0.0.1";
constexpr int kListenAttempts = 20;
}  // namespace

ZdServer::ZdServer(uint16_t port, ZdNotifyFunc on_connected, ZdNotifyFunc on_disconnected,
                   ZdTextFunc on_message)
    : port_(port),
      on_connected_(on_connected),
      on_disconnected_(on_disconnected),
      on_message_(on_message) {}

// Must not run on the I/O thread, for instance from a callback, since join() would then wait for
// its own thread.
ZdServer::~ZdServer() {
    write_log("[zdmsg] Sent packets %u", sent_packets_.load());
    if (io_thread_.joinable()) {
        // The transport is torn down on the loop thread, so every handle is
        // closed there; then the loop ends once the closes have completed.
        loop_->post([this] { transport_.reset(); });
        loop_->stop();
        io_thread_.join();
    }
    // The transport keeps a plain pointer to the loop and uses it in its destructor, so it has to
    // go before the loop.
    transport_.reset();
    loop_.reset();
}

bool ZdServer::start() {
    loop_ = zdmsg::IOLoop::create();
    if (!loop_) return false;
    std::promise<bool> listened;
    std::future<bool> result = listened.get_future();
    try {
        io_thread_ = std::thread(&ZdServer::run, this, std::move(listened));
    } catch (const std::system_error&) {
        return false;
    }
    // Blocks until the I/O thread has finished its listen attempts. The handover also makes
    // bound_port_, written on that thread, visible to this one.
    return result.get();
}

void ZdServer::run(std::promise<bool> listened) {
    const bool ok = listen_with_retry();
    listened.set_value(ok);
    // Run the loop even after a failed start: it closes the failed attempts'
    // handles on this thread and ends when the server is destroyed.
    loop_->run();
}

bool ZdServer::listen_with_retry() {
    zdmsg::LibuvSTransport::Config config;
    config.loop = loop_.get();
    config.host = kListenHost;
    config.on_connected = [this](uint32_t id) { on_connected(id); };
    config.on_disconnected = [this](uint32_t id) { on_disconnected(id); };
    config.on_data = [this](uint32_t id, const zdmsg::Buffer& buffer) { return on_data(id, buffer); };
    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        config.port = port_;
        // The config is copied because a further attempt needs the hooks again. The assignment
        // destroys the transport of the failed attempt, whose destructor takes care of its listen
        // handle.
        transport_ = std::make_unique<zdmsg::LibuvSTransport>(config);
        if (transport_->listen()) {
            bound_port_ = transport_->bound_port();
            return true;
        }
        port_ = static_cast<uint16_t>(port_ + 1);
        // After a failed try on 65534 the next one is on 1025, not 65535.
        if (port_ == 65535) port_ = 1025;
    }
    transport_.reset();
    return false;
}

void ZdServer::on_connected(uint32_t id) {
    if (current_client_ == kNoClient) {
        current_client_ = id;
        // A departed client's partial packet must not prefix this one's stream.
        decoder_.reset();
        write_log("[zdmsg] Accepted Zandor(%u).", id);
        on_connected_();
        return;
    }
    write_log("[zdmsg] New Zandor(%u) connected to Quma, but we are already serving another one(%u).",
              id, current_client_);
    // This calls on_disconnected before it returns; the id differs from current_client_, so the
    // client being served keeps its slot and its decoder state.
    transport_->close(id);
}

void ZdServer::on_disconnected(uint32_t id) {
    if (id == current_client_) {
        // The slot is freed before the callback, so a packet sent from inside it finds no client
        // and is dropped.
        current_client_ = kNoClient;
        decoder_.reset();
        write_log("[zdmsg] Zandor(%u) disconnected", id);
        on_disconnected_();
        return;
    }
    write_log("[zdmsg] Zandor(%u) disconnected, but we are serving another one(%u)", id,
              current_client_);
}

bool ZdServer::on_data(uint32_t id, const zdmsg::Buffer& buffer) {
    if (id != current_client_) {
        write_log("[zdmsg] Received data(size:%u) from Zandor(%u), but we are serving another one(%u).",
                  buffer.len, id, current_client_);
        return false;
    }
    uint8_t key = 0;
    if (!decoder_.feed(buffer.data, buffer.len, &key)) {
        write_log("[zdmsg] Parse message from TCP stream failed, close socket(%u)", id);
        return false;
    }
    // Later send() calls use this key; packets already built keep theirs. It is 0 if feed() stored
    // none.
    send_key_.exchange(key);
    // The ring places of this read's messages, taken in one step.
    zdmsg::MessageRing& ring = zdmsg::message_ring();
    const std::size_t messages = decoder_.count_ready(zdmsg::kMessage);
    // Only Message packets take a place. For message, heartbeat, message this reserves 2; if the
    // first place is 99, the texts go to slots 99 and 0 of the 100.
    uint64_t place = messages != 0 ? ring.reserve(messages) : 0;
    while (const zdmsg::Packet* packet = decoder_.pop()) {
        switch (packet->type()) {
            case zdmsg::kHeartbeat:
                reply_heartbeat();
                break;
            case zdmsg::kMessage: {
                const std::string_view payload = packet->payload;
                // The text ends at its first NUL: a payload of "ab", NUL, "cd" is delivered as
                // "ab".
                const void* nul = std::memchr(payload.data(), '\0', payload.size());
                const std::size_t length =
                    nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - payload.data())
                                   : payload.size();
                on_message_(ring.write_at(place++, payload.data(), length));
                break;
            }
            default:
                // An unknown type is skipped and the connection stays open.
                write_log("[zdmsg] Unknown packet type %u", static_cast<unsigned>(packet->type()));
                break;
        }
    }
    return true;
}

void ZdServer::reply_heartbeat() {
    static const SharedPacket answer = std::make_shared<const std::vector<char>>(
        zdmsg::kHeartbeatAnswer.begin(), zdmsg::kHeartbeatAnswer.end());
    // Already on the loop thread, so the shared answer is sent without a posted task.
    do_send(answer);
}

void ZdServer::send(const char* data, std::size_t length) {
    // The limit itself is refused: the largest payload is 16777215 bytes.
    if (length >= zdmsg::kMaxPayload) {
        write_log("[zdmsg] Packet too large to send, size:%u",
                  static_cast<unsigned>(length > 0xFFFFFFFFu ? 0xFFFFFFFFu : length));
        return;
    }
    const uint8_t key = send_key_.load();
    auto packet = std::make_shared<const std::vector<char>>(
        zdmsg::build_message_packet(data, static_cast<uint32_t>(length), key));
    // The bytes were copied above, so the caller may free its data once send() returns. The
    // receiver is whoever is the client when the task runs.
    loop_->post([this, packet = std::move(packet)]() mutable { do_send(std::move(packet)); });
}

void ZdServer::do_send(SharedPacket packet) {
    if (current_client_ == kNoClient || !transport_) {
        write_log("[zdmsg] Send message failed, no client connected");
        return;
    }
    // The cast only fits the Buffer type, whose pointer is not const; a write just reads the
    // bytes.
    const zdmsg::Buffer buffer{static_cast<uint32_t>(packet->size()), const_cast<char*>(packet->data())};
    // The completion holds a share of the packet, so the bytes outlive the write.
    transport_->write(current_client_, &buffer, 1, [this, packet] { sent_packets_.fetch_add(1); });
}
