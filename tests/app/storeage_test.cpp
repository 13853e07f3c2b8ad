// The settings store on real files: values across re-opens, damaged files,
// interrupted writes, the protected token and the two text accessors.
#include "http/config.h"
#include "platform/secret/secret_box.h"
#include "utils/storeage.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quma;

namespace {

// A file that cannot be opened reads as an empty array, just like an empty file, so tests that
// need to tell the two apart ask QFile::exists.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this helper, which is why it returns void; the calling test goes on. The
// bytes are on disk when it returns, because the destructor of f closes the file.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Parses what is on disk now, independent of what the store holds in memory.
Json fileJson(const QString& path)
{
    return parseJson(readAll(path).toStdString());
}

class StoreTest : public ::testing::Test {
protected:
    // Each test gets a fixture of its own and so a fresh folder, but the store is one instance for
    // the whole process, so every test has to point it at its own file.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // No configuration: the log's reports have no address to go to.
        config::setConfigFilePath(dir.filePath("config.json"));
        // With the secret service off, the tests can find the token's key in settings.key next to
        // the store and delete it.
        secret::setSecretServiceAllowed(false);
        path = dir.filePath("settings.json");
        SettingsStore::useFile(path);
    }
    // The switch is process-wide and would otherwise stay off for tests of other fixtures.
    void TearDown() override { secret::setSecretServiceAllowed(true); }

    // A new process: nothing cached, the file read afresh.
    bool reopen()
    {
        // Goes before open, so that a token is judged by the key now on disk and not by one
        // remembered from earlier in the test.
        secret::resetForTesting();
        return store().open();
    }
    static SettingsStore& store() { return SettingsStore::instance(); }

    QTemporaryDir dir;
    QString path;
};

// Nothing here asks for a save: each set call has to reach the file by itself, or reopen would
// lose the value.
TEST_F(StoreTest, ValuesSurviveReopenWithTheirTypes)
{
    store().setText("qualitys", "4500000-2");
    store().setInt("uid", 1234567);
    store().setBool("isAutoLogin", true);
    ASSERT_TRUE(reopen());
    EXPECT_EQ(store().getText("qualitys"), QString("4500000-2"));
    EXPECT_EQ(store().getInt("uid"), 1234567);
    EXPECT_EQ(store().getBool("isAutoLogin"), true);
    // A value is only given back as its own kind.
    EXPECT_EQ(store().getText("uid"), std::nullopt);
    EXPECT_EQ(store().getBool("qualitys"), std::nullopt);
    EXPECT_EQ(store().getInt("isAutoLogin"), std::nullopt);
    EXPECT_TRUE(store().get("absent").is_null());
    EXPECT_FALSE(store().contains("absent"));
}

TEST_F(StoreTest, IntegralNumbersAreAcceptedHoweverEncoded)
{
    // 5.0 has no fraction and counts as the integer 5; 5.5 is not rounded and the text "5" is not
    // parsed, so both give nullopt.
    writeAll(path, R"({"a": 5, "b": 5.0, "c": 5.5, "d": "5"})");
    ASSERT_TRUE(reopen());
    EXPECT_EQ(store().getInt("a"), 5);
    EXPECT_EQ(store().getInt("b"), 5);
    EXPECT_EQ(store().getInt("c"), std::nullopt);
    EXPECT_EQ(store().getInt("d"), std::nullopt);
}

TEST_F(StoreTest, RemoveIsPersisted)
{
    store().setText("userphone", "13800000000");
    store().setText("curZore", "x");
    store().remove("userphone");
    // Removing a key that was never set must leave the others alone, which curZore shows after the
    // re-open.
    store().remove("never-there");
    ASSERT_TRUE(reopen());
    EXPECT_FALSE(store().contains("userphone"));
    EXPECT_EQ(store().getText("curZore"), QString("x"));
}

// No file is a normal first start, so open succeeds; a file that exists with zero bytes counts as
// damaged in the next test.
TEST_F(StoreTest, AbsentFileOpensEmpty)
{
    ASSERT_FALSE(QFile::exists(path));
    EXPECT_TRUE(reopen());
    EXPECT_FALSE(store().contains("uid"));
}

TEST_F(StoreTest, DamagedFileFailsToOpenAndResetGivesAnEmptyWorkingStore)
{
    // In order: a cut-off object, no JSON at all, four inputs whose top level is not an object or
    // is missing (array, text, number, nothing), and bytes that are not UTF-8.
    const QByteArray damaged[] = {"{\"uid\": 5,", "not json", "[1, 2]", "\"text\"", "42", "", "\xff\xfe{}"};
    for (const QByteArray& bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        writeAll(path, bytes);
        EXPECT_FALSE(reopen());
        // The first input holds uid 5 before it breaks off, and from the second pass on the store
        // held uid 7 from the pass before; neither may show after a failed open.
        EXPECT_FALSE(store().contains("uid"));
        store().resetFile();
        // The reset deletes the file and writes no empty one in its place; the next set call
        // creates it.
        EXPECT_FALSE(QFile::exists(path));
        store().setInt("uid", 7);
        ASSERT_TRUE(reopen());
        EXPECT_EQ(store().getInt("uid"), 7);
    }
}

TEST_F(StoreTest, InterruptedWriteLeavesThePreviousContent)
{
    store().setText("flow_id", "before");
    const QByteArray before = readAll(path);
    {
        // A writer killed half-way: its temporary file is never renamed over the store.
        QSaveFile half(path);
        ASSERT_TRUE(half.open(QIODevice::WriteOnly));
        half.write(R"({"flow_id": "aft)");
        half.flush();
        // QSaveFile writes to a temporary file and replaces the target only on commit, so without
        // one the store file is untouched.
        half.cancelWriting();
    }
    // QSaveFile clears away its own temporary file, so a stray one is planted by hand to show that
    // opening does not read it.
    writeAll(dir.filePath("settings.json.tmp-left-behind"), R"({"flow_id": "af)");
    EXPECT_EQ(readAll(path), before);
    ASSERT_TRUE(reopen());
    EXPECT_EQ(store().getText("flow_id"), QString("before"));
}

TEST_F(StoreTest, FileIsACompleteObjectAfterEveryWrite)
{
    // Each pass writes twice and then checks both keys, so the second write must also carry over
    // the value of the first. The port runs from 26660 to 26719.
    for (int i = 0; i < 60; ++i) {
        store().setText("flow_id", QString::number(i));
        store().setInt("zdListenPort", 26660 + i);
        const Json onDisk = fileJson(path);
        // Asserted before the lookups below, since value() throws on JSON that is not an object.
        ASSERT_TRUE(onDisk.is_object()) << "after write " << i;
        ASSERT_EQ(onDisk.value("flow_id", ""), std::to_string(i));
        ASSERT_EQ(onDisk.value("zdListenPort", 0), 26660 + i);
    }
    // Nothing but the store and its key file is left in the folder.
    QStringList names = QDir(dir.path()).entryList(QDir::Files);
    // removeAll does nothing for a name that is not there, so the key and configuration files may
    // exist but need not.
    names.removeAll("settings.json");
    names.removeAll("settings.key");
    names.removeAll("config.json");
    EXPECT_TRUE(names.isEmpty()) << names.join(", ").toStdString();
}

TEST_F(StoreTest, UnwritableFolderKeepsTheStoreInMemory)
{
    // A regular file where the folder should be: no one, not even root, can write under it.
    writeAll(dir.filePath("blocker"), "x");
    const QString unwritable = dir.filePath("blocker/settings.json");
    SettingsStore::useFile(unwritable);
    store().setText("uid-text", "1");
    store().setInt("uid", 99);
    store().setText("token", "tok-in-memory");
    EXPECT_EQ(store().getText("uid-text"), QString("1"));
    EXPECT_EQ(store().getInt("uid"), 99);
    EXPECT_EQ(store().getText("token"), QString("tok-in-memory"));
    EXPECT_FALSE(QFile::exists(unwritable));
    // There is no file to delete here, yet the reset still has to drop the values held in memory.
    store().resetFile();
    EXPECT_FALSE(store().contains("uid"));
}

TEST_F(StoreTest, TokenIsUnreadableInTheFileButReadsBackInClear)
{
    const QString token = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXRva2Vu.sig";
    store().setText("token", token);
    store().setText("uprotocol", "https://example.invalid/u");
    const QByteArray raw = readAll(path);
    EXPECT_FALSE(raw.contains(token.toUtf8()));
    // Looks for the middle part of the token alone, so a file that hides only some of the token
    // fails too.
    EXPECT_FALSE(raw.contains("c2VjcmV0LXRva2Vu"));
    // This also backs the two checks above, which an empty read would pass.
    EXPECT_TRUE(raw.contains("https://example.invalid/u"));  // other keys stay plain text
    EXPECT_EQ(store().getText("token"), token);
    EXPECT_EQ(toQ(store().get("token").get<std::string>()), token);
    ASSERT_TRUE(reopen());
    EXPECT_EQ(store().getText("token"), token);
    EXPECT_EQ(storeage::getDataFromCache("token"), token);
}

TEST_F(StoreTest, TokenThatFailsToDecryptReadsEmpty)
{
    store().setText("token", "abc");
    const std::string sealed = fileJson(path)["token"].get<std::string>();
    std::string flipped = sealed;
    // The choice of letter guarantees a real change: writing 'A' over an 'A' would leave the token
    // valid.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';  // inside the body, not in the Base64 padding bits
    // A changed body, text with no prefix, a prefix with nothing after it, a body that is not
    // Base64, two other prefixes, and a token cut in half.
    const std::string cases[] = {flipped, "abc", "kf1:", "kf1:!!!not-base64!!!", "ss1:AAAA", "dp1:AAAA",
                                 sealed.substr(0, sealed.size() / 2)};
    for (const std::string& stored : cases) {
        SCOPED_TRACE(stored);
        Json file = fileJson(path);
        // Only the token is swapped in an otherwise valid file. Open must therefore succeed: an
        // unreadable token is not a damaged store, and it reads as empty text, not as nullopt.
        file["token"] = stored;
        writeAll(path, QByteArray::fromStdString(file.dump()));
        ASSERT_TRUE(reopen());
        EXPECT_EQ(store().getText("token"), QString(""));
        EXPECT_EQ(storeage::getDataFromCache("token"), QString(""));
    }
}

TEST_F(StoreTest, TokenReadsEmptyOnceItsKeyIsGone)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps no key file: the data-protection API holds the key (a changed blob is "
                    "refused in platform_win_test)";
#endif
    store().setText("token", "abc");
    // The assertion also proves that the key really was a file in this folder; otherwise the rest
    // would test nothing.
    ASSERT_TRUE(QFile::remove(dir.filePath("settings.key")));
    ASSERT_TRUE(reopen());
    EXPECT_EQ(store().getText("token"), QString(""));
    // A new sign-in protects under a new key and reads back.
    store().setText("token", "def");
    EXPECT_EQ(store().getText("token"), QString("def"));
}

TEST_F(StoreTest, EmptyTokenIsStoredEmpty)
{
    // Empty text is written as it is, without protection, so the file itself shows an empty
    // string.
    store().setText("token", "");
    EXPECT_EQ(fileJson(path)["token"], "");
    EXPECT_EQ(store().getText("token"), QString(""));
}

TEST_F(StoreTest, SaveDataFromCacheWithEmptyKeyChangesNothing)
{
    store().setText("a", "1");
    // Comparing the raw bytes shows that the refused call left the file's content exactly as it
    // was.
    const QByteArray before = readAll(path);
    EXPECT_FALSE(storeage::saveDataFromCache("", Json("x")));
    EXPECT_EQ(readAll(path), before);
    EXPECT_FALSE(store().contains(""));
}

TEST_F(StoreTest, SaveDataFromCacheRefusesValuesThatAreNotText)
{
    // One value of each JSON kind other than text. The key must still be absent after every pass,
    // so a refusal may not store a converted or empty value either.
    const Json values[] = {Json(5), Json(true), Json(nullptr), Json::object(), Json::array(), Json(1.5)};
    for (const Json& value : values) {
        SCOPED_TRACE(value.dump());
        EXPECT_FALSE(storeage::saveDataFromCache("show_shop", value));
        EXPECT_FALSE(store().contains("show_shop"));
    }
    EXPECT_TRUE(storeage::saveDataFromCache("show_shop", Json("1")));
    ASSERT_TRUE(reopen());
    EXPECT_EQ(storeage::getDataFromCache("show_shop"), QString("1"));
}

// This accessor folds absent, wrong kind and really empty into the same empty string; a caller
// that must tell them apart needs getText or contains.
TEST_F(StoreTest, GetDataFromCacheGivesEmptyForAbsentOrNonText)
{
    store().setInt("uid", 5);
    store().setText("net_type", "");
    EXPECT_EQ(storeage::getDataFromCache("absent"), QString(""));
    EXPECT_EQ(storeage::getDataFromCache("uid"), QString(""));
    EXPECT_EQ(storeage::getDataFromCache("net_type"), QString(""));
    store().setText("net_type", "中文 2");
    EXPECT_EQ(storeage::getDataFromCache("net_type"), QString("中文 2"));
}

} // namespace

namespace {
int modeOf(const QString& path)
{
    struct stat st {};
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A
    // failed stat gives -1, which equals no mode, so a missing file fails the comparison.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

TEST_F(StoreTest, FileAndNewFoldersAreTheUsersOnly)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits: on Windows the access list of the user's application-data folder decides";
#endif
    store().setText("userphone", "13900000000");
    EXPECT_EQ(modeOf(path), 0600);

    // A file of an older run that others could read is tightened by the next write.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther));
    // Confirms that the file is open to others first; otherwise the 0600 check after the next
    // write would prove nothing.
    ASSERT_EQ(modeOf(path), 0644);
    store().setText("userphone", "13900000001");
    EXPECT_EQ(modeOf(path), 0600);

    // Neither folder level exists yet, so the store has to create both, and each is checked for
    // 0700.
    const QString deeper = dir.filePath("app-support/quma/settings.json");
    SettingsStore::useFile(deeper);
    store().setInt("uid", 7);
    EXPECT_EQ(modeOf(deeper), 0600);
    EXPECT_EQ(modeOf(dir.filePath("app-support")), 0700);
    EXPECT_EQ(modeOf(dir.filePath("app-support/quma")), 0700);
    SettingsStore::useFile(path);
}

TEST_F(StoreTest, CopiesLeftByAKilledWriteAreRemovedAtOpen)
{
    store().setText("flow_id", "kept");
    struct Entry {
        const char* name;
        bool removed;
    };
    // Only the store's own name, a dot and exactly six letters or digits is cleared away.
    // "Ab12Cd7" has seven, "bak" has three and other.json is another file's copy, so these stay.
    const std::vector<Entry> entries{
        {"settings.json.Ab12Cd", true},   // what a write killed before its rename leaves
        {"settings.json.zzzzzz", true},
        {"settings.json.tmp-left-behind", false},
        {"settings.json.bak", false},
        {"settings.json.Ab12Cd7", false},
        {"other.json.Ab12Cd", false},
    };
    for (const Entry& e : entries) writeAll(dir.filePath(e.name), R"({"flow_id": "half)");
    ASSERT_TRUE(reopen());
    // The file being gone must match the removed flag both ways: a stray copy that stays fails,
    // and so does a neighbour that is deleted.
    for (const Entry& e : entries) EXPECT_EQ(!QFile::exists(dir.filePath(e.name)), e.removed) << e.name;
    EXPECT_EQ(store().getText("flow_id"), QString("kept"));
    EXPECT_TRUE(QFile::exists(path));
}
