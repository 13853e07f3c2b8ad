// A client stand-in for the crash-report tests, run as a child process:
//   crash_child <work folder> <how> [dsn]
// The settings (and so the report folder) live in the work folder. "start" is a
// start of the client: the crash reporter starts, sends what earlier runs left,
// and the program exits 0 once those posts are answered. Every other <how> starts
// the crash reporter and then dies that way; on Windows only "access-violation"
// and "terminate" are there (the others are POSIX signals).
#include "http/crash_report.h"
#include "platform/crash/crash_hooks.h"
#include "utils/storeage.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <stdexcept>

namespace {

#ifndef _WIN32
// Deep enough to run off any stack; the array keeps each frame real.
int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    return depth > 0 ? recurse(depth + 1) + frame[0] : 0;
}
#endif

// A real invalid write (not a raised signal), to the unmapped first page but not to
// address 0, which the undefined-behaviour sanitizer would stop at before the fault.
__attribute__((noinline)) void writeToNowhere()
{
    volatile int* nowhere = reinterpret_cast<volatile int*>(std::uintptr_t{16});
    *nowhere = 1;
}

// std::terminate while an exception is active, as when one leaves a noexcept function.
[[noreturn]] void terminateWithAnError()
{
    try {
        throw std::runtime_error("disk full token=PLANTED-IN-WHAT");
    } catch (...) {
        std::terminate();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: crash_child <work folder> <how> [dsn]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    // (The arguments as Qt decodes them: on Windows argv is in the ANSI code page.)
    const QStringList args = QCoreApplication::arguments();
    quma::SettingsStore::useFile(QDir(args.at(1)).filePath(QStringLiteral("settings.json")));
    const QByteArray how = args.at(2).toUtf8();
    const QString dsn = args.size() > 3 ? args.at(3) : QString();
    quma::crash::start(dsn, QStringLiteral("9.8.7"), 1.0);

    if (how == "start") {
        QTimer quiet;
        QObject::connect(&quiet, &QTimer::timeout, &app, [] {
            if (quma::crash::inFlight() == 0) QCoreApplication::exit(0);
        });
        quiet.start(10);
        return app.exec();
    }
    if (how == "segv" || how == "access-violation") {
        writeToNowhere();
    } else if (how == "terminate") {
        terminateWithAnError();
    }
#ifndef _WIN32
    else if (how == "stack-overflow") {
        return recurse(1);
    } else if (how == "abort") {
        std::abort();
    } else if (how == "bus") {
        std::raise(SIGBUS);
    } else if (how == "fpe") {
        std::raise(SIGFPE);
    } else if (how == "ill") {
        std::raise(SIGILL);
    } else if (how == "fault-in-handler") {
        quma::crashhooks::faultInHandlerForTest(quma::crashhooks::HandlerFault::OnEntry);
        std::abort();
    } else if (how == "fault-while-writing") {
        quma::crashhooks::faultInHandlerForTest(quma::crashhooks::HandlerFault::WhileWriting);
        std::abort();
    }
#endif
    std::fprintf(stderr, "crash_child: still alive after \"%s\"\n", how.constData());
    return 3;
}
