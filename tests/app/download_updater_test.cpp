// The update archive download and the hand-off's files.
#include "utils/download_updater.h"

#include "net/http_transfer.h"
#include "support/endless_server.h"
#include "support/full_disk.h"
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
#include <cstdio>
#include <cstdlib>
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

// An answer cut short is never taken for the archive, whatever says how long it is.
TEST_F(DownloadTest, AnArchiveEndedEarlyIsNotComplete)
{
    const QByteArray body = archiveBytes();
    struct Case {
        const char* name;
        QByteArray partial;  // what a previous attempt left
        QByteArray answer;   // sent whole, then the connection is closed
        QString said;        // in the logged reason
    };
    const Case cases[] = {
        {"short of its Content-Length", {},
         "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " + QByteArray::number(body.size() + 1000)
             + "\r\nConnection: close\r\n\r\n" + body,
         QStringLiteral("transfer closed with 1000 bytes remaining")},
        {"chunked without its last chunk", {},
         "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
             + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n",
         QStringLiteral("transfer closed with outstanding read data remaining")},
        {"a resumed part without a length, short of its Content-Range", body.left(1000),
         "HTTP/1.1 206 Partial Content\r\nContent-Type: application/zip\r\nContent-Range: bytes 1000-"
             + QByteArray::number(body.size() - 1) + "/" + QByteArray::number(body.size())
             + "\r\nConnection: close\r\n\r\n" + body.mid(1000, 20000),
         QStringLiteral("the archive ended at byte 21000 of %1").arg(body.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        if (!c.partial.isEmpty()) {
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.partial);
        }
        server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::rawBytes(c.answer));
        test::LogLines lines;
        EXPECT_FALSE(download(server.url(QStringLiteral("/halvorn.zip"))));
        EXPECT_EQ(lines.containing(QStringLiteral("download err ")).filter(c.said).size(), 1)
            << lines.containing(QStringLiteral("download err")).join(QLatin1Char('\n')).toStdString();
    }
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
    // A range counts the bytes as sent: asked for without an encoding, once.
    ASSERT_EQ(server.requestCount(), 1);
    const auto& headers = server.requests().front().headers;
    EXPECT_EQ(std::count_if(headers.begin(), headers.end(),
                            [](const auto& h) { return h.first.compare("accept-encoding", Qt::CaseInsensitive) == 0; }),
              1);
    EXPECT_EQ(server.requests().front().header("Accept-Encoding"), "identity");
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

// A 206 that does not start where the partial file ends holds bytes that belong
// elsewhere: the partial file is dropped and the whole archive fetched once more
// without a range. A server that cannot be brought to send it fails the download.
TEST_F(DownloadTest, APartThatDoesNotStartAtThePartialFilesEndStartsOver)
{
    const QByteArray body = archiveBytes();
    const QByteArray size = QByteArray::number(body.size());
    struct Case {
        const char* name;
        QByteArray range;      // the Content-Range of the 206 to a resumed request
        bool wholeWithoutRange;  // a request without a range gets the whole archive
    };
    const Case cases[] = {
        {"from another byte", "bytes 500-" + QByteArray::number(body.size() - 1) + "/" + size, true},
        {"from the first byte", "bytes 0-" + QByteArray::number(body.size() - 1) + "/" + size, true},
        {"without a Content-Range", {}, true},
        {"with a Content-Range that is none", "bytes */" + size, true},
        {"and always a part from another byte", "bytes 7-" + QByteArray::number(body.size() - 1) + "/" + size, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(QFileInfo(target).absolutePath());
        {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("stale partial bytes of another archive");
        }
        server.clearRequests();
        server.setHandler(QStringLiteral("/halvorn.zip"), [&](const test::RecordedRequest& r) {
            if (r.hasHeader("Range") || !c.wholeWithoutRange) {
                auto part = ScriptedResponse::text(206, body, "application/zip");
                if (!c.range.isEmpty()) part.headers.append({"Content-Range", c.range});
                return part;
            }
            return ScriptedResponse::text(200, body, "application/zip");
        });
        test::LogLines lines;
        const bool complete = download(server.url(QStringLiteral("/halvorn.zip")));
        ASSERT_EQ(server.requestCount(QStringLiteral("/halvorn.zip")), 2) << "one fresh request, no more";
        EXPECT_EQ(server.requests()[0].header("Range"), "bytes=38-");
        EXPECT_FALSE(server.requests()[1].hasHeader("Range"));
        EXPECT_EQ(lines.containing(QStringLiteral("fetching the whole archive again")).size(), 1);
        if (c.wholeWithoutRange) {
            EXPECT_TRUE(complete);
            EXPECT_EQ(saved(), body);
        } else {
            EXPECT_FALSE(complete);
            EXPECT_FALSE(QFile::exists(target)) << "bytes from the wrong place were kept";
        }
    }
}

namespace {

// What a previous attempt left at the target; nothing when partial is empty.
void plant(const QString& target, const QByteArray& partial)
{
    QFile::remove(target);
    if (partial.isEmpty()) return;
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile f(target);
    if (f.open(QIODevice::WriteOnly)) f.write(partial);
}

// The range asked for, "bytes=N-": N, or -1 without one.
qint64 rangeStart(const test::RecordedRequest& r)
{
    const QByteArray range = r.header("Range");
    if (!range.startsWith("bytes=") || !range.endsWith('-')) return -1;
    return range.mid(6, range.size() - 7).toLongLong();
}

// As a file server answers: the part from where the range starts, 416 for a range
// that starts at or past the end, the whole file without a range.
ScriptedResponse servedAsAFile(const QByteArray& file, const test::RecordedRequest& r)
{
    const QByteArray size = QByteArray::number(file.size());
    const qint64 from = rangeStart(r);
    if (from < 0) return ScriptedResponse::text(200, file, "application/zip");
    if (from >= file.size()) {
        auto unsatisfiable = ScriptedResponse::text(416, "<html>Range Not Satisfiable</html>", "text/html");
        unsatisfiable.headers.append({"Content-Range", "bytes */" + size});
        return unsatisfiable;
    }
    auto part = ScriptedResponse::text(206, file.mid(from), "application/zip");
    part.headers.append({"Content-Range", "bytes " + QByteArray::number(from) + "-" + QByteArray::number(file.size() - 1) + "/" + size});
    return part;
}

} // namespace

// A partial file as long as the archive or longer asks for a range the server cannot
// satisfy: nothing proves such a file is the archive, so it is dropped and the whole
// archive fetched once more without a range. A server that answers that request with
// 416 too fails the download, once.
TEST_F(DownloadTest, ARangeTheServerCannotSatisfyStartsOver)
{
    const QByteArray body = archiveBytes();
    struct Case {
        const char* name;
        QByteArray partial;
        bool alwaysUnsatisfiable;  // 416 also to a request without a range
        int requests;
        bool complete;
    };
    const Case cases[] = {
        {"as long as the archive, other bytes", QByteArray(body.size(), 'o'), false, 2, true},
        {"as long as the archive, the same bytes", body, false, 2, true},
        {"longer than the archive", body + "left over from a larger one", false, 2, true},
        {"shorter than the archive: resumed", body.left(1000), false, 1, true},
        {"a server that answers 416 to every request", QByteArray(body.size(), 'o'), true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plant(target, c.partial);
        server.clearRequests();
        reports.clear();
        server.setHandler(QStringLiteral("/halvorn.zip"), [&](const test::RecordedRequest& r) {
            if (!c.alwaysUnsatisfiable) return servedAsAFile(body, r);
            auto unsatisfiable = ScriptedResponse::text(416, "<html>Range Not Satisfiable</html>", "text/html");
            unsatisfiable.headers.append({"Content-Range", "bytes */" + QByteArray::number(body.size())});
            return unsatisfiable;
        });
        test::LogLines lines;
        const bool complete = download(server.url(QStringLiteral("/halvorn.zip")));
        const std::vector<test::RecordedRequest> sent = server.requestsTo(QStringLiteral("/halvorn.zip"));
        EXPECT_EQ(int(sent.size()), c.requests);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(rangeStart(sent[0]), c.partial.size());
        if (c.requests > 1) {
            if (sent.size() > 1) {
                EXPECT_FALSE(sent[1].hasHeader("Range"));
            }
            EXPECT_EQ(lines.containing(QStringLiteral("fetching the whole archive again")).filter(QStringLiteral("416")).size(), 1);
        }
        EXPECT_EQ(complete, c.complete);
        if (c.complete) {
            EXPECT_EQ(saved(), body);
            EXPECT_FALSE(reports.empty());
            if (!reports.empty()) {
                EXPECT_EQ(reports.back(), std::make_pair(qint64(body.size()), qint64(body.size())));
            }
            EXPECT_TRUE(lines.containing(QStringLiteral("download err")).isEmpty());
        } else {
            EXPECT_FALSE(QFile::exists(target)) << "the file the server would not resume is kept";
            const QStringList said = lines.containing(QStringLiteral("download err"));
            ASSERT_EQ(said.size(), 1) << said.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(said.front().contains(QStringLiteral("HTTP status 416 to a request without a range")))
                << said.front().toStdString();
        }
    }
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

// Announced above the cap, by its length or its range: refused on the head, before
// the file is opened, and a partial file of that archive goes with it.
TEST_F(DownloadTest, AnArchiveAnnouncedAboveTheCapLeavesNoFile)
{
    const qint64 cap = downloadUpdater::kMaxArchiveBytes;
    struct Case {
        const char* name;
        QByteArray partial;
        int status;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    const Case cases[] = {
        {"its Content-Length", {}, 200, {{"Content-Length", QByteArray::number(cap + 1)}}},
        {"the total of its range", "first part",
         206, {{"Content-Range", "bytes 10-" + QByteArray::number(cap) + "/" + QByteArray::number(cap + 1)}}},
        {"the end of its range, the total untold", "first part", 206, {{"Content-Range", "bytes 10-" + QByteArray::number(cap) + "/*"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        if (!c.partial.isEmpty()) {
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.partial);
        }
        ScriptedResponse huge = ScriptedResponse::text(c.status, archiveBytes(), "application/zip");
        huge.headers.append(c.headers);
        server.setResponse(QStringLiteral("/halvorn.zip"), huge);
        test::LogLines lines;
        EXPECT_FALSE(download(server.url(QStringLiteral("/halvorn.zip"))));
        EXPECT_EQ(lines.containing(QStringLiteral("download err the archive is larger than %1 bytes (%2 announced").arg(cap).arg(cap + 1)).size(), 1)
            << lines.containing(QStringLiteral("download err")).join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFile::exists(target)) << "a file is left behind";
    }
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
    test::LogLines lines;
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::hanging());
    auto complete = std::make_shared<std::optional<bool>>();
    auto task = downloadInto(server.url(QStringLiteral("/halvorn.zip")), target, &context, complete);
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(downloadUpdater::kStallMs - 1);
    test::waitFor([&] { return complete->has_value(); }, 100);
    EXPECT_FALSE(complete->has_value()) << "failed before the deadline";
    clock.advance(1);
    ASSERT_TRUE(test::waitFor([&] { return complete->has_value(); })) << "a stalled download never ends";
    EXPECT_EQ(lines.containing(QStringLiteral("download err no data for 30000 ms")).size(), 1);
}

namespace {

// A download whose outcome and progress live beside its coroutine, so that a case
// which gives up waiting leaves nothing behind that the download could still write to.
struct Watched {
    std::optional<bool> complete;
    int reports = 0;
    qint64 received = 0;     // as progress told it last
    qint64 largestFile = 0;  // the file's size on disk whenever progress was told (after each write)
};

QCoro::Task<> watch(QString url, QString target, QObject* context, qint64 maxBytes, std::shared_ptr<Watched> w)
{
    auto progress = [w, target](qint64 received, qint64) {
        ++w->reports;
        w->received = received;
        w->largestFile = std::max(w->largestFile, QFileInfo(target).size());
    };
    QCoro::Task<bool> call = downloadUpdater::download(url, target, context, progress, maxBytes);
    w->complete = co_await std::move(call);
}

constexpr qint64 kSmallCap = 4 * 1024 * 1024;
// What curl reads at once, with room to spare: the server gets to write the cap,
// this and what the kernel's socket buffers of both ends take in.
constexpr qint64 kReadAllowance = 64 * 1024;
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
    QByteArray partial;  // what a previous attempt left
    QByteArray head;
    int busyMs;          // how long the UI thread is held busy once the flood has begun
};

} // namespace

// However fast the server writes, and however long the UI thread is kept from the
// transfer, the file never grows past the cap: the download is refused, its
// connection closed at once and the file removed, and the screen answers throughout.
// Resumed, the cap counts the partial file too.
TEST_F(DownloadTest, EndlessArchiveIsRefusedAtTheCap)
{
    const QByteArray partial(1024 * 1024, 'p');
    const FloodCase cases[] = {
        {"the screen answering", {}, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n\r\n", 0},
        {"the screen busy for a second as the flood begins", {}, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n\r\n", 1000},
        {"resumed after a partial file", partial,
         "HTTP/1.1 206 Partial Content\r\nContent-Type: application/zip\r\nContent-Range: bytes "
             + QByteArray::number(partial.size()) + "-" + QByteArray::number(kSmallCap - 1) + "/*\r\n\r\n",
         0},
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.name);
        plant(target, c.partial);
        test::LogLines lines;
        test::FloodOnItsOwnThread endless(64 * 1024, c.head);
        auto w = std::make_shared<Watched>();
        auto task = watch(endless.url(QStringLiteral("/halvorn.zip")), target, &context, kSmallCap, w);
        ASSERT_TRUE(test::waitFor([&] { return endless.started(); }));
        endless.flood();
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < c.busyMs) {}  // a screen that does not get to the event loop
        test::LoopStalls stalls;
        ASSERT_TRUE(test::waitFor([&] { return w->complete.has_value(); })) << "an endless archive never ends";
        EXPECT_TRUE(test::waitFor([&] { return endless.dropped(); }, 1000)) << "the connection is let go: "
                                                                        << endless.describe().toStdString();
        EXPECT_LE(stalls.worstMs(), kStallBoundMs);
        EXPECT_LE(endless.written(), kSmallCap + kReadAllowance + test::socketBuffersMax());
        const qint64 at = refusedAt(lines, kSmallCap);
        EXPECT_GT(at, kSmallCap) << "refused for the cap";
        EXPECT_LE(at, kSmallCap + kReadAllowance);
        EXPECT_GT(w->reports, 0);
        EXPECT_LE(w->largestFile, kSmallCap);
        EXPECT_FALSE(QFile::exists(target)) << "a refused archive is removed";
    }
}

namespace {

struct DripCase {
    const char* name;
    int piecesSent;  // of those announced, each a moment short of the stall time after the one before
    bool complete;
};

} // namespace

// The stall time counts from the last bytes that came: a slow but steady download
// (above the rate floor) completes, one that goes silent fails a stall time after
// its last bytes.
TEST_F(DownloadTest, StallTimeCountsFromTheLastBytes)
{
    constexpr int kPieces = 4;
    constexpr int kPieceBytes = int(downloadUpdater::kMinBytesPerWindow);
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
            ASSERT_TRUE(test::waitFor([&] { return w->received == qint64(i + 1) * kPieceBytes || w->complete.has_value(); }))
                << "piece " << i;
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
        EXPECT_EQ(lines.containing(QStringLiteral("download err no data for 30000 ms")).size(), 1);
    }
}

// A server that is never silent for the stall time but sends less than the rate
// floor in a window is let go at the window's end; one above the floor holds on
// to the overall deadline and no longer.
TEST_F(DownloadTest, ATrickleFailsAtTheRateWindowAndAnythingAtTheDeadline)
{
    struct Case {
        const char* name;
        int pieceBytes;  // every stepMs
        int stepMs;
        qint64 endsAtMs;
        QString said;
    };
    const Case cases[] = {
        {"a kilobyte every 20 s", 1024, 20000, downloadUpdater::kRateWindowMs,
         QStringLiteral("download err fewer than %1 bytes in %2 ms (too slow)")
             .arg(downloadUpdater::kMinBytesPerWindow).arg(downloadUpdater::kRateWindowMs)},
        {"the floor every 30 s, for ever", int(downloadUpdater::kMinBytesPerWindow), downloadUpdater::kStallMs - 1,
         downloadUpdater::kDeadlineMs,
         QStringLiteral("download err no complete reply within %1 ms").arg(downloadUpdater::kDeadlineMs)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        VirtualTime clock;
        test::LogLines lines;
        // Longer than what comes before the deadline.
        test::EndlessServer drip(c.pieceBytes, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: "
                                                   + QByteArray::number(downloadUpdater::kMaxArchiveBytes) + "\r\n\r\n");
        auto w = std::make_shared<Watched>();
        auto task = watch(drip.url(QStringLiteral("/halvorn.zip")), target, &context, downloadUpdater::kMaxArchiveBytes, w);
        ASSERT_TRUE(test::waitFor([&] { return drip.started(); }));
        qint64 sent = 0;
        while (clock.now() + c.stepMs < c.endsAtMs) {
            clock.advance(c.stepMs);
            drip.more();
            sent += c.pieceBytes;
            ASSERT_TRUE(test::waitFor([&] { return w->received == sent || w->complete.has_value(); }));
            ASSERT_FALSE(w->complete.has_value()) << "ended at " << clock.now() << " ms";
        }
        clock.advance(c.endsAtMs - 1 - clock.now());
        test::waitFor([&] { return w->complete.has_value(); }, 100);
        EXPECT_FALSE(w->complete.has_value()) << "ended before its bound";
        clock.advance(1);
        ASSERT_TRUE(test::waitFor([&] { return w->complete.has_value(); })) << "never let go";
        EXPECT_EQ(lines.containing(c.said).size(), 1)
            << lines.containing(QStringLiteral("download err")).join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(test::waitFor([&] { return drip.dropped(); })) << "the connection is let go";
    }
}

// The page that asked for the download goes: the download ends with it.
TEST_F(DownloadTest, TheDownloadEndsWithItsContext)
{
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::hanging());
    auto owner = std::make_unique<QObject>();
    auto w = std::make_shared<Watched>();
    auto task = watch(server.url(QStringLiteral("/halvorn.zip")), target, owner.get(), downloadUpdater::kMaxArchiveBytes, w);
    ASSERT_TRUE(server.waitForRequests(1));
    test::LogLines lines;
    owner.reset();
    ASSERT_TRUE(test::waitFor([&] { return w->complete.has_value(); })) << "the download outlives its context";
    EXPECT_EQ(lines.containing(QStringLiteral("download err the download's owner is gone")).size(), 1);
    EXPECT_EQ(net::testing::transfersInFlight(), 0);
}

// A disk that takes less than the archive (a file-size limit in a child process:
// each write past it fails with EFBIG): the download fails, says why and removes
// what it wrote. Without the limit the same archive downloads whole.
TEST_F(DownloadTest, AFullDiskFailsTheDownloadAndLeavesNoArchive)
{
#ifdef _WIN32
    GTEST_SKIP() << "no file-size limit to fill a disk with on this system";
#else
    const QByteArray body(300 * 1024, 'z');
    server.setResponse(QStringLiteral("/halvorn.zip"), ScriptedResponse::text(200, body, "application/zip"));
    ASSERT_TRUE(download(server.url(QStringLiteral("/halvorn.zip"))));
    ASSERT_EQ(saved(), body);
    QFile::remove(target);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::fillDiskAt(256 * 1024);
            test::LogLines lines;
            const bool complete = download(server.url(QStringLiteral("/halvorn.zip")));
            const bool said = lines.containing(QStringLiteral("download err cannot write ") + target).size() == 1;
            std::fprintf(stderr, "complete %d, said %d, file left %d\n", complete, said, int(QFile::exists(target)));
            std::_Exit(!complete && said && !QFile::exists(target) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "complete 0, said 1, file left 0");
#endif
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
