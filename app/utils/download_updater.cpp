#include "utils/download_updater.h"

#include "http/crash_report.h"
#include "http/http_request.h"
#include "http/request_transfer.h"
#include "platform/timer/timer.h"
#include "utils/app_info.h"
#include "utils/log.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <algorithm>

#include <qcoro/qcoronetworkreply.h>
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

// How far the network thread may read ahead of the file, and the most taken from
// the reply at once: a server that writes faster than the disk takes only fills
// the socket buffers, whatever the speed and however busy the UI thread is.
constexpr qint64 kReadAheadBytes = 1024 * 1024;
constexpr qint64 kPieceBytes = 64 * 1024;

QString tooLarge(qint64 maxBytes, qint64 bytes)
{
    return QStringLiteral("the archive is larger than %1 bytes (%2 announced or received)").arg(maxBytes).arg(bytes);
}

} // namespace

QCoro::Task<bool> download(QString url, QString target, QObject* context,
                           std::function<void(qint64, qint64)> progress, qint64 maxBytes)
{
    if (!isAllowedDownloadUrl(url)) {
        downloadFailed(QStringLiteral("download err refused address ") + url, url);
        co_return false;
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::ReadWrite)) {
        downloadFailed(QStringLiteral("download err ") + file.errorString(), url);
        co_return false;
    }
    const qint64 already = file.size();
    file.seek(already);

    QNetworkAccessManager manager;
    QNetworkRequest request = request::boundedRequest(QUrl(url));
    if (already > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(already) + "-");
    QPointer<QObject> guard(context);
    QNetworkReply* reply = manager.get(request);
    request::limitReadAhead(reply, kReadAheadBytes);
    qint64 expectedTotal = -1;
    bool resumed = false;
    bool accepted = false;  // a 200 or 206: only then do the bytes belong in the archive
    QString refusal;
    auto refuse = [&](const QString& why) {
        if (!refusal.isEmpty()) return;
        refusal = why;
        // An error status already ends the reply by itself; aborting it as well would fail twice.
        if (reply->error() == QNetworkReply::NoError) reply->abort();
    };
    // No byte for this long: the download is stalled and fails.
    Timer stall;
    QObject::connect(&stall, &Timer::timeout, reply,
                     [&] { refuse(QStringLiteral("no data for %1 ms").arg(kStallMs)); });
    stall.start(kStallMs);
    // Bytes that come, told by downloadProgress or readyRead, keep it from firing.
    auto arrived = [&] {
        if (refusal.isEmpty()) stall.start(kStallMs);
    };
    // What the reply holds goes to the file piece by piece, and never more than one
    // byte past the bound: that byte is the proof of a larger archive.
    auto takeAvailable = [&] {
        while (accepted && refusal.isEmpty() && reply->bytesAvailable() > 0) {
            const qint64 room = maxBytes + 1 - file.pos();
            if (room > 0) file.write(reply->read(std::min({room, kPieceBytes, reply->bytesAvailable()})));
            if (file.pos() > maxBytes) refuse(tooLarge(maxBytes, file.pos()));
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200 && status != 206) {
            refuse(QStringLiteral("HTTP status %1").arg(status));  // an error page is no archive
            return;
        }
        accepted = true;
        resumed = status == 206;
        if (!resumed && already > 0) {  // the server sends the whole file: start over
            file.resize(0);
            file.seek(0);
        }
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > 0) expectedTotal = length + (resumed ? already : 0);
        if (expectedTotal > maxBytes) refuse(tooLarge(maxBytes, expectedTotal));
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&] { arrived(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        arrived();
        takeAvailable();
        if (accepted && refusal.isEmpty() && guard && progress) progress(file.pos(), expectedTotal);
    });
    co_await qCoro(reply).waitForFinished();
    stall.stop();
    takeAvailable();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = refusal.isEmpty() && reply->error() == QNetworkReply::NoError && (status == 200 || status == 206)
                    && (expectedTotal < 0 || file.pos() == expectedTotal);
    file.flush();
    if (!ok) downloadFailed(QStringLiteral("download err ") + (refusal.isEmpty() ? reply->errorString() : refusal), url);
    // Too large is never resumed into something sound: drop it.
    if (file.pos() > maxBytes) file.remove();
    co_return ok;
}

bool startUpdater(QString* error)
{
    QProcess process;
    process.setProgram(updaterProgramPath());
    process.setWorkingDirectory(programDirectory());
    qint64 pid = 0;
    if (process.startDetached(&pid)) return true;
    if (error) *error = process.errorString();
    return false;
}

} // namespace quma::downloadUpdater
