#pragma once
// Reading the enciphered text that comes with an invite code:
// Base64(IV + AES-256-CBC(PKCS7) ciphertext) under the shared key.
#include <optional>
#include <string>

namespace fake {

// The plaintext, or nullopt when the text is not Base64, too short, or does not
// decrypt under the key (a wrong key, a damaged text, bad padding).
std::optional<std::string> decryptInviteText(const std::string& base64, const std::string& key);

} // namespace fake
