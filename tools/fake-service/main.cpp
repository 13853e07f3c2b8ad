// fake-service: runs the local stand-in for the service's servers until
// SIGINT or SIGTERM. See --help for the options.
#include "fake_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Carries a signal from the handler into the event loop: index 0 is read, index 1 written. Both
// stay -1 until installSignalHandlers() has run.
int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe; the event loop
// reads it and quits.
void onSignal(int)
{
    const char byte = 1;
    // The result can be ignored: if the pipe is full, unread bytes already wait there and will
    // wake the loop anyway.
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool installSignalHandlers()
{
    if (::pipe(signalPipe) != 0) return false;
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and the loop that drains
    // it stops when it is empty.
    for (int fd : signalPipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets interrupted system calls that support it resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void printLine(const QString& line)
{
    static QTextStream out(stdout);
    // Qt::endl flushes, so lines show up at once even when the output goes to a pipe or a file.
    out << line << Qt::endl;
}

// An option that is not set counts as success and leaves the target's default. Text that is no
// number returns false and leaves the target untouched as well.
bool readInt(const QCommandLineParser& parser, const QCommandLineOption& option, int64_t& target)
{
    if (!parser.isSet(option)) return true;
    bool ok = false;
    const qint64 value = parser.value(option).toLongLong(&ok);
    if (ok) target = value;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("fake-service");

    QCommandLineParser parser;
    parser.setApplicationDescription("Local stand-in for the service's servers, on a loopback address only.");
    parser.addHelpOption();
    QCommandLineOption portOption("port", "HTTP and push-channel port (0: any free port).", "N", "18080");
    QCommandLineOption hostOption("host", "Loopback address to listen on.", "ADDRESS", "127.0.0.1");
    QCommandLineOption verboseOption("verbose", "Print every request and every report received.");
    QCommandLineOption scanOption("scan-delay", "Milliseconds until a fetched sign-in QR code counts as scanned (-1: only via /control/scan).", "MS");
    QCommandLineOption bindOption("bind-delay", "Milliseconds until a fetched bind QR code binds WeChat (-1: only via /control/bind).", "MS");
    QCommandLineOption payOption("pay-delay", "Milliseconds until a payment QR code counts as paid (-1: only via /control/pay).", "MS");
    QCommandLineOption queueOption("queue-polls", "User polls spent in a zone's queue.", "N");
    QCommandLineOption echoOption("echo-delay", "Added delay of every zone echo in milliseconds (default: per zone).", "MS");
    parser.addOptions({portOption, hostOption, verboseOption, scanOption, bindOption, payOption, queueOption, echoOption});
    parser.process(app);

    fake::ServiceOptions options;
    options.host = parser.value(hostOption);
    options.verbose = parser.isSet(verboseOption);
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // readInt() fills 64-bit values, so the two options stored as int go through these
    // temporaries. An echo delay of -1 keeps each zone's own default.
    int64_t queuePolls = options.scenario.queuePolls, echoDelay = -1;
    // The range is checked before the cast to 16 bits; otherwise 65536 would turn into 0 and mean
    // any free port. Bad options end with exit code 2, failures at startup with 1.
    if (!portOk || port > 65535 || !readInt(parser, scanOption, options.scenario.scanDelayMs) ||
        !readInt(parser, bindOption, options.scenario.bindDelayMs) ||
        !readInt(parser, payOption, options.scenario.payDelayMs) || !readInt(parser, queueOption, queuePolls) ||
        !readInt(parser, echoOption, echoDelay)) {
        QTextStream(stderr) << "fake-service: an option value is not a valid number (see --help)\n";
        return 2;
    }
    if (!fake::FakeService::isLoopbackHost(options.host)) {
        QTextStream(stderr) << "fake-service: refusing to listen on " << options.host
                            << ": only loopback addresses (such as 127.0.0.1) are allowed\n";
        return 2;
    }
    options.port = quint16(port);
    options.scenario.queuePolls = int(queuePolls);
    options.echoDelayMs = int(echoDelay);

    // Must come before the notifier, which needs the pipe's real descriptor.
    if (!installSignalHandlers()) {
        QTextStream(stderr) << "fake-service: cannot install the signal handlers\n";
        return 1;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        // Empties the pipe, so several signals that arrived together lead to one activation.
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        printLine("fake-service: stopping");
        QCoreApplication::quit();
    });

    fake::FakeService service;
    // Both outputs are connected before start(), so lines printed during startup are not lost. The
    // service is declared after the application object and is therefore destroyed before it.
    service.http().print = printLine;
    service.scenario().say = [](const std::string& line) { printLine("fake-service: " + QString::fromStdString(line)); };
    QString error;
    if (!service.start(options, &error)) {
        QTextStream(stderr) << "fake-service: " << error << "\n";
        return 1;
    }
    // Shows the address from the service rather than the option, since port 0 leaves the choice of
    // port to the system.
    printLine(QStringLiteral("fake-service listening on %1 (push channel %2/v1/quma/clientws/ws, %3 zone echo servers)")
                  .arg(service.baseUrl(), service.pushUrl())
                  .arg(service.echoServers().size()));
    return app.exec();
}
