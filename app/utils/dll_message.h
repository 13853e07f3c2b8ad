#pragma once
// The app's side of the companion channel: binds the zdmsg library from the
// working directory, creates its server, echoes the companion's heartbeats and
// publishes the companion's event codes under "ZDMsg" on the UI event loop.
#include "utils/json.h"
#include "utils/log.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

namespace quma {

// Companion event codes as the app publishes them.
inline const QMap<QString, int> ZDCODE = {
    {QStringLiteral("heartbeat"), 10000},    // published for every companion heartbeat
    {QStringLiteral("firstFrame"), 10002},   // the companion shows its first frame
    {QStringLiteral("quitProcess"), 10003},
    {QStringLiteral("quitApp"), 10004},
    {QStringLiteral("closeApp"), 10005},     // published by the watchdog when heartbeats stop
    {QStringLiteral("sendMacParams"), 10006},
};

class DllMessage {
public:
    static constexpr int kServerPort = 26660;
    static constexpr int kFallbackPort = 26600;  // answered when the stored port cannot be read
    static constexpr int kCreateRetries = 3;
    static constexpr int kCreateRetryMs = 3000;
    // Companion messages waiting for the UI loop at most; more are dropped.
    static constexpr int kMaxQueuedMessages = 1000;
    static constexpr qint64 kMaxQueuedBytes = 4 * 1024 * 1024;

    // Log callback, server creation (with its retries) and the port query.
    static void init();
    // Sends a text to the companion; an empty handle first runs init() (not after destroy).
    static void zdSendMessageFn(const QByteArray& text);
    static void zdSendMessageFn(const QString& text) { zdSendMessageFn(text.toUtf8()); }
    // Destroys the server (window close). No new server is made after it.
    static void zdDestroyServer();
    // {"zdListenPort": int, "zDServerhandle": int} from the settings store.
    static QCoro::Task<Json> getZDPortFromCache();

    static void zdSetLogFunc();
    static void zdCreateServerFn();
    static void getzdGetListenPortFn();

    static quint64 serverHandle();
    static int listenPort();  // -1 before the first query
    static int createTries();

    // Looks an export of the loaded library up by name (loads it on first use);
    // nullptr with the reason in *error when the library or the export is missing.
    static void* lookup(const char* name, QString* error = nullptr);
    // The library's path: the working directory followed by its file name.
    static QString libraryPath();

    // Forgets the server, the library and every count (tests; after zdDestroyServer).
    static void reset();
};

namespace message {
// Library callbacks, on the UI event loop (the raw callbacks only copy and queue).
void onRecvZdLogMsg(const char* text);
void zdConnected();
void zdDisconnected();
void zdRecvZdMsg(const QByteArray& text);
// True while the heartbeat watchdog is armed.
bool delayTimerActive();
} // namespace message

namespace companion {
// Every log line and crash capture of the companion bridge and launcher also
// passes through this tap when one is set (tests observe the exact texts).
// Flow notes read "<flow code>" or "<flow code> <flow id>".
enum class Note { Info, Error, Crash, Flow };
using NoteTap = std::function<void(Note, const QString&)>;
void setNoteTap(NoteTap tap);

// Log::info / Log::error / crash capture, mirrored to the tap.
void logInfo(const QString& text, const InfoOptions& options = {});
void logInfoLocal(const QString& text);  // not sent to the event report
void logError(const QString& text);
void captureCrash(const QString& text, const QString& error);
// A JSON value as the companion gets it: texts as they are, numbers as decimal
// integers, booleans "true"/"false", null as "".
QString valueText(const Json& value);
} // namespace companion

} // namespace quma
