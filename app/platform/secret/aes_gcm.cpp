/*
 * Seals and opens byte arrays with OpenSSL's AES-256-GCM and makes the keys for it. gcmSeal writes
 * a fresh nonce first, encrypts behind it and appends the tag; gcmOpen cuts the same layout apart
 * and hands out the clear bytes only once the tag has checked out. Both sides need the same key
 * and the same aad, which is authenticated but not stored in the output.
 */
#include "platform/secret/aes_gcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <memory>

namespace quma::secret {
namespace {
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
} // namespace

std::optional<QByteArray> randomKey()
{
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    if (RAND_bytes(bytes(key), kKeyBytes) != 1) return std::nullopt;
    return key;
}

std::optional<QByteArray> gcmSeal(const QByteArray& key, const QByteArray& clear, const QByteArray& aad)
{
    if (key.size() != kKeyBytes) return std::nullopt;
    // GCM keeps the length: 10 clear bytes make 12 + 10 + 16 = 38, and empty input still makes 28.
    QByteArray out(kNonceBytes + clear.size() + kTagBytes, Qt::Uninitialized);
    unsigned char* nonce = bytes(out);
    if (RAND_bytes(nonce, kNonceBytes) != 1) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // The nonce length must be fixed before the nonce is read, so the cipher is chosen first and
    // key and nonce follow in a second call. The update with a null output feeds the aad, which
    // has to precede the body.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1)
        return std::nullopt;
    unsigned char* body = nonce + kNonceBytes;
    if (EVP_EncryptUpdate(ctx.get(), body, &len, bytes(clear), int(clear.size())) != 1) return std::nullopt;
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + clear.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> gcmOpen(const QByteArray& key, const QByteArray& sealed, const QByteArray& aad)
{
    // The shortest valid input is 28 bytes, a sealed empty text; the check also keeps bodyBytes
    // from going negative.
    if (key.size() != kKeyBytes || sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
    const int bodyBytes = int(sealed.size()) - kNonceBytes - kTagBytes;
    const unsigned char* nonce = bytes(sealed);
    QByteArray tag = sealed.right(kTagBytes);
    QByteArray clear(bodyBytes, Qt::Uninitialized);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1
        || EVP_DecryptUpdate(ctx.get(), bytes(clear), &len, nonce + kNonceBytes, bodyBytes) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) != 1)
        return std::nullopt;
    int tail = 0;
    // Until this call succeeds, clear holds decrypted but unverified bytes.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(clear) + len, &tail) != 1) return std::nullopt;  // tag mismatch
    return clear;
}

} // namespace quma::secret
