// Crash reports: the endpoint taken from the DSN, the envelope posted to it, and
// nothing sent (nor any credential) when it must not be; the report files a crash
// leaves (made by a child process that really dies) and their sending at the next
// start. The client's own reported errors are in client_error_report_test.cpp.
#include "http/config.h"
#include "http/crash_report.h"
#include "http/request_transfer.h"
#include "platform/crash/crash_hooks.h"
#include "platform/timer/timer.h"
#include "utils/global_notify.h"
#include "utils/storeage.h"

#include "crash_envelopes.h"
#include "support/dripping_server.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/wait.h"
#include "support/work_folder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <QSettings>
#include <optional>
#include <utility>
#include <vector>

#include <windows.h>
#endif

using namespace quma;
using quma::test::HttpServer;
using quma::test::ScriptedResponse;
using quma::test::kEnvelopePath;

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789ABCDEF");

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override { server_.setResponse("/api/18/envelope/", ScriptedResponse::json(200, R"({"id":"x"})")); }
    void TearDown() override { crash::init({}, {}, 1.0); }
    QString dsn() const { return QStringLiteral("http://%1@127.0.0.1:%2/18").arg(kKey).arg(server_.port()); }
    HttpServer server_;
};

} // namespace

TEST_F(CrashTest, EnvelopeIsPostedWithTheKeyAndTheMaskedEvent)
{
    crash::init(dsn(), "1.2.3", 1.0);
    ASSERT_TRUE(crash::enabled());
    EXPECT_EQ(crash::envelopeUrl(), server_.url("/api/18/envelope/"));

    const Json message{{"requesturl", "http://127.0.0.1:1/v1/x?token=PLANTED"},
                       {"params", Json{{"uid", 3}, {"nested", Json::array({Json{{"token", "PLANTED"}}})}}},
                       {"result", "network error"}};
    crash::captureException("request err Authorization=PLANTED&x=1", message);
    ASSERT_TRUE(server_.waitForRequests("/api/18/envelope/", 1));

    const auto req = server_.requestsTo("/api/18/envelope/").front();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("Content-Type"), "application/x-sentry-envelope");
    const QString auth = QString::fromUtf8(req.header("X-Sentry-Auth"));
    EXPECT_TRUE(auth.startsWith("Sentry ")) << auth.toStdString();
    EXPECT_TRUE(auth.contains("sentry_version=7"));
    EXPECT_TRUE(auth.contains("sentry_key=" + kKey));
    EXPECT_FALSE(req.body.contains("PLANTED"));

    const QList<QByteArray> lines = req.body.split('\n');
    ASSERT_GE(lines.size(), 3);
    const Json header = parseJson(lines[0].toStdString());
    const Json item = parseJson(lines[1].toStdString());
    const Json event = parseJson(lines[2].toStdString());
    EXPECT_EQ(item["type"], "event");
    EXPECT_EQ(item["length"], lines[2].size());
    EXPECT_EQ(header["event_id"], event["event_id"]);
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["release"], "1.2.3");
    const QString formatted = toQ(event["message"]["formatted"]);
    EXPECT_TRUE(formatted.contains("token=***")) << formatted.toStdString();
    EXPECT_TRUE(formatted.contains("nested: [{token: ***}]")) << formatted.toStdString();
    EXPECT_TRUE(formatted.contains("result: network error"));
    EXPECT_EQ(event["exception"]["values"][0]["value"], "request err Authorization=***&x=1");
}

TEST_F(CrashTest, NoOrBadEndpointDropsCapturesQuietly)
{
    const QString bad[] = {
        "",
        "   ",
        "not a url",
        QStringLiteral("http://127.0.0.1:%1/18").arg(server_.port()),              // no key
        QStringLiteral("http://abc@127.0.0.1:%1/18").arg(server_.port()),          // key not 32 hex
        QStringLiteral("http://%1@127.0.0.1:%2/").arg(kKey).arg(server_.port()),   // no project
        QStringLiteral("ftp://%1@127.0.0.1:%2/18").arg(kKey).arg(server_.port()),  // not HTTP
    };
    for (const auto& d : bad) {
        crash::init(d, "1.0.0", 1.0);
        EXPECT_FALSE(crash::enabled()) << d.toStdString();
        EXPECT_EQ(crash::envelopeUrl(), "");
        crash::captureException("e", "m");
    }
    // A capture that does go out afterwards is the only request the server sees.
    crash::init(dsn(), "1.0.0", 1.0);
    crash::captureException("e", "m");
    ASSERT_TRUE(server_.waitForRequests(1));
    EXPECT_EQ(server_.requestCount(), 1);
}

TEST_F(CrashTest, UnreachableOrFailingEndpointNeverThrows)
{
    server_.setResponse("/api/18/envelope/", ScriptedResponse::resetting());
    crash::init(dsn(), "1.0.0", 1.0);
    EXPECT_NO_THROW(crash::captureException("e", Json{{"a", 1}}));
    ASSERT_TRUE(server_.waitForRequests(1));
    // The failed post leaves the reporter working for the next capture.
    server_.setResponse("/api/18/envelope/", ScriptedResponse::json(200, "{}"));
    crash::captureException("e2", Json{{"a", 2}});
    EXPECT_TRUE(test::waitFor([&] {
        for (const auto& r : server_.requests())
            if (r.body.contains("\"value\":\"e2\"")) return true;
        return false;
    }));
}

TEST_F(CrashTest, TheSameReportGoesOutAtMostOnceAMinute)
{
    VirtualTime clock;
    crash::init(dsn(), "1.0.0", 1.0);
    auto sent = [this] {
        EXPECT_TRUE(test::waitFor([] { return crash::inFlight() == 0; }));
        return server_.requestCount(kEnvelopePath);
    };
    for (int i = 0; i < 5; ++i) crash::captureException("tick failed", "a timer slot");
    EXPECT_EQ(sent(), 1);
    crash::captureException("tick failed", "another slot");  // another report
    crash::captureException("tock failed", "a timer slot");
    EXPECT_EQ(sent(), 3);
    clock.advance(crash::kRepeatAfterMs - 1);
    crash::captureException("tick failed", "a timer slot");
    EXPECT_EQ(sent(), 3);
    clock.advance(1);
    crash::captureException("tick failed", "a timer slot");
    crash::captureException("tick failed", "a timer slot");
    EXPECT_EQ(sent(), 4);
    // A new start forgets what went out.
    crash::init(dsn(), "1.0.0", 1.0);
    crash::captureException("tick failed", "a timer slot");
    EXPECT_EQ(sent(), 5);
}

TEST_F(CrashTest, ABurstOfReportsWaitsForABoundedNumberOfUploads)
{
    test::LogLines log;
    crash::init(dsn(), "1.0.0", 1.0);
    const int burst = crash::kMaxWaitingEnvelopes + 50;
    for (int i = 0; i < burst; ++i) crash::captureException(QStringLiteral("error %1").arg(i), "m");
    EXPECT_EQ(crash::inFlight(), crash::kMaxWaitingEnvelopes);
    EXPECT_EQ(crash::droppedSinceNote(), 50);
    ASSERT_TRUE(test::waitFor([] { return crash::inFlight() == 0; }, 30000));
    EXPECT_EQ(server_.requestCount(kEnvelopePath), crash::kMaxWaitingEnvelopes);
    const QStringList notes = log.containing("crash reports dropped");
    ASSERT_EQ(notes.size(), 1) << "said once, not per report";
    EXPECT_TRUE(notes[0].contains("crash reports dropped: 50")) << notes[0].toStdString();
    EXPECT_EQ(crash::droppedSinceNote(), 0);
    // Once the burst is over, reports go out again (a dropped one too: it never went out).
    crash::captureException(QStringLiteral("error %1").arg(burst - 1), "m");
    ASSERT_TRUE(test::waitFor([] { return crash::inFlight() == 0; }));
    EXPECT_EQ(server_.requestCount(kEnvelopePath), crash::kMaxWaitingEnvelopes + 1);
}

TEST(CrashDsn, BuildSettingFirstThenTheConfiguration)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"crash_dsn": "http://0123456789abcdef0123456789abcdef@127.0.0.1:19000/18"})");
    f.close();
    config::setConfigFilePath(path);
    const QString built = QStringLiteral(QUMA_CRASH_DSN);
    EXPECT_EQ(crash::configuredDsn(), built.isEmpty() ? "http://0123456789abcdef0123456789abcdef@127.0.0.1:19000/18" : built);
    config::setConfigFilePath(dir.filePath("absent.json"));
    EXPECT_EQ(crash::configuredDsn(), built);
    config::setConfigFilePath({});
}

// ---- masking ----------------------------------------------------------------------------

TEST_F(CrashTest, ReportsHoldNoTokenPhoneNumberOrAccessKey)
{
    test::WorkFolder work;
    ASSERT_TRUE(work.isValid());
    ASSERT_TRUE(work.writeConfig(Json{{"access_key", "AK-PLANTED-5678"}, {"updater_version", "1"}}));
    GlobalNotify::instance()->setToken(QStringLiteral("tok-PLANTED-1234"));
    SettingsStore::instance().setText(QStringLiteral("userphone"), QStringLiteral("5550001234"));
    crash::init(dsn(), "1.0.0", 1.0);

    // Each credential stands in the error text without its key, and under its key in the message.
    crash::captureException(QStringLiteral("login failed for tok-PLANTED-1234 with AK-PLANTED-5678, phone 13812345678, "
                                           "+86 13912345678 and 5550001234"),
                            Json{{"phone", "13700000000"},
                                 {"user", {{"userphone", "5550001234"}, {"mobile", "13600000000"}}},
                                 {"text", "{\"phone\":\"5550009999\",\"Accesskey\":\"AK-PLANTED-5678\"}"},
                                 {"query", "/x?phone=5550008888&uid=1"}});
    ASSERT_TRUE(server_.waitForRequests(kEnvelopePath, 1));
    EXPECT_FALSE(test::anyEnvelopeHolds(server_, {"PLANTED", "13812345678", "13912345678", "5550001234", "13700000000",
                                                  "13600000000", "5550009999", "5550008888"}))
        << server_.requestsTo(kEnvelopePath).front().body.toStdString();
    const Json event = test::crashEvents(server_).front();
    EXPECT_EQ(test::exceptionValue(event), "login failed for *** with ***, phone ***, *** and ***");
    EXPECT_TRUE(toQ(event["message"]["formatted"].get<std::string>()).contains("uid=1"));  // the rest is kept
    GlobalNotify::instance()->setToken(QString());
    SettingsStore::instance().remove(QStringLiteral("userphone"));
}

// ---- report files -------------------------------------------------------------------------

namespace {

QByteArray reportText(const QByteArray& body)
{
    return "quma-crash 1\n" + body + "end\n";
}

const QByteArray kSignalReport = reportText("kind signal\ncode 11\nname SIGSEGV\nrelease 9.8.7\npid 42\ntime 1700000000\n");

class CrashFilesTest : public CrashTest {
protected:
    void SetUp() override
    {
        CrashTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        crash::init(dsn(), "1.0.0", 1.0);
    }
    QString folder() const { return dir_.path(); }
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    QStringList left() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }
    // Sends what the folder holds and waits until every post is answered.
    void sendAndSettle()
    {
        crash::sendPendingReports(folder());
        ASSERT_TRUE(test::waitFor([] { return crash::inFlight() == 0; }));
    }
    QTemporaryDir dir_;
};

} // namespace

TEST(CrashFileFormat, OnlyWholeReportsParse)
{
    const auto good = crashhooks::parse(reportText("kind terminate\ncode 0\nname std::terminate\nrelease 1.0.0\npid 7\n"
                                                   "time 1700000001\nwhat disk full\n"));
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->kind, "terminate");
    EXPECT_EQ(good->what, "disk full");
    EXPECT_EQ(good->pid, 7);
    EXPECT_EQ(good->time, 1700000001);

    struct Row { const char* why; QByteArray bytes; };
    const Row damaged[] = {
        {"empty", ""},
        {"cut short", kSignalReport.left(kSignalReport.size() - 4)},
        {"no magic line", kSignalReport.mid(13)},
        {"another format", QByteArray(kSignalReport).replace("quma-crash 1", "quma-crash 2")},
        {"unknown kind", QByteArray(kSignalReport).replace("kind signal", "kind weather")},
        {"code not a number", QByteArray(kSignalReport).replace("code 11", "code eleven")},
        {"negative pid", QByteArray(kSignalReport).replace("pid 42", "pid -42")},
        {"no time", QByteArray(kSignalReport).replace("time 1700000000\n", "")},
        {"twice the same key", QByteArray(kSignalReport).replace("pid 42\n", "pid 42\npid 43\n")},
        {"unknown key", QByteArray(kSignalReport).replace("pid 42\n", "pid 42\ncolour red\n")},
        {"a line without a value", QByteArray(kSignalReport).replace("pid 42\n", "pid\n")},
        {"binary noise", QByteArray("\x00\xff\x13quma\n", 9)},
        {"larger than the cap", reportText("kind terminate\ncode 0\npid 1\ntime 1\nwhat " + QByteArray(crashhooks::kMaxFileBytes, 'x') + "\n")},
    };
    for (const Row& row : damaged) EXPECT_FALSE(crashhooks::parse(row.bytes).has_value()) << row.why;
}

TEST_F(CrashFilesTest, AReportIsSentOnceThenDeleted)
{
    write("crash-01700000000-42.txt", kSignalReport);
    sendAndSettle();
    const auto events = test::crashEvents(server_);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "fatal");
    EXPECT_EQ(events[0]["release"], "9.8.7");  // the version that crashed, not the running one
    EXPECT_EQ(events[0]["timestamp"], "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(test::exceptionValue(events[0]), "fatal signal SIGSEGV (11)");
    EXPECT_TRUE(left().isEmpty());
    sendAndSettle();  // the next start finds nothing
    EXPECT_EQ(server_.requestCount(kEnvelopePath), 1);
}

TEST_F(CrashFilesTest, DamagedAndOversizeFilesAreDeletedWithOneLogLineAndNotSent)
{
    test::LogLines log;
    write("crash-01700000001-1.txt", kSignalReport.left(40));
    write("crash-01700000002-2.txt", kSignalReport + QByteArray(crashhooks::kMaxFileBytes, 'x'));
    write("crash-01700000003-3.txt", kSignalReport);
    write("notes.txt", "not a report");  // not ours: left alone
    sendAndSettle();
    EXPECT_EQ(server_.requestCount(kEnvelopePath), 1);
    EXPECT_EQ(left(), QStringList{"notes.txt"});
    EXPECT_EQ(log.containing("crash-01700000001-1.txt").size(), 1) << log.containing("crash").join('\n').toStdString();
    EXPECT_EQ(log.containing("crash-01700000001-1.txt").value(0).contains("damaged"), true);
    EXPECT_EQ(log.containing("crash-01700000002-2.txt").size(), 1);
    EXPECT_EQ(log.containing("crash-01700000002-2.txt").value(0).contains("larger than 65536 bytes"), true);
}

TEST_F(CrashFilesTest, OnlyTheNewestFiveAreKept)
{
    test::LogLines log;
    for (int i = 1; i <= 7; ++i)
        write(QStringLiteral("crash-0170000000%1-%1.txt").arg(i), QByteArray(kSignalReport).replace("pid 42", "pid " + QByteArray::number(i)));
    sendAndSettle();
    QList<qint64> sent;
    for (const Json& e : test::crashEvents(server_)) sent << e["extra"]["pid"].get<qint64>();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (QList<qint64>{3, 4, 5, 6, 7}));
    EXPECT_TRUE(left().isEmpty());
    EXPECT_EQ(log.containing("only the newest 5 are kept").size(), 2);
}

TEST_F(CrashFilesTest, AFileStaysForARunThatHasAnEndpoint)
{
    const QString path = write("crash-01700000000-42.txt", kSignalReport);
    crash::init({}, "1.0.0", 1.0);
    sendAndSettle();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(server_.requestCount(kEnvelopePath), 0);
    crash::init(dsn(), "1.0.0", 1.0);
    sendAndSettle();
    EXPECT_EQ(server_.requestCount(kEnvelopePath), 1);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(CrashFilesTest, AFileStaysUntilTheServiceTakesItOrRefusesItForGood)
{
    ScriptedResponse redirect = ScriptedResponse::text(302, "");
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
    // An answer past its bound is cut off; its status line came first and decides.
    const QByteArray overBound(request::kMaxStatusAnswerBytes * 2, ' ');
    struct Row { const char* answer; ScriptedResponse response; bool kept; bool cut = false; };
    const Row rows[] = {
        {"no answer", ScriptedResponse::resetting(), true},
        {"408", ScriptedResponse::json(408, "{}"), true},
        {"429", ScriptedResponse::json(429, "{}"), true},
        {"500", ScriptedResponse::json(500, "{}"), true},
        {"503", ScriptedResponse::json(503, "{}"), true},
        {"302, not followed", redirect, true},
        {"503 cut at its bound", ScriptedResponse::json(503, overBound), true, true},
        {"200", ScriptedResponse::json(200, R"({"id":"x"})"), false},
        {"200 cut at its bound", ScriptedResponse::json(200, overBound), false, true},
        {"400", ScriptedResponse::json(400, "{}"), false},
        {"404", ScriptedResponse::json(404, "{}"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        server_.clearRequests();
        const QString path = write("crash-01700000000-42.txt", kSignalReport);
        server_.setResponse(kEnvelopePath, row.response);
        test::LogLines log;
        sendAndSettle();
        EXPECT_EQ(server_.requestCount(kEnvelopePath), 1);
        EXPECT_EQ(server_.requestCount("/elsewhere"), 0);
        EXPECT_EQ(log.containing("larger than 1048576 bytes, cut off").size(), row.cut ? 1 : 0);
        EXPECT_EQ(QFile::exists(path), row.kept);

        // The next start sends a kept file again, and nothing else.
        server_.clearRequests();
        server_.setResponse(kEnvelopePath, ScriptedResponse::json(200, R"({"id":"x"})"));
        sendAndSettle();
        EXPECT_EQ(server_.requestCount(kEnvelopePath), row.kept ? 1 : 0);
        EXPECT_TRUE(left().isEmpty());
    }
}

// A service that drips its answer, a byte every 3 s, is never silent long enough for
// the transfer time-out: the overall deadline ends the envelope, 30 s after it went
// out and not a millisecond before, frees its slot and lets the connection go. What
// came of the answer by then decides as any answer does: none keeps the file.
TEST_F(CrashFilesTest, AnAnswerThatDripsEndsAtTheOverallDeadline)
{
    // No Content-Length: only the end of the connection would end the body.
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    const QByteArray unavailable = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n\r\n";
    struct Row { const char* answer; QByteArray bytes; int atOnce; bool kept; };
    const Row rows[] = {
        {"its status line dripped: no answer", ok + R"({"id":"x"})", 0, true},
        {"a 503 whose body drips", unavailable + R"({"detail":")", int(unavailable.size()), true},
        {"a 200 whose body drips: taken", ok + R"({"id":")", int(ok.size()), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        ASSERT_TRUE(test::waitFor([] { return crash::inFlight() == 0; }));
        const QString path = write("crash-01700000000-42.txt", kSignalReport);
        VirtualTime clock;
        test::DrippingServer drip(row.bytes, row.atOnce);
        crash::init(QStringLiteral("http://%1@127.0.0.1:%2/18").arg(kKey).arg(drip.port()), "1.0.0", 1.0);
        test::LogLines log;

        crash::sendPendingReports(folder());
        ASSERT_TRUE(test::waitFor([&] { return drip.started(); }));
        EXPECT_TRUE(drip.request().startsWith("POST " + kEnvelopePath.toUtf8())) << drip.request().left(40).toStdString();
        test::dripToTheDeadline(clock, drip, request::kStatusAnswerTotalMs, &crash::inFlight);
        EXPECT_EQ(log.containing("crash report: no complete answer within 30000 ms").size(), 1)
            << log.containing("crash report").join('\n').toStdString();
        EXPECT_TRUE(test::waitFor([&] { return drip.dropped(); })) << "the connection is let go";
        EXPECT_EQ(QFile::exists(path), row.kept);
        QFile::remove(path);
    }
}

TEST_F(CrashFilesTest, APartFileIsDeletedUnsentAndNotReportedAsDamaged)
{
    test::LogLines log;
    write("crash-01700000001-1.part", kSignalReport.left(40));  // a process ended while writing it
    write("crash-01700000002-2.part", kSignalReport);           // or just before the rename
    write("crash-01700000003-3.txt", kSignalReport);
    sendAndSettle();
    EXPECT_EQ(server_.requestCount(kEnvelopePath), 1);
    EXPECT_TRUE(left().isEmpty()) << left().join(' ').toStdString();
    EXPECT_TRUE(log.containing("damaged").isEmpty()) << log.containing("damaged").join('\n').toStdString();
    EXPECT_EQ(log.containing("crash-01700000001-1.part").size(), 1);
}

// ---- a process that dies -------------------------------------------------------------------
// The child really dies: of a signal on POSIX systems, of an unhandled exception
// (the filter's report) or std::terminate on Windows.

namespace {

struct ChildEnd {
    bool ended = false;
    int signal = 0;         // the signal it died of, 0 when it exited (POSIX)
    qint64 exitCode = -1;   // its exit code; on Windows that of a crash is the exception's code
};

#ifndef _WIN32
// Runs crash_child and waits (running the event loop, so that the local server
// answers) until it has ended; a child that does not end in time is killed.
ChildEnd runChild(const QStringList& args)
{
    QList<QByteArray> bytes{QByteArrayLiteral(QUMA_CRASH_CHILD_PATH)};
    for (const auto& a : args) bytes << QFile::encodeName(a);
    std::vector<char*> argv;
    for (auto& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    // Under AddressSanitizer the child's fatal signals must reach its own handlers,
    // not the sanitizer's; without it these options change nothing.
    QByteArrayList env{"ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                       "detect_leaks=0:use_sigaltstack=0"};
    for (const QString& e : QProcess::systemEnvironment())
        if (!e.startsWith("ASAN_OPTIONS=")) env << e.toLocal8Bit();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ChildEnd end;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return end;
    int status = 0;
    end.ended = test::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
    if (!end.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return end;
    }
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    return end;
}
#else
// The same on Windows, where crash_child.exe lies beside this program.
ChildEnd runChild(const QStringList& args)
{
    QProcess child;
    child.setProgram(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("crash_child.exe")));
    child.setArguments(args);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start();
    ChildEnd end;
    if (!child.waitForStarted(20000)) return end;
    end.ended = test::waitFor([&] { return child.state() == QProcess::NotRunning; }, 60000);
    if (!end.ended) {
        child.kill();
        child.waitForFinished(10000);
        return end;
    }
    end.exitCode = quint32(child.exitCode());
    return end;
}

// After the unhandled-exception filter, the system starts the debugger that the
// AeDebug key names; under Wine that is Wine's own, whose crash dialog waits for a
// click. While it lives, under Wine only, the key names a program that does not
// exist, so the process ends as Windows ends it without a debugger: with the
// exception's code. What the key held is put back.
class NoDebuggerUnderWine {
public:
    NoDebuggerUnderWine()
    {
        if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return;  // Windows: left alone
        key_.emplace(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug"),
                     QSettings::NativeFormat);
        for (const char* name : {"Debugger", "Auto"}) saved_.emplace_back(name, key_->value(name));
        key_->setValue("Debugger", QStringLiteral("quma-no-such-debugger.exe %ld %ld"));
        key_->setValue("Auto", QStringLiteral("1"));
        key_->sync();
    }
    ~NoDebuggerUnderWine()
    {
        if (!key_) return;
        for (const auto& [name, value] : saved_) {
            if (value.isValid()) key_->setValue(name, value);
            else key_->remove(name);
        }
        key_->sync();
    }
    NoDebuggerUnderWine(const NoDebuggerUnderWine&) = delete;
    NoDebuggerUnderWine& operator=(const NoDebuggerUnderWine&) = delete;

private:
    std::optional<QSettings> key_;
    std::vector<std::pair<QString, QVariant>> saved_;
};
#endif

QStringList reportsIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

TEST_F(CrashTest, AFatalEndLeavesAReportThatTheNextStartSendsOnce)
{
    struct Row { const char* how; int signal; qint64 exitCode; const char* type; const char* value; };
    const Row rows[] = {
#ifndef _WIN32
        {"segv", SIGSEGV, -1, "SIGSEGV", "fatal signal SIGSEGV (11)"},
        {"stack-overflow", SIGSEGV, -1, "SIGSEGV", "fatal signal SIGSEGV (11)"},
        {"abort", SIGABRT, -1, "SIGABRT", "fatal signal SIGABRT (6)"},
        {"bus", SIGBUS, -1, "SIGBUS", "fatal signal SIGBUS (7)"},
        {"fpe", SIGFPE, -1, "SIGFPE", "fatal signal SIGFPE (8)"},
        {"ill", SIGILL, -1, "SIGILL", "fatal signal SIGILL (4)"},
        // The exception's text, masked when it is sent.
        {"terminate", SIGABRT, -1, "std::terminate", "std::terminate: disk full token=***"},
#else
        // The unhandled-exception filter's report; the system then ends the process as
        // it would have, with the exception's code.
        {"access-violation", 0, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION",
         "unhandled exception EXCEPTION_ACCESS_VIOLATION (0xc0000005)"},
        // abort() after the report ends it with code 3.
        {"terminate", 0, 3, "std::terminate", "std::terminate: disk full token=***"},
#endif
    };
#ifdef _WIN32
    const NoDebuggerUnderWine noDebugger;
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        server_.clearRequests();
        QTemporaryDir work;
        const QString reports = QDir(work.path()).filePath("crash-reports");
        const ChildEnd crash = runChild({work.path(), row.how});
        ASSERT_TRUE(crash.ended);
        EXPECT_EQ(crash.signal, row.signal);  // it still dies of its own signal
        EXPECT_EQ(crash.exitCode, row.exitCode);
        // One whole report under its final name, nothing half-written beside it.
        const QStringList left = reportsIn(reports);
        ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
        EXPECT_TRUE(left[0].startsWith("crash-") && left[0].endsWith(".txt")) << left[0].toStdString();

        const ChildEnd next = runChild({work.path(), "start", dsn()});
        ASSERT_TRUE(next.ended);
        EXPECT_EQ(next.exitCode, 0);
        const auto events = test::crashEvents(server_);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["exception"]["values"][0]["type"], row.type);
        EXPECT_EQ(test::exceptionValue(events[0]), row.value);
        EXPECT_EQ(events[0]["release"], "9.8.7");
        EXPECT_FALSE(test::anyEnvelopeHolds(server_, {"PLANTED"}));
        EXPECT_TRUE(reportsIn(reports).isEmpty());

        ASSERT_TRUE(runChild({work.path(), "start", dsn()}).ended);
        EXPECT_EQ(server_.requestCount(kEnvelopePath), 1);  // sent once only
    }
}

#ifndef _WIN32
TEST_F(CrashTest, ACrashInsideTheHandlerEndsTheProcessWithoutALoop)
{
    QTemporaryDir work;
    const ChildEnd end = runChild({work.path(), "fault-in-handler"});
    ASSERT_TRUE(end.ended) << "the handler did not end the process";
    EXPECT_EQ(end.signal, SIGSEGV);  // the fault inside the handler, at its default action
    // The fault came before the handler wrote anything; the second entry wrote nothing either.
    EXPECT_TRUE(reportsIn(QDir(work.path()).filePath("crash-reports")).isEmpty());
}

TEST_F(CrashTest, AFaultWhileTheReportIsWrittenLeavesNoCutReport)
{
    test::LogLines log;
    QTemporaryDir work;
    const QString reports = QDir(work.path()).filePath("crash-reports");
    const ChildEnd end = runChild({work.path(), "fault-while-writing"});
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.signal, SIGSEGV);  // the second fault ended it half-way
    const QStringList left = reportsIn(reports);
    ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
    EXPECT_TRUE(left[0].endsWith(".part")) << left[0].toStdString();
    // The next start sends nothing, deletes the part file and calls nothing damaged.
    ASSERT_TRUE(runChild({work.path(), "start", dsn()}).ended);
    EXPECT_EQ(server_.requestCount(kEnvelopePath), 0);
    EXPECT_TRUE(reportsIn(reports).isEmpty());
}
#endif // !_WIN32
