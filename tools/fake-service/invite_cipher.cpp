/*
 * Decodes a Base64 text, takes its first 16 bytes as the IV and decrypts the rest with
 * AES-256-CBC. Each failed step ends in nullopt, so callers cannot tell the causes apart.
 */
#include "invite_cipher.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace fake {

namespace {

std::optional<std::vector<unsigned char>> fromBase64(const std::string& text)
{
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as bytes.
    size_t size = size_t(n);
    // Four characters decode to three bytes, so "QQ==" reports 3; taking off one for each "="
    // leaves the single real byte.
    if (text.size() >= 1 && text[text.size() - 1] == '=') --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

} // namespace

std::optional<std::string> decryptInviteText(const std::string& base64, const std::string& key)
{
    constexpr size_t kIv = 16;
    if (key.size() != 32) return std::nullopt;
    const auto bytes = fromBase64(base64);
    // Padding makes even an empty plaintext fill one block, so 32 bytes is the minimum and the
    // ciphertext must be whole blocks.
    if (!bytes || bytes->size() < kIv + 16 || (bytes->size() - kIv) % 16 != 0) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           bytes->data()) != 1)
        return std::nullopt;
    std::vector<unsigned char> clear(bytes->size());
    int len = 0;
    int tail = 0;
    if (EVP_DecryptUpdate(ctx.get(), clear.data(), &len, bytes->data() + kIv, int(bytes->size() - kIv)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), clear.data() + len, &tail) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(clear.data()), size_t(len + tail));
}

} // namespace fake
