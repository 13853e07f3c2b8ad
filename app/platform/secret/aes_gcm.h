#pragma once
// AES-256-GCM sealing with a random 96-bit nonce: nonce || ciphertext || tag.
#include <QByteArray>
#include <optional>

namespace quma::secret {

inline constexpr int kKeyBytes = 32;

std::optional<QByteArray> gcmSeal(const QByteArray& key, const QByteArray& clear, const QByteArray& aad);
// nullopt when the data is malformed, tampered with, or sealed under another key.
std::optional<QByteArray> gcmOpen(const QByteArray& key, const QByteArray& sealed, const QByteArray& aad);
// 32 bytes from the secure random source; nullopt when it fails.
std::optional<QByteArray> randomKey();

} // namespace quma::secret
