// The Windows platform layers, run under Wine: the token's data protection,
// the companion stop by image name, the single-instance hand-over and the
// zdmsg library found beside the executable. The program doubles as the
// helper processes the tests start (see main).
#include "platform/process/process_stop.h"
#include "platform/secret/secret_box.h"
#include "platform/single_instance/foreground.h"
#include "platform/single_instance/single_instance.h"
#include "support/wait.h"
#include "utils/dll_message.h"
#include "utils/shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace quma;

namespace {

QString uniqueName(const char* prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QString exeDir() { return QCoreApplication::applicationDirPath(); }

// ---- the token's data protection ----------------------------------------------------

TEST(DataProtectionTest, TheTokenIsStoredProtectedAndReadBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString token = QStringLiteral("tok-") + QUuid::createUuid().toString(QUuid::Id128);
    EXPECT_EQ(secret::backend(dir.path()), secret::Backend::Dpapi);
    const QString stored = secret::protect(token, dir.path());
    ASSERT_TRUE(stored.startsWith(QStringLiteral("dp1:"))) << stored.toStdString();
    EXPECT_FALSE(stored.contains(token));
    EXPECT_FALSE(QByteArray::fromBase64(stored.mid(4).toLatin1()).contains(token.toUtf8()));
    EXPECT_EQ(secret::unprotect(stored, dir.path()), token);
    // No key file: the system keeps the key.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(DataProtectionTest, AChangedOrForeignBlobReadsAsNoToken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString token = QStringLiteral("a-token-of-some-length");
    const QString stored = secret::protect(token, dir.path());
    ASSERT_TRUE(stored.startsWith(QStringLiteral("dp1:")));
    const QByteArray blob = QByteArray::fromBase64(stored.mid(4).toLatin1());
    ASSERT_GT(blob.size(), 64);
    auto openChanged = [&](qsizetype at) {
        QByteArray changed = blob;
        changed[at] = char(changed[at] ^ 0x5a);
        return secret::unprotect(QStringLiteral("dp1:") + QString::fromLatin1(changed.toBase64()), dir.path());
    };
    // The version up front, the cipher text and the signature at the end.
    for (const qsizetype at : {qsizetype(0), blob.size() - 1, blob.size() - 8, blob.size() - 24, blob.size() - 40})
        EXPECT_EQ(openChanged(at), QString()) << "byte " << at;
    // Windows refuses a change anywhere; Wine leaves some header fields
    // unchecked. Either way a changed blob never reads as another token.
    for (qsizetype at = 1; at < blob.size(); ++at) {
        const QString opened = openChanged(at);
        EXPECT_TRUE(opened.isEmpty() || opened == token) << "byte " << at;
    }
    EXPECT_EQ(secret::unprotect(QStringLiteral("dp1:") + QString::fromLatin1(blob.left(blob.size() - 4).toBase64()), dir.path()),
              QString());
    EXPECT_EQ(secret::unprotect(QStringLiteral("dp1:!!not base64!!"), dir.path()), QString());
    EXPECT_EQ(secret::unprotect(QStringLiteral("kf1:") + stored.mid(4), dir.path()), QString());
}

// ---- the companion stop -----------------------------------------------------------------

// Copies of this program, started idle under the names the tests stop.
class CompanionStopTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        shell::setStopForTesting({});
        companion::setNoteTap({});
        for (auto& p : procs_) {
            p->kill();
            p->waitForFinished(10000);
        }
        for (const QString& f : copies_) QFile::remove(f);
    }
    // Beside this program, where the Qt libraries are.
    QString copyAs(const QString& name)
    {
        const QString path = QDir(exeDir()).filePath(name);
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), path));
        copies_ << path;
        return path;
    }
    QProcess* startIdle(const QString& path)
    {
        auto p = std::make_unique<QProcess>();
        p->setProgram(path);
        p->setArguments({QStringLiteral("--idle")});
        p->start();
        EXPECT_TRUE(p->waitForStarted(20000));
        QProcess* raw = p.get();
        EXPECT_TRUE(test::waitFor([raw] { return raw->readAllStandardOutput().contains("idle"); }, 30000));
        procs_.push_back(std::move(p));
        return raw;
    }
    std::vector<std::unique_ptr<QProcess>> procs_;
    QStringList copies_;
};

TEST_F(CompanionStopTest, StopsEveryProcessOfTheImageAndNoOther)
{
    const QString target = uniqueName("Zt") + QStringLiteral(".exe");
    QProcess* first = startIdle(copyAs(target));
    QProcess* second = startIdle(copyAs(target.left(target.size() - 4) + QStringLiteral("b.exe")));
    QProcess* other = startIdle(copyAs(QStringLiteral("x") + target));

    EXPECT_EQ(test::runTask(process::stopByImageName(target), 60000), QString());
    EXPECT_TRUE(test::waitFor([&] { return first->state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second->state(), QProcess::Running) << "a longer name is another image";
    EXPECT_EQ(other->state(), QProcess::Running) << "a name that ends alike is another image";

    const QString again = test::runTask(process::stopByImageName(target), 60000);
    EXPECT_FALSE(again.isEmpty()) << "none left to stop is reported";
}

TEST_F(CompanionStopTest, TheStopOfTheCompanionIsLoggedWithItsResult)
{
    std::vector<std::pair<companion::Note, QString>> notes;
    companion::setNoteTap([&](companion::Note kind, const QString& text) { notes.emplace_back(kind, text); });
    auto errors = [&] {
        QStringList out;
        for (const auto& [kind, text] : notes)
            if (kind == companion::Note::Error && text.startsWith(QStringLiteral("killFlow shell:"))) out << text;
        return out;
    };

    // None running: the system's answer is logged as the error.
    test::runTask(shell::killFlow(QStringLiteral("stop test, none running")), 60000);
    ASSERT_EQ(errors().size(), 1);
    EXPECT_GT(errors().first().size(), int(qstrlen("killFlow shell:")));

    notes.clear();
    QProcess* companion = startIdle(copyAs(QString::fromLatin1(shell::kCompanionImage)));
    test::runTask(shell::killFlow(QStringLiteral("stop test, one running")), 60000);
    EXPECT_TRUE(test::waitFor([&] { return companion->state() == QProcess::NotRunning; }, 20000));
    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    bool reasonLogged = false;
    for (const auto& [kind, text] : notes) reasonLogged |= text == QStringLiteral("stop test, one running");
    EXPECT_TRUE(reasonLogged);
}

// ---- one instance ----------------------------------------------------------------------

TEST(SingleInstanceWinTest, ASecondStartHandsItsArgumentsOverAndEnds)
{
    const QString name = uniqueName("quma_test_");
    SingleInstance first(name);
    ASSERT_TRUE(first.acquire({}));
    QList<QStringList> received;
    QObject::connect(&first, &SingleInstance::secondInstance, [&](const QStringList& args) { received << args; });

    const QStringList args = {QStringLiteral("--open"), QStringLiteral("带 空格 的参数"), QStringLiteral("\"quoted\"")};
    QProcess second;
    second.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--second-instance"), name} + args);
    ASSERT_TRUE(second.waitForStarted(20000));
    ASSERT_TRUE(test::waitFor([&] { return !received.isEmpty() && second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(received.first(), args);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << "the second start ended after handing over";
}

// A live process of this program's name, for the lock tests below.
void startIdleCopy(QProcess& p)
{
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--idle")});
    ASSERT_TRUE(p.waitForStarted(20000));
    ASSERT_TRUE(test::waitFor([&p] { return p.readAllStandardOutput().contains("idle"); }, 30000));
}

TEST(SingleInstanceWinTest, ALockLeftByADeadRunIsTakenOverWhateverLivesUnderItsProcessIdNow)
{
    // Wine numbers processes afresh in each session: the id that a killed run
    // wrote into its lock belongs to this run now, or to another live program of
    // the same name. Neither holds the file open, so the lock is free.
    QProcess idle;
    ASSERT_NO_FATAL_FAILURE(startIdleCopy(idle));
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).baseName().toUtf8();
    const std::pair<const char*, qint64> holders[] = {
        {"this process", QCoreApplication::applicationPid()},
        {"a live program of the recorded name", idle.processId()},
    };
    for (const auto& [who, pid] : holders) {
        SCOPED_TRACE(who);
        const QString name = uniqueName("quma_test_");
        {
            QFile left(SingleInstance::lockPath(name));
            ASSERT_TRUE(left.open(QIODevice::WriteOnly));
            left.write(QByteArray::number(pid) + '\n' + program + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
                       + QSysInfo::machineUniqueId() + '\n');
        }
        SingleInstance first(name);
        EXPECT_TRUE(first.acquire({}, /*handOverMs=*/200));
    }
    idle.kill();
    idle.waitForFinished(10000);
}

TEST(SingleInstanceWinTest, ALiveHolderThatDoesNotListenYetKeepsItsLock)
{
    // Two starts at the same instant: the first holds the lock and is on its way
    // to listening; the second neither runs nor takes the lock from it.
    const QString name = uniqueName("quma_test_");
    QLockFile starting(SingleInstance::lockPath(name));
    ASSERT_TRUE(starting.tryLock(0));
    SingleInstance second(name);
    EXPECT_FALSE(second.acquire({QStringLiteral("x")}, /*handOverMs=*/200));
    EXPECT_TRUE(QFile::exists(SingleInstance::lockPath(name)));
}

TEST(SingleInstanceWinTest, TheSecondStartFindsTheRunningInstanceAtTheOtherEndOfThePipe)
{
    // The process that a later start lets take the foreground: the one that
    // listens, found through the handle of the connected socket. (Wine grants
    // AllowSetForegroundWindow to any process and keeps no foreground rule, so
    // the foreground itself cannot be seen here.)
    const QString name = uniqueName("quma_test_");
    QLocalServer server;
    ASSERT_TRUE(server.listen(name));
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(5000));
    EXPECT_EQ(single_instance::pipeServerProcess(socket.socketDescriptor()), GetCurrentProcessId());
}

// ---- the zdmsg library ------------------------------------------------------------------

QString moduleFileOf(void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return {};
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    return QDir::fromNativeSeparators(QString::fromWCharArray(path, int(n)));
}

TEST(ZdmsgLibraryTest, IsLoadedByFullPathFromTheProgramFolderNotTheWorkingFolder)
{
    const QString beside = QDir(exeDir()).filePath(QStringLiteral("zdmsg.dll"));
    ASSERT_TRUE(QFile::exists(beside)) << "the test folder holds zdmsg.dll";
    // A planted library of the same name in the working folder, which a bare
    // name would find first.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString planted = QDir(work.path()).filePath(QStringLiteral("zdmsg.dll"));
    ASSERT_TRUE(QFile::copy(QDir(exeDir()).filePath(QStringLiteral("planted_zdmsg.dll")), planted));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));

    EXPECT_EQ(QDir::fromNativeSeparators(DllMessage::libraryPath()).toLower(), beside.toLower());
    QString error;
    void* create = DllMessage::lookup("zdCreateServer", &error);
    ASSERT_NE(create, nullptr) << error.toStdString();
    EXPECT_EQ(moduleFileOf(create).toLower(), beside.toLower());
    EXPECT_EQ(GetModuleHandleW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(planted).utf16())), nullptr)
        << "the planted library was loaded";
    QDir::setCurrent(before);
}

} // namespace

// Helper modes: "--idle" waits until stopped; "--second-instance NAME ARGS..."
// is a later start of the single-instance guard NAME (exit 0: handed over).
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("--idle")) {
        std::printf("idle\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (args.value(1) == QLatin1String("--second-instance")) {
        SingleInstance guard(args.value(2));
        return guard.acquire(args.mid(3)) ? 3 : 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
