// The companion launcher: its 22 parameters from the start-flow reply, the
// stored port, the bit-rate setting and the configuration; the run of the
// executable (the fake companion records what it got); and the stop layer.
#include "http/config.h"
#include "platform/process/process_run.h"
#include "platform/process/process_stop.h"
#include "support/wait.h"
#include "utils/dll_message.h"
#include "utils/global_notify.h"
#include "utils/shell.h"
#include "utils/storeage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include "support/work_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include <signal.h>

using namespace quma;

namespace {

using Note = companion::Note;

// Tests the launcher at three depths: parameters built in memory, a real launch of the fake
// companion, and stopping processes by name. A start-flow reply and the launch inputs become an
// ordered parameter list, which turns into both the argument list and a masked log line. The
// launch tests read back what the companion wrote to its arguments file and what the note tap
// collected. Stored port, bit rate and environment are process-wide, so the fixtures set them
// before each test, and rows that launch repeatedly clear old results first. This list is the
// order in which the keys must appear.
const QStringList kKeys = {
    "ip", "url", "flowid", "httpPort", "httpsPort", "audioPort", "videoPort", "micPort",
    "rtspPort", "controlPort", "toolbarPort", "udiskPort", "cert", "uiPort", "bitrate",
    "bitrateLevel", "parentID", "netType", "yuv444", "bwe", "adaptiveFEC", "rsfec"};

// Mixes numbers, a whole-valued double (8443.0) and a text ("9001"), which must all come out as
// plain decimal texts. The disk_port value ends up under the key udiskPort.
const char* kPortInfo = R"({"launch_url":"https://remote.example/launch","http_port":8080,"https_port":8443.0,)"
                        R"("audio_port":"9001","video_port":9002,"mic_port":9003,"rtsp_port":9004,)"
                        R"("control_port":9005,"toolbar_port":9006,"disk_port":9007})";
// Each of the five values differs from the one in configuration(), so a result shows which source
// it came from: net_type 2 is from here, 1 from the configuration.
const char* kStreamConfig = R"({"net_type":"2","yuv444":true,"bwe":0,"adaptiveFEC":"1","rsfec":3})";

// stream_config and port_info are texts that contain JSON, not nested objects. That lets a test
// replace one with broken text while the reply itself stays valid.
Json fullReply()
{
    return Json{{"resource_ipv4_address", "10.1.2.3"}, {"flow_id", "F-42"}, {"cert", "CERT-TEXT"},
                {"stream_config", kStreamConfig}, {"port_info", kPortInfo}};
}

Json configuration()
{
    return Json{{"net_type", "1"}, {"yuv444", "0"}, {"bwe", "1"}, {"adaptiveFEC", "0"}, {"rsfec", 0}};
}

// The stream settings are passed already parsed, separately from the reply's text. With the
// default empty object the five stream settings come from the configuration.
shell::LaunchInputs inputs(const Json& streamConfig = Json::object())
{
    shell::LaunchInputs in;
    in.streamConfig = streamConfig;
    in.config = configuration();
    in.uiPort = 26661;
    // Two values in one text, split at the dash: bitrate 4500000 and bitrateLevel 2.
    in.bitRate = QStringLiteral("4500000-2");
    in.parentId = 4242;
    return in;
}

// ---- parameters, without a process ------------------------------------------------

TEST(ShellParams, AFullReplyGivesThe22ParametersInOrder)
{
    QString error;
    const auto params = shell::buildParams(fullReply(), inputs(parseJson(kStreamConfig)), &error);
    ASSERT_TRUE(params) << error.toStdString();
    QStringList keys;
    for (const shell::Param& p : *params) keys << p.key;
    EXPECT_EQ(keys, kKeys);
    // Same order as kKeys. Port 8443.0 becomes "8443", the bit-rate text fills two places, and the
    // last five values come from the stream settings, with the boolean written as "true".
    const QStringList expected = {
        "10.1.2.3", "https://remote.example/launch", "F-42", "8080", "8443", "9001", "9002", "9003",
        "9004", "9005", "9006", "9007", "CERT-TEXT", "26661", "4500000", "2", "4242", "2", "true", "0", "1", "3"};
    QStringList values;
    for (const shell::Param& p : *params) values << p.value;
    EXPECT_EQ(values, expected);
}

TEST(ShellParams, JsonValuesBecomeTextsThroughIntegers)
{
    struct Row { Json value; const char* text; };
    // 4500000000 does not fit in 32 bits, and as a double it must still print as digits without an
    // exponent. Null and the empty text both give an empty value, while 1.5 keeps its fraction.
    const Row rows[] = {
        {Json("x y"), "x y"}, {Json(8080), "8080"}, {Json(8443.0), "8443"}, {Json(-7), "-7"},
        {Json(4500000000LL), "4500000000"}, {Json(4500000000.0), "4500000000"}, {Json(true), "true"}, {Json(false), "false"},
        {Json(nullptr), ""}, {Json(""), ""}, {Json(1.5), "1.5"},
    };
    for (const Row& row : rows) EXPECT_EQ(companion::valueText(row.value).toStdString(), row.text) << row.value.dump();
}

TEST(ShellParams, StreamSettingsFallBackToTheConfigurationWhenAbsentOrEmpty)
{
    // Only an empty text, null or an absent key falls back. The values 0 and false count as set,
    // so bwe stays 0 although the configuration says "1"; a plain truth test would lose them.
    const Json stream = {{"net_type", ""}, {"yuv444", nullptr}, {"bwe", 0}, {"adaptiveFEC", false}};
    const Json cfg = configuration();
    struct Row { const char* key; Json expected; };
    const Row rows[] = {{"net_type", "1"}, {"yuv444", "0"}, {"bwe", 0}, {"adaptiveFEC", false}, {"rsfec", 0}};
    for (const Row& row : rows) EXPECT_EQ(shell::getValue(stream, cfg, row.key), row.expected) << row.key;
    // With the key in neither source the result is null, which valueText turns into an empty text.
    EXPECT_TRUE(shell::getValue(stream, Json::object(), "rsfec").is_null());
}

TEST(ShellParams, WithoutPortInfoEveryPortKeyIsFollowedDirectlyByTheNextKey)
{
    Json reply = fullReply();
    reply.erase("port_info");
    QString error;
    const auto params = shell::buildParams(reply, inputs(), &error);
    ASSERT_TRUE(params) << error.toStdString();
    const QStringList args = shell::argumentList(*params);
    const qsizetype url = args.indexOf(QStringLiteral("-url"));
    ASSERT_GE(url, 0);
    // An empty value adds no argument, so "-url" is followed at once by "-flowid". The list
    // therefore cannot be read as fixed pairs in this case; a value has to be found by its key.
    EXPECT_EQ(args.mid(url, 12), (QStringList{"-url", "-flowid", "F-42", "-httpPort", "-httpsPort", "-audioPort",
                                              "-videoPort", "-micPort", "-rtspPort", "-controlPort", "-toolbarPort", "-udiskPort"}));
    // The log line, unlike the argument list, keeps the place of an empty value, which shows as
    // two blanks after the key.
    EXPECT_TRUE(shell::getShellParams(*params).contains(QStringLiteral(" -url  -flowid F-42 -httpPort  -httpsPort ")));
}

TEST(ShellParams, BadPortInfoOrBitRateStartsNothing)
{
    struct Row { const char* portInfo; const char* bitRate; bool ok; };
    // A null pointer keeps the full reply's port_info, so those rows test the bit rate alone. The
    // text "null" and an empty text count as no port info and are accepted, but an array is an
    // error. The bit rate needs a number and a non-empty level; a third part, as in "4500000-2-9",
    // is tolerated.
    const Row rows[] = {
        {"{not json", "4500000-2", false}, {"[1,2]", "4500000-2", false}, {"null", "4500000-2", true},
        {"", "4500000-2", true}, {nullptr, "4500000", false}, {nullptr, "4500000-", false},
        {nullptr, "abc-2", false}, {nullptr, "", false}, {nullptr, "4500000-2-9", true},
    };
    for (const Row& row : rows) {
        Json reply = fullReply();
        if (row.portInfo) reply["port_info"] = row.portInfo;
        shell::LaunchInputs in = inputs();
        in.bitRate = QString::fromUtf8(row.bitRate);
        QString error;
        const auto params = shell::buildParams(reply, in, &error);
        EXPECT_EQ(params.has_value(), row.ok) << (row.portInfo ? row.portInfo : "-") << " / " << row.bitRate;
        // The error text is filled exactly when no parameters come back, so a caller may test
        // either one.
        EXPECT_EQ(error.isEmpty(), row.ok) << error.toStdString();
    }
}

TEST(ShellParams, TheLoggedLineHidesTheCertificateAndTheArgumentsKeepItWhole)
{
    Json reply = fullReply();
    // Blanks and a line break would split the value if the arguments were ever made by cutting up
    // a command line.
    reply["cert"] = "-----BEGIN CERT----- AAA BBB\nCCC";
    QString error;
    const auto params = shell::buildParams(reply, inputs(), &error);
    ASSERT_TRUE(params);
    const QString line = shell::getShellParams(*params);
    EXPECT_TRUE(line.startsWith(QStringLiteral("./Zandor-SDK/Zandor.exe -ip 10.1.2.3 -url https://remote.example/launch ")));
    // The mask replaces the whole value, and the next key follows directly, so no later part of
    // the certificate can leak past the first blank.
    EXPECT_TRUE(line.contains(QStringLiteral(" -cert *** -uiPort 26661 ")));
    EXPECT_FALSE(line.contains(QStringLiteral("BEGIN CERT")));
    const QStringList args = shell::argumentList(*params);
    const qsizetype cert = args.indexOf(QStringLiteral("-cert"));
    ASSERT_GE(cert, 0);
    EXPECT_EQ(args.value(cert + 1), QStringLiteral("-----BEGIN CERT----- AAA BBB\nCCC"));
    EXPECT_EQ(args.value(cert + 2), QStringLiteral("-uiPort"));
}

// ---- the launch, with the fake companion ------------------------------------------------

class ShellLaunchTest : public ::testing::Test {
protected:
    // Gives the launch its inputs from the places it reads them: configuration file, bit-rate
    // setting and stored port. The environment variables must be set before a launch, because the
    // child process inherits them when it starts.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        Json config = configuration();
        config["updater_version"] = "1.0.0";
        ASSERT_TRUE(dir_.writeConfig(config));
        // This setting outlives a test, and one test below changes it, so it is set again here
        // each time.
        GlobalNotify::instance()->setBitRate(QStringLiteral("4500000-2"));
        storeage::saveDataFromCache(QStringLiteral("zdListenPort"), "26661");
        storeage::saveDataFromCache(QStringLiteral("zDServerhandle"), "77");
        argsFile_ = dir_.filePath(QStringLiteral("args.json"));
        qputenv("FAKE_COMPANION_ARGS_FILE", argsFile_.toUtf8());
        qputenv("FAKE_COMPANION_EXIT_CODE", "0");
        qputenv("FAKE_COMPANION_WINDOW", "0");
        // The tap captures this fixture, so TearDown has to remove it; a later note would
        // otherwise write into a destroyed notes_.
        companion::setNoteTap([this](Note kind, const QString& text) { notes_.push_back({kind, text}); });
    }

    void TearDown() override
    {
        companion::setNoteTap({});
        qunsetenv("FAKE_COMPANION_ARGS_FILE");
        qunsetenv("FAKE_COMPANION_EXIT_CODE");
        qunsetenv("FAKE_COMPANION_WINDOW");
    }

    // Not part of SetUp, so that a test can launch without a companion. QFile::copy does not
    // overwrite, so a second call in the same test fails. A failed ASSERT here leaves only this
    // helper, not the test that called it.
    void installCompanion()
    {
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("Zandor-SDK")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUMA_FAKE_COMPANION_PATH), dir_.filePath(QStringLiteral("Zandor-SDK/Zandor.exe"))));
    }

    // Waits up to 30 seconds for the launch task to finish, so the arguments file and the notes
    // can be checked right after the call.
    void launch(const Json& reply) { ASSERT_TRUE(test::runTask(shell::launchFlow(reply), 30000)); }

    // The arguments the companion got; empty when it was not started.
    QStringList companionArgs()
    {
        QFile f(argsFile_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out;
        for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array()) out << v.toString();
        return out;
    }

    QStringList notes(Note kind) const
    {
        QStringList out;
        for (const auto& [k, text] : notes_)
            if (k == kind) out << text;
        return out;
    }
    // Used where a message ends in text that varies, such as a system error, so only its fixed
    // beginning is compared.
    QStringList notesStartingWith(Note kind, const QString& prefix) const
    {
        QStringList out;
        for (const QString& t : notes(kind))
            if (t.startsWith(prefix)) out << t;
        return out;
    }

    test::WorkFolder dir_;
    QString argsFile_;
    // Kept in order of arrival across launches; a test that launches several times clears it
    // before each row when it counts notes.
    std::vector<std::pair<Note, QString>> notes_;
};

TEST_F(ShellLaunchTest, AFullReplyStartsTheCompanionWithTheArgumentListAndRecordsTheFlow)
{
    installCompanion();
    launch(fullReply());
    const QStringList args = companionArgs();
    // 22 keys with one value each. The count holds only because no value of the full reply is
    // empty.
    ASSERT_EQ(args.size(), 44);
    for (int i = 0; i < 22; ++i) EXPECT_EQ(args[2 * i], QLatin1Char('-') + kKeys[i]);
    // uiPort is key 13 counted from 0, so its pair starts at index 2 * 13 = 26. The parent id is
    // this test's own process id, as the test is what launches the companion.
    EXPECT_EQ(args.mid(26, 8), (QStringList{"-uiPort", "26661", "-bitrate", "4500000", "-bitrateLevel", "2",
                                            "-parentID", QString::number(QCoreApplication::applicationPid())}));
    // Index 34 holds "-netType" and 35 its value. The configuration would have given 1.
    EXPECT_EQ(args.value(35), QStringLiteral("2")) << "netType from stream_config";
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("flow_id")), QStringLiteral("F-42"));
    EXPECT_EQ(notes(Note::Flow), QStringList{QStringLiteral("STARTFLOW F-42")});
    EXPECT_EQ(notesStartingWith(Note::Info, QStringLiteral("Start ZD Shell: ./Zandor-SDK/Zandor.exe -ip 10.1.2.3 ")).size(), 1);
    EXPECT_TRUE(notes(Note::Error).isEmpty()) << notes(Note::Error).join('\n').toStdString();
}

TEST_F(ShellLaunchTest, TheStoredPortIsUsedAnd26600WhenItCannotBeRead)
{
    installCompanion();
    struct Row { const char* stored; const char* uiPort; };
    // An empty text and a text that is no number both lead to the default port 26600.
    for (const Row& row : {Row{"26665", "26665"}, Row{"", "26600"}, Row{"x", "26600"}}) {
        storeage::saveDataFromCache(QStringLiteral("zdListenPort"), row.stored);
        // Without this, a launch that started nothing would pass on the arguments left by the row
        // before.
        QFile::remove(argsFile_);
        launch(fullReply());
        const QStringList args = companionArgs();
        const qsizetype at = args.indexOf(QStringLiteral("-uiPort"));
        ASSERT_GE(at, 0);
        EXPECT_EQ(args.value(at + 1), QString::fromUtf8(row.uiPort)) << row.stored;
    }
}

TEST_F(ShellLaunchTest, AnEmptyNetTypeFallsBackToTheConfiguration)
{
    installCompanion();
    Json reply = fullReply();
    // The fallback works key by key: net_type is empty and comes from the configuration, while
    // yuv444 in the same object keeps its own value.
    reply["stream_config"] = R"({"net_type":"","yuv444":true})";
    launch(reply);
    const QStringList args = companionArgs();
    const qsizetype at = args.indexOf(QStringLiteral("-netType"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(args.value(at + 1), QStringLiteral("1"));
    EXPECT_EQ(args.value(args.indexOf(QStringLiteral("-yuv444")) + 1), QStringLiteral("true"));
}

TEST_F(ShellLaunchTest, BadStreamConfigOrFlowIdStillStartsWithTheConfigurationsValues)
{
    installCompanion();
    struct Row { const char* field; Json value; const char* error; };
    // None of these faults stops the launch. An error in flow_id is logged under the same
    // "jsonDecode stream_config err :" beginning as the other two, and the array is written as [8,
    // fast], without the quotes that JSON would have.
    const Row rows[] = {
        {"stream_config", "{broken", "stream_config is not JSON: {broken"},
        {"stream_config", Json::array({8, "fast"}), "stream_config is not a text: [8, fast]"},
        {"flow_id", 42, "flow_id is not a text: 42"},
    };
    for (const Row& row : rows) {
        notes_.clear();
        QFile::remove(argsFile_);
        // A known earlier value makes it visible that a failed reply leaves the stored flow id
        // alone instead of clearing it.
        storeage::saveDataFromCache(QStringLiteral("flow_id"), "before");
        Json reply = fullReply();
        reply[row.field] = row.value;
        launch(reply);
        EXPECT_EQ(notesStartingWith(Note::Error, QStringLiteral("jsonDecode stream_config err :")).join('\n').toStdString(),
                  std::string("jsonDecode stream_config err :") + row.error);
        EXPECT_TRUE(notes(Note::Flow).isEmpty()) << "no STARTFLOW for " << row.field;
        EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("flow_id")), QStringLiteral("before")) << row.field;
        const QStringList args = companionArgs();
        // This holds for the flow_id row too, although its stream_config is valid and says 2: a
        // bad flow id also makes the launch drop the stream settings.
        ASSERT_EQ(args.value(args.indexOf(QStringLiteral("-netType")) + 1), QStringLiteral("1")) << row.field;
    }
}

TEST_F(ShellLaunchTest, BadPortInfoOrBitRateLogsAndStartsNothing)
{
    installCompanion();
    struct Row { const char* portInfo; const char* bitRate; };
    // The first row breaks only the port info and the second only the bit rate, so each fault is
    // shown to stop the launch by itself.
    for (const Row& row : {Row{"{broken", "4500000-2"}, Row{nullptr, "4500000"}}) {
        notes_.clear();
        Json reply = fullReply();
        if (row.portInfo) reply["port_info"] = row.portInfo;
        GlobalNotify::instance()->setBitRate(QString::fromUtf8(row.bitRate));
        launch(reply);
        EXPECT_EQ(notesStartingWith(Note::Error, QStringLiteral("launchFlow=")).size(), 1) << row.bitRate;
        EXPECT_TRUE(notesStartingWith(Note::Info, QStringLiteral("Start ZD Shell: ")).isEmpty());
        // No removal is needed between rows, since a correct run never creates the file in this
        // test.
        EXPECT_FALSE(QFile::exists(argsFile_)) << "the companion was started";
    }
}

TEST_F(ShellLaunchTest, ACertificateWithBlanksReachesTheCompanionAsOneArgument)
{
    installCompanion();
    Json reply = fullReply();
    // Quotes, a dollar sign and a semicolon would be changed or acted on by a command shell.
    // Arriving unchanged shows that the value travels as one entry of an argument list.
    reply["cert"] = "MII AB CD \"quoted\" 'single' $HOME;ls";
    launch(reply);
    const QStringList args = companionArgs();
    EXPECT_EQ(args.value(args.indexOf(QStringLiteral("-cert")) + 1), QStringLiteral("MII AB CD \"quoted\" 'single' $HOME;ls"));
    EXPECT_EQ(args.size(), 44);
}

TEST_F(ShellLaunchTest, ACompanionThatFailsOrIsMissingIsLogged)
{
    struct Row { bool installed; const char* exitCode; bool crash; const char* log; };
    // The row without a companion has to come first, because once installed the program stays for
    // the remaining rows. A null log means that a normal end with code 0 must leave no quit
    // message.
    const Row rows[] = {
        {false, "0", false, "Zd quit msg:cannot start: "},
        {true, "3", false, "Zd quit msg:exit code 3"},
        {true, "0", true, "Zd quit msg:ended by a signal or a crash ("},
        {true, "0", false, nullptr},
    };
    for (const Row& row : rows) {
        notes_.clear();
        if (row.installed && !QFile::exists(shell::companionProgram())) installCompanion();
        qputenv("FAKE_COMPANION_EXIT_CODE", row.exitCode);
        qputenv("FAKE_COMPANION_CRASH", row.crash ? "1" : "0");
        launch(fullReply());
        // TearDown does not clear this variable, so it is removed right after the launch and
        // cannot reach a later test.
        qunsetenv("FAKE_COMPANION_CRASH");
        const QStringList quit = notesStartingWith(Note::Error, QStringLiteral("Zd quit msg:"));
        if (row.log) {
            ASSERT_EQ(quit.size(), 1) << row.exitCode;
            EXPECT_TRUE(quit[0].startsWith(QString::fromUtf8(row.log))) << quit[0].toStdString();
        } else {
            EXPECT_TRUE(quit.isEmpty()) << quit.join('\n').toStdString();
        }
    }
}

// ---- the stop layer, on processes of a name of this test's own ------------------------

class ProcessStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Short enough for the kernel's command name (15 characters).
        name_ = QStringLiteral("Zt%1.exe").arg(QCoreApplication::applicationPid() % 100000);
        // Both files are copies of one program and differ only in name, so a stop that spares
        // Other.exe must have chosen by name.
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUMA_FAKE_COMPANION_PATH), dir_.filePath(name_)));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUMA_FAKE_COMPANION_PATH), dir_.filePath(QStringLiteral("Other.exe"))));
        qputenv("FAKE_COMPANION_WINDOW", "0");
        qunsetenv("FAKE_COMPANION_EXIT_CODE");
    }
    void TearDown() override
    {
        // Ends what a test left running, such as the process that a stop by name is meant to
        // spare, and also cleans up after a failed assertion.
        for (auto& p : procs_) {
            p->kill();
            p->waitForFinished(5000);
        }
        qunsetenv("FAKE_COMPANION_WINDOW");
        qunsetenv("FAKE_COMPANION_PARENT_STOPS_ONLY");
        qunsetenv("FAKE_COMPANION_LOG_FILE");
    }
    // procs_ keeps ownership; the returned pointer is valid until the fixture is destroyed. Growth
    // of the vector moves only the unique_ptrs, so pointers from earlier calls stay good.
    QProcess* startRunning(const QString& file)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setProgram(dir_.filePath(file));
        // Port 1 refuses: the companion keeps trying and keeps running.
        p->setArguments({QStringLiteral("-uiPort"), QStringLiteral("1"),
                         QStringLiteral("--fake-args-file=") + dir_.filePath(file + QStringLiteral(".args"))});
        p->start();
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(p->waitForStarted(10000));
        procs_.push_back(std::move(p));
        return procs_.back().get();
    }

    QTemporaryDir dir_;
    // Built from this process id modulo 100000: id 1234567 gives "Zt34567.exe", 11 characters.
    // Stopping by this name does not touch a companion called Zandor.exe.
    QString name_;
    std::vector<std::unique_ptr<QProcess>> procs_;
};

TEST_F(ProcessStopTest, StopsEveryProcessOfTheNameAndOnlyThose)
{
    QProcess* first = startRunning(name_);
    QProcess* second = startRunning(name_);
    QProcess* other = startRunning(QStringLiteral("Other.exe"));
    const QList<qint64> found = process::findUserProcesses(name_);
    EXPECT_TRUE(found.contains(first->processId()));
    EXPECT_TRUE(found.contains(second->processId()));
    EXPECT_FALSE(found.contains(other->processId()));

    // An empty text means success; a failure comes back as its message.
    EXPECT_EQ(test::runTask(process::stopByImageName(name_)), QString());
    // QProcess learns of the end through the event loop, so the state may change a little after
    // the stop has returned.
    EXPECT_TRUE(test::waitFor([&] { return first->state() == QProcess::NotRunning && second->state() == QProcess::NotRunning; }));
    // QProcess reports an end by a signal as CrashExit, which tells a forced stop from a companion
    // that quit by itself.
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(other->state(), QProcess::Running);
}

// A forced stop, as on Windows: a companion that ignores SIGTERM still ends.
TEST_F(ProcessStopTest, AProcessThatIgnoresSigtermIsStoppedToo)
{
    // Without a "-parentID" every SIGTERM is logged and ignored.
    const QString log = dir_.filePath(QStringLiteral("companion.log"));
    // Both variables have to be set before startRunning, as the child takes its copy of the
    // environment when it starts.
    qputenv("FAKE_COMPANION_PARENT_STOPS_ONLY", "1");
    qputenv("FAKE_COMPANION_LOG_FILE", log.toLocal8Bit());
    QProcess* stubborn = startRunning(name_);
    // Opens the file anew on each poll and gives an empty text while it does not exist yet, so
    // waiting can begin before the companion has written anything.
    auto logText = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // Its SIGTERM handler is in place once the start is logged.
    ASSERT_TRUE(test::waitFor([&] { return logText().contains(QStringLiteral("fake-companion: start ")); }));
    ASSERT_EQ(::kill(pid_t(stubborn->processId()), SIGTERM), 0);
    const QString ignored = QStringLiteral("SIGTERM from pid %1 ignored").arg(QCoreApplication::applicationPid());
    // Waiting for the log line proves that the signal was delivered and handled. Checking the
    // state at once could pass merely because the signal had not taken effect yet.
    ASSERT_TRUE(test::waitFor([&] { return logText().contains(ignored); })) << logText().toStdString();
    ASSERT_EQ(stubborn->state(), QProcess::Running);

    EXPECT_EQ(test::runTask(process::stopByImageName(name_)), QString());
    ASSERT_TRUE(test::waitFor([&] { return stubborn->state() == QProcess::NotRunning; }));
    EXPECT_EQ(stubborn->exitStatus(), QProcess::CrashExit);
    // After a CrashExit on Unix the exit code holds the signal number, so this shows that SIGKILL
    // ended the process.
    EXPECT_EQ(stubborn->exitCode(), SIGKILL);
}

// The run's result lives in the coroutine's frame, so a case that gives up
// waiting leaves nothing behind that the run could still write to.
QCoro::Task<> runInto(QString program, QStringList args, std::shared_ptr<std::optional<process::RunResult>> result)
{
    *result = co_await process::runToEnd(program, args);
}

// The end of a run that this program's stop caused reads as a stop; an end
// that came from elsewhere (a crash, another program's kill) as a crash.
TEST_F(ProcessStopTest, AnEndThisProgramAskedForReadsAsAStopAndAnyOtherAsACrash)
{
    struct Row { bool stoppedHere; const char* error; };
    for (const Row& row : {Row{true, "stopped by this client (ended by a signal)"},
                           Row{false, "ended by a signal or a crash ("}}) {
        auto result = std::make_shared<std::optional<process::RunResult>>();
        // Port 1 refuses: the companion keeps trying and keeps running.
        const QStringList args = {QStringLiteral("-uiPort"), QStringLiteral("1"),
                                  QStringLiteral("--fake-args-file=") + dir_.filePath(QStringLiteral("run.args"))};
        // Not awaited here: the coroutine starts with the call and fills the result later, while
        // the waitFor calls below let events run.
        auto task = runInto(dir_.filePath(name_), args, result);
        // Exactly one match also means that the process of the row before is gone, so value(0)
        // below can only be this run's process.
        ASSERT_TRUE(test::waitFor([&] { return process::findUserProcesses(name_).size() == 1; }));
        if (row.stoppedHere) {
            EXPECT_EQ(test::runTask(process::stopByImageName(name_)), QString());
        } else {
            // Sends the same kind of forced end without going through stopByImageName, so the run
            // has no stop request to attribute it to.
            ASSERT_EQ(::kill(pid_t(process::findUserProcesses(name_).value(0)), SIGKILL), 0);
        }
        // The optional stays empty until the run has ended, so it must be filled before the lines
        // below look inside it.
        ASSERT_TRUE(test::waitFor([&] { return result->has_value(); }));
        EXPECT_TRUE((*result)->error.startsWith(QString::fromUtf8(row.error))) << (*result)->error.toStdString();
        EXPECT_EQ((*result)->stopRequested, row.stoppedHere);
    }
}

// The executable exists under this name, but no process was started from it. The stop reports that
// as an error text rather than as success, so a caller that does not mind must handle this case
// itself.
TEST_F(ProcessStopTest, StoppingWhenNoneRunsIsAnError)
{
    const QString error = test::runTask(process::stopByImageName(name_));
    EXPECT_TRUE(error.startsWith(QStringLiteral("no process named"))) << error.toStdString();
}

// The backslash path is split on every platform the test runs on, not just on Windows, and a name
// without a separator comes back whole.
TEST(ProcessNames, BaseNameTakesEitherSeparator)
{
    EXPECT_EQ(process::baseName(QStringLiteral("/a/b/Zandor.exe")), QStringLiteral("Zandor.exe"));
    EXPECT_EQ(process::baseName(QStringLiteral("C:\\sdk\\Zandor-SDK\\Zandor.exe")), QStringLiteral("Zandor.exe"));
    EXPECT_EQ(process::baseName(QStringLiteral("Zandor.exe")), QStringLiteral("Zandor.exe"));
}

} // namespace
