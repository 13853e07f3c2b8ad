// The C interface. Nothing here lets an exception cross into the caller.
#include <cstring>
#include <memory>

#include "log_writer.h"
#include "zd_server.h"
#include "zdmsg.h"

extern "C" {

// Takes effect for the whole library, not for one server, since no handle is passed.
ZDMSG_API void zdSetLogFunc(ZdTextFunc log) { zdmsg::set_log_callback(log); }

ZDMSG_API ZdServer* zdCreateServer(uint16_t port, ZdNotifyFunc on_connected,
                                   ZdNotifyFunc on_disconnected, ZdTextFunc on_message) {
    if (on_connected == nullptr || on_disconnected == nullptr || on_message == nullptr) return nullptr;
    try {
        auto server = std::make_unique<ZdServer>(port, on_connected, on_disconnected, on_message);
        if (!server->start()) return nullptr;  // the destructor tears the attempt down
        // Ownership passes to the caller here; zdDestroyServer takes the pointer back and deletes
        // it.
        return server.release();
    } catch (...) {
        // A thrown error, such as a failed allocation, gives the caller the same null as a failed
        // start.
        return nullptr;
    }
}

ZDMSG_API uint16_t zdGetListenPort(ZdServer* server) {
    return server != nullptr ? server->listen_port() : 0;
}

ZDMSG_API void zdSendMessage(ZdServer* server, const char* text) {
    if (server == nullptr || text == nullptr) return;
    try {
        // The length leaves out the terminating NUL.
        server->send(text, std::strlen(text));
    } catch (...) {
        // The function returns nothing, so the log is the only sign that the message was dropped.
        zdmsg::write_log("[zdmsg] Send message failed, out of memory");
    }
}

ZDMSG_API void zdDestroyServer(ZdServer* server) {
    if (server == nullptr) return;
    if (server->is_on_io_thread()) {
        // Joining the I/O thread from itself would deadlock.
        zdmsg::write_log("[zdmsg] zdDestroyServer called on the server's I/O thread, ignored");
        // The server stays alive and the caller still owns it, so another thread has to destroy
        // it.
        return;
    }
    delete server;
}

ZDMSG_API int32_t zdAddTwo(int32_t a) {
    // Adding as unsigned wraps where signed overflow would be undefined: 2147483647 gives
    // -2147483647.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + 2u);
}

ZDMSG_API void zdTestCallback(ZdNotifyFunc fn) {
    if (fn != nullptr) fn();
}

ZDMSG_API void zdTestCallbackWithInt(int32_t a, ZdIntFunc fn) {
    // Adds 3, again with wrapping, so a caller passing 5 should see 8 in its callback.
    if (fn != nullptr) fn(static_cast<int32_t>(static_cast<uint32_t>(a) + 3u));
}

ZDMSG_API void zdTestCallbackWithStr(ZdTextFunc fn) {
    if (fn != nullptr) fn("helloworld");
}

}  // extern "C"
