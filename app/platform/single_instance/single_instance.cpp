#include "platform/single_instance/single_instance.h"

#include "platform/single_instance/foreground.h"

#include "utils/json.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace quma {

namespace {
constexpr int kConnectMs = 500;
constexpr qint64 kMaxMessage = 64 * 1024;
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
            // Before the arguments: the running instance brings its window up on them.
            single_instance::allowForeground(single_instance::pipeServerProcess(socket.socketDescriptor()));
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
    lock->setStaleLockTime(0);
    bool locked = lock->tryLock(0);
    // The process id in the lock cannot tell a live holder from a dead one whose
    // id came round again (Wine numbers processes afresh in each session). The
    // file itself can: a live holder keeps it open and locked (opened without
    // delete sharing on Windows, under flock elsewhere), so removing it succeeds
    // only when its holder has died.
    if (!locked && lock->error() == QLockFile::LockFailedError && lock->removeStaleLockFile())
        locked = lock->tryLock(0);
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
