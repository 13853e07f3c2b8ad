#include "utils/download_updater.h"

#include "http/crash_report.h"
#include "net/http_transfer.h"
#include "platform/process/child_inheritance.h"
#include "utils/app_info.h"
#include "utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <optional>

#include <qcoro/qcorosignal.h>

namespace quma::downloadUpdater {

namespace {
// Beside the program (which every normal start also has as its working directory).
QString underWorkingDir(const QString& relative)
{
    return QDir::toNativeSeparators(programDirectory() + QLatin1Char('/') + relative);
}
} // namespace

QString updaterConfigPath() { return underWorkingDir(QStringLiteral("updater/config.json")); }
QString downloadFolder() { return underWorkingDir(QStringLiteral("updater/download")); }
QString archivePath() { return downloadFolder() + QDir::separator() + QStringLiteral("halvorn.zip"); }
QString updaterProgramPath() { return underWorkingDir(QStringLiteral("updater/updater.exe")); }

Json loadJsonDataFromFile(const QString& path, QString* error)
{
    if (!QFile::exists(path)) {
        Log::info(QStringLiteral("updater/config.json文件不存在: ") + path);
        return Json::object();
    }
    auto fail = [&](const QString& why) {
        Log::error(QStringLiteral("loadJsonDataFromFile err: ") + why);
        if (error) *error = why;
        return Json();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    Json value = parseJson(file.readAll().toStdString());
    if (!value.is_object()) return fail(path + QStringLiteral(" holds no JSON object"));
    return value;
}

QCoro::Task<> checkUpdaterVersion()
{
    QString error;
    if (loadJsonDataFromFile(updaterConfigPath(), &error).is_null()) Log::error(QStringLiteral("read file err ") + error);
    co_return;
}

void deleteDownloadZip()
{
    const QString path = archivePath();
    QFile archive(path);
    if (archive.exists()) {
        if (archive.remove())
            Log::info(QStringLiteral("download.zip 文件已删除: ") + path);
        else
            Log::error(QStringLiteral("deleteDownloadZip err cannot remove ") + path + QStringLiteral(": ") + archive.errorString());
    } else {
        Log::info(QStringLiteral("download.zip 文件不存在: ") + path);
    }
}

bool shouldOffer(const Json& info, const QString& runningVersion)
{
    if (!info.is_object()) return false;
    const QString version = jsonText(info, "version");
    if (version.isEmpty()) return false;
    const Json force = info.value("force_upgrade", Json());
    const bool forced = force.is_boolean() ? force.get<bool>() : (force.is_number() && force.get<double>() != 0);
    return forced || version != runningVersion;
}

bool isAllowedDownloadUrl(const QString& url)
{
    const QUrl u(url);
    if (!u.isValid()) return false;
    if (u.scheme() == QLatin1String("https")) return true;
    if (u.scheme() != QLatin1String("http")) return false;
    if (u.host() == QLatin1String("localhost")) return true;
    const QHostAddress host(u.host());
    return !host.isNull() && host.isLoopback();
}

namespace {

// A failed update download is logged and also goes to the crash reporter.
void downloadFailed(const QString& error, const QString& url)
{
    crash::reportError(error, Json(toStd(QStringLiteral("update download ") + url)));
}

QString tooLarge(qint64 maxBytes, qint64 bytes)
{
    return QStringLiteral("the archive is larger than %1 bytes (%2 announced or received)").arg(maxBytes).arg(bytes);
}

// A 206's "bytes first-last/total" (total -1 for "*"); nothing when it is not one.
struct ContentRange {
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1;
};

std::optional<ContentRange> contentRangeOf(const QByteArray& text)
{
    static const QRegularExpression form(QStringLiteral("^bytes (\\d{1,18})-(\\d{1,18})/(\\d{1,18}|\\*)$"));
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(text.trimmed()));
    if (!m.hasMatch()) return std::nullopt;
    ContentRange range;
    range.first = m.captured(1).toLongLong();
    range.last = m.captured(2).toLongLong();
    range.total = m.captured(3) == QLatin1String("*") ? -1 : m.captured(3).toLongLong();
    if (range.last < range.first || (range.total >= 0 && range.last >= range.total)) return std::nullopt;
    return range;
}

// One request for the archive. Its head decides where its bytes go (after the
// partial file, or from the first byte) and how many make the whole archive; the
// file is opened only once the head is accepted, and every write is checked.
class Attempt {
public:
    Attempt(QString target, qint64 already, qint64 maxBytes, std::function<void(qint64, qint64)> progress)
        : target_(std::move(target)), already_(already), maxBytes_(maxBytes), progress_(std::move(progress))
    {
    }

    // The reason to refuse the answer; empty to take its body.
    QString checkHead(const net::Head& head)
    {
        if (head.status == 416) {
            if (already_ == 0) return QStringLiteral("HTTP status 416 to a request without a range");
            // The partial file reaches the archive's end or passes it, or the archive
            // changed. Its length proves nothing of its bytes: it is fetched whole again.
            startOver_ = true;
            return QStringLiteral("the server cannot resume at byte %1 (HTTP status 416)").arg(already_);
        }
        if (head.status != 200 && head.status != 206) return QStringLiteral("HTTP status %1").arg(head.status);
        qint64 start = 0;
        if (head.status == 206) {
            const QByteArray said = head.value("content-range");
            const std::optional<ContentRange> range = contentRangeOf(said);
            if (!range || range->first != already_) {
                // Those bytes do not belong after the partial file.
                startOver_ = true;
                return QStringLiteral("the server resumed at \"%1\", not at byte %2").arg(QString::fromLatin1(said)).arg(already_);
            }
            start = already_;
            expected_ = range->total >= 0 ? range->total : range->last + 1;
        } else {
            expected_ = head.contentLength();  // a 200 is the whole archive, also to a resumed request
        }
        if (expected_ > maxBytes_) {
            tooLarge_ = true;
            return tooLarge(maxBytes_, expected_);
        }
        // Unbuffered: a write the disk does not take fails at once, not at a later flush.
        file_.setFileName(target_);
        const QIODevice::OpenMode mode =
            QIODevice::WriteOnly | QIODevice::Unbuffered | (start == 0 ? QIODevice::Truncate : QIODevice::Append);
        if (!file_.open(mode)) {
            writeFailed_ = true;
            return QStringLiteral("cannot write ") + target_ + QStringLiteral(": ") + file_.errorString();
        }
        start_ = start;
        written_ = start;
        return {};
    }

    QString take(QByteArrayView piece)
    {
        if (written_ + piece.size() > maxBytes_) {
            tooLarge_ = true;
            return tooLarge(maxBytes_, written_ + piece.size());
        }
        const qint64 wrote = file_.write(piece.data(), piece.size());
        if (wrote != piece.size()) {
            writeFailed_ = true;
            return QStringLiteral("cannot write %1: %2 of %3 bytes written at byte %4 (%5)")
                .arg(target_).arg(std::max<qint64>(wrote, 0)).arg(piece.size()).arg(written_).arg(file_.errorString());
        }
        written_ += wrote;
        if (progress_) progress_(written_, expected_);
        return {};
    }

    // Why the archive is not whole once the transfer has ended; empty when it is.
    QString finish(const net::Response& response)
    {
        const bool refusedHere = writeFailed_ || tooLarge_ || startOver_;
        const QString error = closeFile();
        if (refusedHere && response.outcome == net::Outcome::Refused) return response.error;
        if (!error.isEmpty()) return error;
        if (response.outcome == net::Outcome::TooLarge) {
            tooLarge_ = true;
            const qint64 announced = response.head.contentLength();
            return tooLarge(maxBytes_, announced > maxBytes_ ? announced : start_ + response.bodyBytes);
        }
        if (response.timeout == net::Timeout::Silence) return QStringLiteral("no data for %1 ms").arg(kStallMs);
        if (!response.ok()) return response.error;
        // Without a length, the transfer's clean end is the archive's.
        if (expected_ >= 0 && written_ != expected_)
            return QStringLiteral("the archive ended at byte %1 of %2").arg(written_).arg(expected_);
        return {};
    }

    bool startOver() const { return startOver_; }
    // Such a file is never resumed into something sound, or takes room the disk lacks.
    bool dropFile() const { return tooLarge_ || writeFailed_; }

private:
    // What the disk holds must be all that was written.
    QString closeFile()
    {
        if (!file_.isOpen()) return {};
        const bool flushed = file_.flush();
        const QString why = file_.errorString();
        file_.close();
        if (!flushed) {
            writeFailed_ = true;
            return QStringLiteral("cannot write ") + target_ + QStringLiteral(": ") + why;
        }
        const qint64 onDisk = QFileInfo(target_).size();
        if (onDisk != written_) {
            writeFailed_ = true;
            return QStringLiteral("%1 holds %2 bytes, %3 were written").arg(target_).arg(onDisk).arg(written_);
        }
        return {};
    }

    QString target_;
    qint64 already_;
    qint64 maxBytes_;
    std::function<void(qint64, qint64)> progress_;
    QFile file_;
    qint64 start_ = 0;      // where the answer's body goes in the file
    qint64 written_ = 0;    // the file's size as written
    qint64 expected_ = -1;  // the whole archive's size; -1 when not told
    bool startOver_ = false;
    bool tooLarge_ = false;
    bool writeFailed_ = false;
};

net::Request archiveRequest(const QString& url, qint64 already, qint64 maxBytes)
{
    net::Limits limits;
    limits.stallMs = kStallMs;
    limits.totalMs = kDeadlineMs;
    limits.maxBodyBytes = maxBytes;
    limits.minBytes = kMinBytesPerWindow;
    limits.rateWindowMs = kRateWindowMs;
    net::Request request = net::get(QUrl(url), limits);
    if (already > 0) request.headers.append(net::Header("Range", "bytes=" + QByteArray::number(already) + "-"));
    // Ranges count the bytes as sent: only without an encoding are they the file's.
    request.headers.append(net::Header("Accept-Encoding", "identity"));
    return request;
}

} // namespace

QCoro::Task<bool> download(QString url, QString target, QObject* context,
                           std::function<void(qint64, qint64)> progress, qint64 maxBytes)
{
    if (!isAllowedDownloadUrl(url)) {
        downloadFailed(QStringLiteral("download err refused address ") + url, url);
        co_return false;
    }
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        downloadFailed(QStringLiteral("download err cannot make the folder of ") + target, url);
        co_return false;
    }
    QPointer<QObject> guard(context);
    auto tell = [guard, progress](qint64 received, qint64 total) {
        if (guard && progress) progress(received, total);
    };
    QString error;
    // A server that does not resume where asked gets one fresh request for the whole archive.
    for (int round = 0;; ++round) {
        const qint64 already = QFileInfo(target).size();  // 0 without a file
        Attempt attempt(target, already, maxBytes, tell);
        net::Transfer transfer(archiveRequest(url, already, maxBytes));
        transfer.setHeadCheck([&attempt](const net::Head& head) { return attempt.checkHead(head); });
        transfer.setBodyReceiver([&attempt](QByteArrayView piece) { return attempt.take(piece); });
        if (context)
            QObject::connect(context, &QObject::destroyed, &transfer,
                             [&transfer] { transfer.cancel(QStringLiteral("the download's owner is gone")); });
        transfer.start();
        co_await qCoro(&transfer, &net::Transfer::finished);
        error = attempt.finish(transfer.response());
        if (error.isEmpty()) co_return true;
        if (attempt.dropFile()) QFile::remove(target);
        if (!attempt.startOver() || round > 0 || (context && !guard)) break;
        Log::info(QStringLiteral("download: ") + error + QStringLiteral(", fetching the whole archive again"),
                  {.isReport = false});
        QFile::remove(target);
    }
    downloadFailed(QStringLiteral("download err ") + error, url);
    co_return false;
}

bool startUpdater(QString* error)
{
    QProcess process;
    process::inheritOnlyStandardChannels(process);
    process.setProgram(updaterProgramPath());
    process.setWorkingDirectory(programDirectory());
    qint64 pid = 0;
    if (process.startDetached(&pid)) return true;
    if (error) *error = process.errorString();
    return false;
}

} // namespace quma::downloadUpdater
