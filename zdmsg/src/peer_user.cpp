#include "peer_user.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <memory>
#include <vector>
#else
#include <arpa/inet.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#endif

namespace zdmsg {

namespace {

struct Endpoints {
    sockaddr_in peer{};   // the connecting socket's address
    sockaddr_in local{};  // our end of the connection
};

bool endpoints_of(uv_tcp_t* connection, Endpoints& out) {
    int length = sizeof(out.peer);
    if (uv_tcp_getpeername(connection, reinterpret_cast<sockaddr*>(&out.peer), &length) != 0) return false;
    length = sizeof(out.local);
    if (uv_tcp_getsockname(connection, reinterpret_cast<sockaddr*>(&out.local), &length) != 0) return false;
    return out.peer.sin_family == AF_INET && out.local.sin_family == AF_INET;
}

#if defined(_WIN32)

// The user of a process as a copy of its token's user SID.
std::vector<unsigned char> process_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    std::vector<unsigned char> sid;
    if (size != 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
        if (IsValidSid(user)) {
            const DWORD length = GetLengthSid(user);
            sid.resize(length);
            CopySid(length, sid.data(), user);
        }
    }
    CloseHandle(token);
    return sid;
}

struct TableRow {
    bool found = false;
    DWORD state = 0;
    DWORD pid = 0;
};

// The table's row of the socket at `peer` connected to `local`.
TableRow connecting_row(const Endpoints& ends) {
    TableRow result;
    // Connections only (no listeners): the connecting socket is one, and the
    // table is much cheaper to make. It changes while it is read, so a
    // buffer found too small is grown with room to spare.
    ULONG size = 256 * sizeof(MIB_TCPROW_OWNER_PID);
    std::vector<unsigned char> buffer;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    for (int tries = 0; tries < 8 && rc == ERROR_INSUFFICIENT_BUFFER; ++tries) {
        buffer.resize(size);
        rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        size += 64 * sizeof(MIB_TCPROW_OWNER_PID);
    }
    if (rc != NO_ERROR) return result;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // Ports are in network order in the low 16 bits.
        if (row.dwLocalAddr == ends.peer.sin_addr.s_addr &&
            static_cast<u_short>(row.dwLocalPort) == ends.peer.sin_port &&
            row.dwRemoteAddr == ends.local.sin_addr.s_addr &&
            static_cast<u_short>(row.dwRemotePort) == ends.local.sin_port) {
            result = {true, row.dwState, row.dwOwningPid};
            return result;
        }
    }
    return result;
}

#else

// The owner uid of the socket at `peer` connected to `local`, from the
// kernel's table of IPv4 TCP sockets; false when it is not there.
bool socket_owner(const Endpoints& ends, unsigned long& uid) {
    FILE* table = std::fopen("/proc/net/tcp", "re");
    if (table == nullptr) return false;
    // The table prints each address as the hex of its 32 bits as stored and
    // each port as hex in host order.
    char peer[16];
    char local[16];
    std::snprintf(peer, sizeof(peer), "%08X:%04X", static_cast<unsigned>(ends.peer.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(ends.peer.sin_port)));
    std::snprintf(local, sizeof(local), "%08X:%04X", static_cast<unsigned>(ends.local.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(ends.local.sin_port)));
    char line[512];
    bool found = false;
    std::fgets(line, sizeof(line), table);  // column titles
    while (!found && std::fgets(line, sizeof(line), table) != nullptr) {
        char row_local[64];
        char row_remote[64];
        unsigned long row_uid = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lu", row_local, row_remote, &row_uid) != 3) continue;
        if (std::strcmp(row_local, peer) == 0 && std::strcmp(row_remote, local) == 0) {
            uid = row_uid;
            found = true;
        }
    }
    std::fclose(table);
    return found;
}

#endif

}  // namespace

PeerUser peer_user(uv_tcp_t* connection) {
    Endpoints ends;
    if (!endpoints_of(connection, ends)) return PeerUser::Unknown;
#if defined(_WIN32)
    const TableRow row = connecting_row(ends);
    if (!row.found) return PeerUser::Unknown;
    if (row.pid == 0) {
        // Windows names an owner for every live connection (process 0 only
        // for closed ones in TIME_WAIT); a live one without an owner means
        // the system does not keep owners at all (Wine, for one).
        return row.state == MIB_TCP_STATE_ESTAB ? PeerUser::NotReported : PeerUser::Unknown;
    }
    const DWORD pid = row.pid;
    if (pid == GetCurrentProcessId()) return PeerUser::Same;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // A process we may not even query runs as someone else.
    if (process == nullptr) return PeerUser::Other;
    const std::vector<unsigned char> theirs = process_user(process);
    CloseHandle(process);
    const std::vector<unsigned char> ours = process_user(GetCurrentProcess());
    if (theirs.empty() || ours.empty()) return PeerUser::Unknown;
    return EqualSid(const_cast<unsigned char*>(theirs.data()), const_cast<unsigned char*>(ours.data()))
               ? PeerUser::Same
               : PeerUser::Other;
#else
    unsigned long uid = 0;
    if (!socket_owner(ends, uid)) return PeerUser::Unknown;
    return uid == static_cast<unsigned long>(::geteuid()) ? PeerUser::Same : PeerUser::Other;
#endif
}

}  // namespace zdmsg
