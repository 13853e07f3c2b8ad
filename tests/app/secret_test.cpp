// Protection of a credential at rest: the sealed form, its key file and the
// choice of protection when no Secret Service answers.
#include "http/config.h"
#include "platform/secret/key_file.h"
#include "platform/secret/secret_box.h"

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef QUMA_HAVE_LIBSECRET
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#endif

using namespace quma;

namespace {

// Points the session-bus variables somewhere for one test and puts them back.
class SessionBusEnv {
public:
    // The member initialisers copy both variables before the body changes them. The object must
    // therefore live exactly as long as the code under test is meant to see the changed
    // environment.
    explicit SessionBusEnv(const QByteArray& address)
        : bus_(qgetenv("DBUS_SESSION_BUS_ADDRESS")), runtime_(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // A client may look for the user's bus socket in the runtime folder, so this variable goes
        // too. Otherwise the test could reach the real session bus.
        qunsetenv("XDG_RUNTIME_DIR");
    }
    ~SessionBusEnv()
    {
        // qgetenv gives a null array for a variable that did not exist and an empty one for a
        // variable set to nothing. isNull keeps the two apart, so an unset variable ends up unset
        // again and not empty.
        if (bus_.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus_);
        // No else branch is needed: the constructor has already unset this one.
        if (!runtime_.isNull()) qputenv("XDG_RUNTIME_DIR", runtime_);
    }

private:
    QByteArray bus_;
    QByteArray runtime_;
};

// A private session bus on a socket in a temporary folder, nothing on it.
class PrivateBus {
public:
    // Gives false when the daemon is not found, the configuration cannot be written or no address
    // is printed within five seconds. The folder must exist and outlive the bus, because the
    // socket is created in it.
    bool start(const QString& folder)
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) return false;
        const QString configPath = folder + "/bus.conf";
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(("<busconfig><type>session</type><listen>unix:dir=" + folder.toUtf8()
                      + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                        "<allow own=\"*\"/></policy></busconfig>"));
        config.close();
        // With --nofork the daemon stays the direct child of process_, so the destructor's kill
        // reaches it. --print-address makes it write the address it really listens on, which the
        // configuration leaves open by naming only a folder.
        process_.start(daemon, {"--config-file=" + configPath, "--print-address", "--nofork", "--nopidfile"});
        // Waiting for an exit as well as for a line means a daemon that refuses its configuration
        // does not cost the full five seconds. In that case the line read below is empty and
        // start() gives false.
        if (!test::waitFor([&] { return process_.state() == QProcess::NotRunning || process_.canReadLine(); }, 5000))
            return false;
        address_ = process_.readLine().trimmed();
        return !address_.isEmpty();
    }
    ~PrivateBus()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            // The wait makes sure the daemon has ended before the temporary folder holding its
            // socket is removed.
            process_.waitForFinished(5000);
        }
    }
    QByteArray address() const { return address_; }

private:
    QProcess process_;
    QByteArray address_;
};

class SecretTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        config::setConfigFilePath(dir.filePath("config.json"));
        // Off by default, so that a test does not depend on, or write to, the keyring of whoever
        // runs it. A test that wants the service allows it again itself.
        secret::setSecretServiceAllowed(false);
    }
    // The switch belongs to the process and not to the fixture, so it has to be put back.
    void TearDown() override { secret::setSecretServiceAllowed(true); }
    QTemporaryDir dir;
};

#ifndef _WIN32
TEST_F(SecretTest, WithoutSecretServiceTheKeyFileIsUsed)
{
    EXPECT_EQ(secret::backend(dir.path()), secret::Backend::KeyFile);
    EXPECT_STREQ(secret::backendName(secret::backend(dir.path())), "key-file");
}

TEST_F(SecretTest, NoSessionBusFallsBackToTheKeyFile)
{
    // The address is well formed but no socket exists at that path, so connecting fails at once
    // instead of waiting for a reply.
    const SessionBusEnv env("unix:path=" + QFile::encodeName(dir.filePath("no-bus-here")));
    secret::setSecretServiceAllowed(true);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(secret::backend(dir.path()), secret::Backend::KeyFile);
    EXPECT_LT(clock.elapsed(), 1000) << "a missing bus is found out without waiting for the time-out";
    const QString sealed = secret::protect("abc", dir.path());
    EXPECT_TRUE(sealed.startsWith("kf1:"));
    EXPECT_EQ(secret::unprotect(sealed, dir.path()), QString("abc"));
}

#ifdef QUMA_HAVE_LIBSECRET
// Drops every call that reaches the connection: a service that never answers.
GDBusMessage* dropIncomingCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer)
{
    // A GDBus filter owns the message it is given: it must return it to pass it on, or release it
    // and return null to swallow it. Only method calls are swallowed, so replies to the
    // connection's own calls still arrive. Without the filter GDBus would answer an unknown call
    // with an error, and the caller would not have to wait.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

// One bus for both steps: glib and libsecret keep their session connection for the process.
TEST_F(SecretTest, SecretServiceMissingOrHungOnTheBusFallsBackToTheKeyFile)
{
    PrivateBus bus;
    if (!bus.start(dir.path())) GTEST_SKIP() << "dbus-daemon is not installed";
    // Declared after the bus, so it is destroyed first: the variables are back before the daemon
    // is killed.
    const SessionBusEnv env(bus.address());
    secret::setSecretServiceAllowed(true);

    // Nobody owns the service name: an answer, not a time-out.
    QTemporaryDir first;
    // Each step gets a folder of its own, so a key file made in one cannot influence the next.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(secret::backend(first.path()), secret::Backend::KeyFile);
    EXPECT_LT(clock.elapsed(), 1000) << "no service on the bus is found out without the time-out";

    // Now a service that takes every call and never answers.
    GError* error = nullptr;
    // A connection of its own, separate from the shared session connection the code under test
    // uses. The message-bus flag makes GDBus say hello to the daemon, which has to happen before a
    // name can be requested.
    GDBusConnection* service = g_dbus_connection_new_for_address_sync(
        bus.address().constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    // Once this name is owned, calls meant for the Secret Service are routed to this connection.
    GVariant* owned = g_dbus_connection_call_sync(service, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(owned, nullptr) << (error ? error->message : "");
    g_variant_unref(owned);
    // Must be in place before backend() is called below. GDBus runs filters in its own worker
    // thread, so calls are swallowed even while this thread is blocked waiting for the answer.
    g_dbus_connection_add_filter(service, dropIncomingCalls, nullptr, nullptr);

    QTemporaryDir second;
    clock.restart();
    EXPECT_EQ(secret::backend(second.path()), secret::Backend::KeyFile);
    const qint64 elapsed = clock.elapsed();
    // A quicker result would mean that an error reply or the outcome of the first step was used,
    // and that the time-out was never exercised.
    EXPECT_GE(elapsed, 1000) << "the service was asked";
    EXPECT_LT(elapsed, 4000) << "the wait is bounded";
    const QString sealed = secret::protect("abc", second.path());
    EXPECT_TRUE(sealed.startsWith("kf1:"));
    EXPECT_EQ(secret::unprotect(sealed, second.path()), QString("abc"));
    // The bus goes away with this test: the app must survive that (no SIGTERM from glib).
    g_dbus_connection_close_sync(service, nullptr, nullptr);
    // Closing ends the connection but does not free it; the reference from its creation is still
    // held here.
    g_object_unref(service);
}
#endif

TEST_F(SecretTest, KeyFileIsOwnerOnlyAndHoldsThirtyTwoBytes)
{
    // Sealing a text is what creates the key file; nothing in the set-up does.
    ASSERT_FALSE(secret::protect("abc", dir.path()).isEmpty());
    QFile key(secret::keyFilePath(dir.path()));
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.size(), 32);
    // Qt reports the rights of the current user in separate User flags beside the Owner flags.
    // They are masked out, and the exact comparison then rules out any group, other or execute
    // right.
    EXPECT_EQ(key.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(SecretTest, LoosenedKeyFileIsTightenedOnRead)
{
    const QString sealed = secret::protect("abc", dir.path());
    QFile key(secret::keyFilePath(dir.path()));
    ASSERT_TRUE(key.setPermissions(key.permissions() | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Forgets what the module holds in memory, so that the next call has to go back to the file.
    // With a remembered key the loosened file might never be looked at.
    secret::resetForTesting();
    EXPECT_EQ(secret::unprotect(sealed, dir.path()), QString("abc"));
    EXPECT_FALSE(QFile(key.fileName()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

TEST_F(SecretTest, KeyFileOfWrongLengthOpensNothing)
{
    const QString sealed = secret::protect("abc", dir.path());
    QFile key(secret::keyFilePath(dir.path()));
    ASSERT_TRUE(key.open(QIODevice::Append));
    // The file now has 33 bytes and the first 32 are still the right key. Opening the text would
    // therefore show that the length was not checked.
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
        // Equal texts must not give equal sealed forms, or a stored value would show that the
        // credential is unchanged.
        EXPECT_NE(first, second);
        if (text.size() >= 8) {  // a short text can occur in Base64 by chance
            EXPECT_FALSE(first.contains(text));
        }
        EXPECT_EQ(secret::unprotect(first, dir.path()), text);
        EXPECT_EQ(secret::unprotect(second, dir.path()), text);
    }
    // Empty stays empty in both directions. QString compares null and empty as equal, so callers
    // get no promise about which of the two comes back.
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
#ifdef _WIN32
    GTEST_SKIP() << "Windows seals with the data-protection API for the signed-in user, not with a key file "
                    "in a folder: any folder of that user opens it";
#endif
    QTemporaryDir other;
    const QString sealed = secret::protect("abc", dir.path());
    // The other folder has no key file. The result is empty, as for a damaged value, and a failed
    // read leaves no new key behind.
    EXPECT_EQ(secret::unprotect(sealed, other.path()), QString(""));
    EXPECT_FALSE(QFile::exists(secret::keyFilePath(other.path()))) << "reading must not make a key";
}

TEST_F(SecretTest, AnythingElseOpensToEmpty)
{
    const QString sealed = secret::protect("abc", dir.path());
    QString flipped = sealed;
    // Index 10 is the seventh character after the four of "kf1:", so the damage hits the sealed
    // data and not the prefix. Choosing between A and B guarantees that the character really
    // changes.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    // After the flipped character come a text without prefix, an empty, a too short and a
    // non-Base64 payload, and a value cut by four characters. The last two keep the payload intact
    // under a foreign prefix and an upper-case one, so the prefix must match exactly.
    const QString cases[] = {flipped, "abc", "kf1:", "kf1:AAAA", "kf1:***", sealed.left(sealed.size() - 4),
                             "ss1:" + sealed.mid(4), "KF1:" + sealed.mid(4)};
    for (const QString& stored : cases) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_EQ(secret::unprotect(stored, dir.path()), QString(""));
    }
}

} // namespace
