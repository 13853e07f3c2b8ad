// Who is at the other end of an accepted loopback connection: the process
// that owns the connecting socket is looked up in the system's TCP table
// (Linux: the socket's owner uid in /proc/net/tcp; Windows: the owning
// process of the connection and that process's user), and its user is
// compared with the user this process runs as.
#pragma once

#include <uv.h>

namespace zdmsg {

enum class PeerUser {
    Same,     // the connecting process runs as our user
    Other,    // it runs as another user
    Unknown,  // the connection is not in the table (gone already) or the table cannot be read
    // Windows only: the table lists the live connection but names no owner,
    // which the system does only when it keeps no owners (as under Wine).
    NotReported,
};

PeerUser peer_user(uv_tcp_t* connection);

}  // namespace zdmsg
