#include "platform/process/child_inheritance.h"

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quma::process {

namespace {

#if defined(_WIN32)

bool inheritable(HANDLE handle)
{
    DWORD flags = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags) &&
           (flags & HANDLE_FLAG_INHERIT) != 0;
}

// The startup block that names the only handles the child inherits. CreateProcess
// reads it (and the handle array it points to) after the modifier returns, so the
// modifier owns it for as long as the QProcess keeps the modifier.
class HandleList {
public:
    HandleList() = default;
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    ~HandleList() { release(); }

    void narrow(QProcess::CreateProcessArguments* args)
    {
        release();
        const STARTUPINFOW& given = *args->startupInfo;
        handles_.clear();
        if (given.dwFlags & STARTF_USESTDHANDLES) {
            for (HANDLE handle : {given.hStdInput, given.hStdOutput, given.hStdError})
                // A handle listed twice (merged channels) fails CreateProcess.
                if (inheritable(handle) && std::find(handles_.begin(), handles_.end(), handle) == handles_.end())
                    handles_.push_back(handle);
        }
        if (handles_.empty()) {
            args->inheritHandles = false;
            return;
        }
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        // Without the list the start goes on as Qt set it: a child with every
        // inheritable handle is better than one without its standard channels.
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            storage_.reset();
            return;
        }
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            release();
            return;
        }
        extended_ = {};
        extended_.StartupInfo = given;
        extended_.StartupInfo.cb = sizeof(extended_);
        extended_.lpAttributeList = list_;
        args->startupInfo = &extended_.StartupInfo;
        args->flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

private:
    void release()
    {
        if (list_) DeleteProcThreadAttributeList(list_);
        list_ = nullptr;
        storage_.reset();
    }

    std::vector<HANDLE> handles_;
    std::unique_ptr<char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    STARTUPINFOEXW extended_{};
};

#else

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Both run in the child between fork and exec, where only async-signal-safe calls
// may be made. Qt's own descriptors there (the pipe that reports a failed exec)
// are close-on-exec already; the standard three stay as Qt set them.
void markCloseOnExecPastStandard()
{
#if defined(SYS_close_range)
    // Linux 5.11 on; older kernels answer ENOSYS or EINVAL.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    testing::markCloseOnExecUpToLimit();
}

#endif

} // namespace

#if defined(__linux__)
std::vector<int> openDescriptors()
{
    std::vector<int> found;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int listing = dirfd(dir);  // its number is free again afterwards
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != listing) found.push_back(std::atoi(entry->d_name));
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    return found;
}
#endif

#if !defined(_WIN32)
void markCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void testing::markCloseOnExecUpToLimit()
{
    rlimit limit{};
    const rlim_t bound = 1 << 20;  // the kernel's default cap on descriptors per process
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? (limit.rlim_cur < bound ? limit.rlim_cur : bound)
                           : bound;
    for (int fd = 3; rlim_t(fd) < end; ++fd) markCloseOnExec(fd);
}
#endif

void inheritOnlyStandardChannels(QProcess& process)
{
#if defined(_WIN32)
    auto list = std::make_shared<HandleList>();
    process.setCreateProcessArgumentsModifier([list](QProcess::CreateProcessArguments* args) { list->narrow(args); });
#else
    process.setChildProcessModifier(&markCloseOnExecPastStandard);
#endif
}

} // namespace quma::process
