#include "platform/single_instance/single_instance.h"

#include "utils/json.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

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

bool SingleInstance::acquire(const QStringList& arguments)
{
    const QString full = serverName(name_);
    {
        // A running instance answers: hand it our arguments.
        QLocalSocket socket;
        socket.connectToServer(full);
        if (socket.waitForConnected(kConnectMs)) {
            Json list = Json::array();
            for (const QString& a : arguments) list.push_back(toStd(a));
            socket.write(QByteArray::fromStdString(dumpJson(list)));
            socket.waitForBytesWritten(kConnectMs);
            socket.disconnectFromServer();
            return false;
        }
    }
    // Nobody answered: a socket file left by a crashed run is stale.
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
