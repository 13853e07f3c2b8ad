// One instance per user: a later start hands its arguments to the first.
#include "platform/single_instance/single_instance.h"

#include "support/wait.h"

#include <QFile>
#include <QLocalServer>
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
