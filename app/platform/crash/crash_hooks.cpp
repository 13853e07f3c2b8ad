#include "platform/crash/crash_hooks.h"

#include "utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace quma::crashhooks {

namespace {

constexpr const char* kMagic = "quma-crash 1";

// Everything the handlers use is formatted at install and lives here, so that
// writing a report needs no allocation and no lock.
#ifdef _WIN32
wchar_t g_pathPrefix[2048];  // "<folder>\crash-"
#else
char g_pathPrefix[4096];  // "<folder>/crash-"
#endif
size_t g_pathPrefixLength = 0;
char g_releaseLine[256];  // "release <version>\n"
size_t g_releaseLineLength = 0;
std::atomic<bool> g_installed{false};
// Set by the first handler that runs: a second one (a fault inside the handler,
// or a crash on another thread meanwhile) goes straight to the default action.
std::atomic<bool> g_entered{false};
std::atomic<HandlerFault> g_faultForTest{HandlerFault::None};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<HandlerFault>::is_always_lock_free,
              "handlers need lock-free flags");

// A fixed buffer that a text is put together in.
template <size_t Capacity>
struct Text {
    char data[Capacity];
    size_t length = 0;

    void add(const char* bytes, size_t n)
    {
        for (size_t i = 0; i < n && length < sizeof data; ++i) data[length++] = bytes[i];
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    // A line of its own: line breaks inside become blanks, and it is cut at max bytes.
    void addFlat(const char* text, size_t max)
    {
        for (size_t i = 0; text[i] != '\0' && i < max && length < sizeof data; ++i)
            data[length++] = (text[i] == '\n' || text[i] == '\r') ? ' ' : text[i];
    }
    void addNumber(unsigned long long value, int width = 0)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < int(sizeof digits));
        for (int pad = n; pad < width; ++pad) add("0", 1);
        while (n > 0) add(&digits[--n], 1);
    }
};

const char* signalName(int sig)
{
#ifdef _WIN32
    (void)sig;
    return "";
#else
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "";
    }
#endif
}

using ReportText = Text<kMaxWhatBytes + 1024>;
using NameText = Text<64>;

// The handler's buffers, at namespace scope: a function-local static of a type
// with a member initialiser gets an initialisation guard (a lock) in the handler.
ReportText g_report;
NameText g_name;
#ifdef _WIN32
wchar_t g_partPath[sizeof g_pathPrefix / sizeof(wchar_t) + 64];
wchar_t g_finalPath[sizeof g_pathPrefix / sizeof(wchar_t) + 64];
#else
char g_partPath[sizeof g_pathPrefix + 64];
char g_finalPath[sizeof g_pathPrefix + 64];
#endif

// "<seconds>-<pid>[-attempt]<suffix>" into g_name.
void formatName(unsigned long long seconds, unsigned long long pid, int attempt, const char* suffix)
{
    g_name.length = 0;
    g_name.addNumber(seconds, 11);
    g_name.add("-");
    g_name.addNumber(pid);
    if (attempt > 0) {
        g_name.add("-");
        g_name.addNumber(static_cast<unsigned long long>(attempt));
    }
    g_name.add(suffix);
}

// The folder's prefix and g_name into path, ended by a zero.
template <typename Char>
void formatPath(Char* path)
{
    size_t n = 0;
    for (; n < g_pathPrefixLength; ++n) path[n] = Char(g_pathPrefix[n]);
    for (size_t i = 0; i < g_name.length; ++i) path[n++] = Char(static_cast<unsigned char>(g_name.data[i]));
    path[n] = Char(0);
}

// The report body: the magic line, the fixed lines, what happened, "end".
void formatReport(ReportText& t, const char* kind, unsigned long long code, const char* name, const char* what,
                  unsigned long long pid, unsigned long long seconds)
{
    t.add(kMagic);
    t.add("\nkind ");
    t.add(kind);
    t.add("\ncode ");
    t.addNumber(code);
    if (name && *name) {
        t.add("\nname ");
        t.addFlat(name, 128);
    }
    t.add("\n");
    t.add(g_releaseLine, g_releaseLineLength);
    t.add("pid ");
    t.addNumber(pid);
    t.add("\ntime ");
    t.addNumber(seconds);
    if (what && *what) {
        t.add("\nwhat ");
        t.addFlat(what, kMaxWhatBytes);
    }
    t.add("\nend\n");
}

#ifdef _WIN32

unsigned long long nowSeconds()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return ticks / 10000000ULL - 11644473600ULL;  // 100 ns since 1601 -> seconds since 1970
}

// Written whole under the part name, then renamed to a report name that is free.
void writeReport(const char* kind, unsigned long long code, const char* name, const char* what)
{
    if (!g_installed.load()) return;
    g_report.length = 0;
    const unsigned long long pid = GetCurrentProcessId();
    const unsigned long long seconds = nowSeconds();
    formatReport(g_report, kind, code, name, what, pid, seconds);
    formatName(seconds, pid, 0, kPartSuffix);
    formatPath(g_partPath);
    HANDLE file = CreateFileW(g_partPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    const BOOL whole = WriteFile(file, g_report.data, DWORD(g_report.length), &written, nullptr) && written == g_report.length;
    CloseHandle(file);
    if (!whole) return;  // the part file is cleaned up at the next start
    for (int attempt = 0; attempt < 10; ++attempt) {
        formatName(seconds, pid, attempt, kFileSuffix);
        formatPath(g_finalPath);
        if (MoveFileExW(g_partPath, g_finalPath, 0)) return;  // never over another report
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) return;
    }
}

const char* exceptionName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    default: return "";
    }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info)
{
    if (!g_entered.exchange(true)) {
        const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
        writeReport("exception", code, exceptionName(code), nullptr);
    }
    return EXCEPTION_CONTINUE_SEARCH;  // the system ends the process as it would have
}

[[noreturn]] void dieAfterTerminate()
{
    std::abort();
}

#else

unsigned long long nowSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_sec);
}

bool writeAll(int fd, const char* bytes, size_t n)
{
    while (n > 0) {
        const ssize_t done = write(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        n -= size_t(done);
    }
    return true;
}

// Only async-signal-safe calls from here on: open, write, close, access, rename,
// getpid, clock_gettime. Written whole under the part name, then renamed to a
// report name that is free.
void writeReport(const char* kind, unsigned long long code, const char* name, const char* what)
{
    if (!g_installed.load()) return;
    g_report.length = 0;
    const unsigned long long pid = static_cast<unsigned long long>(getpid());
    const unsigned long long seconds = nowSeconds();
    formatReport(g_report, kind, code, name, what, pid, seconds);
    formatName(seconds, pid, 0, kPartSuffix);
    formatPath(g_partPath);
    const int fd = open(g_partPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (g_faultForTest.load() == HandlerFault::WhileWriting) {
        writeAll(fd, g_report.data, g_report.length / 2);
        raise(SIGSEGV);
    }
    const bool whole = writeAll(fd, g_report.data, g_report.length);
    close(fd);
    if (!whole) return;  // the part file is cleaned up at the next start
    for (int attempt = 0; attempt < 10; ++attempt) {
        formatName(seconds, pid, attempt, kFileSuffix);
        formatPath(g_finalPath);
        if (access(g_finalPath, F_OK) == 0) continue;  // never over another report
        rename(g_partPath, g_finalPath);
        return;
    }
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// A stack of its own, so that a stack overflow can still be reported.
alignas(16) char g_signalStack[64 * 1024];

// The default action, unblocked, and the signal again: the process ends with it.
[[noreturn]] void dieWith(int sig)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, sig);
    pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void onFatalSignal(int sig, siginfo_t*, void*)
{
    if (g_entered.exchange(true)) dieWith(sig);
    if (g_faultForTest.load() == HandlerFault::OnEntry) raise(SIGSEGV);
    writeReport("signal", static_cast<unsigned long long>(sig), signalName(sig), nullptr);
    dieWith(sig);
}

[[noreturn]] void dieAfterTerminate()
{
    dieWith(SIGABRT);
}

#endif

void onTerminate()
{
    if (g_entered.exchange(true)) dieAfterTerminate();
    const char* what = "std::terminate called without an active exception";
    if (std::exception_ptr error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "an exception that is not a std::exception";
        }
    }
    writeReport("terminate", 0, "std::terminate", what);
    dieAfterTerminate();
}

bool isDecimal(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

bool install(const QString& folder, const QString& release)
{
    if (!privatefiles::makeFolder(folder)) return false;
    g_installed.store(false);  // the handlers skip writing while the buffers change
#ifdef _WIN32
    const std::wstring prefix = QDir::toNativeSeparators(QDir(folder).absoluteFilePath(QLatin1String(kFilePrefix))).toStdWString();
#else
    const QByteArray prefix = QFile::encodeName(QDir(folder).absoluteFilePath(QLatin1String(kFilePrefix)));
#endif
    if (size_t(prefix.size()) >= sizeof g_pathPrefix / sizeof g_pathPrefix[0]) return false;
    std::copy(prefix.begin(), prefix.end(), g_pathPrefix);
    g_pathPrefixLength = size_t(prefix.size());

    QByteArray line = "release " + release.toUtf8().left(200);
    line.replace('\n', ' ').replace('\r', ' ');
    line += '\n';
    std::memcpy(g_releaseLine, line.constData(), size_t(line.size()));
    g_releaseLineLength = size_t(line.size());

    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        std::set_terminate(onTerminate);
#ifdef _WIN32
        SetUnhandledExceptionFilter(onUnhandledException);
#else
        stack_t stack{};
        stack.ss_sp = g_signalStack;
        stack.ss_size = sizeof g_signalStack;
        sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
#endif
    }
    g_installed.store(true);
    return true;
}

bool installed()
{
    return g_installed.load();
}

std::optional<FatalReport> parse(const QByteArray& bytes)
{
    if (bytes.size() > kMaxFileBytes || !bytes.endsWith("\nend\n")) return std::nullopt;
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();  // after the final line break
    if (lines.size() < 3 || lines.first() != kMagic || lines.last() != "end") return std::nullopt;
    FatalReport report;
    QList<QByteArray> seen;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0) return std::nullopt;
        const QByteArray key = line.left(blank);
        const QByteArray value = line.mid(blank + 1);
        if (seen.contains(key)) return std::nullopt;
        seen << key;
        if (key == "kind") {
            if (value != "signal" && value != "terminate" && value != "exception") return std::nullopt;
            report.kind = QString::fromLatin1(value);
        } else if (key == "code" || key == "pid" || key == "time") {
            if (!isDecimal(value)) return std::nullopt;
            const qint64 number = value.toLongLong();
            (key == "code" ? report.code : key == "pid" ? report.pid : report.time) = number;
        } else if (key == "name") {
            report.name = QString::fromUtf8(value);
        } else if (key == "release") {
            report.release = QString::fromUtf8(value);
        } else if (key == "what") {
            report.what = QString::fromUtf8(value);
        } else {
            return std::nullopt;
        }
    }
    for (const char* required : {"kind", "code", "pid", "time"})
        if (!seen.contains(required)) return std::nullopt;
    return report;
}

void faultInHandlerForTest(HandlerFault fault)
{
    g_faultForTest.store(fault);
}

} // namespace quma::crashhooks
