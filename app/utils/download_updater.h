#pragma once
// The update hand-off: the updater's files under the working directory, the
// archive download with resume and progress, and the start of the updater.
#include "utils/json.h"

#include <QObject>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

namespace quma::downloadUpdater {

QString updaterConfigPath();   // <cwd>/updater/config.json
QString downloadFolder();      // <cwd>/updater/download
QString archivePath();         // <download folder>/halvorn.zip
QString updaterProgramPath();  // <cwd>/updater/updater.exe

// Start-up read of the updater's configuration file: only logged.
QCoro::Task<> checkUpdaterVersion();
// The file's JSON object; {} when the file does not exist; null on failure (logged,
// and told in error when given).
Json loadJsonDataFromFile(const QString& path, QString* error = nullptr);
// Removes a previous archive (logged either way).
void deleteDownloadZip();

// Offer the update when a version is given and it differs or the upgrade is forced.
bool shouldOffer(const Json& info, const QString& runningVersion);

// Only https, or http to a loopback host, may deliver code to run.
bool isAllowedDownloadUrl(const QString& url);

// The archive's size bound, and how long the download may go without a byte.
inline constexpr qint64 kMaxArchiveBytes = qint64(1) << 30;
inline constexpr int kStallMs = 30000;

// Downloads url into target, continuing a partial file; progress(received, total)
// with total -1 when unknown. True only when the whole archive arrived: an answer
// other than 200 or 206 writes nothing, and a download larger than maxBytes or
// silent for kStallMs fails. However fast the server writes, the network thread
// reads only a little ahead of the file, which grows to at most maxBytes + 1 before
// the download is refused, its connection closed and the file removed.
QCoro::Task<bool> download(QString url, QString target, QObject* context,
                           std::function<void(qint64 received, qint64 total)> progress,
                           qint64 maxBytes = kMaxArchiveBytes);

// Starts the updater detached, without arguments, in the working directory.
bool startUpdater(QString* error);

} // namespace quma::downloadUpdater
