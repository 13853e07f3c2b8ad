#pragma once
// What a program this client starts gets of its descriptors: the standard
// channels QProcess hands it, nothing else. The client opens its own descriptors
// close-on-exec (not inheritable on Windows), but libraries make some without it
// (curl's wakeup socket pairs, one per resolver lookup): a child that held one, or
// a connection's socket, would keep it alive until the child ends.
#include <QProcess>

namespace quma::process {

// Call before start() or startDetached(). On Linux every descriptor past the
// standard three is made close-on-exec in the child just before its exec (Qt
// 6.4's startDetached runs no such hook: there only start() is guarded); on
// Windows the child inherits only the standard handles QProcess passes it.
void inheritOnlyStandardChannels(QProcess& process);

#if !defined(_WIN32)
namespace testing {
// The way taken where the kernel lacks close_range's close-on-exec flag: fcntl on
// every descriptor number up to the limit. For a child process modifier only.
void markCloseOnExecUpToLimit();
} // namespace testing
#endif

} // namespace quma::process
