// Protection of a credential at rest: the sealed form, its key file and the
// choice of protection when no Secret Service answers.
#include "http/config.h"
#include "platform/secret/key_file.h"
#include "platform/secret/secret_box.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quma;

namespace {

class SecretTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        config::setConfigFilePath(dir.filePath("config.json"));
        secret::setSecretServiceAllowed(false);
    }
    void TearDown() override { secret::setSecretServiceAllowed(true); }
    QTemporaryDir dir;
};

#ifndef _WIN32
TEST_F(SecretTest, WithoutSecretServiceTheKeyFileIsUsed)
{
    EXPECT_EQ(secret::backend(dir.path()), secret::Backend::KeyFile);
    EXPECT_STREQ(secret::backendName(secret::backend(dir.path())), "key-file");
}

TEST_F(SecretTest, UnreachableSessionBusFallsBackQuickly)
{
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath("no-bus-here")));
    qunsetenv("XDG_RUNTIME_DIR");
    secret::setSecretServiceAllowed(true);
    QElapsedTimer clock;
    clock.start();
    const secret::Backend chosen = secret::backend(dir.path());
    const qint64 elapsed = clock.elapsed();
    // Restore before any assertion can return early.
    if (savedBus.isNull()) qunsetenv("DBUS_SESSION_BUS_ADDRESS"); else qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
    if (!savedRuntime.isNull()) qputenv("XDG_RUNTIME_DIR", savedRuntime);
    EXPECT_EQ(chosen, secret::Backend::KeyFile);
    EXPECT_LT(elapsed, 1500) << "a missing service must not hold the caller for the whole time-out";
    const QString sealed = secret::protect("abc", dir.path());
    EXPECT_TRUE(sealed.startsWith("kf1:"));
    EXPECT_EQ(secret::unprotect(sealed, dir.path()), QString("abc"));
}

TEST_F(SecretTest, KeyFileIsOwnerOnlyAndHoldsThirtyTwoBytes)
{
    ASSERT_FALSE(secret::protect("abc", dir.path()).isEmpty());
    QFile key(secret::keyFilePath(dir.path()));
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(key.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(SecretTest, LoosenedKeyFileIsTightenedOnRead)
{
    const QString sealed = secret::protect("abc", dir.path());
    QFile key(secret::keyFilePath(dir.path()));
    ASSERT_TRUE(key.setPermissions(key.permissions() | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    secret::resetForTesting();
    EXPECT_EQ(secret::unprotect(sealed, dir.path()), QString("abc"));
    EXPECT_FALSE(QFile(key.fileName()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

TEST_F(SecretTest, KeyFileOfWrongLengthOpensNothing)
{
    const QString sealed = secret::protect("abc", dir.path());
    QFile key(secret::keyFilePath(dir.path()));
    ASSERT_TRUE(key.open(QIODevice::Append));
    key.write("x");
    key.close();
    secret::resetForTesting();
    EXPECT_EQ(secret::unprotect(sealed, dir.path()), QString(""));
}
#endif

TEST_F(SecretTest, RoundTripsAndSealsFreshEachTime)
{
    const QString texts[] = {"a", "token-with-ascii-1234567890", "中文令牌 ✓", QString(300, 'z')};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString first = secret::protect(text, dir.path());
        const QString second = secret::protect(text, dir.path());
        EXPECT_NE(first, second);
        EXPECT_FALSE(first.contains(text));
        EXPECT_EQ(secret::unprotect(first, dir.path()), text);
        EXPECT_EQ(secret::unprotect(second, dir.path()), text);
    }
    EXPECT_EQ(secret::protect("", dir.path()), QString(""));
    EXPECT_EQ(secret::unprotect("", dir.path()), QString(""));
}

TEST_F(SecretTest, SurvivesANewProcess)
{
    const QString sealed = secret::protect("abc", dir.path());
    secret::resetForTesting();
    EXPECT_EQ(secret::unprotect(sealed, dir.path()), QString("abc"));
}

TEST_F(SecretTest, AnotherUsersFolderCannotOpenIt)
{
    QTemporaryDir other;
    const QString sealed = secret::protect("abc", dir.path());
    EXPECT_EQ(secret::unprotect(sealed, other.path()), QString(""));
    EXPECT_FALSE(QFile::exists(secret::keyFilePath(other.path()))) << "reading must not make a key";
}

TEST_F(SecretTest, AnythingElseOpensToEmpty)
{
    const QString sealed = secret::protect("abc", dir.path());
    QString flipped = sealed;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    const QString cases[] = {flipped, "abc", "kf1:", "kf1:AAAA", "kf1:***", sealed.left(sealed.size() - 4),
                             "ss1:" + sealed.mid(4), "KF1:" + sealed.mid(4)};
    for (const QString& stored : cases) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_EQ(secret::unprotect(stored, dir.path()), QString(""));
    }
}

} // namespace
