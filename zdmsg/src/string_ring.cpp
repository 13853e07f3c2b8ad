/*
 * Function-local statics build each ring once, on first use.
 */
#include "string_ring.h"

namespace zdmsg {

LogRing& log_ring() {
    static LogRing ring;
    return ring;
}

MessageRing& message_ring() {
    static MessageRing ring;
    return ring;
}

}  // namespace zdmsg
