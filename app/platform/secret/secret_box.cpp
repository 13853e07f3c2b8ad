/*
 * Turns texts into tagged Base64 strings and back, choosing the key by platform and availability.
 * On Windows DPAPI does the work; elsewhere protect tries the secret service key, then the key
 * file, then a key held only in memory, and the tag it writes tells unprotect which keys to try.
 * Keys are cached per folder in one static table without a lock, so calls must not overlap across
 * threads. A failure in either direction comes back as an empty string.
 */
#include "platform/secret/secret_box.h"

#include "platform/secret/aes_gcm.h"
#include "platform/secret/dpapi.h"
#include "platform/secret/key_file.h"
#include "platform/secret/secret_service.h"
#include "utils/log.h"

#include <QDir>
#include <QHash>
#include <optional>

namespace quma::secret {
namespace {

// Tags in front of the Base64 body name the protection that made it.
const QString kDpapiTag = QStringLiteral("dp1:");
const QString kServiceTag = QStringLiteral("ss1:");
const QString kKeyFileTag = QStringLiteral("kf1:");
// Authenticated with each value sealed by sealWith: if this text changes, values stored earlier no
// longer open.
const QByteArray kAad = QByteArrayLiteral("quma settings store v1");
constexpr int kServiceTimeoutMs = 1500;

// The asked flags tell a lookup that found nothing from one not made yet, so an unanswered service
// is not waited for again on the next call.
struct FolderKeys {
    bool serviceAsked = false;
    std::optional<QByteArray> serviceKey;
    bool fileAsked = false;
    std::optional<QByteArray> fileKey;
    // Used when the key file cannot be written: protects for this run only.
    std::optional<QByteArray> runKey;
};

bool g_serviceAllowed = true;

QHash<QString, FolderKeys>& folders()
{
    static QHash<QString, FolderKeys> map;
    return map;
}

FolderKeys& keysOf(const QString& keyDir)
{
    // Relative and absolute spellings of a folder share one entry. The reference holds only until
    // the table grows or is cleared.
    return folders()[QDir(keyDir).absolutePath()];
}

const std::optional<QByteArray>& serviceKey(const QString& keyDir)
{
    FolderKeys& keys = keysOf(keyDir);
    if (!keys.serviceAsked) {
        keys.serviceAsked = true;
        if (g_serviceAllowed) keys.serviceKey = secretServiceKey(keyDir, kServiceTimeoutMs);
    }
    return keys.serviceKey;
}

const std::optional<QByteArray>& fileKey(const QString& keyDir, bool create)
{
    FolderKeys& keys = keysOf(keyDir);
    // A plain read is tried once, but create tries again while no key is held: unprotect may have
    // found no file, and a later protect must still be able to make one.
    if (!keys.fileKey && (!keys.fileAsked || create)) {
        keys.fileAsked = true;
        keys.fileKey = loadKeyFile(keyDir, create);
    }
    return keys.fileKey;
}

QString sealWith(const QString& tag, const std::optional<QByteArray>& key, const QString& clear)
{
    if (!key) return {};
    const auto sealed = gcmSeal(*key, clear.toUtf8(), kAad);
    if (!sealed) return {};
    return tag + QString::fromLatin1(sealed->toBase64());
}

QString openWith(const std::optional<QByteArray>& key, const QString& body)
{
    if (!key) return {};
    const auto clear = gcmOpen(*key, QByteArray::fromBase64(body.toLatin1()), kAad);
    return clear ? QString::fromUtf8(*clear) : QString();
}

} // namespace

Backend backend(const QString& keyDir)
{
#ifdef _WIN32
    Q_UNUSED(keyDir);
    return Backend::Dpapi;
#else
    return serviceKey(keyDir) ? Backend::SecretService : Backend::KeyFile;
#endif
}

const char* backendName(Backend backend)
{
    switch (backend) {
    case Backend::Dpapi: return "dpapi";
    case Backend::SecretService: return "secret-service";
    case Backend::KeyFile: return "key-file";
    }
    return "unknown";
}

QString protect(const QString& clear, const QString& keyDir)
{
    if (clear.isEmpty()) return {};
#ifdef _WIN32
    Q_UNUSED(keyDir);
    if (const auto blob = dpapiProtect(clear.toUtf8())) return kDpapiTag + QString::fromLatin1(blob->toBase64());
    Log::error(QStringLiteral("secret protect err data protection failed"), false);
    return {};
#else
    if (backend(keyDir) == Backend::SecretService) {
        const QString sealed = sealWith(kServiceTag, serviceKey(keyDir), clear);
        if (!sealed.isEmpty()) return sealed;
    }
    if (const auto& key = fileKey(keyDir, true)) {
        const QString sealed = sealWith(kKeyFileTag, key, clear);
        if (!sealed.isEmpty()) return sealed;
    }
    // The folder is not writable (the store then lives in memory too): a key of
    // this run keeps the value protected and readable until the process ends.
    FolderKeys& keys = keysOf(keyDir);
    if (!keys.runKey) {
        keys.runKey = randomKey();
        Log::error(QStringLiteral("secret protect err no key file, protecting for this run only"), false);
    }
    // This carries the key file's tag although the run key made it, so unprotect has to try both
    // keys. Once the process ends, the value can no longer be opened.
    const QString sealed = sealWith(kKeyFileTag, keys.runKey, clear);
    if (sealed.isEmpty()) Log::error(QStringLiteral("secret protect err sealing failed"), false);
    return sealed;
#endif
}

QString unprotect(const QString& stored, const QString& keyDir)
{
    if (stored.isEmpty()) return {};
#ifdef _WIN32
    Q_UNUSED(keyDir);
    if (!stored.startsWith(kDpapiTag)) return {};
    const auto clear = dpapiUnprotect(QByteArray::fromBase64(stored.mid(kDpapiTag.size()).toLatin1()));
    return clear ? QString::fromUtf8(*clear) : QString();
#else
    if (stored.startsWith(kServiceTag)) return openWith(serviceKey(keyDir), stored.mid(kServiceTag.size()));
    if (stored.startsWith(kKeyFileTag)) {
        const QString body = stored.mid(kKeyFileTag.size());
        QString clear = openWith(fileKey(keyDir, false), body);
        // An empty text means the file key failed, since protect never seals an empty one; GCM
        // rejects a wrong key, so trying both cannot yield garbage.
        if (clear.isEmpty()) clear = openWith(keysOf(keyDir).runKey, body);
        return clear;
    }
    return {};
#endif
}

void resetForTesting()
{
    folders().clear();
}

void setSecretServiceAllowed(bool allowed)
{
    g_serviceAllowed = allowed;
    // Cached answers would outlive the change otherwise. Run keys go as well, so values sealed
    // under them stop opening.
    folders().clear();
}

} // namespace quma::secret
