/*
 * Picks a library file, loads it and looks up its exports for the tests to call. Nothing is thrown
 * on failure: the first problem is kept as text in error, which makes ok() false. The result is
 * built on first use and then shared by the whole process.
 */
#include "zdmsg_library.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include "zdmsg_library_path.h"
#else
#include <dlfcn.h>
#endif

namespace zdtest {

namespace {
#if defined(_WIN32)
using Handle = HMODULE;
Handle open_library(const char* path) { return LoadLibraryA(path); }
void* find_symbol(Handle handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(handle, name));
}
std::string open_error() { return "LoadLibrary failed: " + std::to_string(GetLastError()); }
#else
using Handle = void*;
// RTLD_NOW resolves the library's undefined functions at once, so a missing one fails the load and
// not a later test.
Handle open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* find_symbol(Handle handle, const char* name) { return dlsym(handle, name); }
std::string open_error() {
    const char* why = dlerror();
    return std::string("dlopen failed: ") + (why != nullptr ? why : "?");
}
#endif

// Fn is deduced from the field, but nothing checks that the export really has that signature. The
// first missing name stays in error; later ones only leave their pointer null.
template <typename Fn>
void bind(Handle handle, const char* name, Fn& out, std::string& error) {
    out = reinterpret_cast<Fn>(find_symbol(handle, name));
    if (out == nullptr && error.empty()) error = std::string("missing export ") + name;
}

ZdmsgLibrary load() {
    ZdmsgLibrary lib;
    // By full path only, as the app loads it.
    const char* override_path = std::getenv("ZDMSG_LIBRARY");
    // A variable that is set but empty counts as unset.
    const char* path = override_path != nullptr && *override_path != '\0' ? override_path : ZDMSG_LIBRARY_PATH;
    Handle handle = open_library(path);
    if (handle == nullptr) {
        lib.error = open_error() + " (" + path + ")";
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
    // A failed load is kept as well, so later calls return the same error without a new try.
    static const ZdmsgLibrary lib = load();
    return lib;
}

}  // namespace zdtest
