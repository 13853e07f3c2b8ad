// Run identifiers: the flow id of the process, the run id of each login and
// the machine id of the installation.
#include "http/config.h"
#include "platform/secret/secret_box.h"
#include "utils/global_state.h"
#include "utils/storeage.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace quma;

namespace {

// Checks three identifiers with different lifetimes: the flow id stays fixed for the process, the
// run id changes with each GlobalState::init, and the machine id is read from the settings store
// and made when that holds none. The fixture points configuration and store at a temporary folder,
// so a test starts without a machine id. It also turns the secret service off; that switch is
// process-wide, so TearDown turns it on again.
class GlobalStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        config::setConfigFilePath(dir.filePath("config.json"));
        secret::setSecretServiceAllowed(false);
        SettingsStore::useFile(dir.filePath("settings.json"));
    }
    void TearDown() override { secret::setSecretServiceAllowed(true); }
    QTemporaryDir dir;
};

// Accepts the plain 36-character form only, 32 hex digits and 4 hyphens. QUuid also parses text in
// braces, so the size and the round trip through WithoutBraces rule that out; letter case is
// ignored.
bool isUuidV4(const QString& text)
{
    const QUuid id(text);
    return text.size() == 36 && !id.isNull() && id.version() == QUuid::Random
        && id.toString(QUuid::WithoutBraces) == text.toLower();
}

TEST_F(GlobalStateTest, FlowIdHasItsFormAndStaysForTheProcess)
{
    const QString id = GlobalState::flowId();
    // The prefix has 5 characters and the random part 12, hence the size of 17 below. \z, unlike
    // $, does not let a trailing newline through.
    EXPECT_TRUE(QRegularExpression("\\AQUMA_[A-Za-z0-9]{12}\\z").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id.size(), 17);
    GlobalState::initflowID();
    GlobalState::init();  // a logout makes a new run id, never a new flow id
    EXPECT_EQ(GlobalState::flowId(), id);
}

TEST_F(GlobalStateTest, InitMakesANewRunIdEachTime)
{
    GlobalState::init();
    const QString first = GlobalState::uuid();
    GlobalState::init();
    const QString second = GlobalState::uuid();
    EXPECT_TRUE(isUuidV4(first)) << first.toStdString();
    EXPECT_TRUE(isUuidV4(second)) << second.toStdString();
    EXPECT_NE(first, second);
}

TEST_F(GlobalStateTest, MachineIdIsMadeOnceAndKeptAcrossRuns)
{
    // Reading the id does not create one; that takes init or generateMachineId.
    EXPECT_EQ(GlobalState::machineId(), QString(""));
    GlobalState::init();
    const QString made = GlobalState::machineId();
    EXPECT_TRUE(isUuidV4(made)) << made.toStdString();
    EXPECT_NE(made, GlobalState::uuid());
    GlobalState::init();
    GlobalState::generateMachineId();
    EXPECT_EQ(GlobalState::machineId(), made);
    // Opening again reloads the store from its file, so the id must have been written there and
    // not just held in memory.
    ASSERT_TRUE(SettingsStore::instance().open());  // a later run reads the same file
    GlobalState::init();
    EXPECT_EQ(GlobalState::machineId(), made);
    EXPECT_EQ(storeage::getDataFromCache("machine_id"), made);
}

TEST_F(GlobalStateTest, EmptyMachineIdIsReplacedAndAnExistingOneKept)
{
    SettingsStore::instance().setText("machine_id", "");
    GlobalState::generateMachineId();
    EXPECT_TRUE(isUuidV4(GlobalState::machineId()));

    // An existing value is kept as it is, even though it is not a UUID.
    SettingsStore::instance().setText("machine_id", "kept-from-an-earlier-install");
    GlobalState::generateMachineId();
    EXPECT_EQ(GlobalState::machineId(), QString("kept-from-an-earlier-install"));
}

TEST_F(GlobalStateTest, MachineIdIsMadeAnewAfterTheStoreWasReset)
{
    GlobalState::generateMachineId();
    const QString before = GlobalState::machineId();
    // The reset drops the stored id, and the next one is newly generated rather than remembered.
    SettingsStore::instance().resetFile();
    EXPECT_EQ(GlobalState::machineId(), QString(""));
    GlobalState::generateMachineId();
    EXPECT_TRUE(isUuidV4(GlobalState::machineId()));
    EXPECT_NE(GlobalState::machineId(), before);
}

} // namespace
