/*
 * Turns a text into one Base64 string that carries its own IV, and returns failed checks and
 * failed OpenSSL calls as an error text in the result. The one-argument overload reads the key
 * from the settings and hands over to the two-argument one, which checks the key, draws the IV and
 * lets OpenSSL write the ciphertext right behind it in the same buffer. Calls share no state.
 */
#include "utils/encrypt.h"

#include "http/config.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <memory>

namespace quma::encrypt {
namespace {

constexpr int kKeyChars = 32;
constexpr int kIvBytes = 16;
constexpr int kBlockBytes = 16;

EncryptResult failure(const QString& cause)
{
    return {QString(), QStringLiteral("加密失败: ") + cause};
}

bool isKeyText(const QString& key)
{
    // EVP takes the key as a bare pointer and reads 32 bytes for AES-256, so 32 characters must
    // also be 32 bytes; the ASCII test below ensures that.
    if (key.size() != kKeyChars) return false;
    for (const QChar c : key)
        if (c.unicode() > 0x7f || !c.isLetterOrNumber()) return false;
    return true;
}

} // namespace

EncryptResult encrypt1(const QString& text)
{
    const Json setting = config::setting("invite_cipher_key");
    if (!setting.is_string()) return failure(QStringLiteral("no invite_cipher_key setting"));
    return encrypt1(text, toQ(setting.get<std::string>()));
}

EncryptResult encrypt1(const QString& text, const QString& key)
{
    if (!isKeyText(key)) return failure(QStringLiteral("the key must be 32 ASCII letters or digits"));
    const QByteArray keyBytes = key.toLatin1();
    const QByteArray clear = text.toUtf8();

    // Room for the IV, the text and at most one block of padding. A 20-byte text reserves 52
    // bytes, fills 16 + 32 and is truncated to 48.
    QByteArray out(kIvBytes + clear.size() + kBlockBytes, Qt::Uninitialized);
    auto* iv = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(iv, kIvBytes) != 1) return failure(QStringLiteral("no secure random source"));

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return failure(QStringLiteral("no cipher context"));
    // PKCS7 padding is EVP's default for CBC.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(keyBytes.constData()), iv) != 1)
        return failure(QStringLiteral("cipher set-up failed"));
    unsigned char* body = iv + kIvBytes;
    int len = 0;
    int tail = 0;
    // An empty text still gives one block, written by the final call.
    if (EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(clear.constData()), int(clear.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) != 1)
        return failure(QStringLiteral("encryption failed"));
    out.truncate(kIvBytes + len + tail);
    return {QString::fromLatin1(out.toBase64()), QString()};
}

} // namespace quma::encrypt
