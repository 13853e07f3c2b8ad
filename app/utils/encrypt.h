#pragma once
// The enciphered text sent with an invitation code: AES-256-CBC (PKCS7) under
// the key shared with the server, a fresh random IV per call, Base64(IV + ciphertext).
#include <QByteArray>
#include <QString>

namespace quma::encrypt {

struct EncryptResult {
    QString text;   // the Base64 output when ok()
    QString error;  // "加密失败: " + the cause otherwise
    bool ok() const { return error.isEmpty(); }
};

// Enciphers text under the deployment setting "invite_cipher_key" (32 ASCII letters or digits).
EncryptResult encrypt1(const QString& text);
// The same under an explicit key (the setting's value).
EncryptResult encrypt1(const QString& text, const QString& key);

} // namespace quma::encrypt
