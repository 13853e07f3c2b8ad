#pragma once
// Protection at rest of a credential kept in the settings store, for the
// current user only. Windows uses the per-user data protection (DPAPI); Linux
// uses AES-256-GCM under a per-user key that lives in the Secret Service when
// one answers, otherwise in a key file readable only by the user.
// The protected form names its protection, so a value written under one form
// is only ever opened with that form; anything that does not open reads as "".
#include <QString>

namespace quma::secret {

enum class Backend { Dpapi, SecretService, KeyFile };

// The protected text of clear ("" stays ""). keyDir is the folder of the store
// (the key file lives there). Never throws; a failure is logged and gives "".
QString protect(const QString& clear, const QString& keyDir);
// The clear text of a protected value; "" for anything that does not open.
QString unprotect(const QString& stored, const QString& keyDir);

// The protection that protect() uses for keyDir (resolved once per folder).
Backend backend(const QString& keyDir);
const char* backendName(Backend backend);

// Tests: forget resolved keys, and allow or forbid asking the Secret Service.
void resetForTesting();
void setSecretServiceAllowed(bool allowed);

} // namespace quma::secret
