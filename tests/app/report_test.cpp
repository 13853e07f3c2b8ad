// Event and flow reports: their bodies, key orders and addresses, and what a
// failed report leaves behind.
#include "http/config.h"
#include "http/report.h"
#include "http/request_transfer.h"
#include "platform/timer/timer.h"
#include "utils/app_info.h"
#include "utils/detach.h"
#include "utils/global_state.h"
#include "utils/log.h"
#include "utils/storeage.h"

#include <qcoro/qcorotask.h>

#include "support/dripping_server.h"
#include "support/http_server.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quma;
using quma::test::HttpServer;
using quma::test::ScriptedResponse;

namespace {

// Gives the keys in iteration order. The lists compared with it are not alphabetical, so they hold
// only while Json, parsing included, keeps insertion order.
std::vector<std::string> keysOf(const Json& j)
{
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A loopback port with nothing listening on it.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The number has to be read before close(), after
    // which serverPort() gives 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Anchored at both ends and strict about six fraction digits: a text with milliseconds only, three
// digits, does not match.
const QRegularExpression kDate(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}$"));

// Gives each test its own loopback server, settings file, config file and working directory. The
// reporting settings and the logger are reached through static calls and outlast the fixture, so
// SetUp sets them and TearDown puts the time-out and the directory back.
class ReportTest : public ::testing::Test {
public:  // the case tables below reach into the fixture
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        server_.setResponse("/report", ScriptedResponse::json(200, "{}"));
        server_.setResponse("/reportflow", ScriptedResponse::json(200, "{}"));
        SettingsStore::useFile(dir_.filePath("store.json"));
        useConfig(server_.url("/report"), server_.url("/reportflow"));
        reporting::setTimeoutMs(10000);
        LocalLogger::init();
    }
    void TearDown() override
    {
        // Uploads started through Log::info or detach are not awaited by their caller. They have
        // to end here, while the server and the folder still exist.
        EXPECT_TRUE(test::waitFor([] { return reporting::inFlight() == 0; }));
        reporting::setTimeoutMs(10000);
        // Leaves the temporary folder before dir_ removes it; Windows does not delete a directory
        // that is some process's current one.
        QDir::setCurrent(previousDir_);
    }

    // Writes a whole new config in which only the two report addresses vary, then makes reporting
    // read it. Can be called again in the middle of a test to redirect later reports.
    void useConfig(const QString& reportUrl, const QString& flowUrl)
    {
        const Json cfg{{"server_url", "http://127.0.0.1:1"},
                       {"access_key", "ak-9"},
                       {"report_url", toStd(reportUrl)},
                       {"report_name", "evt"},
                       {"report_flow_url", toStd(flowUrl)},
                       {"reportflow_name", "flowname"},
                       {"updater_version", "1.0.0"}};
        QFile f(dir_.filePath("config.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(cfg.dump()));
        // Closing flushes the buffered bytes, so the file is complete before anything reads it.
        f.close();
        config::setConfigFilePath(dir_.filePath("config.json"));
        reporting::resetCachedConfig();
    }

    // A log file that cannot be opened reads as no lines, so a test expecting silence also passes
    // when nothing was ever written. Empty pieces, such as the one after the last newline, are
    // removed to make the size a true line count.
    QStringList logLines() const
    {
        QFile f(LocalLogger::filePath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        lines.removeAll(QString());
        return lines;
    }

    QTemporaryDir dir_;
    QString previousDir_;
    HttpServer server_;
};

} // namespace

TEST_F(ReportTest, EventReportBodyKeysValuesAndLineEnd)
{
    SettingsStore::instance().setInt("uid", 77);
    SettingsStore::instance().setText("machine_id", "m-1");
    // Stored under "userphone" but sent under "phone", as the body check below shows.
    storeage::saveDataFromCache("userphone", "13800000000");

    test::runTask(report::report(QString::fromUtf8("打开 app")));
    ASSERT_EQ(server_.requestCount("/report"), 1);
    const auto req = server_.requestsTo("/report").front();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.queryValue("name"), "evt");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    // The line end is part of the body sent. chopped(2) takes off exactly the CR and LF.
    ASSERT_TRUE(req.body.endsWith("}\r\n"));
    const Json body = parseJson(req.body.chopped(2).toStdString());
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"accessKey", "version", "uid", "machine_id", "platform", "flow_id", "date",
                                                      "phone", "client_type", "customParams"}));
    EXPECT_EQ(body["accessKey"], "ak-9");
    EXPECT_EQ(toQ(body["version"]), appVersion());
    EXPECT_EQ(body["uid"], 77);
    // Checked apart from the value, because a JSON 77.0 would also compare equal to 77.
    EXPECT_TRUE(body["uid"].is_number_integer());
    EXPECT_EQ(body["machine_id"], "m-1");
    EXPECT_EQ(body["platform"], "window");
    EXPECT_EQ(toQ(body["flow_id"]), GlobalState::flowId());
    EXPECT_TRUE(kDate.match(toQ(body["date"])).hasMatch()) << body["date"];
    EXPECT_EQ(body["phone"], "13800000000");
    EXPECT_EQ(body["client_type"], "B");
    EXPECT_EQ(toQ(body["customParams"]), QString::fromUtf8("打开 app"));
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(ReportTest, EmptyStoreGivesZeroUidAndEmptyTexts)
{
    test::runTask(report::report("x"));
    ASSERT_EQ(server_.requestCount("/report"), 1);
    // The line end can stay on here: JSON parsing skips trailing white space.
    const Json body = parseJson(server_.requestsTo("/report").front().body.toStdString());
    EXPECT_EQ(body["uid"], 0);
    EXPECT_EQ(body["machine_id"], "");
    EXPECT_EQ(body["phone"], "");
}

TEST_F(ReportTest, APhoneThatIsNotTextReadsAsEmptyWithoutReportingItself)
{
    // A number where text is expected makes the phone unreadable as text. The report must still go
    // out, with an empty phone.
    SettingsStore::instance().setInt("userphone", 138);
    test::runTask(report::report("x"));
    // Waits for any report started on the side, so that a second one, about the unreadable phone,
    // would be in the count below.
    ASSERT_TRUE(test::waitFor([] { return reporting::inFlight() == 0; }));
    ASSERT_EQ(server_.requestCount("/report"), 1);
    EXPECT_EQ(parseJson(server_.requestsTo("/report").front().body.toStdString())["phone"], "");
}

TEST_F(ReportTest, BasicConfigReadsTheStoreAfreshEachTime)
{
    // The config part holds the five entries that open an event report's body. The uid is changed
    // between the two calls with no cache reset, so the second result shows that the store is read
    // on each call even though the address is kept.
    Json first = test::runTask(report::getBasiConfig());
    EXPECT_EQ(toQ(first["url"]), server_.url("/report") + "?name=evt");
    EXPECT_EQ(keysOf(first["config"]), (std::vector<std::string>{"accessKey", "version", "uid", "machine_id", "platform"}));
    EXPECT_EQ(first["config"]["uid"], 0);
    SettingsStore::instance().setInt("uid", 12);
    EXPECT_EQ(test::runTask(report::getBasiConfig())["config"]["uid"], 12);
}

TEST_F(ReportTest, AddressIsKeptForTheRun)
{
    test::runTask(report::report("one"));
    useConfig("http://127.0.0.1:1/elsewhere", "http://127.0.0.1:1/elsewhere");
    // useConfig forgets the kept address; without that the first one would stay.
    test::runTask(report::report("two"));
    // Still 1 because the second report went to the new address and not to this server.
    EXPECT_EQ(server_.requestCount("/report"), 1);
}

TEST_F(ReportTest, FlowRecordKeysValuesAndAddress)
{
    SettingsStore::instance().setInt("uid", 31);
    // reportflow is awaited to its end, so a count of 0 means that nothing was sent, not that it
    // is still on its way.
    test::runTask(flowreport::reportflow("OPENAZ", ""));  // unknown: nothing is posted
    EXPECT_EQ(server_.requestCount("/reportflow"), 0);

    // The two clock readings enclose the call, so both timestamps must lie between them, which
    // also proves that they are in milliseconds.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    test::runTask(flowreport::reportflow("ENDFLOW", ""));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(server_.requestCount("/reportflow"), 1);
    const auto req = server_.requestsTo("/reportflow").front();
    // The configured name is "flowname"; the "0" in front is added by the code. The default
    // flow_id gets a "0_" in the same way.
    EXPECT_EQ(req.query, "topic=0flowname");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    const Json r = parseJson(req.body.toStdString());
    EXPECT_EQ(keysOf(r), (std::vector<std::string>{
                             "area_type", "roomid", "flow_id", "user_id", "game_id", "vmid", "client_address",
                             "client_ipv6_address", "client_isp", "client_country", "client_province", "client_city",
                             "stream_method", "stream_address", "stream_portseg", "report_timestamp", "timestamp", "date",
                             "target_uuid", "applayTime", "device_id", "biz_type", "sdk_type", "session_id", "join_method",
                             "event", "desc"}));
    EXPECT_EQ(toQ(r["flow_id"]), "0_" + GlobalState::flowId());
    // The uid is a number in the store and in an event report, but text in a flow record.
    EXPECT_EQ(r["user_id"], "31");
    EXPECT_EQ(r["event"], 6610020);
    // An empty description argument falls back to the event's text in the table.
    EXPECT_EQ(r["desc"], "end flow");
    EXPECT_EQ(r["sdk_type"], "quma_client");
    for (const char* zero : {"area_type", "roomid", "game_id", "vmid", "stream_portseg", "target_uuid", "biz_type"})
        EXPECT_EQ(r[zero], 0) << zero;
    for (const char* key : {"report_timestamp", "timestamp"}) {
        EXPECT_GE(r[key].get<qint64>(), before);
        EXPECT_LE(r[key].get<qint64>(), after);
    }
    EXPECT_TRUE(kDate.match(toQ(r["date"])).hasMatch());
    EXPECT_TRUE(kDate.match(toQ(r["applayTime"])).hasMatch());
}

TEST_F(ReportTest, FlowIdAndDescriptionGivenReplaceTheDefaults)
{
    // A flow id passed in is used as it is, without the "0_" of the default, and still takes the
    // third place in the record. The text replaces the table's "start flow".
    test::runTask(flowreport::reportflow("STARTFLOW", "own text", "F-42"));
    ASSERT_EQ(server_.requestCount("/reportflow"), 1);
    const Json r = parseJson(server_.requestsTo("/reportflow").front().body.toStdString());
    EXPECT_EQ(keysOf(r)[2], "flow_id");
    EXPECT_EQ(r["flow_id"], "F-42");
    EXPECT_EQ(r["desc"], "own text");
    EXPECT_EQ(r["user_id"], "0");
}

TEST_F(ReportTest, FlowBasicConfigHasTheFirst25Entries)
{
    const Json basic = test::runTask(flowreport::getflowBasiConfig());
    EXPECT_EQ(toQ(basic["url"]), server_.url("/reportflow") + "?topic=0flowname");
    // A full record has 27 entries. The last two, event and desc, depend on the event and are
    // added for each report.
    EXPECT_EQ(basic["config"].size(), 25u);
    EXPECT_FALSE(basic["config"].contains("event"));
}

// Equal sizes together with every expected name found leave no room for extra events. Names are
// matched exactly, odd spelling and case included, since callers pass them as plain strings. All
// events share one code, so desc is what tells them apart.
TEST(FlowEvents, TableHoldsTheFourteenEvents)
{
    const std::vector<std::pair<std::string, std::string>> expected{
        {"OPENAPP", "open app"},           {"LOGIN_1", "scan code to log in"}, {"LOGIN_2", "mobile log in"},
        {"LOGIN_3", "automatic log in"},   {"APPLAYRES", "apply for resources"}, {"USERSTATECHANGE", "user state change"},
        {"STARTFLOW", "start flow"},       {"STARTFLOWAGAIN", "start flow again"}, {"OPENZD", "Zd onConnected"},
        {"FirstFrame", "first Frame"},     {"ENDFLOW", "end flow"},           {"ClSOEZD", "ZD onDisconnected"},
        {"CLOSEAPP", "user close app"},    {"LOGOUT", "user logout"}};
    const Json& table = flowreport::codeEvent();
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [name, desc] : expected) {
        // Must stop the test when the name is absent: operator[] on a const Json has no defined
        // result for a missing key.
        ASSERT_TRUE(table.contains(name)) << name;
        EXPECT_EQ(table[name]["code"], 6610020);
        EXPECT_EQ(table[name]["desc"], desc);
    }
}

TEST(ReportDate, HasMicroseconds)
{
    EXPECT_TRUE(kDate.match(reporting::dateText()).hasMatch()) << reporting::dateText().toStdString();
}

// Each case breaks the event upload in its own way and then logs one line, which starts the
// upload. Two local lines must result: the logged one and the error. The error is marked
// isReport=false, which keeps a failed upload from starting another.
TEST_F(ReportTest, FailuresLeaveOneLocalLineAndNoSecondUpload)
{
    struct Case {
        const char* name;
        // Runs after the working defaults are set, so a case states only what it breaks.
        std::function<void(ReportTest&)> arrange;
        const char* errorPart;  // what the line says went wrong
    };
    const Case cases[] = {
        {"unreachable", [](ReportTest& t) { t.useConfig(QString("http://127.0.0.1:%1/report").arg(closedPort()), "http://127.0.0.1:1/f"); }, "Connection refused"},
        {"hang past the time-out", [](ReportTest& t) {
             t.server_.setResponse("/report", ScriptedResponse::hanging());
             reporting::setTimeoutMs(300);
         }, "timeout after 300 ms"},
        {"server error", [](ReportTest& t) { t.server_.setResponse("/report", ScriptedResponse::json(500, "{}")); }, "HTTP status 500"},
        {"redirect not followed", [](ReportTest& t) {
             // The target is on this same server, so a followed redirect would show as a request
             // to /report2.
             auto r = ScriptedResponse::text(302, "");
             r.headers.append(qMakePair(QByteArray("Location"), QByteArray("/report2")));
             t.server_.setResponse("/report", r);
         }, "HTTP status 302"},
        // (Where a reset reaches the peer only as an end, curl finds the answer empty.)
        {"reset", [](ReportTest& t) { t.server_.setResponse("/report", ScriptedResponse::resetting()); },
         test::resetsReachThePeer() ? "Connection reset by peer" : "Empty reply from server"},
        {"an answer past the size cap", [](ReportTest& t) {
             // Three MiB of spaces before "{}" are still valid JSON under status 200, so the size
             // is the only thing left to fail on. With no Content-Length the client cannot know
             // the size beforehand and must count while it receives.
             t.server_.setResponse("/report", ScriptedResponse::rawBytes(
                 "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
                 QByteArray(3 * 1024 * 1024, ' ') + "{}"));
         }, "larger than 1048576 bytes"},
        {"no address configured", [](ReportTest& t) { t.useConfig("", ""); }, "no report address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(qstrlen(c.errorPart), 0u) << "each case names its error: \"\" is in every line";
        LocalLogger::init();  // a new file per case, in the same folder
        const QString file = LocalLogger::filePath();
        QFile::remove(file);
        // Windows deletes no open file: there the case's lines follow what the file held.
        const qsizetype earlier = logLines().size();
        // The server is shared by all cases, so the requests and the answer of the previous case
        // are cleared before this one is arranged.
        server_.clearRequests();
        server_.setResponse("/report", ScriptedResponse::json(200, "{}"));
        useConfig(server_.url("/report"), server_.url("/reportflow"));
        c.arrange(*this);

        // Returns before the upload ends, hence the wait before the log is read.
        Log::info("goes up");
        ASSERT_TRUE(test::waitFor([] { return reporting::inFlight() == 0; }));
        const QStringList lines = logLines().mid(earlier);
        // A report of the error itself would fail in the same way and add a third line.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].endsWith("- CLOUD- [INFO]  >>> goes up "));
        EXPECT_TRUE(lines[1].contains(" - LOCAL - [ERROR] >>> report err ")) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].contains(QLatin1String(c.errorPart), Qt::CaseInsensitive)) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].endsWith("(isReport=false) "));
        // Never a report of the failed report, and never the same report twice.
        EXPECT_LE(server_.requestCount("/report"), 1);
        // Passes over nothing in cases where no request arrives, such as the closed port or the
        // missing address.
        for (const auto& r : server_.requestsTo("/report"))
            EXPECT_EQ(jsonText(parseJson(r.body.trimmed().toStdString()), "customParams"), "goes up");
        EXPECT_EQ(server_.requestCount("/report2"), 0);
        reporting::setTimeoutMs(10000);
    }
}

TEST_F(ReportTest, UploadsWaitingForTheirTurnAreNotTimedOutMeanwhile)
{
    // The service takes every upload and never answers, so each upload that goes out
    // ends at its time-out. Those behind a full set of connections go out after them
    // instead of timing out unsent.
    server_.setResponse("/report", ScriptedResponse::hanging());
    reporting::setTimeoutMs(1500);
    // Makes two full sets: the second can go out only when the first has timed out, after about
    // 1500 ms, and ends about 1500 ms later. The 20 s limit below leaves plenty of room.
    const int uploads = 2 * reporting::kUploadsAtOnce;
    for (int i = 0; i < uploads; ++i) Log::info(QStringLiteral("line %1").arg(i));
    ASSERT_TRUE(test::waitFor([] { return reporting::inFlight() == 0; }, 20000));
    // Every upload reached the server. With a time-out counted from queueing, the second set would
    // have expired unsent and the count would be half of this.
    EXPECT_EQ(server_.requestCount("/report"), uploads);
    EXPECT_EQ(logLines().filter(QStringLiteral("report err timeout after 1500 ms")).size(), uploads);
}

// Twice as many uploads as go out at once, to a service that takes them and never
// answers, with the silence bound out of reach: the first ones end at their overall
// deadline, and only then do the others go out, each with a deadline of its own that
// counts from its turn and not from the report's start.
TEST_F(ReportTest, EachUploadsDeadlineCountsFromItsOwnTurn)
{
    struct Case {
        const char* name;
        bool flow;
    };
    // Both kinds of report go through the same steps, which shows that flow reports wait for a
    // turn and are timed as event reports are.
    for (const Case& c : {Case{"event reports", false}, Case{"flow reports", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::waitFor([] { return reporting::inFlight() == 0; }));
        const QString path = c.flow ? QStringLiteral("/reportflow") : QStringLiteral("/report");
        server_.clearRequests();
        server_.setResponse(path, ScriptedResponse::hanging());
        reporting::setTimeoutMs(1000000);
        // Has to exist before the uploads start, because their deadlines are measured on it. Only
        // advance() moves them on, so the real waits below do not use them up.
        VirtualTime clock;
        const int atOnce = reporting::kUploadsAtOnce;
        for (int i = 0; i < 2 * atOnce; ++i)
            Log::info(QStringLiteral("line %1").arg(i), {.isReport = !c.flow, .isFlowReport = c.flow, .flowCode = QStringLiteral("ENDFLOW")});
        ASSERT_TRUE(server_.waitForRequests(path, atOnce));
        // The condition is never met, so this just lets 100 ms pass, time enough for an upload
        // beyond the limit to show up at the server.
        test::waitFor([] { return false; }, 100);
        EXPECT_EQ(server_.requestCount(path), atOnce) << "the others wait for a turn";

        // One millisecond short of the deadline, 29999 of 30000, nothing may have ended.
        // inFlight() counts waiting reports too, so it stands at twice the number of requests
        // sent.
        clock.advance(request::kStatusAnswerTotalMs - 1);
        test::waitFor([] { return false; }, 50);
        EXPECT_EQ(reporting::inFlight(), 2 * atOnce);
        // The last millisecond ends the first set, which frees the slots for the second.
        clock.advance(1);
        ASSERT_TRUE(server_.waitForRequests(path, 2 * atOnce)) << "the first ones ended at their deadline";
        ASSERT_TRUE(test::waitFor([&] { return reporting::inFlight() == atOnce; }));

        // The later uploads are now 59999 ms old but only 29999 ms into their turn. Timed from
        // their start, they would have ended together with the first set.
        clock.advance(request::kStatusAnswerTotalMs - 1);
        test::waitFor([] { return false; }, 50);
        EXPECT_EQ(reporting::inFlight(), atOnce) << "the later ones were not timed while they waited";
        clock.advance(1);
        EXPECT_TRUE(test::waitFor([] { return reporting::inFlight() == 0; }));
        EXPECT_EQ(server_.requestCount(path), 2 * atOnce);
        // Back to a quick answer and the usual time-out, so nothing of this pass reaches the next.
        server_.setResponse(path, ScriptedResponse::json(200, "{}"));
        reporting::setTimeoutMs(10000);
    }
}

TEST_F(ReportTest, ABurstOfFlowReportsIsBoundedAsTheEventReportsAre)
{
    const int burst = reporting::kMaxWaitingReports + 5;
    // The loop does not wait between calls, so no slot frees up meanwhile: with a bound of 100,
    // the 105 reports lose exactly the last 5.
    for (int i = 0; i < burst; ++i) detach(flowreport::reportflow(QStringLiteral("ENDFLOW"), QStringLiteral("burst %1").arg(i)));
    // Read before any waiting, because writing the note sets the counter back to 0, as the end of
    // the test checks.
    EXPECT_EQ(reporting::flowDroppedSinceNote(), 5);
    EXPECT_EQ(reporting::droppedSinceNote(), 0) << "the event reports have a bound of their own";
    ASSERT_TRUE(test::waitFor([] { return reporting::inFlight() == 0; }, 30000));
    // The reports that were accepted all go out; the bound costs only those over it.
    EXPECT_EQ(server_.requestCount("/reportflow"), reporting::kMaxWaitingReports);
    const QStringList notes = logLines().filter(QStringLiteral("flow reports dropped"));
    ASSERT_EQ(notes.size(), 1) << "said once, not per report";
    EXPECT_TRUE(notes[0].contains(QStringLiteral("report err 5 flow reports dropped: more than 100 were waiting(isReport=false) ")))
        << notes[0].toStdString();
    EXPECT_EQ(reporting::flowDroppedSinceNote(), 0);
}

// A service that drips its answer, a byte every 3 s: never silent long enough for the
// transfer time-out, so only the overall deadline ends the report, 30 s after it went
// out and not a millisecond before. It ends as a time-out does; its slot is free again
// and its connection let go.
TEST_F(ReportTest, AnAnswerThatDripsEndsAtTheOverallDeadline)
{
    // No Content-Length: only the end of the connection would end the body.
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"pad\":\"";
    // Length of the status line and headers with the blank line, so the drip starts at the first
    // byte of the body. With 0 instead, even the status line arrives byte by byte. Both are needed
    // because a deadline that stopped once a 200 was seen would pass the one and fail the other.
    const int head = int(answer.indexOf("\r\n\r\n") + 4);
    struct Case {
        const char* name;
        bool flow;
        int atOnce;  // of the answer, before the drip
    };
    const Case cases[] = {
        {"event report, its status line dripped", false, 0},
        {"event report, its body dripped after a 200", false, head},
        {"flow report, its status line dripped", true, 0},
        {"flow report, its body dripped after a 200", true, head},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalLogger::init();
        QFile::remove(LocalLogger::filePath());
        // Taken after the removal: 0 where the file could be deleted, otherwise the number of
        // lines left by earlier cases.
        const qsizetype earlier = logLines().size();
        ASSERT_TRUE(test::waitFor([] { return reporting::inFlight() == 0; }));
        // A new clock for each case, made once the earlier reports have ended and before this one
        // starts, so that the deadline counts from zero.
        VirtualTime clock;
        test::DrippingServer drip(answer, c.atOnce);
        useConfig(drip.url("/report"), drip.url("/reportflow"));
        reporting::setTimeoutMs(10000);  // a drip every 3 s keeps the silence bound at bay

        Log::info("drips", {.isReport = !c.flow, .isFlowReport = c.flow, .flowCode = QStringLiteral("ENDFLOW")});
        // The clock must not move before the answer has begun, or the deadline could pass before
        // there is a drip to test.
        ASSERT_TRUE(test::waitFor([&] { return drip.started(); }));
        EXPECT_TRUE(drip.request().startsWith(c.flow ? "POST /reportflow?" : "POST /report?")) << drip.request().left(40).toStdString();
        // inFlight is handed over so that the helper can tell, while it moves the clock, whether
        // the report is still running.
        test::dripToTheDeadline(clock, drip, request::kStatusAnswerTotalMs, &reporting::inFlight);
        EXPECT_TRUE(test::waitFor([&] { return drip.dropped(); })) << "the connection is let go";

        const QStringList lines = logLines().mid(earlier);
        // A flow report that fails writes no error line, so only the logged line is there; an
        // event report adds its error.
        EXPECT_EQ(lines.size(), c.flow ? 1 : 2) << lines.join('\n').toStdString();
        // value() gives an empty string past the end, so a missing line fails the check instead of
        // stopping the program.
        EXPECT_TRUE(lines.value(0).endsWith(">>> drips ")) << lines.value(0).toStdString();
        if (!c.flow)
            EXPECT_TRUE(lines.value(1).endsWith(" - LOCAL - [ERROR] >>> report err timeout: no complete answer within 30000 ms(isReport=false) "))
                << lines.value(1).toStdString();
        reporting::setTimeoutMs(10000);
    }
}

// Covers both an answer with an error status and a connection that is refused. reportflow is
// called directly, not through Log, so the log must be quite empty: even one line would come from
// the failure.
TEST_F(ReportTest, FailedFlowReportLeavesNothing)
{
    server_.setResponse("/reportflow", ScriptedResponse::json(500, "{}"));
    test::runTask(flowreport::reportflow("LOGOUT", ""));
    EXPECT_EQ(server_.requestCount("/reportflow"), 1);
    useConfig(server_.url("/report"), QString("http://127.0.0.1:%1/f").arg(closedPort()));
    test::runTask(flowreport::reportflow("LOGOUT", ""));
    EXPECT_TRUE(logLines().isEmpty());
}
