// Loads the built zdmsg library by its full path, as the app does, and binds
// the nine exports by name.
#pragma once

#include <string>

#include "zdmsg.h"

namespace zdtest {

struct ZdmsgLibrary {
    ZdSetLogFuncFn set_log_func = nullptr;
    ZdCreateServerFn create_server = nullptr;
    ZdGetListenPortFn get_listen_port = nullptr;
    ZdSendMessageFn send_message = nullptr;
    ZdDestroyServerFn destroy_server = nullptr;
    ZdAddTwoFn add_two = nullptr;
    ZdTestCallbackFn test_callback = nullptr;
    ZdTestCallbackWithIntFn test_callback_with_int = nullptr;
    ZdTestCallbackWithStrFn test_callback_with_str = nullptr;
    std::string error;  // empty when every export was found

    bool ok() const { return error.empty(); }
};

// Loaded once per process from ZDMSG_LIBRARY_PATH.
const ZdmsgLibrary& zdmsg_library();

}  // namespace zdtest
