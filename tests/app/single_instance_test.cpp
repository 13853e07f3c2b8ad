// One instance per user: a later start hands its arguments to the first.
#include "platform/single_instance/single_instance.h"

#include "support/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QUuid>
#include <gtest/gtest.h>

using namespace quma;

namespace {
QString uniqueName() { return QStringLiteral("quma_test_") + QUuid::createUuid().toString(QUuid::Id128); }
} // namespace

TEST(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst)
{
    const QString name = uniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.acquire({}));
    QList<QStringList> received;
    QObject::connect(&first, &SingleInstance::secondInstance, [&](const QStringList& args) { received << args; });

    SingleInstance second(name);
    const QStringList args = {QStringLiteral("--open"), QStringLiteral("带 空格 的参数"), QStringLiteral("\"quoted\"")};
    EXPECT_FALSE(second.acquire(args));
    ASSERT_TRUE(test::waitFor([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.first(), args);
}

TEST(SingleInstanceTest, StaleSocketOfACrashedRunIsTakenOver)
{
    const QString name = uniqueName();
    const QString path = SingleInstance::serverName(name);
    {
        QFile stale(path);  // what a killed process leaves: a socket file nobody listens on
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance first(name);
    EXPECT_TRUE(first.acquire({}));
    SingleInstance second(name);
    EXPECT_FALSE(second.acquire({QStringLiteral("x")}));
}

TEST(SingleInstanceTest, NamesArePerUser)
{
    const QString path = SingleInstance::serverName(QStringLiteral("app_id_b"));
#ifdef Q_OS_WIN
    EXPECT_EQ(path, QStringLiteral("app_id_b"));
#else
    EXPECT_TRUE(path.endsWith(QStringLiteral("/app_id_b")));
    EXPECT_NE(path, QStringLiteral("/tmp/app_id_b"));  // not shared with other users
#endif
}

TEST(SingleInstanceTest, AnInstanceThatHoldsTheLockButDoesNotListenYetIsNotJoinedByASecond)
{
    // Two starts at the same instant: the first has taken the lock and is still on its
    // way to listening. Before the lock, the second found nobody listening and ran too.
    const QString name = uniqueName();
    QLockFile starting(SingleInstance::lockPath(name));
    ASSERT_TRUE(starting.tryLock(0));
    SingleInstance second(name);
    EXPECT_FALSE(second.acquire({QStringLiteral("x")}, /*handOverMs=*/200));
    EXPECT_FALSE(QFile::exists(SingleInstance::serverName(name))) << "the second one did not start listening";
}

TEST(SingleInstanceTest, TheFirstHoldsTheLockForItsLifeAndReleasesItAtTheEnd)
{
    const QString name = uniqueName();
    {
        SingleInstance first(name);
        ASSERT_TRUE(first.acquire({}));
        QLockFile probe(SingleInstance::lockPath(name));
        EXPECT_FALSE(probe.tryLock(0));
        EXPECT_EQ(probe.error(), QLockFile::LockFailedError);
    }
    SingleInstance next(name);
    EXPECT_TRUE(next.acquire({}));
}

TEST(SingleInstanceTest, LockOfAProcessThatDiedIsTakenOver)
{
    // A finished process gives the id of a process that no longer runs.
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(gone.waitForStarted(10000));
    const qint64 deadPid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(10000));
    const QString name = uniqueName();
    {
        QFile stale(SingleInstance::lockPath(name));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(QStringLiteral("%1\n%2\n%3\n").arg(deadPid).arg(QCoreApplication::applicationName(), QSysInfo::machineHostName()).toUtf8());
    }
    SingleInstance first(name);
    EXPECT_TRUE(first.acquire({}, 200));
}

TEST(SingleInstanceTest, ALockLeftByADeadRunIsTakenOverWhateverLivesUnderItsProcessIdNow)
{
    // A fresh process list (a container, a Wine session) gives the id that a killed
    // run wrote into its lock to another process: this one, or another program of
    // the name the lock records. Neither holds the file, so the lock is free.
    QProcess other;
    other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(other.waitForStarted(10000));
    struct Holder {
        const char* who;
        qint64 pid;
        QString program;
    };
    const Holder holders[] = {
        {"this process", QCoreApplication::applicationPid(), QCoreApplication::applicationName()},
        {"a live program of the recorded name", other.processId(), QStringLiteral("sleep")},
    };
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.who);
        const QString name = uniqueName();
        {
            QFile left(SingleInstance::lockPath(name));
            ASSERT_TRUE(left.open(QIODevice::WriteOnly));
            left.write(QByteArray::number(h.pid) + '\n' + h.program.toUtf8() + '\n'
                       + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n');
        }
        SingleInstance first(name);
        EXPECT_TRUE(first.acquire({}, /*handOverMs=*/200));
        QLockFile probe(SingleInstance::lockPath(name));
        EXPECT_FALSE(probe.tryLock(0)) << "the lock is held by the new run";
    }
    other.kill();
    other.waitForFinished(10000);
}
