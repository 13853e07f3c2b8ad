#pragma once
// A disk that is full past a size, for a test's child process: no file of the
// process may grow past bytes (RLIMIT_FSIZE), and a write that would is refused
// with EFBIG instead of the signal that would end the process. For a child only
// (a death test's): the limit holds for every file of the process until it ends.
#ifndef _WIN32
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace quma::test {

inline void fillDiskAt(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::fprintf(stderr, "no file-size limit could be set\n");
        std::_Exit(3);
    }
}

} // namespace quma::test
#endif
