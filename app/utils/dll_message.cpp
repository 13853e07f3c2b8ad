/*
 * Loads the message library at run time, runs its server and publishes the codes of arriving
 * messages on one topic. The library calls back on its own thread; the raw callbacks copy and
 * queue, and the handlers in message then run on the UI thread. A heartbeat is echoed and restarts
 * a countdown that publishes the closeApp code when it runs out. The state sits in file-level
 * variables of the UI thread, apart from the atomics shared with the library's thread. init()
 * comes first, and zdDestroyServer() bars later sends from opening a new server.
 */
#include "utils/dll_message.h"

#include "http/crash_report.h"
#include "platform/timer/timer.h"
#include "utils/app_info.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/mask.h"
#include "utils/pub.h"
#include "utils/storeage.h"

#include <zdmsg.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <cmath>
#include <exception>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace quma {

namespace {

const QString kHandleKey = QStringLiteral("zDServerhandle");
const QString kPortKey = QStringLiteral("zdListenPort");
const QString kTopic = QStringLiteral("ZDMsg");
constexpr int kHeartbeatCode = 10001;
// Counted from the last heartbeat handled: with heartbeats at 0 and 3000 ms and none after, the
// countdown ends at 8000 ms.
constexpr int kWatchdogMs = 5000;

companion::NoteTap g_tap;

// ---- the loaded library ---------------------------------------------------------

void* g_library = nullptr;

void* openLibrary(const QString& path, QString* error)
{
#if defined(_WIN32)
    // A full path in backslashes: the altered search then looks for the
    // library's own imports in its folder, never in the working folder.
    const QString native = QDir::toNativeSeparators(path);
    HMODULE h = LoadLibraryExW(reinterpret_cast<LPCWSTR>(native.utf16()), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h && error) *error = QStringLiteral("cannot load %1 (error %2)").arg(path).arg(GetLastError());
    return reinterpret_cast<void*>(h);
#else
    // RTLD_NOW resolves the library's symbols here, so a missing one fails the load instead of a
    // later call; RTLD_LOCAL keeps its symbols from serving other libraries.
    void* h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) *error = QString::fromLocal8Bit(dlerror());
    return h;
#endif
}

void* findSymbol(void* library, const char* name)
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void closeLibrary(void* library)
{
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

// ---- bridge state (UI thread only, except the receiver pointer) ------------------

quint64 g_handle = 0;      // 0 = no server
int g_listenPort = -1;     // -1 = never queried
int g_createTries = 0;
bool g_destroyed = false;  // the window closed the server: no new server is made
QPointer<Timer> g_retry;

// The one UI-thread object that the library's thread queues its callbacks to.
// Events posted to one receiver run in the order they were posted.
std::atomic<QObject*> g_receiver{nullptr};

// Made on first use and moved to the application's thread, so queued calls run on the UI loop
// whichever thread asked first.
QObject* receiver()
{
    QObject* r = g_receiver.load();
    if (!r) {
        r = new QObject();
        if (auto* app = QCoreApplication::instance()) r->moveToThread(app->thread());
        g_receiver.store(r);
    }
    return r;
}

// Builds the watchdog timer on first use and hands the same one out afterwards. Its handler
// catches exceptions because they must not pass through Qt's signal delivery.
Timer* delayTimer()
{
    static QPointer<Timer> timer;
    if (!timer) {
        timer = new Timer(receiver());
        QObject::connect(timer, &Timer::timeout, timer, [] {
            try {
                companion::logInfo(QStringLiteral("ZD close code:") + QString::number(ZDCODE.value(QStringLiteral("closeApp"))));
                pub::publish(kTopic, ZDCODE.value(QStringLiteral("closeApp")));
            } catch (const std::exception& e) {
                companion::logError(QStringLiteral("ZD close err ") + QString::fromUtf8(e.what()));
            }
        });
    }
    return timer;
}

// Loads the pointer instead of calling receiver(), so the library's thread never makes the object;
// without one the call is dropped.
void post(std::function<void()> fn)
{
    QObject* r = g_receiver.load();
    if (r) QMetaObject::invokeMethod(r, std::move(fn), Qt::QueuedConnection);
}

// ---- raw callbacks, on the library's I/O thread: copy and queue only ------------

void onLogRaw(const char* text) { message::onRecvZdLogMsg(text); }
// Connection changes skip the message bound, so a flood of messages cannot push them out.
void onConnectedRaw() { post([] { message::zdConnected(); }); }
void onDisconnectedRaw() { post([] { message::zdDisconnected(); }); }
// Messages queued to the UI loop and not yet handled. A peer that floods the
// channel must not queue work without bound: beyond the bound a message is
// dropped on the library's thread, and the UI loop logs once how many were.
// One thread adds (the library's I/O thread), the UI thread takes away.
std::atomic<int> g_queuedMessages{0};
std::atomic<qint64> g_queuedBytes{0};
std::atomic<int> g_droppedMessages{0};

// Runs ahead of each queued message's handler. exchange(0) reads and clears in one step, so a drop
// counted meanwhile goes to the next report: 3 drops give one line saying 3, and the next message
// logs nothing unless more were dropped.
void logDroppedMessages()
{
    const int dropped = g_droppedMessages.exchange(0);
    if (dropped == 0) return;
    companion::logError(QStringLiteral("onRecvZdMsg %1 messages dropped: more than %2 messages or %3 bytes were waiting")
                            .arg(dropped)
                            .arg(DllMessage::kMaxQueuedMessages)
                            .arg(DllMessage::kMaxQueuedBytes));
}

void onMessageRaw(const char* text)
{
    // The bounds are tested before the new text is added, so an accepted message may carry the
    // byte count past kMaxQueuedBytes. Test and add need no lock because just one thread adds.
    if (g_queuedMessages.load() >= DllMessage::kMaxQueuedMessages || g_queuedBytes.load() >= DllMessage::kMaxQueuedBytes) {
        g_droppedMessages.fetch_add(1);
        return;
    }
    // The library reuses its text slots: copy before returning.
    QByteArray copy(text ? text : "");
    const qint64 size = copy.size();
    QObject* r = g_receiver.load();
    if (!r) return;
    // Counted before queueing: the UI thread could otherwise subtract first and leave the counters
    // below zero for a moment.
    g_queuedMessages.fetch_add(1);
    g_queuedBytes.fetch_add(size);
    QMetaObject::invokeMethod(r, [copy = std::move(copy), size] {
        g_queuedMessages.fetch_sub(1);
        g_queuedBytes.fetch_sub(size);
        logDroppedMessages();
        message::zdRecvZdMsg(copy);
    }, Qt::QueuedConnection);
}

ZdServer* server() { return reinterpret_cast<ZdServer*>(static_cast<quintptr>(g_handle)); }
QString handleText() { return QString::number(g_handle); }

// Nothing checks that Fn matches the export's real signature; the caller must pair name and type
// correctly.
template <typename Fn>
Fn bind(const char* name, QString* error)
{
    return reinterpret_cast<Fn>(DllMessage::lookup(name, error));
}

// The integer "code" of a companion message: 0 when absent.
bool messageCode(const Json& object, qint64* code, QString* error)
{
    // A null code counts as absent: {} and {"code": null} both give 0 and succeed, while a value
    // that jsonInteger() rejects fails with its text in error.
    auto it = object.find("code");
    if (it == object.end() || it->is_null()) {
        *code = 0;
        return true;
    }
    if (const auto n = jsonInteger(*it)) {
        *code = *n;
        return true;
    }
    *error = QStringLiteral("code is not an integer: ") + Log::recordText(*it);
    return false;
}

} // namespace

// ---- DllMessage -------------------------------------------------------------------

QString DllMessage::libraryPath()
{
    QString dir = programDirectory();
    if (dir.isEmpty()) dir = QStringLiteral("/");
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir + QStringLiteral(QUMA_ZDMSG_LIBRARY_FILE_NAME);
}

// Loads the library on the first lookup and keeps it in g_library until reset(). A failed load is
// not remembered, so the next lookup tries again. g_library has no lock: call this on the UI
// thread.
void* DllMessage::lookup(const char* name, QString* error)
{
    if (!g_library) {
        QString why;
        g_library = openLibrary(libraryPath(), &why);
        if (!g_library) {
            if (error) *error = QStringLiteral("cannot load ") + libraryPath() + QStringLiteral(": ") + why;
            return nullptr;
        }
    }
    void* fn = findSymbol(g_library, name);
    if (!fn && error) *error = QStringLiteral("export not found: ") + QString::fromLatin1(name);
    return fn;
}

// Starts a fresh round: cancels a waiting retry, clears the count and lifts the bar set by
// zdDestroyServer(). zdSendMessageFn() also comes here when there is no server.
void DllMessage::init()
{
    // The raw callbacks drop what they get while there is no receiver, so it must exist before the
    // create.
    receiver();
    if (g_retry) g_retry->stop();
    g_createTries = 0;
    g_destroyed = false;
    // A previous run's texts must not outlive a binding that fails now.
    storeage::saveDataFromCache(kHandleKey, "");
    storeage::saveDataFromCache(kPortKey, "");
    zdSetLogFunc();
    zdCreateServerFn();
    // A create that yields a handle queries the port itself; a failed one still
    // records the library's answer for the null handle.
    if (g_handle == 0) getzdGetListenPortFn();
}

void DllMessage::zdSetLogFunc()
{
    QString error;
    auto fn = bind<ZdSetLogFuncFn>("zdSetLogFunc", &error);
    if (!fn) {
        companion::captureCrash(QStringLiteral("ZD zdSetLogFunc err: ") + error, error);
        companion::logError(QStringLiteral("zdSetLogFunc ") + error);
        return;
    }
    fn(&onLogRaw);
}

// Calls the library once and, on a null handle, sets a timer that calls this method again. With
// kCreateRetries at n, a round makes at most n + 1 creates.
void DllMessage::zdCreateServerFn()
{
    QString error;
    auto fn = bind<ZdCreateServerFn>("zdCreateServer", &error);
    if (!fn) {
        // A create that cannot even be called is not retried.
        companion::captureCrash(QStringLiteral("ZD CreateServer 异常 错误信息: ") + error, error);
        companion::logError(QStringLiteral("ZD CreateServer ") + error);
        return;
    }
    receiver();
    ZdServer* created = fn(static_cast<uint16_t>(kServerPort), &onConnectedRaw, &onDisconnectedRaw, &onMessageRaw);
    g_handle = static_cast<quint64>(reinterpret_cast<quintptr>(created));
    companion::logInfoLocal(QStringLiteral("ZD Serverhandle :") + handleText());
    // The handle text is stored on failure too, as "0", which still parses as a number in
    // getZDPortFromCache().
    storeage::saveDataFromCache(kHandleKey, toStd(handleText()));

    if (g_handle == 0 && g_createTries < kCreateRetries) {
        ++g_createTries;
        companion::logError(QStringLiteral("ZD CreateServer fail try on ") + handleText());
        companion::captureCrash(QStringLiteral("ZD CreateServer fail: ") + handleText(),
                                QStringLiteral("zdCreateServer returned ") + handleText());
        g_retry = Timer::singleShot(kCreateRetryMs, receiver(), [] {
            if (!g_destroyed) zdCreateServerFn();
        });
        return;
    }
    g_createTries = 0;
    // Every create that yields a server reads its port, also one made on a retry.
    if (g_handle != 0) getzdGetListenPortFn();
}

// Asks for the port of the present handle, null included, and saves the answer as text whatever it
// is. When the export is missing, the earlier port and its text stay.
void DllMessage::getzdGetListenPortFn()
{
    QString error;
    auto fn = bind<ZdGetListenPortFn>("zdGetListenPort", &error);
    if (!fn) {
        companion::captureCrash(QStringLiteral("ZD getzdGetListenPort err: ") + error, error);
        companion::logError(QStringLiteral("getzdGetListenPort ") + error);
        return;
    }
    g_listenPort = fn(server());
    companion::logInfo(QStringLiteral("ZD zdListenPort=") + QString::number(g_listenPort) +
                       QStringLiteral(",zDServerhandle:") + handleText());
    storeage::saveDataFromCache(kPortKey, toStd(QString::number(g_listenPort)));
}

// Without a server a send opens one through init(), which also drops a waiting retry and restarts
// its count. After zdDestroyServer() the text is logged and discarded instead.
void DllMessage::zdSendMessageFn(const QByteArray& text)
{
    if (g_handle == 0) {
        if (g_destroyed) {
            // The window has closed the server; a late echo must not open a new one.
            companion::logInfoLocal(QStringLiteral("zdSendMessage skipped after DestroyServer msg=") + QString::fromUtf8(text));
            return;
        }
        init();
    }
    QString error;
    auto fn = bind<ZdSendMessageFn>("zdSendMessage", &error);
    if (!fn) {
        companion::captureCrash(QStringLiteral("ZD zdSendMessage err: ") + error, error);
        companion::logError(QStringLiteral("zdSendMessage ") + error + QStringLiteral(" msg=") + QString::fromUtf8(text));
        return;
    }
    const QByteArray copy = text;  // NUL-terminated; the library copies it before returning
    fn(server(), copy.constData());
}

void DllMessage::zdDestroyServer()
{
    companion::logInfo(QStringLiteral("ZD DestroyServer start"));
    // Set before the library is called: heartbeats already queued are handled later, and their
    // echo would otherwise reopen the server through init().
    g_destroyed = true;
    if (g_retry) g_retry->stop();
    QString error;
    auto fn = bind<ZdDestroyServerFn>("zdDestroyServer", &error);
    if (!fn) {
        companion::captureCrash(QStringLiteral("ZD DestroyServer err: ") + error, error);
        companion::logError(QStringLiteral("ZD DestroyServer ") + error);
        return;
    }
    companion::logInfo(QStringLiteral("Zd DestroyServer  ") + handleText());
    fn(server());
    g_handle = 0;
}

// Answers from the two cached texts, not from g_handle and g_listenPort. Only the parse is tested,
// so a port "-1" and a handle "0" are returned as they stand. If neither text is a number, just
// the port is reported.
QCoro::Task<Json> DllMessage::getZDPortFromCache()
{
    const QString portText = storeage::getDataFromCache(kPortKey);
    const QString handleText = storeage::getDataFromCache(kHandleKey);
    bool portOk = false, handleOk = false;
    const qint64 port = portText.toLongLong(&portOk);
    const quint64 handle = handleText.toULongLong(&handleOk);
    if (portOk && handleOk) co_return Json{{"zdListenPort", port}, {"zDServerhandle", handle}};

    const QString error = !portOk ? QStringLiteral("zdListenPort is not a number: \"%1\"").arg(portText)
                                  : QStringLiteral("zDServerhandle is not a number: \"%1\"").arg(handleText);
    companion::captureCrash(QStringLiteral("ZD getzdGetListenPort err 错误信息: ") + error, error);
    companion::logError(QStringLiteral("getzdGetListenPort ") + error);
    co_return Json{{"zdListenPort", kFallbackPort}, {"zDServerhandle", 0}};
}

quint64 DllMessage::serverHandle() { return g_handle; }
int DllMessage::listenPort() { return g_listenPort; }
int DllMessage::createTries() { return g_createTries; }

// Puts the bridge back to its unstarted state. The cached texts stay as they are until init()
// clears them.
void DllMessage::reset()
{
    if (g_retry) g_retry->stop();
    delayTimer()->stop();
    if (g_handle != 0) {
        // The server goes before the library is unloaded, since the destroy export lives in it.
        if (auto fn = bind<ZdDestroyServerFn>("zdDestroyServer", nullptr)) fn(server());
    }
    g_handle = 0;
    g_listenPort = -1;
    g_createTries = 0;
    g_destroyed = false;
    if (g_library) closeLibrary(g_library);
    g_library = nullptr;
}

// ---- callbacks on the UI event loop ------------------------------------------------

namespace message {

void onRecvZdLogMsg(const char* text)
{
    // The library's own log lines are not kept.
    Q_UNUSED(text);
}

bool delayTimerActive() { return delayTimer()->isActive(); }

// Stops the countdown of an earlier connection. Heartbeat at 0 ms, disconnect at 1000, connect at
// 3000: nothing is published at 5000, and the next heartbeat starts a new countdown.
void zdConnected()
{
    try {
        delayTimer()->stop();
        InfoOptions options;
        options.isFlowReport = true;
        options.flowCode = QStringLiteral("OPENZD");
        companion::logInfo(QStringLiteral("ZD onConnected and Clear DelayTimer 10004"), options);
    } catch (const std::exception& e) {
        companion::logError(QStringLiteral("ZD onConnected err ") + QString::fromUtf8(e.what()));
    }
}

// Leaves the countdown running, so with no new connection the closeApp code still follows 5000 ms
// after the last heartbeat.
void zdDisconnected()
{
    try {
        InfoOptions options;
        options.isFlowReport = true;
        options.flowCode = QStringLiteral("ClSOEZD");
        companion::logInfo(QStringLiteral("ZD onDisconnected"), options);
    } catch (const std::exception& e) {
        companion::logError(QStringLiteral("ZD onDisconnected err ") + QString::fromUtf8(e.what()));
    }
}

// Logs and drops a text that is not a JSON object with a usable code, answers a heartbeat, and
// publishes another code as received. The catches keep exceptions out of Qt's event loop.
void zdRecvZdMsg(const QByteArray& text)
{
    try {
        const Json object = parseJson(text.toStdString());
        if (object.is_discarded()) {
            companion::logError(QStringLiteral("onRecvZdMsg not JSON: ") + QString::fromUtf8(text));
            return;
        }
        if (!object.is_object()) {
            companion::logError(QStringLiteral("onRecvZdMsg not a JSON object: ") + QString::fromUtf8(text));
            return;
        }
        qint64 code = 0;
        QString error;
        if (!messageCode(object, &code, &error)) {
            companion::logError(QStringLiteral("onRecvZdMsg ") + error);
            return;
        }
        if (code == kHeartbeatCode) {
            pub::publish(kTopic, ZDCODE.value(QStringLiteral("heartbeat")));
            DllMessage::zdSendMessageFn(text);  // the echo: the received bytes, unchanged
            // start() cancels the running countdown first, so a heartbeat puts the end off by the
            // full 5000 ms. An exception from the publish or the echo skips this restart.
            delayTimer()->start(kWatchdogMs);
            return;
        }
        companion::logInfo(QStringLiteral("ZD message ") + Log::recordText(object));
        pub::publish(kTopic, code);
    } catch (const std::exception& e) {
        companion::logError(QStringLiteral("onRecvZdMsg ") + QString::fromUtf8(e.what()));
    } catch (...) {
        companion::logError(QStringLiteral("onRecvZdMsg unknown error"));
    }
}

} // namespace message

// ---- diagnostics ------------------------------------------------------------------

namespace companion {

void setNoteTap(NoteTap tap) { g_tap = std::move(tap); }

void logInfo(const QString& text, const InfoOptions& options)
{
    Log::info(text, options);
    if (!g_tap) return;
    // One call can yield two notes: with zdConnected()'s options the tap gets the text as Info and
    // then a Flow note beginning with OPENZD.
    if (!text.isEmpty()) g_tap(Note::Info, text);
    if (options.isFlowReport)
        g_tap(Note::Flow, options.flow_id.isEmpty() ? options.flowCode : options.flowCode + QLatin1Char(' ') + options.flow_id);
}

void logInfoLocal(const QString& text)
{
    InfoOptions options;
    options.isReport = false;
    logInfo(text, options);
}

void logError(const QString& text)
{
    Log::error(text);
    if (g_tap) g_tap(Note::Error, text);
}

void captureCrash(const QString& text, const QString& error)
{
    crash::captureException(error, toStd(text));
    if (g_tap) g_tap(Note::Crash, text);
}

QString valueText(const Json& value)
{
    if (value.is_null()) return {};
    if (value.is_string()) return toQ(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Tested before the signed case, because is_number_integer() is also true for unsigned values,
    // and those above 9223372036854775807 would not fit qint64.
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_float()) {
        // The limit 9.2e18 stays below 2^63, about 9.223e18, so the cast cannot overflow; 0.5,
        // 1e19 and non-finite values go to dumpJson().
        const double v = value.get<double>();
        // Whole numbers go through an integer so 8080.0 reads "8080", never "8080.0" or "8.08e3".
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18) return QString::number(static_cast<qint64>(v));
        return toQ(dumpJson(value));
    }
    return toQ(dumpJson(value));
}

} // namespace companion

} // namespace quma
