#pragma once
// The per-user key file beside the settings store: 32 random bytes, created
// with owner-only permissions (0600) so no other user can read it.
#include <QByteArray>
#include <QString>
#include <optional>

namespace quma::secret {

QString keyFilePath(const QString& keyDir);
// The key in keyDir's key file. With create, a missing file is made; nullopt
// when it cannot be read or made, or holds no valid key.
std::optional<QByteArray> loadKeyFile(const QString& keyDir, bool create);

} // namespace quma::secret
