// The update archive download and the hand-off's files.
#include "utils/download_updater.h"

#include "support/endless_server.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/loop_stalls.h"
#include "support/wait.h"
#include "platform/timer/timer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <optional>
#include <gtest/gtest.h>

using namespace quma;
using test::HttpServer;
using test::ScriptedResponse;

namespace {

QByteArray archiveBytes() { return QByteArray(50000, 'z') + QByteArray("end"); }

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath(QStringLiteral("updater/download/halvorn.zip"));
    }

    bool download(const QString& url)
    {
        return test::runTask(downloadUpdater::download(url, target, &context, [this](qint64 received, qint64 total) {
            reports.push_back({received, total});
        }));
    }

    QByteArray saved() const
    {
        QFile f(target);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString target;
    QObject context;
    HttpServer server;
    std::vector<std::pair<qint64, qint64>> reports;
};

} // namespace

TEST(DownloadAddressTest, OnlyHttpsOrPlainHttpToThisMachine)
{
    struct Case { const char* url; bool allowed; };
    const Case cases[] = {
        {"https://updates.example/halvorn.zip", true},
        {"http://127.0.0.1:8080/halvorn.zip", true},
        {"http://localhost/halvorn.zip", true},
        {"http://[::1]/halvorn.zip", true},
        {"http://updates.example/halvorn.zip", false},
        {"http://10.0.0.5/halvorn.zip", false},
        {"ftp://127.0.0.1/halvorn.zip", false},
        {"file:///tmp/halvorn.zip", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(downloadUpdater::isAllowedDownloadUrl(QString::fromLatin1(c.url)), c.allowed) << c.url;
}

TEST(UpdateOfferTest, VersionTable)
{
    struct Case { Json info; bool offered; };
    const Case cases[] = {
        {{{"version", "1.0.0"}, {"force_upgrade", false}}, false},
        {{{"version", "1.0.0"}, {"force_upgrade", true}}, true},
        {{{"version", ""}, {"force_upgrade", true}}, false},
        {{{"version", "0.9.0"}}, true},
        {{{"version", "2.0.0"}, {"force_upgrade", false}}, true},
        {Json::object(), false},
        {Json(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(downloadUpdater::shouldOffer(c.info, QStringLiteral("1.0.0")), c.offered) << c.info.dump();
}

TEST_F(DownloadTest, WholeArchiveWithKnownSizeReportsProgressToTheEnd)
{
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::text(200, archiveBytes(), "application/zip"));
    ASSERT_TRUE(download(server.url(QStringLiteral("/halvorn.zip"))));
    EXPECT_EQ(saved(), archiveBytes());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(qint64(archiveBytes().size()), qint64(archiveBytes().size())));
}

TEST_F(DownloadTest, TruncatedArchiveIsNotComplete)
{
    const QByteArray body = archiveBytes();
    QByteArray raw = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: "
                     + QByteArray::number(body.size() + 1000) + "\r\nConnection: close\r\n\r\n" + body;
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::rawBytes(raw));
    EXPECT_FALSE(download(server.url(QStringLiteral("/halvorn.zip"))));
}

TEST_F(DownloadTest, UnknownSizeGivesIndeterminateProgress)
{
    const QByteArray body = archiveBytes();
    QByteArray raw = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\n\r\n" + body;
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::rawBytes(raw));
    ASSERT_TRUE(download(server.url(QStringLiteral("/halvorn.zip"))));
    EXPECT_EQ(saved(), body);
    ASSERT_FALSE(reports.empty());
    for (const auto& r : reports) EXPECT_EQ(r.second, -1);
}

TEST_F(DownloadTest, PartialFileIsContinuedFromItsEnd)
{
    const QByteArray body = archiveBytes();
    QDir().mkpath(QFileInfo(target).absolutePath());
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body.left(1000));
    }
    server.setHandler(QStringLiteral("/halvorn.zip"), [body](const test::RecordedRequest& r) {
        if (r.header("Range") != "bytes=1000-") return ScriptedResponse::text(200, body, "application/zip");
        auto partial = ScriptedResponse::text(206, body.mid(1000), "application/zip");
        partial.headers.append({"Content-Range", "bytes 1000-" + QByteArray::number(body.size() - 1) + "/" +
                                                     QByteArray::number(body.size())});
        return partial;
    });
    ASSERT_TRUE(download(server.url(QStringLiteral("/halvorn.zip"))));
    EXPECT_EQ(saved(), body);
    EXPECT_EQ(reports.back().second, qint64(body.size()));
}

TEST_F(DownloadTest, ServerThatSendsTheWholeFileAgainStartsItOver)
{
    const QByteArray body = archiveBytes();
    QDir().mkpath(QFileInfo(target).absolutePath());
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("stale partial bytes");
    }
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::text(200, body, "application/zip"));
    ASSERT_TRUE(download(server.url(QStringLiteral("/halvorn.zip"))));
    EXPECT_EQ(saved(), body);
}

TEST_F(DownloadTest, ErrorStatusAndRefusedAddressAreNotComplete)
{
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::text(404, "missing"));
    EXPECT_FALSE(download(server.url(QStringLiteral("/halvorn.zip"))));
    EXPECT_FALSE(download(QStringLiteral("http://updates.example/halvorn.zip")));  // refused before any traffic
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(DownloadTest, ErrorPageIsNeverSavedAsTheArchive)
{
    struct Case {
        const char* name;
        QByteArray partial;  // what a previous attempt left
    };
    for (const Case& c : {Case{"fresh", {}}, Case{"after a partial download", "first half of the archive"}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        if (!c.partial.isEmpty()) {
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.partial);
        }
        server.setResponse(QStringLiteral("/halvorn.zip"),
                           ScriptedResponse::text(503, "<html>Service Unavailable, try later</html>", "text/html"));
        EXPECT_FALSE(download(server.url(QStringLiteral("/halvorn.zip"))));
        EXPECT_EQ(saved(), c.partial) << "the error page went into the archive";
    }
}

TEST_F(DownloadTest, ArchiveLargerThanTheBoundFails)
{
    ScriptedResponse huge = ScriptedResponse::text(200, archiveBytes(), "application/zip");
    huge.headers.append({"Content-Length", QByteArray::number(downloadUpdater::kMaxArchiveBytes + 1)});
    server.setResponse(QStringLiteral("/halvorn.zip"), huge);
    EXPECT_FALSE(download(server.url(QStringLiteral("/halvorn.zip"))));
    EXPECT_LT(saved().size(), archiveBytes().size() + 1);
}

// The outcome lives in the coroutine's frame, so a case that gives up waiting
// leaves nothing behind that the download could still write to.
QCoro::Task<> downloadInto(QString url, QString target, QObject* context, std::shared_ptr<std::optional<bool>> complete)
{
    *complete = co_await downloadUpdater::download(url, target, context, {});
}

TEST_F(DownloadTest, StalledDownloadFailsAfterTheDeadline)
{
    VirtualTime clock;
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::hanging());
    auto complete = std::make_shared<std::optional<bool>>();
    auto task = downloadInto(server.url(QStringLiteral("/halvorn.zip")), target, &context, complete);
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(downloadUpdater::kStallMs - 1);
    test::waitFor([&] { return complete->has_value(); }, 100);
    EXPECT_FALSE(complete->has_value()) << "failed before the deadline";
    clock.advance(1);
    ASSERT_TRUE(test::waitFor([&] { return complete->has_value(); })) << "a stalled download never ends";
    EXPECT_FALSE(**complete);
}

namespace {

// A download whose outcome and progress live beside its coroutine, so that a case
// which gives up waiting leaves nothing behind that the download could still write to.
struct Watched {
    std::optional<bool> complete;
    int reports = 0;
    qint64 largestFile = 0;  // the file's size whenever progress was told
};

QCoro::Task<> watch(QString url, QString target, QObject* context, qint64 maxBytes, std::shared_ptr<Watched> w)
{
    auto progress = [w, target](qint64 received, qint64) {
        ++w->reports;
        w->largestFile = std::max({w->largestFile, received, QFileInfo(target).size()});
    };
    QCoro::Task<bool> call = downloadUpdater::download(url, target, context, progress, maxBytes);
    w->complete = co_await std::move(call);
}

const QByteArray kEndlessArchiveHead = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n\r\n";
constexpr qint64 kSmallCap = 4 * 1024 * 1024;
// The client's read-ahead (1 MiB) and the block of the socket's buffer Qt's network
// thread may read past it, with room to spare.
constexpr qint64 kReadAheadAllowance = 2 * 1024 * 1024;
constexpr qint64 kStallBoundMs = 500;

// What the archive had reached when it was refused, as the log line says; -1 when no line says so.
qint64 refusedAt(const test::LogLines& lines, qint64 cap)
{
    static const QRegularExpression said(QStringLiteral("the archive is larger than (\\d+) bytes \\((\\d+) announced or received\\)"));
    for (const QString& line : lines.containing(QStringLiteral("the archive is larger than"))) {
        const QRegularExpressionMatch m = said.match(line);
        if (m.hasMatch() && m.captured(1).toLongLong() == cap) return m.captured(2).toLongLong();
    }
    return -1;
}

struct FloodCase {
    const char* name;
    int busyMs;  // how long the UI thread is held busy once the flood has begun
};

struct DripCase {
    const char* name;
    int piecesSent;  // of those announced, each a moment short of the stall time after the one before
    bool complete;
};

} // namespace

// However fast the server writes, and however long the UI thread is kept from the
// reply, the network thread reads only a little ahead of the file: the file grows to
// one byte past the cap, the download is refused, its connection closed at once and
// the file removed, and the screen answers throughout.
TEST_F(DownloadTest, EndlessArchiveIsRefusedOneBytePastTheCap)
{
    const FloodCase cases[] = {
        {"the screen answering", 0},
        {"the screen busy for a second as the flood begins", 1000},
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        test::LogLines lines;
        test::FloodOnItsOwnThread endless(64 * 1024, kEndlessArchiveHead);
        auto w = std::make_shared<Watched>();
        auto task = watch(endless.url(QStringLiteral("/halvorn.zip")), target, &context, kSmallCap, w);
        ASSERT_TRUE(test::waitFor([&] { return endless.started(); }));
        endless.flood();
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < c.busyMs) {}  // a screen that does not get to the event loop
        test::LoopStalls stalls;
        ASSERT_TRUE(test::waitFor([&] { return w->complete.has_value(); })) << "an endless archive never ends";
        EXPECT_FALSE(*w->complete);
        EXPECT_TRUE(test::waitFor([&] { return endless.dropped(); }, 1000)) << "the connection is let go: "
                                                                        << endless.describe().toStdString();
        EXPECT_LE(stalls.worstMs(), kStallBoundMs);
        EXPECT_LE(endless.written(), kSmallCap + kReadAheadAllowance + test::socketBuffersMax());
        EXPECT_EQ(refusedAt(lines, kSmallCap), kSmallCap + 1);
        EXPECT_LE(w->largestFile, kSmallCap + 1);
        EXPECT_FALSE(QFile::exists(target)) << "a refused archive is removed";
    }
}

// The stall time counts from the last bytes that came: a slow but steady download
// completes, one that goes silent fails a stall time after its last bytes.
TEST_F(DownloadTest, StallTimeCountsFromTheLastBytes)
{
    constexpr int kPieces = 4;
    constexpr int kPieceBytes = 1000;
    const DripCase cases[] = {
        {"steady to the end", kPieces, true},
        {"silent after two pieces", 2, false},
    };
    for (const DripCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        VirtualTime clock;
        test::LogLines lines;
        test::EndlessServer drip(kPieceBytes, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: "
                                                  + QByteArray::number(kPieces * kPieceBytes) + "\r\n\r\n");
        auto w = std::make_shared<Watched>();
        auto task = watch(drip.url(QStringLiteral("/halvorn.zip")), target, &context, downloadUpdater::kMaxArchiveBytes, w);
        ASSERT_TRUE(test::waitFor([&] { return drip.started(); }));
        for (int i = 0; i < c.piecesSent; ++i) {
            clock.advance(downloadUpdater::kStallMs - 1);
            drip.more();
            ASSERT_TRUE(test::waitFor([&] { return w->reports > i || w->complete.has_value(); })) << "piece " << i;
            ASSERT_TRUE(!w->complete.has_value() || i == kPieces - 1) << "ended after piece " << i;
        }
        if (c.complete) {
            ASSERT_TRUE(test::waitFor([&] { return w->complete.has_value(); }));
            EXPECT_TRUE(*w->complete);
            EXPECT_EQ(saved(), QByteArray(kPieces * kPieceBytes, 'x'));
            continue;
        }
        clock.advance(downloadUpdater::kStallMs - 1);
        test::waitFor([&] { return w->complete.has_value(); }, 100);
        EXPECT_FALSE(w->complete.has_value()) << "failed before the stall time";
        clock.advance(1);
        ASSERT_TRUE(test::waitFor([&] { return w->complete.has_value(); })) << "a silent download never ends";
        EXPECT_FALSE(*w->complete);
        EXPECT_EQ(lines.containing(QStringLiteral("download err no data for 30000 ms")).size(), 1);
    }
}

TEST(UpdaterFilesTest, LiveUnderTheWorkingDirectory)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString base = QDir::toNativeSeparators(QDir::currentPath());
    EXPECT_EQ(downloadUpdater::archivePath(), base + QDir::separator() + QStringLiteral("updater") + QDir::separator()
                                                  + QStringLiteral("download") + QDir::separator() + QStringLiteral("halvorn.zip"));
    EXPECT_TRUE(downloadUpdater::updaterProgramPath().endsWith(QStringLiteral("updater") + QDir::separator() + QStringLiteral("updater.exe")));
    // A missing configuration file reads as an empty map; a damaged one as a failure.
    EXPECT_EQ(downloadUpdater::loadJsonDataFromFile(downloadUpdater::updaterConfigPath()), Json::object());
    QDir().mkpath(QStringLiteral("updater"));
    QFile bad(downloadUpdater::updaterConfigPath());
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("[1,2");
    bad.close();
    EXPECT_TRUE(downloadUpdater::loadJsonDataFromFile(downloadUpdater::updaterConfigPath()).is_null());
    // Starting a program that is not there fails and says why.
    QString error;
    EXPECT_FALSE(downloadUpdater::startUpdater(&error));
    EXPECT_FALSE(error.isEmpty());
    QDir::setCurrent(previous);
}

TEST(UpdaterFilesTest, FailuresAreLoggedWithTheErrorItself)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString config = downloadUpdater::updaterConfigPath();
    const QString archive = downloadUpdater::archivePath();
    test::LogLines lines;
    auto only = [&](const QString& start) {
        const QStringList found = lines.containing(start);
        EXPECT_EQ(found.size(), 1) << start.toStdString();
        return found.isEmpty() ? QString() : found.first();
    };

    // A configuration file that cannot be read: a folder stands in its place.
    ASSERT_TRUE(QDir().mkpath(config));
    test::runTask(downloadUpdater::checkUpdaterVersion());
    const QString unreadable = only(QStringLiteral("read file err cannot read ") + config + QStringLiteral(": "));
    EXPECT_FALSE(unreadable.contains(QStringLiteral(": (isReport"))) << unreadable.toStdString();
    EXPECT_EQ(lines.containing(QStringLiteral("loadJsonDataFromFile err: cannot read ") + config + QStringLiteral(": ")).size(), 1);
    ASSERT_TRUE(QDir(config).removeRecursively());

    // A damaged one: logged twice with the same error.
    lines.clear();
    QFile bad(config);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("[1,2");
    bad.close();
    test::runTask(downloadUpdater::checkUpdaterVersion());
    only(QStringLiteral("loadJsonDataFromFile err: ") + config + QStringLiteral(" holds no JSON object"));
    only(QStringLiteral("read file err ") + config + QStringLiteral(" holds no JSON object"));

    // An archive that cannot be removed: a folder with something in it.
    ASSERT_TRUE(QDir().mkpath(archive + QStringLiteral("/inside")));
    downloadUpdater::deleteDownloadZip();
    const QString stuck = only(QStringLiteral("deleteDownloadZip err cannot remove ") + archive + QStringLiteral(": "));
    EXPECT_FALSE(stuck.contains(QStringLiteral(": (isReport"))) << stuck.toStdString();
    QDir::setCurrent(previous);
}
