#pragma once
// Windows per-user data protection (DPAPI): only the same user on the same
// machine can open what was protected.
#include <QByteArray>
#include <optional>

namespace quma::secret {

#ifdef _WIN32
std::optional<QByteArray> dpapiProtect(const QByteArray& clear);
std::optional<QByteArray> dpapiUnprotect(const QByteArray& blob);
#endif

} // namespace quma::secret
