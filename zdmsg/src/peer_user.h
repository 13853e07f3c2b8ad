// Who is at the other end of an accepted loopback connection: the process
// that owns the connecting socket is looked up in the system's TCP tables
// (Linux: the socket's owner uid in /proc/net/tcp and /proc/net/tcp6;
// Windows: the owning process of the connection and that process's user),
// and its user is compared with the user this process runs as. A dual-stack
// client socket is found in the IPv6 table under its IPv4-mapped addresses.
#pragma once

#include <uv.h>

#if !defined(_WIN32)
#include <netinet/in.h>
#endif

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

#if !defined(_WIN32)
// The owner uid of the live socket whose own end is `peer` and whose other
// end is `local`, from tables in the kernel's /proc/net/tcp form (the IPv6
// one searched for the IPv4-mapped addresses); false when neither lists it.
bool socket_owner(const sockaddr_in& peer, const sockaddr_in& local, unsigned long& uid,
                  const char* tcp_path = "/proc/net/tcp", const char* tcp6_path = "/proc/net/tcp6");
#endif

}  // namespace zdmsg
