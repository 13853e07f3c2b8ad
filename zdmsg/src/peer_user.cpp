#include "peer_user.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <cstring>
#include <memory>
#include <vector>
#else
#include <arpa/inet.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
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

// A dual-stack socket (IPv6, also taking IPv4) that connected to an IPv4
// address is listed among the IPv6 sockets, under the IPv4-mapped form
// ::ffff:a.b.c.d of both its addresses.
void mapped_address(const in_addr& address, unsigned char out[16]) {
    std::memset(out, 0, 10);
    out[10] = 0xFF;
    out[11] = 0xFF;
    std::memcpy(out + 12, &address, 4);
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
    bool unreadable = false;  // not found, and a table could not be read
};

// The system's table of TCP connections of one address family. Connections
// only (no listeners): the connecting socket is one, and the table is much
// cheaper to make. It changes while it is read, so a buffer found too small
// is grown with room to spare.
bool read_table(ULONG family, std::size_t row_size, std::vector<unsigned char>& buffer) {
    ULONG size = static_cast<ULONG>(256 * row_size);
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    for (int tries = 0; tries < 8 && rc == ERROR_INSUFFICIENT_BUFFER; ++tries) {
        buffer.resize(size);
        rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        size += static_cast<ULONG>(64 * row_size);
    }
    return rc == NO_ERROR;
}

// The table's row of the socket at `peer` connected to `local`: both ends
// must match, so another connection that shares one port is never taken.
// Ports are in network order in the low 16 bits.
TableRow connecting_row(const Endpoints& ends) {
    TableRow missing;
    std::vector<unsigned char> buffer;
    if (!read_table(AF_INET, sizeof(MIB_TCPROW_OWNER_PID), buffer)) {
        missing.unreadable = true;
    } else {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = table->table[i];
            if (row.dwLocalAddr == ends.peer.sin_addr.s_addr &&
                static_cast<u_short>(row.dwLocalPort) == ends.peer.sin_port &&
                row.dwRemoteAddr == ends.local.sin_addr.s_addr &&
                static_cast<u_short>(row.dwRemotePort) == ends.local.sin_port) {
                return {true, row.dwState, row.dwOwningPid};
            }
        }
    }
    unsigned char peer[16];
    unsigned char local[16];
    mapped_address(ends.peer.sin_addr, peer);
    mapped_address(ends.local.sin_addr, local);
    if (!read_table(AF_INET6, sizeof(MIB_TCP6ROW_OWNER_PID), buffer)) {
        missing.unreadable = true;
    } else {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
            if (std::memcmp(row.ucLocalAddr, peer, 16) == 0 &&
                static_cast<u_short>(row.dwLocalPort) == ends.peer.sin_port &&
                std::memcmp(row.ucRemoteAddr, local, 16) == 0 &&
                static_cast<u_short>(row.dwRemotePort) == ends.local.sin_port) {
                return {true, row.dwState, row.dwOwningPid};
            }
        }
    }
    return missing;
}

#else

// An address and port as the kernel's tables print them: each 32-bit word
// of the address as the hex of its value as stored, then the port as hex in
// host order.
void table_entry(const unsigned char* address, std::size_t length, in_port_t port, char* out, std::size_t size) {
    std::size_t at = 0;
    for (std::size_t word = 0; word + 4 <= length; word += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, address + word, 4);
        at += static_cast<std::size_t>(std::snprintf(out + at, size - at, "%08X", static_cast<unsigned>(value)));
    }
    std::snprintf(out + at, size - at, ":%04X", static_cast<unsigned>(ntohs(port)));
}

// The owner uid of the row whose local end is `peer` and remote end `local`
// in one table file. Sockets in TIME_WAIT are left out: they belong to
// nobody any more (the table shows uid 0 for them). A row that cannot be
// parsed might be the one asked for, so the table then counts as unreadable
// unless a later row is it.
TableLookup row_owner(const char* path, bool may_be_absent, const char* peer, const char* local,
                      unsigned long& uid) {
    FILE* table = std::fopen(path, "re");
    if (table == nullptr) return may_be_absent && errno == ENOENT ? TableLookup::Unlisted : TableLookup::Unreadable;
    char line[512];
    if (std::fgets(line, sizeof(line), table) == nullptr) {  // column titles
        std::fclose(table);
        return TableLookup::Unreadable;
    }
    TableLookup result = TableLookup::Unlisted;
    while (result != TableLookup::Found && std::fgets(line, sizeof(line), table) != nullptr) {
        char row_local[64];
        char row_remote[64];
        char row_state[8];
        unsigned long row_uid = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (std::sscanf(line, " %*s %63s %63s %7s %*s %*s %*s %lu", row_local, row_remote, row_state, &row_uid) != 4) {
            result = TableLookup::Unreadable;
            continue;
        }
        if (std::strcmp(row_state, "06") == 0) continue;
        if (std::strcmp(row_local, peer) == 0 && std::strcmp(row_remote, local) == 0) {
            uid = row_uid;
            result = TableLookup::Found;
        }
    }
    if (result != TableLookup::Found && std::ferror(table)) result = TableLookup::Unreadable;
    std::fclose(table);
    return result;
}

#endif

}  // namespace

#if !defined(_WIN32)
TableLookup socket_owner(const sockaddr_in& peer, const sockaddr_in& local, unsigned long& uid,
                         const SocketTables& tables) {
    // Both ends must match, so another connection that shares one port is never taken.
    char peer_entry[48];
    char local_entry[48];
    table_entry(reinterpret_cast<const unsigned char*>(&peer.sin_addr), 4, peer.sin_port, peer_entry, sizeof(peer_entry));
    table_entry(reinterpret_cast<const unsigned char*>(&local.sin_addr), 4, local.sin_port, local_entry,
                sizeof(local_entry));
    const TableLookup ipv4 = row_owner(tables.tcp, false, peer_entry, local_entry, uid);
    if (ipv4 == TableLookup::Found) return ipv4;
    unsigned char mapped[16];
    mapped_address(peer.sin_addr, mapped);
    table_entry(mapped, sizeof(mapped), peer.sin_port, peer_entry, sizeof(peer_entry));
    mapped_address(local.sin_addr, mapped);
    table_entry(mapped, sizeof(mapped), local.sin_port, local_entry, sizeof(local_entry));
    const TableLookup ipv6 = row_owner(tables.tcp6, true, peer_entry, local_entry, uid);
    if (ipv6 == TableLookup::Found) return ipv6;
    return ipv4 == TableLookup::Unreadable ? ipv4 : ipv6;
}
#endif

#if defined(_WIN32)
PeerUser peer_user(uv_tcp_t* connection) {
    Endpoints ends;
    if (!endpoints_of(connection, ends)) return PeerUser::Unlisted;
    const TableRow row = connecting_row(ends);
    if (!row.found) return row.unreadable ? PeerUser::TableUnreadable : PeerUser::Unlisted;
    if (row.pid == 0) {
        // Windows names an owner for every live connection (process 0 only
        // for closed ones in TIME_WAIT); a live one without an owner means
        // the system does not keep owners at all (Wine, for one).
        return row.state == MIB_TCP_STATE_ESTAB ? PeerUser::NotReported : PeerUser::Unlisted;
    }
    const DWORD pid = row.pid;
    if (pid == GetCurrentProcessId()) return PeerUser::Same;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // A process we may not even query runs as someone else.
    if (process == nullptr) return PeerUser::Other;
    const std::vector<unsigned char> theirs = process_user(process);
    CloseHandle(process);
    const std::vector<unsigned char> ours = process_user(GetCurrentProcess());
    if (theirs.empty() || ours.empty()) return PeerUser::UserUnreadable;
    return EqualSid(const_cast<unsigned char*>(theirs.data()), const_cast<unsigned char*>(ours.data()))
               ? PeerUser::Same
               : PeerUser::Other;
}
#else
PeerUser peer_user(uv_tcp_t* connection, const SocketTables& tables) {
    Endpoints ends;
    if (!endpoints_of(connection, ends)) return PeerUser::Unlisted;
    unsigned long uid = 0;
    switch (socket_owner(ends.peer, ends.local, uid, tables)) {
        case TableLookup::Found:
            return uid == static_cast<unsigned long>(::geteuid()) ? PeerUser::Same : PeerUser::Other;
        case TableLookup::Unreadable:
            return PeerUser::TableUnreadable;
        case TableLookup::Unlisted:
            break;
    }
    return PeerUser::Unlisted;
}
#endif

}  // namespace zdmsg
