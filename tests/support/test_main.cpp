// Shared main of the app's tests: a QApplication on the offscreen platform,
// so widgets can be made and event-loop behaviour is real. Standard paths are
// in test mode and the settings store starts in a folder of this run, so no
// test touches the user's own files; companion stops are no-ops unless a
// test restores the real one.
#include "platform/tls/tls_backend.h"
#include "utils/app_info.h"
#include "utils/shell.h"
#include "utils/storeage.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tests talk to servers on loopback only, whatever proxy the environment names.
    qputenv("no_proxy", "127.0.0.1,localhost,::1");
    qputenv("NO_PROXY", "127.0.0.1,localhost,::1");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // The TLS the client runs on; a Windows build without it cannot test wss.
    if (const QString problem = quma::platform::useTransferTls(); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    QTemporaryDir storeDir;
    quma::SettingsStore::useFile(storeDir.filePath(QStringLiteral("settings.json")));
    // No test stops real companions unless it asks for it (another test's may be running).
    // Tests plant the zdmsg library, the companion and the updater in their own working folder.
    quma::setProgramDirectoryFollowsWorkingDirectoryForTest(true);
    quma::shell::setStopForTesting([](QString) -> QCoro::Task<QString> { co_return QString(); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
