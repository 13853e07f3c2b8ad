#include "zdmsg_library.h"

#include <dlfcn.h>

namespace zdtest {

namespace {
template <typename Fn>
void bind(void* handle, const char* name, Fn& out, std::string& error) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    if (out == nullptr && error.empty()) error = std::string("missing export ") + name;
}

ZdmsgLibrary load() {
    ZdmsgLibrary lib;
    void* handle = dlopen(ZDMSG_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        lib.error = std::string("dlopen failed: ") + (why != nullptr ? why : "?");
        return lib;
    }
    bind(handle, "zdSetLogFunc", lib.set_log_func, lib.error);
    bind(handle, "zdCreateServer", lib.create_server, lib.error);
    bind(handle, "zdGetListenPort", lib.get_listen_port, lib.error);
    bind(handle, "zdSendMessage", lib.send_message, lib.error);
    bind(handle, "zdDestroyServer", lib.destroy_server, lib.error);
    bind(handle, "zdAddTwo", lib.add_two, lib.error);
    bind(handle, "zdTestCallback", lib.test_callback, lib.error);
    bind(handle, "zdTestCallbackWithInt", lib.test_callback_with_int, lib.error);
    bind(handle, "zdTestCallbackWithStr", lib.test_callback_with_str, lib.error);
    return lib;  // kept loaded for the process
}
}  // namespace

const ZdmsgLibrary& zdmsg_library() {
    static const ZdmsgLibrary lib = load();
    return lib;
}

}  // namespace zdtest
