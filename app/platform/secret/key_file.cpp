#include "platform/secret/key_file.h"

#include "platform/secret/aes_gcm.h"
#include "utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quma::secret {

QString keyFilePath(const QString& keyDir)
{
    return QDir(keyDir).filePath(QStringLiteral("settings.key"));
}

namespace {

std::optional<QByteArray> readKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray key = file.read(kKeyBytes + 1);
    if (key.size() != kKeyBytes) return std::nullopt;
    // The key must never be readable by others: tighten a file that was loosened.
    const auto othersBits = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (file.permissions() & othersBits)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return key;
}

#ifndef _WIN32
// Created exclusively with mode 0600 from the first byte on, so there is no
// moment at which the key is readable by others; a racing creator loses and reads ours.
std::optional<QByteArray> createKey(const QString& path)
{
    const auto key = randomKey();
    if (!key) return std::nullopt;
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".new"));
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log::error(QStringLiteral("key file err cannot create: ") + QString::fromLocal8Bit(std::strerror(errno)), false);
        return std::nullopt;
    }
    const bool written = ::write(fd, key->constData(), size_t(key->size())) == key->size() && ::fsync(fd) == 0;
    ::close(fd);
    // link() refuses to replace: if another process made the key first, use theirs.
    const QByteArray target = QFile::encodeName(path);
    const bool linked = written && ::link(tmp.constData(), target.constData()) == 0;
    ::unlink(tmp.constData());
    if (!linked) return readKey(path);
    return key;
}
#else
std::optional<QByteArray> createKey(const QString& path)
{
    const auto key = randomKey();
    if (!key) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return readKey(path);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(*key) != key->size()) return std::nullopt;
    return key;
}
#endif

} // namespace

std::optional<QByteArray> loadKeyFile(const QString& keyDir, bool create)
{
    const QString path = keyFilePath(keyDir);
    if (QFileInfo::exists(path)) return readKey(path);
    if (!create) return std::nullopt;
    QDir().mkpath(keyDir);
    return createKey(path);
}

} // namespace quma::secret
