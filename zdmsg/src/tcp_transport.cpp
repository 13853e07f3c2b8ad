/*
 * Accepts TCP clients on a libuv loop and moves bytes between their sockets and the hooks given in
 * the config. An accepted socket passes the user check, gets an id and a place in connections_,
 * and then starts reading; a false answer from the data hook, a read error or the end of the
 * stream leads to close(). libuv uses a handle until its close completion runs, so each record is
 * shared by the map, its pending writes and, once closing, itself. Callbacks that arrive late
 * check the record's owner pointer before they touch the transport.
 */
#include "tcp_transport.h"

#include <vector>

#include "log_writer.h"
#include "peer_user.h"

namespace zdmsg {

struct LibuvSTransport::Conn {
    uint32_t id = 0;
    uv_tcp_t handle{};  // handle.data points back to this record
    LibuvSTransport* owner = nullptr;  // null once the transport is gone
    // Set before the disconnect hook runs, so a close() or write() made from inside the hook is
    // refused and uv_close is not called twice on one handle.
    bool closing = false;
    // Reused for every read of this connection: libuv has at most one read
    // of a stream in flight, and on_data is done with the bytes when it returns.
    std::unique_ptr<char[]> read_buffer;
    // Set when the handle is closed: keeps the record (and its handle) alive
    // until libuv's close completion has run.
    std::shared_ptr<Conn> keep_alive;
};

// One per uv_write, freed in on_write_done, or in write() when libuv refuses the request. Its
// share of the record keeps the stream handle in memory until the write completes.
struct LibuvSTransport::WriteContext {
    std::shared_ptr<Conn> conn;
    std::function<void()> done;
    uv_write_t request{};
};

namespace {
// What libuv suggests for a read; enough for hundreds of small packets.
constexpr std::size_t kReadBufferSize = 64 * 1024;

// Runs as the close completion of the listen handle, the first moment at which libuv no longer
// uses that memory.
void delete_tcp_handle(uv_handle_t* handle) { delete reinterpret_cast<uv_tcp_t*>(handle); }
}  // namespace

LibuvSTransport::LibuvSTransport(Config config)
    : loop_(config.loop),
      host_(std::move(config.host)),
      port_(config.port),
      on_connected_(std::move(config.on_connected)),
      on_disconnected_(std::move(config.on_disconnected)),
      on_data_(std::move(config.on_data)),
      same_user_only_(config.same_user_only) {
#if !defined(_WIN32)
    socket_tables_ = config.socket_tables;
#endif
}

LibuvSTransport::~LibuvSTransport() {
    uv_tcp_t* listen_handle = listen_handle_;
    listen_handle_ = nullptr;
    std::vector<std::shared_ptr<Conn>> conns;
    for (auto& entry : connections_) {
        entry.second->owner = nullptr;  // completions that come later leave us alone
        conns.push_back(entry.second);
    }
    connections_.clear();
    if (listen_handle == nullptr && conns.empty()) return;
    // on_new_connection returns at once on null data, so a client arriving before a posted close
    // has run does not reach the destroyed transport.
    if (listen_handle != nullptr) listen_handle->data = nullptr;

    // Captures the handle and the records but not this, because a posted task may run after the
    // destructor has returned.
    auto close_all = [listen_handle, conns = std::move(conns)]() {
        if (listen_handle != nullptr) {
            uv_close(reinterpret_cast<uv_handle_t*>(listen_handle), delete_tcp_handle);
        }
        for (const auto& conn : conns) {
            // A record already closing has its uv_close under way and only waits for the
            // completion.
            if (!conn->closing) close_conn_handle(conn);
        }
    };
    if (loop_->is_in_loop_thread()) {
        close_all();
    } else {
        loop_->post(std::move(close_all));
    }
}

bool LibuvSTransport::listen() {
    auto* handle = new uv_tcp_t{};
    int rc = uv_tcp_init(loop_->loop(), handle);
    if (rc != 0) {
        write_log("[zdmsg] Init tcp socket failed: %d", rc);
        delete handle;  // never registered with the loop
        return false;
    }
    // From here on the loop knows the handle, so it can't simply be deleted. The failure returns
    // below leave it in listen_handle_, and the destructor closes it.
    listen_handle_ = handle;
    handle->data = this;

    sockaddr_in address{};
    rc = uv_ip4_addr(host_.c_str(), port_, &address);
    if (rc != 0) {
        write_log("[zdmsg] Create uv_ip4_addr(%s:%u) failed with %d", host_.c_str(),
                  static_cast<unsigned>(port_), rc);
        return false;
    }
    rc = uv_tcp_bind(handle, reinterpret_cast<const sockaddr*>(&address), 0);
    if (rc != 0) {
        write_log("[zdmsg] TCP bind to '%s:%u' failed: %d", host_.c_str(),
                  static_cast<unsigned>(port_), rc);
        return false;
    }
    // libuv keeps a bind's address-in-use error and reports it here.
    sockaddr_in bound{};
    int length = sizeof(bound);
    rc = uv_tcp_getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length);
    if (rc != 0) {
        write_log("[zdmsg] getsockname failed with %d", rc);
        return false;
    }
    // Read back because port 0 lets the system choose one. The field is in network byte order:
    // bytes 1F 90 mean port 8080.
    bound_port_ = ntohs(bound.sin_port);
    write_log("[zdmsg] Listening on %s:%u", host_.c_str(), static_cast<unsigned>(bound_port_));

    // The 4 is the backlog, a hint to the system for how many connections may wait to be accepted.
    rc = uv_listen(reinterpret_cast<uv_stream_t*>(handle), 4, &LibuvSTransport::on_new_connection);
    if (rc != 0) {
        write_log("[zdmsg] Listen on TCP '%s:%u' failed: %d", host_.c_str(),
                  static_cast<unsigned>(port_), rc);
        return false;
    }
    return true;
}

void LibuvSTransport::on_new_connection(uv_stream_t* server, int status) {
    auto* self = static_cast<LibuvSTransport*>(server->data);
    if (self == nullptr) return;
    if (status != 0) {
        write_log("[zdmsg] New connection error: %d", status);
        return;
    }
    auto conn = std::make_shared<Conn>();
    if (uv_tcp_init(self->loop_->loop(), &conn->handle) != 0) {
        write_log("[zdmsg] Create connection handle for new connection failed");
        return;  // never registered with the loop: the record can go at once
    }
    uv_tcp_nodelay(&conn->handle, 1);
    // Must be set before any path that closes the handle: on_conn_closed finds the record through
    // it.
    conn->handle.data = conn.get();
    conn->owner = self;

    const int accepted = uv_accept(server, reinterpret_cast<uv_stream_t*>(&conn->handle));
    if (accepted != 0) {
        write_log("[zdmsg] Accept tcp client failed: %d", accepted);
        // The handle is registered with the loop by now, so it has to go through uv_close;
        // keep_alive holds the record after this function's share is gone.
        close_conn_handle(conn);
        return;
    }
    // Checked before the id and the map entry exist, so a refused client triggers no hook and uses
    // up no id.
    if (self->same_user_only_ && !admit(conn)) {
        close_conn_handle(conn);
        return;
    }
    conn->id = self->next_id_++;
    self->connections_[conn->id] = conn;

    const int reading = uv_read_start(reinterpret_cast<uv_stream_t*>(&conn->handle),
                                      &LibuvSTransport::on_alloc, &LibuvSTransport::on_read);
    if (reading != 0) {
        write_log("[zdmsg] Start read on tcp failed: %d", reading);
        self->connections_.erase(conn->id);
        close_conn_handle(conn);
        return;
    }
    // Comes last because the hook may call close() for this id, which needs the map entry. Reads
    // are delivered by later loop callbacks, so the data hook can't run before this one.
    if (self->on_connected_) self->on_connected_(conn->id);
}

// Decides whether an accepted connection may stay. Only Same and NotReported let it in; a failed
// lookup refuses it just as another user does.
bool LibuvSTransport::admit(const std::shared_ptr<Conn>& conn) {
#if defined(_WIN32)
    const PeerUser user = peer_user(&conn->handle);
#else
    const PeerUser user = peer_user(&conn->handle, conn->owner->socket_tables_);
#endif
    if (user == PeerUser::Same) return true;
    sockaddr_in peer{};
    int length = sizeof(peer);
    char name[16] = "?";
    if (uv_tcp_getpeername(&conn->handle, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        uv_ip4_name(&peer, name, sizeof(name));
    }
    const unsigned port = ntohs(peer.sin_port);
    const char* why = "";
    switch (user) {
        case PeerUser::Same:
            return true;
        case PeerUser::NotReported:
            write_log("[zdmsg] The system names no owner of the connection from %s:%u; accepted", name, port);
            return true;
        case PeerUser::Other:
            why = "its process runs as another user";
            break;
        case PeerUser::Unlisted:
            why = "no socket table lists it (closed already)";
            break;
        case PeerUser::TableUnreadable:
            why = "the socket tables cannot be read";
            break;
        case PeerUser::UserUnreadable:
            why = "the user of its process cannot be read";
            break;
    }
    write_log("[zdmsg] Refused the connection from %s:%u: %s", name, port, why);
    return false;
}

void LibuvSTransport::on_alloc(uv_handle_t* handle, size_t, uv_buf_t* buf) {
    auto* conn = static_cast<Conn*>(handle->data);
    // Allocated at the first read and without throwing, since an exception must not pass through
    // libuv's C code. On failure the length is 0, which libuv reports to on_read as an error, and
    // the connection is closed.
    if (!conn->read_buffer) conn->read_buffer.reset(new (std::nothrow) char[kReadBufferSize]);
    buf->base = conn->read_buffer.get();
    buf->len = conn->read_buffer ? kReadBufferSize : 0;
}

void LibuvSTransport::on_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
    auto* conn = static_cast<Conn*>(stream->data);
    LibuvSTransport* self = conn->owner;
    // Zero means nothing to read just now, not the end of the stream, which arrives as a negative
    // value. A null owner means the transport is gone and the close is still to come.
    if (nread == 0 || self == nullptr) return;
    const uint32_t id = conn->id;
    if (nread < 0) {
        self->close(id);
        return;
    }
    // nread is at most 65536, the size of the read buffer, so the narrowing loses nothing.
    const Buffer received{static_cast<uint32_t>(nread), buf->base};
    if (self->on_data_ && !self->on_data_(id, received)) self->close(id);
}

void LibuvSTransport::close(uint32_t id) {
    auto found = connections_.find(id);
    // A closing record stays in the map until on_conn_closed runs, so finding the id is not enough
    // to call it open.
    if (found == connections_.end() || found->second->closing) {
        write_log("[zdmsg] Can't close a closed fd:");
        return;
    }
    std::shared_ptr<Conn> conn = found->second;
    conn->closing = true;
    // The hook runs inside close(), before the handle is closed, so the caller sees its effects as
    // soon as close() returns.
    if (on_disconnected_) on_disconnected_(id);
    close_conn_handle(conn);
}

void LibuvSTransport::close_conn_handle(const std::shared_ptr<Conn>& conn) {
    conn->closing = true;
    // A deliberate cycle: the record owns itself until on_conn_closed breaks it.
    conn->keep_alive = conn;
    uv_close(reinterpret_cast<uv_handle_t*>(&conn->handle), &LibuvSTransport::on_conn_closed);
}

void LibuvSTransport::on_conn_closed(uv_handle_t* handle) {
    auto* raw = static_cast<Conn*>(handle->data);
    // Taking the self-reference out breaks the cycle, and the local share keeps the record valid
    // to the end of this function.
    std::shared_ptr<Conn> conn = std::move(raw->keep_alive);
    if (conn->owner != nullptr) {
        auto found = conn->owner->connections_.find(conn->id);
        // The record is compared as well as the id: a refused connection still has the default id
        // 0, and must not remove the real connection 0 from the map.
        if (found != conn->owner->connections_.end() && found->second == conn) {
            conn->owner->connections_.erase(found);
        }
    }
    // The record goes with its last reference (a write still completing may hold one).
}

bool LibuvSTransport::write(uint32_t id, const Buffer* buffers, uint32_t count,
                            std::function<void()> done) {
    auto found = connections_.find(id);
    if (found == connections_.end() || found->second->closing) {
        write_log("[zdmsg] Can't write to closed connections");
        return false;
    }
    auto* context = new WriteContext{found->second, std::move(done), {}};
    context->request.data = context;
    // This array may be local because libuv copies the descriptors. The bytes they point at are
    // not copied.
    std::vector<uv_buf_t> bufs(count);
    for (uint32_t i = 0; i < count; ++i) bufs[i] = uv_buf_init(buffers[i].data, buffers[i].len);
    const int rc = uv_write(&context->request, reinterpret_cast<uv_stream_t*>(&context->conn->handle),
                            bufs.data(), count, &LibuvSTransport::on_write_done);
    if (rc != 0) {
        write_log("[zdmsg] TCP write failed:%d", rc);
        // A refused request gets no completion callback, so the context is freed here, and done is
        // dropped with it.
        delete context;
        return false;
    }
    return true;
}

void LibuvSTransport::on_write_done(uv_write_t* request, int status) {
    auto* context = static_cast<WriteContext*>(request->data);
    std::function<void()> done = std::move(context->done);
    std::shared_ptr<Conn> conn = std::move(context->conn);
    delete context;
    // Runs whatever the status, also for writes cancelled by a close: it tells that libuv has
    // finished with the bytes, not that the peer received them.
    if (done) done();
    // A failed write ends the connection. If it is closing already, close() only logs.
    if (status != 0 && conn->owner != nullptr) conn->owner->close(conn->id);
}

}  // namespace zdmsg
