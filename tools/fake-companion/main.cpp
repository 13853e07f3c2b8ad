// fake-companion: behaves like the companion streaming client towards the app.
// It records the arguments it got, connects to 127.0.0.1 on "-uiPort" (never to
// its "-ip" or "-url"), sends the JSON heartbeat {"code":10001,...} and a wire
// heartbeat every interval and the first frame {"code":10002} once, and checks
// that every JSON heartbeat comes back byte for byte.
//
// Options (environment, or a flag the app never passes):
//   FAKE_COMPANION_ARGS_FILE / --fake-args-file=P   where the arguments go (JSON list);
//                                                   default: fake-companion-args.json beside the executable
//   FAKE_COMPANION_LOG_FILE / --fake-log-file=P     its own log lines (appended)
//   FAKE_COMPANION_EXIT_CODE / --fake-exit-code=N   exit with N right after recording the arguments
//   FAKE_COMPANION_CRASH=1 / --fake-crash           abort (a crash) right after recording the arguments
//   FAKE_COMPANION_HEARTBEATS / --fake-heartbeats=N send N JSON heartbeats, then stop (default: no limit)
//   FAKE_COMPANION_HEARTBEAT_MS / --fake-heartbeat-ms=N  heartbeat interval (default 1000)
//   FAKE_COMPANION_DISCONNECT_AFTER / --fake-disconnect-after=S  close the connection after S seconds and stay
//   FAKE_COMPANION_KEY / --fake-key=N               XOR key byte of what it sends (default 0)
//   FAKE_COMPANION_WINDOW=0 / --fake-no-window      no window even when a display is there
//   FAKE_COMPANION_PARENT_STOPS_ONLY=1 / --fake-parent-stops-only  a SIGTERM from any process but
//                                                   "-parentID" is logged and ignored (a test's companion
//                                                   then survives the stops of other runs on the machine)
//
// The log file gets one "start" line per run (time in ms since the epoch and on
// the monotonic clock, pid, working folder, arguments) and one "end" line (times,
// pid, why, and for a SIGTERM the sender's pid "from_pid"), each a JSON object after "fake-companion: start " / "fake-companion: end ".
#include "wire.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#if !defined(_WIN32)
#include <cerrno>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

const QStringList kAppKeys = {
    "ip", "url", "flowid", "httpPort", "httpsPort", "audioPort", "videoPort", "micPort",
    "rtspPort", "controlPort", "toolbarPort", "udiskPort", "cert", "uiPort", "bitrate",
    "bitrateLevel", "parentID", "netType", "yuv444", "bwe", "adaptiveFEC", "rsfec"};

struct Options {
    QString argsFile;
    QString logFile;
    int exitCode = -1;  // -1: run normally
    int heartbeats = -1;  // -1: no limit
    int heartbeatMs = 1000;
    double disconnectAfterS = -1;
    quint8 key = 0;
    bool window = true;
    bool parentStopsOnly = false;
    bool crash = false;
};

QString option(const QStringList& args, const char* flag, const char* env)
{
    const QString prefix = QStringLiteral("--fake-%1=").arg(QLatin1String(flag));
    for (const QString& a : args)
        if (a.startsWith(prefix)) return a.mid(prefix.size());
    return qEnvironmentVariable(env);
}

Options readOptions(const QStringList& args, const QString& exeDir)
{
    Options o;
    o.argsFile = option(args, "args-file", "FAKE_COMPANION_ARGS_FILE");
    if (o.argsFile.isEmpty()) o.argsFile = exeDir + QStringLiteral("/fake-companion-args.json");
    o.logFile = option(args, "log-file", "FAKE_COMPANION_LOG_FILE");
    bool ok = false;
    int v = option(args, "exit-code", "FAKE_COMPANION_EXIT_CODE").toInt(&ok);
    if (ok) o.exitCode = v;
    v = option(args, "heartbeats", "FAKE_COMPANION_HEARTBEATS").toInt(&ok);
    if (ok) o.heartbeats = v;
    v = option(args, "heartbeat-ms", "FAKE_COMPANION_HEARTBEAT_MS").toInt(&ok);
    if (ok && v > 0) o.heartbeatMs = v;
    const double s = option(args, "disconnect-after", "FAKE_COMPANION_DISCONNECT_AFTER").toDouble(&ok);
    if (ok && s >= 0) o.disconnectAfterS = s;
    v = option(args, "key", "FAKE_COMPANION_KEY").toInt(&ok, 0);
    if (ok) o.key = static_cast<quint8>(v);
    o.parentStopsOnly = qEnvironmentVariable("FAKE_COMPANION_PARENT_STOPS_ONLY") == QLatin1String("1") ||
                        args.contains(QStringLiteral("--fake-parent-stops-only"));
    o.crash = qEnvironmentVariable("FAKE_COMPANION_CRASH") == QLatin1String("1") ||
              args.contains(QStringLiteral("--fake-crash"));
    o.window = qEnvironmentVariable("FAKE_COMPANION_WINDOW") != QLatin1String("0") &&
               !args.contains(QStringLiteral("--fake-no-window"));
    return o;
}

// "-key value" pairs as the app passes them; a key without a value is followed by the next key.
QMap<QString, QString> appParams(const QStringList& args)
{
    QMap<QString, QString> params;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1String("--fake-"))) continue;
        const QString key = a.mid(1);
        if (!kAppKeys.contains(key)) continue;
        const bool hasValue = i + 1 < args.size() &&
                              !(args[i + 1].startsWith(QLatin1Char('-')) && kAppKeys.contains(args[i + 1].mid(1)));
        params[key] = hasValue ? args[++i] : QString();
    }
    return params;
}

bool displayAvailable()
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen")) return false;
#if defined(_WIN32)
    return true;
#else
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

class Companion : public QObject {
public:
    Companion(Options options, QMap<QString, QString> params)
        : options_(std::move(options)), params_(std::move(params))
    {
        connect(&socket_, &QTcpSocket::connected, this, [this] { onConnected(); });
        connect(&socket_, &QTcpSocket::readyRead, this, [this] { onReadable(); });
        connect(&socket_, &QTcpSocket::disconnected, this, [this] {
            log(QStringLiteral("disconnected"));
            heartbeat_.stop();
            setStatus(QStringLiteral("disconnected"));
        });
        connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (socket_.state() != QAbstractSocket::ConnectedState && !everConnected_) {
                log(QStringLiteral("cannot connect: ") + socket_.errorString());
                QTimer::singleShot(1000, this, [this] { connectToApp(); });
            }
        });
        connect(&heartbeat_, &QTimer::timeout, this, [this] { beat(); });
        connect(&parentWatch_, &QTimer::timeout, this, [this] { checkParent(); });
    }

    void start()
    {
        if (options_.window && displayAvailable()) {
            window_ = std::make_unique<QLabel>();
            window_->setWindowTitle(QStringLiteral("Zandor"));
            window_->setAlignment(Qt::AlignCenter);
            window_->resize(640, 360);
            window_->setStyleSheet(QStringLiteral("background:#101820;color:#e0e6f0;font-size:18px;"));
            setStatus(QStringLiteral("connecting"));
            window_->show();
        }
        if (!params_.value(QStringLiteral("parentID")).isEmpty()) parentWatch_.start(1000);
        connectToApp();
    }

    void log(const QString& line)
    {
        const QByteArray text = (QStringLiteral("fake-companion: ") + line + QLatin1Char('\n')).toUtf8();
        std::fputs(text.constData(), stderr);
        if (options_.logFile.isEmpty()) return;
        QFile f(options_.logFile);
        if (f.open(QIODevice::Append)) f.write(text);
    }

private:
    void connectToApp()
    {
        bool ok = false;
        const int port = params_.value(QStringLiteral("uiPort")).toInt(&ok);
        if (!ok || port <= 0 || port > 65535) {
            log(QStringLiteral("no usable -uiPort: \"%1\"").arg(params_.value(QStringLiteral("uiPort"))));
            QCoreApplication::exit(2);
            return;
        }
        // The app's server is local: always the loopback address, whatever -ip says.
        socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    }

    void onConnected()
    {
        everConnected_ = true;
        log(QStringLiteral("connected to 127.0.0.1:%1").arg(socket_.peerPort()));
        setStatus(QStringLiteral("connected"));
        beat();
        send(fake::Message, QByteArrayLiteral("{\"code\":10002}"));
        log(QStringLiteral("first frame sent"));
        heartbeat_.start(options_.heartbeatMs);
        if (options_.disconnectAfterS >= 0)
            QTimer::singleShot(int(options_.disconnectAfterS * 1000), this, [this] {
                log(QStringLiteral("disconnecting on purpose"));
                heartbeat_.stop();
                socket_.disconnectFromHost();
            });
    }

    void beat()
    {
        if (!pending_.isEmpty()) log(QStringLiteral("heartbeat %1 not echoed").arg(pendingSeq_));
        pending_.clear();
        if (options_.heartbeats >= 0 && sent_ >= options_.heartbeats) return;
        ++sent_;
        send(fake::Heartbeat, QByteArrayLiteral("{}"));
        // Unusual spacing and a non-ASCII text: an echo that was re-serialised would differ.
        pending_ = QStringLiteral("{\"code\": 10001,\"seq\":%1 ,\"t\":\"心跳\"}").arg(sent_).toUtf8();
        pendingSeq_ = sent_;
        send(fake::Message, pending_);
    }

    void onReadable()
    {
        buffer_ += socket_.readAll();
        bool broken = false;
        while (auto packet = fake::takePacket(buffer_, &broken)) {
            if (packet->type == fake::Heartbeat) continue;  // the server's fixed answer
            if (packet->type != fake::Message) {
                log(QStringLiteral("unknown packet type %1").arg(packet->type));
                continue;
            }
            if (!pending_.isEmpty() && packet->payload == pending_) {
                log(QStringLiteral("heartbeat %1 echoed").arg(pendingSeq_));
                ++echoed_;
                setStatus(QStringLiteral("connected, %1 heartbeats echoed").arg(echoed_));
                pending_.clear();
            } else {
                log(QStringLiteral("message: ") + QString::fromUtf8(packet->payload));
            }
        }
        if (broken) {
            log(QStringLiteral("bad packet from the app, closing"));
            socket_.abort();
        }
    }

    void send(quint16 type, const QByteArray& payload)
    {
        if (socket_.state() == QAbstractSocket::ConnectedState) socket_.write(fake::encode(type, payload, options_.key));
    }

    void checkParent()
    {
#if !defined(_WIN32)
        const qint64 pid = params_.value(QStringLiteral("parentID")).toLongLong();
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            log(QStringLiteral("parent %1 is gone, leaving").arg(pid));
            QCoreApplication::exit(0);
        }
#endif
    }

    void setStatus(const QString& status)
    {
        if (window_)
            window_->setText(QStringLiteral("远程桌面 (fake)\n%1\n%2").arg(params_.value(QStringLiteral("ip")), status));
    }

    Options options_;
    QMap<QString, QString> params_;
    QTcpSocket socket_;
    QTimer heartbeat_;
    QTimer parentWatch_;
    QByteArray buffer_;
    QByteArray pending_;  // the heartbeat text waiting for its echo
    int pendingSeq_ = 0;
    int sent_ = 0;
    int echoed_ = 0;
    bool everConnected_ = false;
    std::unique_ptr<QLabel> window_;
};

// The end of the run: SIGTERM (the app's stop) arrives on a pipe, so the
// "end" line is written from the event loop, not from the signal handler.
int g_termPipe[2] = {-1, -1};
bool g_endLogged = false;

QByteArray runLine(const char* event, const QJsonObject& extra)
{
    QJsonObject o = extra;
    o.insert(QStringLiteral("time_ms"), QDateTime::currentMSecsSinceEpoch());
    // The machine's monotonic clock, the one the fake service stamps its requests with.
    o.insert(QStringLiteral("steady_ms"), qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch()).count()));
    o.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
    return QByteArray(event) + ' ' + QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool writeArgs(const QString& path, const QStringList& args)
{
    QFileInfo(path).dir().mkpath(QStringLiteral("."));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const QString exeDir = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    Options options = readOptions(args, exeDir);

    std::unique_ptr<QCoreApplication> app;
    if (options.window && displayAvailable())
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    Companion companion(options, appParams(args));
    // The stop is handled before the start is logged: whoever reads the start line may stop it at once.
#if !defined(_WIN32)
    std::unique_ptr<QSocketNotifier> termNotifier;
    if (::pipe(g_termPipe) == 0) {
        const qint64 parent = appParams(args).value(QStringLiteral("parentID")).toLongLong();
        termNotifier = std::make_unique<QSocketNotifier>(g_termPipe[0], QSocketNotifier::Read);
        QObject::connect(termNotifier.get(), &QSocketNotifier::activated, [&companion, &options, parent] {
            qint32 sender = 0;
            if (::read(g_termPipe[0], &sender, sizeof sender) != sizeof sender) return;
            if (options.parentStopsOnly && sender != parent) {
                companion.log(QStringLiteral("SIGTERM from pid %1 ignored: not the parent %2").arg(sender).arg(parent));
                return;
            }
            companion.log(QString::fromUtf8(runLine("end", {{QStringLiteral("why"), QStringLiteral("SIGTERM")},
                                                           {QStringLiteral("from_pid"), sender}})));
            g_endLogged = true;
            // End as a stopped process does, so the app sees the same exit as before.
            ::signal(SIGTERM, SIG_DFL);
            ::raise(SIGTERM);
        });
        struct sigaction action {};
        action.sa_flags = SA_SIGINFO;
        action.sa_sigaction = [](int, siginfo_t* info, void*) {
            const qint32 sender = info ? qint32(info->si_pid) : 0;  // one small write: atomic on a pipe
            if (::write(g_termPipe[1], &sender, sizeof sender) < 0) _exit(0);
        };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
    }
#endif
    companion.log(QString::fromUtf8(runLine("start", {{QStringLiteral("folder"), QDir::currentPath()},
                                                     {QStringLiteral("args"), QJsonArray::fromStringList(args)}})));
    if (!writeArgs(options.argsFile, args)) companion.log(QStringLiteral("cannot write ") + options.argsFile);
    if (options.crash) {
        companion.log(QStringLiteral("crashing as asked"));
        std::abort();
    }
    if (options.exitCode >= 0) {
        companion.log(QStringLiteral("exiting with %1 as asked").arg(options.exitCode));
        companion.log(QString::fromUtf8(runLine("end", {{QStringLiteral("why"), QStringLiteral("exit code")}})));
        return options.exitCode;
    }
    companion.start();
    const int code = app->exec();
    if (!g_endLogged) companion.log(QString::fromUtf8(runLine("end", {{QStringLiteral("why"), QStringLiteral("left")}})));
    return code;
}
