// The library's log: every text begins "[zdmsg] ", carries no level and is
// handed to the caller's log callback in a slot of the log ring.
#pragma once

#include "zdmsg.h"

namespace zdmsg {

void set_log_callback(ZdTextFunc callback);

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void write_log(const char* format, ...);

}  // namespace zdmsg
