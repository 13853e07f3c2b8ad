#pragma once
// The per-user key of the settings store kept in the desktop's Secret Service
// (libsecret). The answer is bounded in time so a missing or hung service
// never holds the UI thread for long.
#include <QByteArray>
#include <QString>
#include <optional>

namespace quma::secret {

// The key stored for keyDir, made and stored on first use. nullopt when no
// Secret Service answers within timeoutMs (or the build has no libsecret).
std::optional<QByteArray> secretServiceKey(const QString& keyDir, int timeoutMs);
// Quick check without D-Bus traffic: is there a session bus to ask at all?
bool sessionBusPresent();

} // namespace quma::secret
