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
// The slowest a download may go: fewer bytes than this in a window (about 1 KiB/s)
// is a server that trickles, far below any working link; a pause up to the stall
// time still leaves half a window.
inline constexpr qint64 kMinBytesPerWindow = 64 * 1024;
inline constexpr int kRateWindowMs = 60000;
// From the download's turn to its end: a 1 GiB archive fits at some 150 KB/s. Set
// long rather than short: one that runs out is given up for this run.
inline constexpr int kDeadlineMs = 2 * 3600 * 1000;

// Downloads url into target, continuing a partial file; progress(received, total)
// with total -1 when unknown. True only when the whole archive arrived and is on
// disk: every write is checked, and the file's size once the transfer ended. An
// answer other than 200 or 206 writes nothing; a 200 to a resumed request, a 206
// that does not start at the partial file's end, or a 416 to a resumed request (a
// partial file as long as the archive or longer) starts over from the first byte
// (once). Without a length the archive is whole only when the transfer ended
// cleanly. A download larger than maxBytes (announced: before the file is opened;
// or received), silent for kStallMs, slower than kMinBytesPerWindow per
// kRateWindowMs or longer than kDeadlineMs fails; a failed write (a full disk) or
// too large an archive removes the file. The download ends when context is
// destroyed. Failures are logged and reported.
QCoro::Task<bool> download(QString url, QString target, QObject* context,
                           std::function<void(qint64 received, qint64 total)> progress,
                           qint64 maxBytes = kMaxArchiveBytes);

// Starts the updater detached, without arguments, in the working directory.
bool startUpdater(QString* error);

} // namespace quma::downloadUpdater
