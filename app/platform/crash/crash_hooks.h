#pragma once
// The operating system's side of crash reports: what ends the process
// (std::terminate; SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL on Linux; an
// unhandled structured exception on Windows) leaves one report file in a folder,
// written with async-signal-safe calls only, and the process still dies as it
// would have. The files are read back, sent and deleted at the next start.
#include <QByteArray>
#include <QString>
#include <optional>

namespace quma::crashhooks {

// Report files are "crash-<seconds since the epoch>-<pid>.txt" (the seconds
// zero-padded, so names sort oldest first), at most this large. Each is written
// as "crash-<seconds>-<pid>.part" and renamed when whole: a process ended while
// writing (another thread's fault) leaves a part file, never a cut report.
inline constexpr qint64 kMaxFileBytes = 64 * 1024;
// The exception text of a terminate report is cut to this many bytes.
inline constexpr int kMaxWhatBytes = 4096;
inline constexpr const char* kFilePrefix = "crash-";
inline constexpr const char* kFileSuffix = ".txt";
inline constexpr const char* kPartSuffix = ".part";

// Creates the folder and installs the hooks; the path and the fixed lines are
// formatted here, so the handlers need no allocation. Calling it again moves the
// reports to another folder (tests). False when the folder cannot be made.
bool install(const QString& folder, const QString& release);
bool installed();

// One report file read back.
struct FatalReport {
    QString kind;     // "signal", "terminate" or "exception"
    qint64 code = 0;  // the signal number or the exception code; 0 for terminate
    QString name;     // "SIGSEGV", "std::terminate", ...; may be empty
    QString release;  // the version that crashed
    qint64 pid = 0;
    qint64 time = 0;  // seconds since the epoch
    QString what;     // the exception's text of a terminate report, not yet masked
};
// The report in a file's bytes; nullopt when they are not one whole report.
std::optional<FatalReport> parse(const QByteArray& bytes);

// Tests: the fatal-signal handler faults on entry, as a broken handler would, or
// half-way through writing the report, as when another thread faults meanwhile.
enum class HandlerFault { None, OnEntry, WhileWriting };
void faultInHandlerForTest(HandlerFault fault);

} // namespace quma::crashhooks
