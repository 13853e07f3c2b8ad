// The invite-code cipher: AES-256-CBC with a fresh IV per call, checked by
// deciphering its output with OpenSSL, and the key taken from the configuration.
#include "http/config.h"
#include "utils/encrypt.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/evp.h>

using namespace quma;

namespace {

// Thirty-two Latin-1 characters give exactly the 32 bytes AES-256 takes as its key.
// KeyComesFromTheConfiguration writes the same text into its settings, so one constant deciphers
// the output of both ways of passing the key.
const QString kKey = "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z";

// Deciphers Base64(IV + ciphertext); nullopt when the padding or key is wrong.
std::optional<QByteArray> decipher(const QString& base64, const QString& key)
{
    // With the strict flag, bad Base64 gives an empty array, which the size check below turns into
    // nullopt.
    const QByteArray all = QByteArray::fromBase64(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The padding adds a block even to an empty text, so the least valid input is a 16-byte IV
    // plus one 16-byte block.
    if (all.size() < 32) return std::nullopt;
    const QByteArray iv = all.left(16);
    const QByteArray body = all.mid(16);
    // OpenSSL may write up to one block more than its input while deciphering, hence the spare 16
    // bytes.
    QByteArray out(body.size() + 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, tail = 0;
    // The chain stops at the first failing step. The temporary behind key.toLatin1() lives until
    // the whole expression ends, so its pointer is still valid inside the init call. The final
    // step checks the padding and writes its bytes after the first len.
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.toLatin1().constData()),
                                       reinterpret_cast<const unsigned char*>(iv.constData())) == 1
        && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                             reinterpret_cast<const unsigned char*>(body.constData()), int(body.size())) == 1
        && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
    // Released before the result is looked at, so the failing return frees the context too.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    // Cuts off the spare room and the padding. For a 17-byte text the body is 32 bytes and the
    // buffer 48, and len + tail comes to 17.
    out.truncate(len + tail);
    return out;
}

class EncryptTest : public ::testing::Test {
protected:
    // The default configuration has no invite_cipher_key, which is the condition NoKeySettingFails
    // depends on.
    void SetUp() override { useConfig(R"({"server_url": "http://127.0.0.1:1"})"); }
    void TearDown() override { config::setConfigFilePath(dir.filePath("none.json")); }

    void useConfig(const QByteArray& text)
    {
        // Counting up gives config-1.json, config-2.json and so on, so each setting in BadKeysFail
        // is loaded from a path of its own.
        const QString path = dir.filePath(QString("config-%1.json").arg(++configs));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        config::setConfigFilePath(path);
    }

    QTemporaryDir dir;
    int configs = 0;
};

TEST_F(EncryptTest, OutputLengthFollowsThePadding)
{
    // For n bytes of UTF-8 the output holds 16 + 16 * (n / 16 + 1) bytes, and Base64 makes 4
    // characters of every 3 bytes, rounded up. 15 bytes give 32 and so 44 characters; 16 bytes
    // give 48 and so 64.
    const struct { QString text; int base64Chars; } cases[] = {
        {"", 44},                   // IV + one padding block
        {"123456789012345", 44},    // 15 bytes: one block
        {"0123456789abcdef", 64},   // 16 bytes: two blocks
        {"0123456789abcdefg", 64},  // 17 bytes: two blocks
        {"邀请码", 44},              // 9 UTF-8 bytes
        {"邀请码邀请码x", 64},       // 19 UTF-8 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto result = encrypt::encrypt1(c.text, kKey);
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_EQ(result.text.size(), c.base64Chars);
        EXPECT_EQ(decipher(result.text, kKey), c.text.toUtf8());
    }
}

TEST_F(EncryptTest, TwoCallsUseDifferentVectorsAndBothDecipher)
{
    const QString text = "uid=123456&t=1700000000";
    const auto first = encrypt::encrypt1(text, kKey);
    const auto second = encrypt::encrypt1(text, kKey);
    ASSERT_TRUE(first.ok() && second.ok());
    const QByteArray firstIv = QByteArray::fromBase64(first.text.toLatin1()).left(16);
    const QByteArray secondIv = QByteArray::fromBase64(second.text.toLatin1()).left(16);
    EXPECT_NE(firstIv, secondIv);
    EXPECT_NE(first.text, second.text);
    EXPECT_EQ(decipher(first.text, kKey), text.toUtf8());
    EXPECT_EQ(decipher(second.text, kKey), text.toUtf8());
    // Another key does not give the text back.
    EXPECT_NE(decipher(first.text, "Zb3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z"), std::optional<QByteArray>(text.toUtf8()));
}

TEST_F(EncryptTest, KeyComesFromTheConfiguration)
{
    useConfig(R"({"server_url": "http://127.0.0.1:1", "invite_cipher_key": "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z"})");
    // Without a key argument the key is looked up in the configuration loaded just above.
    const auto result = encrypt::encrypt1("hello");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(decipher(result.text, kKey), QByteArray("hello"));
}

TEST_F(EncryptTest, NoKeySettingFails)
{
    const auto result = encrypt::encrypt1("hello");
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.text.isEmpty());
    EXPECT_TRUE(result.error.startsWith("加密失败: ")) << result.error.toStdString();
    // Something must follow the prefix, so that the message names a reason.
    EXPECT_GT(result.error.size(), QString("加密失败: ").size());
}

TEST_F(EncryptTest, BadKeysFail)
{
    // Each entry is a raw JSON value with its own quotes, which lets the list hold a bare number
    // as well as texts.
    const QByteArray settings[] = {
        R"("Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4")",    // 31 characters
        R"("Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zz")",  // 33
        R"("Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4!")",   // not a letter or digit
        R"("Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4é")",   // not ASCII
        R"(12345678901234567890123456789012)",     // not a text
        R"("")",
    };
    for (const QByteArray& setting : settings) {
        SCOPED_TRACE(setting.toStdString());
        useConfig(R"({"invite_cipher_key": )" + setting + "}");
        const auto result = encrypt::encrypt1("hello");
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.error.startsWith("加密失败: ")) << result.error.toStdString();
    }
}

} // namespace
