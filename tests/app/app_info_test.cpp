// The program's own files are found beside the program, not through the working
// directory: started by its full path from a folder that holds a planted zdmsg
// library, the client must not load it.
#include "utils/app_info.h"
#include "utils/dll_message.h"
#include "utils/download_updater.h"
#include "utils/shell.h"

#include "support/work_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace quma;

namespace {

class ProgramFilesTest : public ::testing::Test {
protected:
    void SetUp() override { setProgramDirectoryFollowsWorkingDirectoryForTest(false); }
    void TearDown() override { setProgramDirectoryFollowsWorkingDirectoryForTest(true); }
};

TEST_F(ProgramFilesTest, PlantedLibraryInTheWorkingFolderIsNotLoaded)
{
    test::WorkFolder planted;  // the working folder of this start, not the program's
    ASSERT_NE(QDir::currentPath(), QCoreApplication::applicationDirPath());
    const QString plantedLibrary = QDir::current().filePath(QStringLiteral(QUMA_ZDMSG_LIBRARY_FILE_NAME));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUMA_RUN_DIR "/" QUMA_ZDMSG_LIBRARY_FILE_NAME), plantedLibrary));
    ASSERT_FALSE(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/" QUMA_ZDMSG_LIBRARY_FILE_NAME)));

    const QString program = QCoreApplication::applicationDirPath();
    EXPECT_EQ(programDirectory(), program);
    EXPECT_EQ(DllMessage::libraryPath(), program + QStringLiteral("/" QUMA_ZDMSG_LIBRARY_FILE_NAME));
    EXPECT_TRUE(shell::companionProgram().startsWith(program + QStringLiteral("/Zandor-SDK/")));
    EXPECT_TRUE(QDir::fromNativeSeparators(downloadUpdater::updaterProgramPath()).startsWith(program + QStringLiteral("/updater/")));
    EXPECT_TRUE(QDir::fromNativeSeparators(downloadUpdater::archivePath()).startsWith(program + QStringLiteral("/updater/download/")));

    QString error;
    EXPECT_EQ(DllMessage::lookup("zdAddTwo", &error), nullptr) << "the planted library was loaded";
    EXPECT_TRUE(error.contains(program)) << error.toStdString();
    EXPECT_FALSE(error.contains(plantedLibrary)) << error.toStdString();
}

} // namespace
