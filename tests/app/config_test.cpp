// The configuration asset: the 20 entries in order, the kinds they must have,
// what a missing or damaged file gives, caching, and the shipped file.
#include "http/config.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace quma;

namespace {

// Drives the config loader through real files and checks what getConfigInfo and setting hand back.
// The fixture points the loader at a file in a temporary folder, cases write whole or altered
// forms of one complete document there, and failures are counted in the log file. The loader keeps
// its values between calls, so setConfigFilePath both names the file and drops what was kept. The
// last two cases leave the fixture and look at the default path and the shipped file.
const std::vector<std::string> kOrder{"server_url", "access_key", "net_type", "bit_rate", "ws_url", "yuv444", "show_shop",
                                      "show_checkin", "feedbackUrl", "buy_protocol_url", "privacy_protocol_url",
                                      "user_protocol_url", "report_url", "report_name", "updater_version",
                                      "report_flow_url", "reportflow_name", "adaptiveFEC", "bwe", "rsfec"};

// Collects keys in iteration order, so comparing with kOrder catches a missing, extra or misplaced
// key at once. kOrder is not alphabetical, so this holds only while Json keeps insertion order.
std::vector<std::string> keysOf(const Json& j)
{
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        LocalLogger::init();
        path_ = dir_.filePath("config.json");
        // Also drops whatever an earlier case left in the loader.
        config::setConfigFilePath(path_);
    }
    // Runs before the members are destroyed, so the temporary folder is no longer the working
    // directory when dir_ removes it.
    void TearDown() override { QDir::setCurrent(previousDir_); }

    // Replaces the whole content. The file closes on return, so the loader then reads the full
    // text. A failed ASSERT here leaves only this helper, and the calling case goes on.
    void write(const QByteArray& text)
    {
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Counts over the whole log, and an unreadable log counts as 0. Cases that log more than once
    // therefore compare with a count taken beforehand.
    int logCount(const QString& part) const
    {
        QFile f(LocalLogger::filePath());
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return QString::fromUtf8(f.readAll()).count(part);
    }

    QTemporaryDir dir_;
    QString previousDir_;
    QString path_;
};

// Holds 22 keys: the twenty entries in a different order than kOrder, with feedback_url in place
// of feedbackUrl, plus invite_cipher_key and extra, which getConfigInfo must leave out.
const Json kFull = Json::parse(R"({
  "rsfec": 1, "bwe": "1", "adaptiveFEC": true, "server_url": "http://127.0.0.1:9", "access_key": "ak",
  "net_type": "2", "bit_rate": [{"name": "a", "value": "1-1"}, {"name": "b", "value": "2-2"}],
  "ws_url": "ws://127.0.0.1:9", "yuv444": 0, "show_shop": "1", "show_checkin": "0",
  "feedback_url": "http://127.0.0.1:9/f", "buy_protocol_url": "b", "privacy_protocol_url": "p",
  "user_protocol_url": "u", "report_url": "r", "report_name": "rn", "updater_version": "2.0.0",
  "report_flow_url": "rf", "reportflow_name": "rfn", "invite_cipher_key": "k32", "extra": 5
})");

} // namespace

TEST_F(ConfigTest, GivesTheTwentyEntriesInOrder)
{
    write(QByteArray::fromStdString(kFull.dump()));
    const Json cfg = config::getConfigInfo();
    // The file begins with rsfec and the result must begin with server_url, so the order has to
    // come from the loader.
    EXPECT_EQ(keysOf(cfg), kOrder);
    EXPECT_FALSE(cfg.contains("feedback_url"));
    EXPECT_FALSE(cfg.contains("extra"));
    EXPECT_EQ(cfg["feedbackUrl"], "http://127.0.0.1:9/f");
    EXPECT_EQ(cfg["server_url"], "http://127.0.0.1:9");
    EXPECT_EQ(cfg["bit_rate"][1]["value"], "2-2");
    // Values of free kind stand as they are.
    EXPECT_EQ(cfg["rsfec"], 1);
    EXPECT_EQ(cfg["adaptiveFEC"], true);
    EXPECT_EQ(cfg["yuv444"], 0);
    EXPECT_EQ(cfg["net_type"], "2");
    EXPECT_EQ(logCount("getConfigInfo err"), 0);
}

TEST_F(ConfigTest, SettingsOutsideTheTwentyComeFromTheSameFile)
{
    write(QByteArray::fromStdString(kFull.dump()));
    EXPECT_EQ(config::setting("invite_cipher_key"), "k32");
    EXPECT_EQ(config::setting("extra"), 5);
    EXPECT_TRUE(config::setting("absent").is_null());
    EXPECT_TRUE(config::setting(nullptr).is_null());
}

TEST_F(ConfigTest, MissingOrDamagedFileGivesAbsentEntriesLoggedOnce)
{
    // An absent content means no file at all, while an empty one means a file of zero bytes; the
    // two are separate cases.
    struct Case { const char* name; std::optional<QByteArray> content; };
    const Case cases[] = {{"missing", std::nullopt}, {"not JSON", QByteArray("{\"server_url\": ")},
                          {"not an object", QByteArray("[1,2]")}, {"empty", QByteArray("")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path_);
        if (c.content) write(*c.content);
        // Without this, a round could be answered from the state the round before it left behind.
        config::setConfigFilePath(path_);
        const int before = logCount("getConfigInfo err");
        for (int i = 0; i < 3; ++i) {
            const Json cfg = config::getConfigInfo();
            EXPECT_EQ(keysOf(cfg), kOrder);
            // After a failed load the server address is an empty text, while the other entries are
            // null.
            EXPECT_EQ(cfg["server_url"], "");
            EXPECT_TRUE(cfg["access_key"].is_null());
            EXPECT_TRUE(cfg["feedbackUrl"].is_null());
        }
        // Three calls add one line: a failure is logged once until the path is set again.
        EXPECT_EQ(logCount("getConfigInfo err"), before + 1);
        EXPECT_TRUE(config::setting("invite_cipher_key").is_null());
    }
}

TEST_F(ConfigTest, AValueOfTheWrongKindOrNoUpdaterVersionFailsTheLoad)
{
    // In changes, a null value means that the key is taken out of the file; other values replace
    // the one in kFull.
    struct Case { const char* name; Json changes; const char* logged; };
    // The log names the key as the file spells it, so feedback_url and not feedbackUrl. With two
    // faults, one line carries both, joined by a semicolon.
    const Case cases[] = {
        {"a list that is a text", {{"bit_rate", "not a list"}}, "values of the wrong kind: bit_rate in "},
        {"a version that is a number", {{"updater_version", 3}}, "values of the wrong kind: updater_version in "},
        {"a key that is a map", {{"access_key", Json::object()}}, "values of the wrong kind: access_key in "},
        {"a link that is a number", {{"feedback_url", 1}}, "values of the wrong kind: feedback_url in "},
        {"no version", {{"updater_version", nullptr}}, "no updater_version in "},
        {"two at once", {{"server_url", false}, {"updater_version", nullptr}},
         "values of the wrong kind: server_url; no updater_version in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json bad = kFull;
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) {
            // Erased rather than set to null, so that the file really lacks the key.
            if (it->is_null()) bad.erase(it.key());
            else bad[it.key()] = *it;
        }
        write(QByteArray::fromStdString(bad.dump()));
        config::setConfigFilePath(path_);
        const int before = logCount(QStringLiteral("getConfigInfo err ") + QString::fromUtf8(c.logged));
        for (int i = 0; i < 2; ++i) {
            const Json cfg = config::getConfigInfo();
            EXPECT_EQ(keysOf(cfg), kOrder);
            // Nothing of the file is taken, the sound values neither.
            EXPECT_EQ(cfg["server_url"], "");
            EXPECT_TRUE(cfg["report_url"].is_null());
            EXPECT_TRUE(cfg["bit_rate"].is_null());
            EXPECT_TRUE(cfg["rsfec"].is_null());
        }
        EXPECT_EQ(logCount(QStringLiteral("getConfigInfo err ") + QString::fromUtf8(c.logged)), before + 1);
        // The deployment settings beside the entries are read all the same.
        EXPECT_EQ(config::setting("invite_cipher_key"), "k32");
        // Mended, the file loads on the next call.
        write(QByteArray::fromStdString(kFull.dump()));
        // No setConfigFilePath is needed here: the failed load left the server address empty, and
        // an empty address makes the next call read the file again.
        EXPECT_EQ(config::getConfigInfo()["report_url"], "r");
    }
}

TEST_F(ConfigTest, ReadOnceAndKept)
{
    write(QByteArray::fromStdString(kFull.dump()));
    EXPECT_EQ(config::getConfigInfo()["access_key"], "ak");
    Json changed = kFull;
    changed["access_key"] = "other";
    write(QByteArray::fromStdString(changed.dump()));
    // The file already says "other", but a load with a server address is kept.
    EXPECT_EQ(config::getConfigInfo()["access_key"], "ak");
    // Callers get a copy: changing it changes nothing kept.
    Json copy = config::getConfigInfo();
    copy["bit_rate"].clear();
    EXPECT_EQ(config::getConfigInfo()["bit_rate"].size(), 2u);
    config::setConfigFilePath(path_);  // drops the kept values
    EXPECT_EQ(config::getConfigInfo()["access_key"], "other");
}

TEST_F(ConfigTest, AnEmptyServerAddressIsReadAgain)
{
    // Sound in all but the empty address, so the second read can only be due to that.
    Json first = kFull;
    first["server_url"] = "";
    write(QByteArray::fromStdString(first.dump()));
    EXPECT_EQ(config::getConfigInfo()["server_url"], "");
    write(QByteArray::fromStdString(kFull.dump()));
    EXPECT_EQ(config::getConfigInfo()["server_url"], "http://127.0.0.1:9");
}

TEST(ConfigPath, DefaultsToTheAssetsBesideTheExecutable)
{
    config::setConfigFilePath({});
    EXPECT_EQ(config::configFilePath(), QCoreApplication::applicationDirPath() + "/assets/static/config.json");
}

TEST(ShippedConfig, HoldsEveryEntryAndPointsOnlyAtLoopback)
{
    config::setConfigFilePath(QStringLiteral(QUMA_SOURCE_DIR) + "/app/assets/static/config.json");
    // Falls back to the copy in the run folder when the source tree has no such file.
    if (!QFile::exists(config::configFilePath()))
        config::setConfigFilePath(QStringLiteral(QUMA_RUN_DIR) + "/assets/static/config.json");
    QFile file(config::configFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << config::configFilePath().toStdString();
    // Parsed directly as well, because getConfigInfo would hide addresses under keys outside the
    // twenty.
    const Json all = Json::parse(file.readAll().toStdString());
    const Json cfg = config::getConfigInfo();
    // A failed load would show here too, since it leaves entries such as access_key null.
    for (const auto& key : kOrder) EXPECT_FALSE(cfg[key].is_null()) << key;
    EXPECT_GE(cfg["bit_rate"].size(), 2u);
    // Each rate is two whole numbers joined by a hyphen: "1-1" fits, "1-" does not.
    for (const auto& rate : cfg["bit_rate"])
        EXPECT_TRUE(QRegularExpression("^\\d+-\\d+$").match(toQ(rate["value"])).hasMatch());
    const QRegularExpression cipherKey("^[A-Za-z0-9]{32}$");
    EXPECT_TRUE(cipherKey.match(toQ(config::setting("invite_cipher_key"))).hasMatch());
    // Every address of the file, whatever its key, is a loopback one.
    int addresses = 0;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it->is_string()) continue;
        const QUrl url(toQ(*it));
        // Plain texts such as "1" have no scheme or host and are passed over.
        if (url.scheme().isEmpty() || url.host().isEmpty()) continue;
        ++addresses;
        EXPECT_EQ(url.host(), "127.0.0.1") << it.key();
    }
    // Without a lower bound, a loop that recognised no address would pass unnoticed.
    EXPECT_GE(addresses, 9);  // server, push, 4 links, 2 reports, crash
    // Puts the default path back, so later cases do not read the shipped file by accident.
    config::setConfigFilePath({});
}
