// The zdmsg bridge against a fake library that records its calls, answers
// creates from a script and fires callbacks from a thread of its own.
#include "http/config.h"
#include "platform/timer/timer.h"
#include "support/wait.h"
#include "utils/dll_message.h"
#include "utils/pub.h"
#include "utils/storeage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "support/work_folder.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <string>
#include <thread>
#include <vector>

using namespace quma;

namespace {

using Note = companion::Note;

QStringList startingWith(const QStringList& lines, const QString& prefix)
{
    QStringList out;
    for (const QString& l : lines)
        if (l.startsWith(prefix)) out << l;
    return out;
}

// One note caught by the tap. They are kept in arrival order, so tests can check sequence as well
// as content.
struct Noted {
    Note kind;
    QString text;
};

// DllMessage, pub and the note tap hold state outside the fixture, so both SetUp and TearDown
// reset them. SetUp does not install the fake library: a test that wants it calls
// installFakeLibrary() first, which lets other tests run with no library present.
class DllMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(dir_.writeConfig(QByteArray("{}")));

        DllMessage::reset();
        pub::clearForTesting();
        // Next to each published code this records how many sends the library had already seen,
        // which is how a test can tell whether a publication came before or after an echo.
        // Counting sends looks up a symbol in the library, so any test that gets a ZDMsg
        // publication needs the fake installed.
        pub::subscribe(QStringLiteral("test"), nullptr, [this](const QString& topic, const Json& data) {
            if (topic != QLatin1String("ZDMsg")) return;
            published_.push_back(data.get<qint64>());
            sendsAtPublish_.push_back(sentTexts().size());
        });
        companion::setNoteTap([this](Note kind, const QString& text) { notes_.push_back({kind, text}); });
    }

    void TearDown() override
    {
        // The tap and the subscriber both capture this, so both must be gone before the fixture is
        // destroyed. Removing the tap first also keeps notes written during the reset out of
        // notes_.
        companion::setNoteTap({});
        DllMessage::reset();
        pub::clearForTesting();
    }

    void installFakeLibrary()
    {
        // The fake is linked at the exact path DllMessage loads from. QFile::link does not
        // overwrite, so this works once per work folder.
        ASSERT_TRUE(QFile::link(QStringLiteral(QUMA_FAKE_ZDMSG_PATH), DllMessage::libraryPath()));
        control<void (*)()>("fakeZdReset")();
    }

    template <typename Fn>
    Fn control(const char* name)
    {
        // The cast is unchecked: Fn must match the exported function's real signature. A missing
        // symbol is recorded as a test failure and comes back as null.
        auto fn = reinterpret_cast<Fn>(DllMessage::lookup(name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    // Takes comma-separated answers, one per create call: 0 makes that create fail, another number
    // is the port the new server reports. With "0,26662" the first create fails and the second
    // listens on 26662.
    void script(const char* answers) { control<void (*)(const char*)>("fakeZdScriptCreates")(answers); }

    QStringList calls()
    {
        // The fake keeps one line per call, the function name followed by its arguments. Skipping
        // empty parts makes "no calls yet" an empty list instead of a list with one empty string.
        return QString::fromUtf8(control<const char* (*)()>("fakeZdCalls")()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList sentTexts()
    {
        // A send line has the function name, one more word, then the text. Taking the section from
        // field 2 to the end keeps spaces inside the text, which the byte-for-byte echo check
        // depends on.
        QStringList texts;
        for (const QString& c : calls())
            if (c.startsWith(QLatin1String("zdSendMessage "))) texts << c.section(QLatin1Char(' '), 2);
        return texts;
    }

    // Fires texts from the fake's own thread and waits until the UI loop handled them.
    void fireMessages(const std::vector<std::string>& texts, size_t expectHandled)
    {
        // These pointers borrow from texts, so the strings must stay alive until the library's
        // thread has finished with them; the wait below covers that.
        std::vector<const char*> raw;
        for (const std::string& t : texts) raw.push_back(t.c_str());
        // Taken before firing, because the wait is for an increase. Earlier publications and notes
        // in the same test therefore do not count.
        const size_t before = handledCount();
        control<void (*)(const char* const*, int)>("fakeZdFireMessages")(raw.data(), int(raw.size()));
        // Both conditions are needed: idle only says that the library's thread has delivered,
        // while the count says that the UI loop has handled the messages. expectHandled must match
        // what the messages really leave behind, or the wait runs out.
        ASSERT_TRUE(test::waitFor([&] { return control<bool (*)()>("fakeZdIdle")() && handledCount() >= before + expectHandled; }));
        QCoreApplication::processEvents();
    }
    void fire(const char* name)
    {
        // Connection callbacks leave nothing that handledCount() counts, so this waits for the
        // library's thread alone and then runs the event loop once to deliver what it queued.
        control<void (*)()>(name)();
        ASSERT_TRUE(test::waitFor([&] { return control<bool (*)()>("fakeZdIdle")(); }));
        QCoreApplication::processEvents();
    }
    // Publications and failure notes: what a handled message leaves behind.
    size_t handledCount() const
    {
        // Relies on a message leaving exactly one trace: either a publication or an error starting
        // with onRecvZdMsg. A message that did both would be counted twice and end the wait in
        // fireMessages early.
        size_t n = published_.size();
        for (const Noted& note : notes_)
            if (note.kind == Note::Error && note.text.startsWith(QLatin1String("onRecvZdMsg"))) ++n;
        return n;
    }

    QStringList notes(Note kind) const
    {
        QStringList out;
        for (const Noted& n : notes_)
            if (n.kind == kind) out << n.text;
        return out;
    }

    test::WorkFolder dir_;
    std::vector<qint64> published_;
    // Runs parallel to published_: entry i is the number of sends made before published_[i] was
    // published.
    std::vector<qsizetype> sendsAtPublish_;
    std::vector<Noted> notes_;
};

TEST_F(DllMessageTest, LoadsTheLibraryByItsFullPathInTheWorkingDirectory)
{
    // A full path matters because a bare file name would leave the choice of library to the
    // loader's search order.
    EXPECT_EQ(DllMessage::libraryPath(), QDir::currentPath() + QStringLiteral("/" QUMA_ZDMSG_LIBRARY_FILE_NAME));
    installFakeLibrary();
    auto addTwo = control<int32_t (*)(int32_t)>("zdAddTwo");
    ASSERT_NE(addTwo, nullptr);
    EXPECT_EQ(addTwo(5), 7);
}

TEST_F(DllMessageTest, InitSetsTheLogCallbackThenCreatesOnPort26660ThenReadsThePort)
{
    installFakeLibrary();
    DllMessage::init();
    const QStringList c = calls();
    // Exactly three calls, so nothing else reaches the library during init. The assert also guards
    // the indexing below.
    ASSERT_EQ(c.size(), 3);
    EXPECT_EQ(c[0], QStringLiteral("zdSetLogFunc"));
    EXPECT_EQ(c[1], QStringLiteral("zdCreateServer 26660"));
    const QString handle = QString::number(DllMessage::serverHandle());
    EXPECT_NE(DllMessage::serverHandle(), 0u);
    EXPECT_EQ(c[2], QStringLiteral("zdGetListenPort ") + handle);
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("zDServerhandle")), handle);
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("zdListenPort")), QStringLiteral("26660"));
    EXPECT_TRUE(notes(Note::Info).contains(QStringLiteral("ZD Serverhandle :") + handle));
    EXPECT_TRUE(notes(Note::Info).contains(QStringLiteral("ZD zdListenPort=26660,zDServerhandle:") + handle));
    EXPECT_TRUE(notes(Note::Error).isEmpty()) << notes(Note::Error).join('\n').toStdString();

    // The cache holds both values as decimal strings, while getZDPortFromCache() returns them as
    // numbers.
    const Json stored = test::runTask(DllMessage::getZDPortFromCache());
    EXPECT_EQ(stored, (Json{{"zdListenPort", 26660}, {"zDServerhandle", DllMessage::serverHandle()}}));
}

TEST_F(DllMessageTest, AFailingCreateIsTriedFourTimesThreeSecondsApart)
{
    // The clock is set up before init() so that the retry timers run on virtual time and the test
    // does not wait nine real seconds.
    VirtualTime clock;
    installFakeLibrary();
    // One more failure than the four expected attempts, so an unwanted fifth create would fail as
    // well and still show up in the counts.
    script("0,0,0,0,0");
    DllMessage::init();
    const QString create = QStringLiteral("zdCreateServer 26660");
    EXPECT_EQ(calls().count(create), 1);
    // A failed create stores port 0 at once, while the retry is still pending.
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("zdListenPort")), QStringLiteral("0"));
    // Checks both sides of each interval: attempt 2 comes at 3000 ms and not at 2999, attempt 3 at
    // 6000 and attempt 4 at 9000.
    for (int attempt = 2; attempt <= 4; ++attempt) {
        clock.advance(2999);
        EXPECT_EQ(calls().count(create), attempt - 1);
        clock.advance(1);
        EXPECT_EQ(calls().count(create), attempt);
    }
    clock.advance(60000);
    EXPECT_EQ(calls().count(create), 4);
    EXPECT_EQ(DllMessage::createTries(), 0);
    // Four creates each log their handle, but only three failures are reported, all with the same
    // text: the try number in it stays 0.
    EXPECT_EQ(notes(Note::Error), QStringList(3, QStringLiteral("ZD CreateServer fail try on 0")));
    EXPECT_EQ(notes(Note::Crash), QStringList(3, QStringLiteral("ZD CreateServer fail: 0")));
    EXPECT_EQ(notes(Note::Info).count(QStringLiteral("ZD Serverhandle :0")), 4);
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("zDServerhandle")), QStringLiteral("0"));
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("zdListenPort")), QStringLiteral("0"));
}

TEST_F(DllMessageTest, ACreateThatSucceedsOnARetryStoresTheRealPort)
{
    VirtualTime clock;
    installFakeLibrary();
    // The second answer differs from the requested 26660 on purpose: the stored port must be the
    // one the library reports, not the one asked for.
    script("0,26662");
    DllMessage::init();
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("zdListenPort")), QStringLiteral("0"));
    clock.advance(3000);
    const QString handle = QString::number(DllMessage::serverHandle());
    ASSERT_NE(DllMessage::serverHandle(), 0u);
    EXPECT_EQ(DllMessage::listenPort(), 26662);
    EXPECT_TRUE(calls().contains(QStringLiteral("zdGetListenPort ") + handle));
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("zdListenPort")), QStringLiteral("26662"));
    EXPECT_EQ(storeage::getDataFromCache(QStringLiteral("zDServerhandle")), handle);
    EXPECT_EQ(DllMessage::createTries(), 0);
}

TEST_F(DllMessageTest, WithoutTheLibraryEveryStepReportsAndAPreviousRunsPortIsNotReused)
{
    // Stands in for values left by an earlier run. If init() did not replace them when the library
    // is missing, the read further down would return 31000 and 12345.
    storeage::saveDataFromCache(QStringLiteral("zdListenPort"), "31000");
    storeage::saveDataFromCache(QStringLiteral("zDServerhandle"), "12345");
    DllMessage::init();
    DllMessage::zdSendMessageFn(QByteArrayLiteral("{\"code\":10001}"));
    DllMessage::zdDestroyServer();

    const QStringList errors = notes(Note::Error);
    const QStringList crashes = notes(Note::Crash);
    struct Row { const char* log; const char* crash; };
    // Each row pairs the log line and the crash report of one step: the three steps of init(),
    // then the send, then the destroy. Only the start is compared, since the rest is the loader's
    // own error text.
    for (const Row& row : {Row{"zdSetLogFunc cannot load ", "ZD zdSetLogFunc err: cannot load "},
                           Row{"ZD CreateServer cannot load ", "ZD CreateServer 异常 错误信息: cannot load "},
                           Row{"getzdGetListenPort cannot load ", "ZD getzdGetListenPort err: cannot load "},
                           Row{"zdSendMessage cannot load ", "ZD zdSendMessage err: cannot load "},
                           Row{"ZD DestroyServer cannot load ", "ZD DestroyServer err: cannot load "}}) {
        EXPECT_FALSE(startingWith(errors, QString::fromUtf8(row.log)).isEmpty()) << row.log;
        EXPECT_FALSE(startingWith(crashes, QString::fromUtf8(row.crash)).isEmpty()) << row.crash;
    }
    // Of all the failing steps, only the send adds the message it could not deliver.
    EXPECT_TRUE(errors.filter(QStringLiteral(" msg={\"code\":10001}")).size() == 1);
    // A create that cannot be called is not retried.
    EXPECT_EQ(DllMessage::createTries(), 0);

    notes_.clear();
    const Json stored = test::runTask(DllMessage::getZDPortFromCache());
    // The fallback port is 26600, which is not the 26660 that init() asks the library for.
    EXPECT_EQ(stored, (Json{{"zdListenPort", 26600}, {"zDServerhandle", 0}}));
    ASSERT_EQ(notes(Note::Error).size(), 1);
    EXPECT_TRUE(notes(Note::Error)[0].startsWith(QStringLiteral("getzdGetListenPort ")));
    ASSERT_EQ(notes(Note::Crash).size(), 1);
    EXPECT_TRUE(notes(Note::Crash)[0].startsWith(QStringLiteral("ZD getzdGetListenPort err 错误信息: ")));
}

TEST_F(DllMessageTest, StoredPortAndHandleAreReadBackOrFallBackTo26600)
{
    struct Row { const char* port; const char* handle; Json expected; bool fails; };
    // A stored "0" is a valid number and is returned as it is. If either entry is empty or not a
    // number, both are replaced: 26661 with an empty handle gives 26600 and 0, not 26661 and 0.
    const Row rows[] = {
        {"26661", "140000", Json{{"zdListenPort", 26661}, {"zDServerhandle", 140000}}, false},
        {"0", "0", Json{{"zdListenPort", 0}, {"zDServerhandle", 0}}, false},
        {"", "", Json{{"zdListenPort", 26600}, {"zDServerhandle", 0}}, true},
        {"abc", "1", Json{{"zdListenPort", 26600}, {"zDServerhandle", 0}}, true},
        {"26661", "", Json{{"zdListenPort", 26600}, {"zDServerhandle", 0}}, true},
    };
    for (const Row& row : rows) {
        notes_.clear();
        storeage::saveDataFromCache(QStringLiteral("zdListenPort"), row.port);
        storeage::saveDataFromCache(QStringLiteral("zDServerhandle"), row.handle);
        EXPECT_EQ(test::runTask(DllMessage::getZDPortFromCache()), row.expected) << row.port << "/" << row.handle;
        EXPECT_EQ(notes(Note::Crash).size(), row.fails ? 1u : 0u) << row.port << "/" << row.handle;
    }
}

TEST_F(DllMessageTest, MessagesArePublishedByCodeAndHeartbeatsEchoedByteForByte)
{
    installFakeLibrary();
    DllMessage::init();
    struct Row {
        std::string text;
        std::vector<qint64> published;
        bool echoed;
        const char* note;  // start of the expected log line
        Note kind;
    };
    // A heartbeat, code 10001, is published as 10000. Its uneven spacing and non-ASCII text would
    // not survive parsing and writing out again, so a matching echo proves that the received bytes
    // were sent back. An object without a code publishes 0, a code given as a string is rejected
    // instead of converted, and a token is masked in the log.
    const std::vector<Row> rows = {
        {"{\"code\": 10001 , \"seq\":1,\"t\":\"心跳\"}", {10000}, true, nullptr, Note::Info},
        {"{\"code\":10002}", {10002}, false, "ZD message {code: 10002}", Note::Info},
        {"{\"code\":10003,\"token\":\"abc\"}", {10003}, false, "ZD message {code: 10003, token: ***}", Note::Info},
        {"{\"a\":1}", {0}, false, "ZD message {a: 1}", Note::Info},
        {"[1,2]", {}, false, "onRecvZdMsg ", Note::Error},
        {"not json", {}, false, "onRecvZdMsg ", Note::Error},
        {"{\"code\":\"10001\"}", {}, false, "onRecvZdMsg ", Note::Error},
        {"{\"code\":[1,\"x\"]}", {}, false, "onRecvZdMsg code is not an integer: [1, x]", Note::Error},
    };
    for (const Row& row : rows) {
        published_.clear();
        sendsAtPublish_.clear();
        notes_.clear();
        // The library's call log keeps growing across rows, so this row's sends are those after
        // this index.
        const qsizetype sentBefore = sentTexts().size();
        fireMessages({row.text}, 1);
        EXPECT_EQ(published_, row.published) << row.text;
        const QStringList sent = sentTexts().mid(sentBefore);
        if (row.echoed) {
            ASSERT_EQ(sent.size(), 1) << row.text;
            EXPECT_EQ(sent[0].toStdString(), row.text);
            ASSERT_EQ(sendsAtPublish_.size(), 1u);
            EXPECT_EQ(sendsAtPublish_[0], sentBefore) << "10000 is published before the echo";
            EXPECT_TRUE(message::delayTimerActive());
        } else {
            EXPECT_TRUE(sent.isEmpty()) << row.text;
        }
        if (row.note) {
            const QStringList lines = notes(row.kind);
            EXPECT_EQ(startingWith(lines, QString::fromUtf8(row.note)).size(), 1)
                << row.text << " -> " << lines.join(QLatin1Char('|')).toStdString();
        }
    }
}

TEST_F(DllMessageTest, AThousandMessagesArriveInOrderAndIntactThroughTheReusedSlots)
{
    installFakeLibrary();
    DllMessage::init();
    // Lengths run from 200 to 249 and the fill letter changes with every message, so text left
    // over from another message in a reused slot would show. Message 51, for example, carries 201
    // times the letter z.
    std::vector<std::string> texts;
    for (int i = 1; i <= 1000; ++i)
        texts.push_back("{\"code\":" + std::to_string(i) + ",\"pad\":\"" + std::string(200 + i % 50, char('a' + i % 26)) + "\"}");
    fireMessages(texts, texts.size());
    ASSERT_EQ(published_.size(), 1000u);
    for (int i = 1; i <= 1000; ++i) EXPECT_EQ(published_[i - 1], i);
    const QStringList lines = startingWith(notes(Note::Info), QStringLiteral("ZD message "));
    ASSERT_EQ(lines.size(), 1000);
    for (int i = 1; i <= 1000; ++i)
        EXPECT_EQ(lines[i - 1].toStdString(),
                  "ZD message {code: " + std::to_string(i) + ", pad: " + std::string(200 + i % 50, char('a' + i % 26)) + "}");
}

TEST_F(DllMessageTest, AFloodQueuesABoundedNumberOfMessagesAndLogsOnceHowManyWereDropped)
{
    installFakeLibrary();
    DllMessage::init();
    // Exceeds the limit by 2000, so with the UI loop held back exactly 2000 messages must be
    // dropped.
    const int sent = DllMessage::kMaxQueuedMessages + 2000;
    const std::vector<std::string> texts(size_t(sent), "{\"code\":10002}");
    // fireMessages() cannot be used here: its wait lets the UI loop run, which would drain the
    // queue during the flood.
    std::vector<const char*> raw;
    for (const std::string& t : texts) raw.push_back(t.c_str());
    // The UI loop does not run while the library's thread delivers the flood.
    control<void (*)(const char* const*, int)>("fakeZdFireMessages")(raw.data(), int(raw.size()));
    auto idle = control<bool (*)()>("fakeZdIdle");
    // The loop below only yields and handles no events, so the queue stays full. The bound ends
    // the test if the library's thread never finishes.
    QElapsedTimer bound;
    bound.start();
    while (!idle() && bound.elapsed() < 20000) std::this_thread::yield();
    ASSERT_TRUE(idle());
    QCoreApplication::processEvents();
    EXPECT_EQ(published_.size(), size_t(DllMessage::kMaxQueuedMessages));
    const QStringList dropped = startingWith(notes(Note::Error), QStringLiteral("onRecvZdMsg "));
    // One summary line stands for all 2000 drops, so a flood does not flood the log too.
    ASSERT_EQ(dropped.size(), 1) << dropped.join('\n').toStdString();
    EXPECT_TRUE(dropped[0].startsWith(QStringLiteral("onRecvZdMsg 2000 messages dropped"))) << dropped[0].toStdString();

    // Once the queue is drained, messages pass again.
    fireMessages({"{\"code\":7}"}, 1);
    EXPECT_EQ(published_.back(), 7);
}

TEST_F(DllMessageTest, ConnectAndDisconnectReportTheirFlowEvents)
{
    installFakeLibrary();
    DllMessage::init();
    fire("fakeZdFireConnected");
    fire("fakeZdFireDisconnected");
    EXPECT_TRUE(notes(Note::Info).contains(QStringLiteral("ZD onConnected and Clear DelayTimer 10004")));
    EXPECT_TRUE(notes(Note::Info).contains(QStringLiteral("ZD onDisconnected")));
    // The whole list is compared, so an extra event or a changed order fails as well. The texts
    // are matched letter for letter, including the unusual spelling of the second.
    EXPECT_EQ(notes(Note::Flow), (QStringList{QStringLiteral("OPENZD"), QStringLiteral("ClSOEZD")}));
}

TEST_F(DllMessageTest, WatchdogRaisesCloseOnlyAfterFiveSecondsWithoutHeartbeat)
{
    VirtualTime clock;
    installFakeLibrary();
    DllMessage::init();
    const std::string beat = "{\"code\":10001}";
    // published_ also holds the 10000 of each heartbeat, so the watchdog's 10005 has to be counted
    // separately.
    auto count10005 = [&] { return std::count(published_.begin(), published_.end(), 10005); };

    // Steady heartbeats: never fires.
    for (int i = 0; i < 10; ++i) {
        // Ten beats cover 10 seconds, twice the limit, so this passes only if each heartbeat
        // starts the 5 seconds afresh.
        fireMessages({beat}, 1);
        clock.advance(1000);
    }
    EXPECT_EQ(count10005(), 0);
    // A gap: exactly one, 5 s after the last heartbeat.
    fireMessages({beat}, 1);
    clock.advance(4999);
    EXPECT_EQ(count10005(), 0);
    clock.advance(1);
    EXPECT_EQ(count10005(), 1);
    EXPECT_TRUE(notes(Note::Info).contains(QStringLiteral("ZD close code:10005")));
    // The watchdog fires once per gap and does not repeat while the silence goes on.
    clock.advance(60000);
    EXPECT_EQ(count10005(), 1);

    // A new connection cancels a pending watchdog.
    fireMessages({beat}, 1);
    clock.advance(2000);
    fire("fakeZdFireConnected");
    // Without the cancel the watchdog would fire 3 seconds into this advance, 5 seconds after the
    // heartbeat.
    clock.advance(10000);
    EXPECT_EQ(count10005(), 1);

    // A disconnection does not.
    fireMessages({beat}, 1);
    clock.advance(1000);
    fire("fakeZdFireDisconnected");
    // 1000 ms before the disconnection and 4000 after it make 5 seconds since the heartbeat, so
    // the pending watchdog fires on time and the count goes from 1 to 2.
    clock.advance(4000);
    EXPECT_EQ(count10005(), 2);
}

TEST_F(DllMessageTest, AHeartbeatWithoutAServerCreatesOneBeforeTheEcho)
{
    installFakeLibrary();
    // A handle of 0 means there is no server; init() has not been called in this test.
    ASSERT_EQ(DllMessage::serverHandle(), 0u);
    // Calls the handler directly on the test's thread, without the library's callback, so the
    // results can be checked as soon as it returns.
    message::zdRecvZdMsg(QByteArrayLiteral("{\"code\":10001}"));
    EXPECT_EQ(calls().count(QStringLiteral("zdCreateServer 26660")), 1);
    ASSERT_NE(DllMessage::serverHandle(), 0u);
    EXPECT_EQ(sentTexts(), QStringList{QStringLiteral("{\"code\":10001}")});
}

TEST_F(DllMessageTest, ALateHeartbeatAfterDestroyDoesNotCreateANewServer)
{
    VirtualTime clock;
    installFakeLibrary();
    // Only the first create is scripted to fail; the second init() below is meant to get a server.
    script("0");
    DllMessage::init();  // fails once: a retry is pending
    DllMessage::zdDestroyServer();
    EXPECT_TRUE(notes(Note::Info).contains(QStringLiteral("ZD DestroyServer start")));
    EXPECT_TRUE(notes(Note::Info).contains(QStringLiteral("Zd DestroyServer  0")));
    // The retry would have been due after 3 seconds, so 10 seconds without a second create shows
    // that destroying cancels it.
    clock.advance(10000);
    EXPECT_EQ(calls().count(QStringLiteral("zdCreateServer 26660")), 1) << "the pending retry was dropped";

    DllMessage::init();
    const QString handle = QString::number(DllMessage::serverHandle());
    DllMessage::zdDestroyServer();
    EXPECT_TRUE(calls().contains(QStringLiteral("zdDestroyServer ") + handle));
    EXPECT_EQ(DllMessage::serverHandle(), 0u);

    // The handle is 0 as in the previous test, yet no server is created: after a deliberate
    // destroy the heartbeat is still published as 10000 but neither echoed nor used to start a
    // server. The two creates counted are those of the two init() calls.
    message::zdRecvZdMsg(QByteArrayLiteral("{\"code\":10001}"));
    EXPECT_EQ(published_, std::vector<qint64>{10000});
    EXPECT_EQ(calls().count(QStringLiteral("zdCreateServer 26660")), 2);
    EXPECT_TRUE(sentTexts().isEmpty());
    EXPECT_EQ(DllMessage::serverHandle(), 0u);
}

} // namespace
