#pragma once
// What a program this client starts gets of its descriptors: the standard
// channels QProcess hands it, nothing else. The client opens its own descriptors
// close-on-exec (not inheritable on Windows), but libraries make some without it
// (curl's wakeup socket pairs, one per resolver lookup): a child that held one, or
// a connection's socket, would keep it alive until the child ends.
#include <QProcess>

#include <algorithm>
#include <utility>
#if defined(__linux__)
#include <vector>
#endif

namespace quma::process {

// Call before start() or startDetached(). On Linux every descriptor past the
// standard three is made close-on-exec in the child just before its exec (Qt
// 6.4's startDetached runs no such hook: there only start() is guarded); on
// Windows the child inherits only the standard handles QProcess passes it.
void inheritOnlyStandardChannels(QProcess& process);

#if !defined(_WIN32)
void markCloseOnExec(int fd);  // async-signal-safe
#endif

#if defined(__linux__)
// The descriptors of this process open now, by number, in order.
std::vector<int> openDescriptors();

// Calls make() and marks close-on-exec what it opened: for libraries that make
// descriptors of their own without it, where no option reaches them (curl's wake-up
// socket pair), so that a program started by other means than this facility (the
// browser Qt opens a link with) holds none of them.
template <typename Make>
auto closeOnExecWhatItOpens(Make&& make)
{
    const std::vector<int> before = openDescriptors();
    auto made = std::forward<Make>(make)();
    for (const int fd : openDescriptors())
        if (!std::binary_search(before.begin(), before.end(), fd)) markCloseOnExec(fd);
    return made;
}
#else
// Elsewhere a child gets only its standard handles from this facility, and nothing
// is marked.
template <typename Make>
auto closeOnExecWhatItOpens(Make&& make)
{
    return std::forward<Make>(make)();
}
#endif

#if !defined(_WIN32)
namespace testing {
// The way taken where the kernel lacks close_range's close-on-exec flag: fcntl on
// every descriptor number up to the limit. For a child process modifier only.
void markCloseOnExecUpToLimit();
} // namespace testing
#endif

} // namespace quma::process
