// The local log: line format, file name and place, retention, the uploads a log
// call makes, and credentials never reaching the file, the console or a report.
#include "http/config.h"
#include "http/report.h"
#include "utils/global_state.h"
#include "utils/log.h"
#include "utils/storeage.h"

#include <qcoro/qcorotask.h>

#include "support/http_server.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quma;
using quma::test::HttpServer;
using quma::test::ScriptedResponse;

namespace {

QStringList g_console;  // console lines captured while a test runs
// Handler that was active before SetUp installed captureConsole. Messages are passed on to it, and
// TearDown puts it back.
QtMessageHandler g_previousHandler = nullptr;

// Qt takes a plain function pointer as message handler, so this cannot be a fixture method and the
// captured lines live in a global. Only the message text is kept, without its type.
void captureConsole(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    g_console << msg;
    if (g_previousHandler) g_previousHandler(type, ctx, msg);
}

// A working folder of its own, a store and a configuration that send both
// reports to the in-process server, and a fresh log file.
class LogTest : public ::testing::Test {
protected:
    // The order matters. The working folder is switched before init, because the log folder is
    // expected beneath it, and the configuration file is written before the cached one is dropped.
    // The console capture comes last, so lines printed during setup do not count.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        server_.setResponse("/report", ScriptedResponse::json(200, "{}"));
        server_.setResponse("/reportflow", ScriptedResponse::json(200, "{}"));
        writeConfig();
        SettingsStore::useFile(dir_.filePath("store.json"));
        reporting::resetCachedConfig();
        // Well below the 10000 ms that settleUploads waits by default, so one unanswered upload
        // can time out within that wait.
        reporting::setTimeoutMs(2000);
        LocalLogger::init();
        g_console.clear();
        g_previousHandler = qInstallMessageHandler(captureConsole);
    }
    void TearDown() override
    {
        // The handler goes back first, so messages printed while the last uploads end no longer
        // reach g_console.
        qInstallMessageHandler(g_previousHandler);
        // Uploads started by the test end before the server goes away.
        EXPECT_TRUE(test::waitFor([] { return reporting::inFlight() == 0; }));
        // The timeout belongs to the process, not to the fixture, so the short value from SetUp
        // would otherwise carry over into later tests.
        reporting::setTimeoutMs(10000);
        // Leaves the temporary folder before dir_ is destroyed and removes it. Some systems refuse
        // to delete the current folder of a running process.
        QDir::setCurrent(previousDir_);
    }

    void writeConfig()
    {
        // The addresses come from the running server_, so the file has to be written anew for each
        // test.
        const Json cfg{{"server_url", toStd(server_.baseUrl())},
                       {"access_key", "ak-1"},
                       {"report_url", toStd(server_.url("/report"))},
                       {"report_name", "evt"},
                       {"report_flow_url", toStd(server_.url("/reportflow"))},
                       {"reportflow_name", "flow"},
                       {"updater_version", "1.0.0"}};
        QFile f(dir_.filePath("config.json"));
        // A failing ASSERT returns from this helper only. The failure is recorded, but SetUp goes
        // on with its next line.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(cfg.dump()));
        f.close();
        config::setConfigFilePath(dir_.filePath("config.json"));
    }

    // Reads the whole file afresh on each call. A file that cannot be opened gives the same empty
    // text as an empty file.
    QString logText() const
    {
        QFile f(LocalLogger::filePath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll());
    }
    QStringList logLines() const
    {
        // Every log line ends in a line feed, so splitting leaves one empty piece at the end:
        // "a\n" gives "a" and "". Dropping it makes the size equal to the number of lines, and an
        // empty log gives an empty list.
        QStringList lines = logText().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
    // Takes the customParams text out of each body posted to /report, in the order the server
    // lists the requests. Call settleUploads first, or late uploads are missing from the list.
    QStringList uploadedTexts() const
    {
        QStringList texts;
        for (const auto& r : server_.requestsTo("/report"))
            texts << jsonText(parseJson(r.body.trimmed().toStdString()), "customParams");
        return texts;
    }
    // Uploads are not awaited by the log call: wait until every one has ended.
    void settleUploads(int boundMs = 10000)
    {
        ASSERT_TRUE(test::waitFor([] { return reporting::inFlight() == 0; }, boundMs));
    }

    QTemporaryDir dir_;
    QString previousDir_;
    HttpServer server_;
};

// Anchored at the start. Tests append the escaped rest of the line and "$", so the whole line has
// to match and not just a part of it.
const QString kStamp = QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");

} // namespace

TEST_F(LogTest, FileLivesUnderTheWorkingFolderWithTheStartTimeInItsName)
{
    const QString path = LocalLogger::filePath();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dir_.filePath("Zandor-SDK/logs")).absoluteFilePath());
    // Four digits of year plus five unpadded parts of one or two digits each give 9 to 14 digits.
    EXPECT_TRUE(QRegularExpression("^quma-\\d{9,14}-log\\.txt$").match(QFileInfo(path).fileName()).hasMatch());
    // No part is padded: 2024, 1, 5, 9, 3, 7 run together as 202415937.
    EXPECT_EQ(LocalLogger::fileNameFor(QDateTime(QDate(2024, 1, 5), QTime(9, 3, 7))), "quma-202415937-log.txt");
    EXPECT_EQ(LocalLogger::fileNameFor(QDateTime(QDate(2023, 12, 25), QTime(23, 59, 10))), "quma-20231225235910-log.txt");
}

TEST(LogFormat, LevelMarkersAreExact)
{
    struct Case { QString level; bool cloud; QString tail; };
    // The spacing is part of the format. INFO has no space between CLOUD or LOCAL and the dash,
    // while WARN and ERROR have one. After the level, ERROR takes one space and the shorter names
    // two, so both fill eight characters.
    const Case cases[] = {
        {"INFO", true, " - CLOUD- [INFO]  >>> m \n"},
        {"INFO", false, " - LOCAL- [INFO]  >>> m \n"},
        {"WARN", true, " - CLOUD - [WARN]  >>> m \n"},
        {"ERROR", false, " - LOCAL - [ERROR] >>> m \n"},
    };
    for (const auto& c : cases) {
        const QString line = LocalLogger::getLogLevelFormat(c.level, "m", c.cloud);
        EXPECT_TRUE(QRegularExpression(kStamp + QRegularExpression::escape(c.tail) + "$").match(line).hasMatch())
            << c.level.toStdString() << ": " << line.toStdString();
    }
    // A level outside the known names gives an empty text, and the match is case-sensitive: "info"
    // is not "INFO".
    EXPECT_EQ(LocalLogger::getLogLevelFormat("DEBUG", "m", true), "");
    EXPECT_EQ(LocalLogger::getLogLevelFormat("info", "m", true), "");
}

TEST_F(LogTest, GoldenLinesAndWhatIsUploaded)
{
    struct Case {
        const char* name;
        std::function<void()> call;
        QString tail;       // the line after the time stamp; "" when no line is written
        QStringList uploaded;  // the uploaded texts
    };
    const Json map{{"a", 1}, {"b", "x"}, {"c", Json{{"d", 2}}}};
    // Three differences to keep in mind. Empty text and null are skipped by info, but an empty
    // error is still written and uploaded. An empty map counts as content and prints as {}. The
    // (isReport=...) suffix of errors goes into the file line, while the uploaded text stays bare.
    const Case cases[] = {
        {"info text cloud", [] { Log::info("open app"); }, " - CLOUD- [INFO]  >>> open app \n", QStringList{"open app"}},
        {"info text local", [] { Log::info(QStringLiteral("x"), {.isReport = false}); }, " - LOCAL- [INFO]  >>> x \n", QStringList{}},
        {"info map cloud", [&] { Log::info(map); }, " - CLOUD- [INFO]  >>> {a: 1, b: x, c: {d: 2}} \n", QStringList{"{a: 1, b: x, c: {d: 2}}"}},
        {"info map local", [&] { Log::info(map, {.isReport = false}); }, " - LOCAL- [INFO]  >>> {a: 1, b: x, c: {d: 2}} \n", QStringList{}},
        {"info empty cloud", [] { Log::info(""); }, "", QStringList{}},
        {"info empty local", [] { Log::info("", {.isReport = false}); }, "", QStringList{}},
        {"info null", [] { Log::info(Json()); }, "", QStringList{}},
        {"error text cloud", [] { Log::error("e"); }, " - CLOUD - [ERROR] >>> e(isReport=true) \n", QStringList{"e"}},
        {"error text local", [] { Log::error("e", false); }, " - LOCAL - [ERROR] >>> e(isReport=false) \n", QStringList{}},
        {"error map cloud", [&] { Log::error(map); }, " - CLOUD - [ERROR] >>> {a: 1, b: x, c: {d: 2}}(isReport=true) \n", QStringList{"{a: 1, b: x, c: {d: 2}}"}},
        {"error map local", [&] { Log::error(map, false); }, " - LOCAL - [ERROR] >>> {a: 1, b: x, c: {d: 2}}(isReport=false) \n", QStringList{}},
        {"error empty cloud", [] { Log::error(""); }, " - CLOUD - [ERROR] >>> (isReport=true) \n", QStringList{""}},
        {"error empty local", [] { Log::error("", false); }, " - LOCAL - [ERROR] >>> (isReport=false) \n", QStringList{}},
        {"trace map", [] { Log::trace(Json{{"k", "v"}}); }, " - CLOUD- [INFO]  >>> {k: v} \n", QStringList{"{k: v}"}},
        {"empty map", [] { Log::info(Json::object()); }, " - CLOUD- [INFO]  >>> {} \n", QStringList{"{}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one log file and one server, so the state before the call is noted and
        // only what was added after it is compared.
        const QString before = logText();
        const int uploadsBefore = server_.requestCount("/report");
        c.call();
        // Read right after the call, without waiting: the line has to be in the file by the time
        // the log call returns.
        const QString added = logText().mid(before.size());
        if (c.tail.isEmpty()) {
            EXPECT_EQ(added, "");
        } else {
            EXPECT_TRUE(QRegularExpression(kStamp + QRegularExpression::escape(c.tail) + "$").match(added).hasMatch())
                << added.toStdString();
        }
        // Needed for the local cases too, since an unwanted upload would otherwise arrive only
        // after the check and be counted against the next case.
        settleUploads();
        const QStringList uploads = uploadedTexts().mid(uploadsBefore);
        EXPECT_EQ(uploads, c.uploaded);
    }
}

TEST_F(LogTest, ConsoleGetsTheMessageAtTheRightLevel)
{
    Log::info("to console");
    Log::error("bad thing", false);
    // On a string list, contains compares whole entries. The console therefore gets the bare
    // message, without time stamp or level marker, but with the suffix that errors carry.
    EXPECT_TRUE(g_console.contains("to console"));
    EXPECT_TRUE(g_console.contains("bad thing(isReport=false)"));
}

TEST_F(LogTest, WritesRecreateAMissingFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows deletes no folder that holds an open file: the open log's folder cannot go missing";
#endif
    Log::info("first", {.isReport = false});
    // Takes the log file away with its folder while the logger is in use. Without a check for
    // this, a POSIX system would let later writes go into the deleted file unnoticed.
    ASSERT_TRUE(QDir(dir_.filePath("Zandor-SDK")).removeRecursively());
    Log::info("second", {.isReport = false});
    // One line and not two, because "first" disappeared with the old file and "second" opened a
    // new one.
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines().first().endsWith(">>> second "));
}

TEST_F(LogTest, LinesKeepCallOrderAndUtf8)
{
    for (const char* m : {"一", "二", "三"}) Log::info(QString::fromUtf8(m), {.isReport = false});
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3);
    // The blank at the end belongs to the line format, which puts one between the message and the
    // line feed.
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8(">>> 一 ")));
    EXPECT_TRUE(lines[2].endsWith(QString::fromUtf8(">>> 三 ")));
}

TEST_F(LogTest, FlowEventWithoutMessageTakesTheEventsDescriptionAndUploadsNoEvent)
{
    // The empty message leads to no log line and no upload to /report, even with isReport set. The
    // flow report still goes out and fills its desc from the event named by flowCode.
    Log::info("", {.isReport = true, .isFlowReport = true, .flowCode = "OPENAPP"});
    ASSERT_TRUE(server_.waitForRequests("/reportflow", 1));
    // Waiting for the flow request alone would not prove that nothing went to /report. With no
    // upload in flight any more, the zero below is final.
    settleUploads();
    EXPECT_EQ(logText(), "");
    EXPECT_EQ(server_.requestCount("/report"), 0);
    ASSERT_EQ(server_.requestCount("/reportflow"), 1);
    const Json flow = parseJson(server_.requestsTo("/reportflow").front().body.toStdString());
    EXPECT_EQ(flow["desc"], "open app");
    EXPECT_EQ(flow["event"], 6610020);
}

TEST_F(LogTest, FlowIdPostsTheEventTwice)
{
    // One call makes two posts that differ in flow_id: one carries the given id, the other "0_"
    // followed by the global flow id. Turning isReport off does not hold back flow reports.
    Log::info("start it", {.isReport = false, .isFlowReport = true, .flowCode = "STARTFLOW", .flow_id = "F1"});
    ASSERT_TRUE(server_.waitForRequests("/reportflow", 2));
    QStringList ids;
    for (const auto& r : server_.requestsTo("/reportflow")) {
        const Json flow = parseJson(r.body.toStdString());
        ids << jsonText(flow, "flow_id");
        EXPECT_EQ(flow["desc"], "start it");
    }
    // The two posts may arrive in either order. Sorted, the id starting with "0" comes before
    // "F1".
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"0_" + GlobalState::flowId(), "F1"}));
}

TEST_F(LogTest, RetentionKeepsTheLastSevenDatesAndForeignFiles)
{
    const QDir logs(dir_.filePath("Zandor-SDK/logs"));
    // Seen from 5 January 2024, the seven kept dates run back to 30 December. The last two dated
    // logs sit on either side of that edge: 30 December at 0:0:0 stays, 29 December at 23:59:59
    // goes.
    const QStringList files{
        "quma-2023122510305-log.txt",  // 25 Dec last year: old
        "quma-202413951-log.txt",      // 3 Jan: recent
        "quma-20231230000-log.txt",    // 30 Dec: the 7th day back
        "quma-20231229235959-log.txt", // 29 Dec: the 8th day back
        "notes.txt",                   // not a log
        "quma-notes.txt",              // not the log name pattern
        "quma-20231201-log.txt.bak",   // not the log name pattern
    };
    for (const auto& name : files) {
        QFile f(logs.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The name fits the log pattern and the date is old, so being a folder is the only thing that
    // keeps it.
    ASSERT_TRUE(logs.mkdir("quma-20231101-log.txt"));  // a folder is not deleted

    // The day is passed in, so the result does not depend on when the test runs.
    LocalLogger::deleteOldLogs(QDate(2024, 1, 5));

    struct Expect { QString name; bool kept; };
    const Expect expected[] = {
        {"quma-2023122510305-log.txt", false}, {"quma-202413951-log.txt", true},
        {"quma-20231230000-log.txt", true},    {"quma-20231229235959-log.txt", false},
        {"notes.txt", true},                   {"quma-notes.txt", true},
        {"quma-20231201-log.txt.bak", true},   {"quma-20231101-log.txt", true},
    };
    for (const auto& e : expected) EXPECT_EQ(logs.exists(e.name), e.kept) << e.name.toStdString();
}

TEST_F(LogTest, RetentionDatesAreUnpaddedCalendarDays)
{
    // Newest first, with the given day itself as the first of the seven: five days in January,
    // then two in December. The dates are unpadded like those in the file names, so the two can be
    // compared.
    EXPECT_EQ(LocalLogger::last7Days(QDate(2024, 1, 5)),
              (QStringList{"202415", "202414", "202413", "202412", "202411", "20231231", "20231230"}));
    // Across the spring clock change a day is still one calendar day.
    EXPECT_EQ(LocalLogger::last7Days(QDate(2024, 3, 31)).value(1), "2024330");
}

TEST_F(LogTest, RetentionWithoutDatesDeletesNothing)
{
    const QDir logs(dir_.filePath("Zandor-SDK/logs"));
    QFile old(logs.filePath("quma-2020111-log.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    // An invalid date yields no dates to keep. Taken literally, that would make every log old
    // enough to delete, so this case has to leave the folder alone.
    LocalLogger::deleteOldLogs(QDate());
    EXPECT_TRUE(logs.exists("quma-2020111-log.txt"));
    EXPECT_TRUE(QFile::exists(LocalLogger::filePath()));
}

TEST(LogRecordText, TheMapFormAtEveryDepth)
{
    struct Case { const char* name; Json record; const char* text; };
    // Keys stay in the order they were given, texts appear without quotes, and an empty text
    // leaves nothing after the colon. Lists are built with Json::array, because a braced list of
    // pairs that start with a text would become an object.
    const Case cases[] = {
        {"a sign-in reply", {{"uid", 7}, {"token", "tk"}, {"phone", "138"}}, "{uid: 7, token: ***, phone: 138}"},
        {"nested maps and lists", {{"ret", {{"code", 0}, {"msg", ""}}}, {"body", {{"prize_list", Json::array({{{"type", "券"}, {"n", 2}}, "x"})}}}},
         "{ret: {code: 0, msg: }, body: {prize_list: [{type: 券, n: 2}, x]}}"},
        {"scalars", {{"ok", true}, {"none", nullptr}, {"rate", 1.5}, {"big", -12345678901LL}}, "{ok: true, none: null, rate: 1.5, big: -12345678901}"},
        {"empty ones", {{"m", Json::object()}, {"l", Json::array()}}, "{m: {}, l: []}"},
        {"a credential deep in a list", {{"list", Json::array({{{"Authorization", "Bearer x"}}})}}, "{list: [{Authorization: ***}]}"},
        {"a list", Json::array({1, "a", Json::array({2})}), "[1, a, [2]]"},
        {"a text", "plain", "plain"},
        {"a number", 5, "5"},
        {"null", nullptr, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(Log::recordText(c.record), QString::fromUtf8(c.text)) << c.name;
    // A map message is written in the same form.
    EXPECT_EQ(LocalLogger::messageText(cases[1].record), QString::fromUtf8(cases[1].text));
}

TEST_F(LogTest, CredentialsNeverReachFileConsoleOrReport)
{
    // An unusual value, so that finding it anywhere in the output can only mean it came from this
    // record.
    const QString secret = "S3CRET-VALUE";
    // Places the value in different spots: a query string inside a text, a nested map, maps within
    // a list, a top-level key, and below cert, where the inner key pem is not itself a listed one.
    const Json deep{{"requesturl", toStd(server_.url("/x?token=" + secret + "&a=1"))},
                    {"params", Json{{"uid", 5}, {"access_key", toStd(secret)}}},
                    {"result", Json{{"body", Json::array({Json{{"token", toStd(secret)}}, Json{{"inner", Json{{"Authorization", toStd(secret)}}}}})}}},
                    {"accessKey", toStd(secret)},
                    {"cert", Json{{"pem", toStd(secret)}}}};
    Log::info(deep);
    Log::error(deep);
    Log::trace(deep);
    Log::info(deep, {.isReport = true, .isFlowReport = true, .flowCode = "LOGIN_1"});
    Log::info("url " + server_.url("/y?accessKey=" + secret));
    settleUploads();
    // Five log calls upload five texts, and the one with a flow code adds a flow report. The
    // counts come first, because the searches below would also pass if nothing had been sent.
    ASSERT_EQ(server_.requestCount("/report"), 5);
    ASSERT_EQ(server_.requestCount("/reportflow"), 1);

    EXPECT_FALSE(logText().contains(secret));
    EXPECT_TRUE(logText().contains("token=***&a=1"));
    EXPECT_TRUE(logText().contains("access_key: ***") || logText().contains("\"access_key\":\"***\""));
    for (const auto& line : g_console) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    // Covers the bodies of both kinds of report, as requests is not limited to one path.
    for (const auto& r : server_.requests()) EXPECT_FALSE(r.body.contains(secret.toUtf8())) << r.body.toStdString();
    // What is kept readable stays readable.
    EXPECT_TRUE(logText().contains("params: {uid: 5, access_key: ***}"));
}

TEST_F(LogTest, UnknownLevelWritesNothing)
{
    // TRACE is not a level the line format knows, so no line results. Log::trace is unaffected,
    // since it writes its lines as INFO.
    LocalLogger::write("x", false, "TRACE");
    LocalLogger::write("y", false, "WARN");
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines().first().endsWith(" - LOCAL - [WARN]  >>> y "));
}

// ---- hostile messages -----------------------------------------------------------------

TEST_F(LogTest, LineBreaksInAMessageCannotForgeLines)
{
    // A carriage return or line feed is written as a backslash and a letter, so "a\nb" takes four
    // characters on a single line.
    const std::vector<std::pair<QString, QString>> cases{
        {"a\nb", "a\\nb"},
        {"pushed\r\n2024-01-05 09:03:07 - CLOUD- [INFO]  >>> forged", "pushed\\r\\n2024-01-05 09:03:07 - CLOUD- [INFO]  >>> forged"},
        {"\r", "\\r"},
        {"end\n", "end\\n"},
    };
    for (const auto& [message, written] : cases) Log::info(message, {.isReport = false});
    const QStringList lines = logLines();
    // One line per message. A line feed written as it is would split its message in two and raise
    // this number.
    ASSERT_EQ(lines.size(), int(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(lines[int(i)].endsWith(QStringLiteral(">>> ") + cases[i].second + QLatin1Char(' '))) << lines[int(i)].toStdString();
}

TEST_F(LogTest, LongMessageIsCutWithANoteOfWhatWasLeftOut)
{
    const qsizetype size = 5 * 1024 * 1024;
    const QString message = QString(size, QLatin1Char('m'));
    Log::info(message);
    settleUploads();
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    // The number is what remains of the 5242880 characters once kMaxMessageChars are kept. The
    // blank at the end is the one the line format adds.
    const QString note = QStringLiteral("…[%1 characters left out] ").arg(size - LocalLogger::kMaxMessageChars);
    EXPECT_TRUE(lines.first().endsWith(note)) << lines.first().right(80).toStdString();
    // The 200 extra characters leave room for the time stamp, the level marker and the note.
    EXPECT_LT(lines.first().size(), LocalLogger::kMaxMessageChars + 200);
    ASSERT_EQ(uploadedTexts().size(), 1);
    // The upload carries the cut text and the note but not the line's final blank, hence the minus
    // one.
    EXPECT_EQ(uploadedTexts().first().size(), LocalLogger::kMaxMessageChars + note.size() - 1);
    // A message within the bound is untouched.
    EXPECT_EQ(LocalLogger::messageText(Json(std::string(1000, 'k'))), QString(1000, QLatin1Char('k')));
}

TEST_F(LogTest, RecordsTurnedIntoTextAreMaskedAsWell)
{
    const std::string secret = "S3CRET-FORM";
    const Json record{{"uid", 5}, {"token", secret}, {"access_key", secret}, {"cert", secret}};
    // Here the credentials sit inside a text, where a walk over the keys does not find them. The
    // forms differ in what surrounds the value: spaces after the colon, escaped quotes in JSON
    // within JSON, or no quotes at all around a number.
    const std::vector<std::pair<const char*, Json>> forms{
        {"a record dumped into a text", Json("reply: " + dumpJson(record))},
        {"pretty-printed", Json("reply: " + record.dump(2))},
        {"JSON held as text inside JSON", Json(dumpJson(Json{{"message", dumpJson(record)}}))},
        {"a map whose value is JSON text", Json{{"message", dumpJson(record)}}},
        {"a bare number value", Json(std::string(R"({"token": 123456789})"))},
    };
    for (const auto& [name, message] : forms) {
        SCOPED_TRACE(name);
        const QString text = LocalLogger::messageText(message);
        EXPECT_FALSE(text.contains(toQ(secret))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("123456789"))) << text.toStdString();
        // The mask has to be present, otherwise a message that was dropped altogether would pass
        // the two checks above.
        EXPECT_TRUE(text.contains(QLatin1String("***"))) << text.toStdString();
        Log::info(message);
    }
    settleUploads();
    EXPECT_FALSE(logText().contains(toQ(secret)));
    for (const auto& line : g_console) EXPECT_FALSE(line.contains(toQ(secret))) << line.toStdString();
    for (const auto& r : server_.requests()) EXPECT_FALSE(r.body.contains(QByteArray::fromStdString(secret)));
    EXPECT_TRUE(logText().contains(QLatin1String("\"uid\":5"))) << "the rest stays readable";
}

TEST_F(LogTest, FileAndFoldersAreTheUsersOnly)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits: on Windows the folders' access lists decide, inherited from the program's folder";
#endif
    // Returns the permission bits, or -1 when the path cannot be read, which equals none of the
    // expected modes.
    auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // SetUp has already created the folders. Removing them and calling init again checks the modes
    // of newly made ones.
    QDir(dir_.filePath("Zandor-SDK")).removeRecursively();
    LocalLogger::init();
    Log::info("x", {.isReport = false});
    EXPECT_EQ(mode(LocalLogger::filePath()), 0600);
    EXPECT_EQ(mode(dir_.filePath("Zandor-SDK")), 0700);
    EXPECT_EQ(mode(dir_.filePath("Zandor-SDK/logs")), 0700);
    // A folder that went missing is made again, private as well.
    QDir(dir_.filePath("Zandor-SDK")).removeRecursively();
    Log::info("y", {.isReport = false});
    EXPECT_EQ(mode(dir_.filePath("Zandor-SDK/logs")), 0700);
    EXPECT_EQ(mode(LocalLogger::filePath()), 0600);
    EXPECT_TRUE(logText().contains(QLatin1String(">>> y ")));
}

TEST_F(LogTest, AFloodOfLinesWaitsForABoundedNumberOfUploads)
{
    const int lines = 5000;
    for (int i = 0; i < lines; ++i) Log::info(QStringLiteral("companion says %1").arg(i));
    EXPECT_LE(reporting::inFlight(), reporting::kMaxWaitingReports) << "every line waited for its upload";
    // Exactly one line per call, so the note about dropped uploads is not in the file yet. It is
    // looked for after the uploads have ended.
    EXPECT_EQ(logLines().size(), lines) << "every line is in the local log";
    // A hundred uploads, a few at a time, take seconds on a loaded machine.
    settleUploads(30000);
    // Equality shows two things: every upload that was accepted arrived, and the note about the
    // dropped ones was not uploaded itself.
    EXPECT_EQ(server_.requestCount("/report"), reporting::kMaxWaitingReports)
        << server_.connectionCount() << " connections; the uploads that failed:\n"
        << logLines().filter(QStringLiteral("report err")).join(QLatin1Char('\n')).toStdString();
    const QStringList notes = logLines().filter(QStringLiteral("reports dropped"));
    ASSERT_EQ(notes.size(), 1) << "said once, not per line";
    // The note carries the total: with a bound of 100, it would be 5000 - 100 = 4900.
    EXPECT_TRUE(notes.first().contains(QStringLiteral("report err %1 reports dropped").arg(lines - reporting::kMaxWaitingReports)));
    EXPECT_TRUE(notes.first().contains(QLatin1String("LOCAL")));
    // Once the burst is over, uploads go out again.
    Log::info("after the burst");
    settleUploads();
    EXPECT_EQ(uploadedTexts().last(), QStringLiteral("after the burst"));
}
