/*
 * Chains two Win32 calls: the server id read from a pipe is passed to the second, which grants
 * that process the foreground. On other systems stubs report 0 and success.
 */
#include "platform/single_instance/foreground.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quma::single_instance {

#ifdef _WIN32

unsigned long pipeServerProcess(std::intptr_t pipe)
{
    ULONG process = 0;
    const auto handle = reinterpret_cast<HANDLE>(pipe);
    // Null and INVALID_HANDLE_VALUE count as no pipe and skip the system call.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetNamedPipeServerProcessId(handle, &process)) return 0;
    return process;
}

bool allowForeground(unsigned long process)
{
    return AllowSetForegroundWindow(process != 0 ? DWORD(process) : ASFW_ANY) != FALSE;
}

#else

unsigned long pipeServerProcess(std::intptr_t) { return 0; }

bool allowForeground(unsigned long) { return true; }

#endif

} // namespace quma::single_instance
