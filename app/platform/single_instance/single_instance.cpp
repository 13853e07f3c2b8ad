#include "platform/single_instance/single_instance.h"

#include "utils/json.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

namespace quma {

namespace {
constexpr int kConnectMs = 500;
constexpr qint64 kMaxMessage = 64 * 1024;

// A lock that names this very process before it took one was left by a run
// that died and whose process id has come round again (Wine numbers processes
// afresh in each session, so the first program of a session has the same id).
bool namesThisProcess(const QLockFile& lock)
{
    qint64 pid = 0;
    QString host;
    QString app;
    return lock.getLockInfo(&pid, &host, &app) && pid == QCoreApplication::applicationPid()
        && host == QSysInfo::machineHostName();
}
} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), name_(name) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString& name)
{
#ifdef Q_OS_WIN
    return name;  // \\.\pipe\<name>
#else
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir + QLatin1Char('/') + name;
#endif
}

QString SingleInstance::lockPath(const QString& name)
{
#ifdef Q_OS_WIN
    return QDir::temp().filePath(name + QStringLiteral(".lock"));
#else
    return serverName(name) + QStringLiteral(".lock");
#endif
}

// Start-up, before the event loop runs: the waits here block on purpose.
bool SingleInstance::handOver(const QStringList& arguments, int waitMs)
{
    const QString full = serverName(name_);
    Json list = Json::array();
    for (const QString& a : arguments) list.push_back(toStd(a));
    const QByteArray message = QByteArray::fromStdString(dumpJson(list));
    QDeadlineTimer deadline(waitMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(full);
        if (socket.waitForConnected(kConnectMs)) {
            socket.write(message);
            socket.waitForBytesWritten(kConnectMs);
            socket.disconnectFromServer();
            return true;
        }
        // The first instance holds the lock but may not listen yet.
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

bool SingleInstance::acquire(const QStringList& arguments, int handOverMs)
{
    const QString full = serverName(name_);
    auto lock = std::make_unique<QLockFile>(lockPath(name_));
    // A lock whose holder died is stale: QLockFile takes it over by its process id.
    lock->setStaleLockTime(0);
    bool locked = lock->tryLock(0);
    if (!locked && lock->error() == QLockFile::LockFailedError && namesThisProcess(*lock)) {
        lock->removeStaleLockFile();
        locked = lock->tryLock(0);
    }
    if (!locked) {
        if (lock->error() == QLockFile::LockFailedError) {
            if (!handOver(arguments, handOverMs)) qWarning("single instance: the running instance did not answer");
            return false;
        }
        // The lock cannot be made at all (no writable folder): fall back on the socket alone.
        if (handOver(arguments, 0)) return false;
    } else {
        lock_ = std::move(lock);
    }
    // We are the first: a socket file left by a crashed run is stale.
    QLocalServer::removeServer(full);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(full)) return true;  // we run alone all the same
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(peer, &QLocalSocket::readyRead, peer, [peer, buffer] {
                buffer->append(peer->readAll());
                if (buffer->size() > kMaxMessage) peer->abort();
            });
            connect(peer, &QLocalSocket::disconnected, this, [this, peer, buffer] {
                peer->deleteLater();
                const Json list = parseJson(buffer->toStdString());
                if (!list.is_array()) return;
                QStringList received;
                for (const Json& item : list)
                    received << (item.is_string() ? toQ(item.get<std::string>()) : toQ(dumpJson(item)));
                emit secondInstance(received);
            });
        }
    });
    return true;
}

} // namespace quma
