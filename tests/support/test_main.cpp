// Shared main of the app's tests: a QApplication on the offscreen platform,
// so widgets can be made and event-loop behaviour is real. Standard paths are
// in test mode and the settings store starts in a folder of this run, so no
// test touches the user's own files.
#include "utils/storeage.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QTemporaryDir storeDir;
    quma::SettingsStore::useFile(storeDir.filePath(QStringLiteral("settings.json")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
