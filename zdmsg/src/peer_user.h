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
    Same,   // the connecting process runs as our user
    Other,  // it runs as another user
    // The tables were read and none lists the connection as live: it has
    // closed already. So too when its addresses can no longer be read.
    Unlisted,
    // A table that must be there cannot be read, or holds a row that cannot
    // be parsed, and no other table lists the connection.
    TableUnreadable,
    // Windows only: the user of the owning process, or our own, cannot be read.
    UserUnreadable,
    // Windows only: the table lists the live connection under owner process
    // 0, which Windows itself does only for closed ones; the connection is
    // then served. Wine 8 keeps no owners: its IPv4 and IPv6 tables list every
    // connection under process 0, so under Wine every client is served this
    // way and no two users are ever compared.
    NotReported,
};

#if defined(_WIN32)
PeerUser peer_user(uv_tcp_t* connection);
#else
// The kernel's socket tables; tests point them at files of their own.
struct SocketTables {
    const char* tcp = "/proc/net/tcp";
    const char* tcp6 = "/proc/net/tcp6";  // absent when the kernel has no IPv6
};

PeerUser peer_user(uv_tcp_t* connection, const SocketTables& tables = {});

enum class TableLookup { Found, Unlisted, Unreadable };

// The owner uid of the live socket whose own end is `peer` and whose other
// end is `local`, from tables in the kernel's /proc/net/tcp form (the IPv6
// one searched for the IPv4-mapped addresses). Unreadable when neither lists
// it and one could not be read: the IPv4 table missing, a table without its
// title line, a row that cannot be parsed.
TableLookup socket_owner(const sockaddr_in& peer, const sockaddr_in& local, unsigned long& uid,
                         const SocketTables& tables = {});
#endif

}  // namespace zdmsg
