// A client stand-in for the crash-report tests, run as a child process:
//   crash_child <work folder> <how> [dsn]
// The settings (and so the report folder) live in the work folder. "start" is a
// start of the client: the crash reporter starts, sends what earlier runs left,
// and the program exits 0 once those posts are answered. Every other <how> starts
// the crash reporter and then dies that way.
#include "http/crash_report.h"
#include "platform/crash/crash_hooks.h"
#include "utils/storeage.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <stdexcept>

namespace {

// Deep enough to run off any stack; the array keeps each frame real.
int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    return depth > 0 ? recurse(depth + 1) + frame[0] : 0;
}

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
    quma::SettingsStore::useFile(QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("settings.json")));
    const char* how = argv[2];
    const QString dsn = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    quma::crash::start(dsn, QStringLiteral("9.8.7"), 1.0);

    if (std::strcmp(how, "start") == 0) {
        QTimer quiet;
        QObject::connect(&quiet, &QTimer::timeout, &app, [] {
            if (quma::crash::inFlight() == 0) QCoreApplication::exit(0);
        });
        quiet.start(10);
        return app.exec();
    }
    if (std::strcmp(how, "segv") == 0) {
        writeToNowhere();
    } else if (std::strcmp(how, "stack-overflow") == 0) {
        return recurse(1);
    } else if (std::strcmp(how, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(how, "bus") == 0) {
        std::raise(SIGBUS);
    } else if (std::strcmp(how, "fpe") == 0) {
        std::raise(SIGFPE);
    } else if (std::strcmp(how, "ill") == 0) {
        std::raise(SIGILL);
    } else if (std::strcmp(how, "terminate") == 0) {
        terminateWithAnError();
    } else if (std::strcmp(how, "fault-in-handler") == 0) {
        quma::crashhooks::faultInHandlerForTest(true);
        std::abort();
    }
    std::fprintf(stderr, "crash_child: still alive after \"%s\"\n", how);
    return 3;
}
