/*
 * Turns a start-flow reply into a running companion process, or stops running companions by image
 * name. launchFlow gathers the settings, has recordFlow store the flow id and decode the stream
 * settings, then has buildParams make one list that getShellParams renders for the log and
 * argumentList for the process. killFlow cancels a waiting launch before it stops anything. Both
 * log a std::exception instead of passing it on, so an awaiting caller gets no result to check.
 */
#include "utils/shell.h"

#include "http/config.h"
#include "platform/process/process_run.h"
#include "platform/process/process_stop.h"
#include "utils/app_info.h"
#include "utils/dll_message.h"
#include "utils/global_notify.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/session_controller.h"
#include "utils/storeage.h"

#include <QCoreApplication>

#include <exception>

namespace quma::shell {

namespace {

// A reply field that holds a JSON object as text: {} when absent, empty or null.
bool decodeObjectText(const Json& flow, const char* key, Json* out, QString* error)
{
    *out = Json::object();
    // *out was reset to {} first, so it holds an object on each return, even when the answer is
    // false.
    auto it = flow.find(key);
    if (it == flow.end() || index::isEmpty(*it)) return true;
    if (it->is_object()) {
        *out = *it;
        return true;
    }
    if (!it->is_string()) {
        *error = QStringLiteral("%1 is not a text: %2").arg(QString::fromLatin1(key), Log::recordText(*it));
        return false;
    }
    const Json decoded = parseJson(it->get<std::string>());
    if (decoded.is_discarded()) {
        *error = QStringLiteral("%1 is not JSON: %2").arg(QString::fromLatin1(key), toQ(it->get<std::string>()));
        return false;
    }
    // The four-letter text "null" decodes without error and counts as an absent field, so *out
    // stays {}.
    if (decoded.is_null()) return true;
    if (!decoded.is_object()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(QString::fromLatin1(key), toQ(it->get<std::string>()));
        return false;
    }
    *out = decoded;
    return true;
}

// A missing key or a record that is not an object reads as "", which later becomes a bare "-key"
// argument rather than a failed launch.
QString field(const Json& record, const char* key)
{
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? QString() : companion::valueText(*it);
}

// Decodes "stream_config", stores the flow id and posts STARTFLOW; any failure
// leaves the stream settings to the configuration but does not stop the launch.
Json recordFlow(const Json& flow)
{
    Json streamConfig;
    QString error;
    // Returning {} on a failure makes getValue take each stream setting from the configuration.
    if (!decodeObjectText(flow, "stream_config", &streamConfig, &error)) {
        companion::logError(QStringLiteral("jsonDecode stream_config err :") + error);
        return Json::object();
    }
    // The id must be text because saveDataFromCache refuses other types and get<std::string>()
    // below would throw on them.
    auto id = flow.find("flow_id");
    if (id == flow.end() || !id->is_string()) {
        companion::logError(QStringLiteral("jsonDecode stream_config err :flow_id is not a text: ") +
                            (id == flow.end() ? QStringLiteral("absent") : Log::recordText(*id)));
        return Json::object();
    }
    // The stored id outlives this call: the ENDFLOW report reads it when the session ends.
    storeage::saveDataFromCache(QStringLiteral("flow_id"), *id);
    Log::info(streamConfig);
    InfoOptions options;
    options.isFlowReport = true;
    options.flowCode = QStringLiteral("STARTFLOW");
    options.flow_id = toQ(id->get<std::string>());
    companion::logInfo(QString(), options);
    return streamConfig;
}

} // namespace

// Only the stream value is tested for emptiness; an empty configuration value is returned as it
// is. With "bwe" as "" in the stream settings and "1" in the configuration, the result is "1".
Json getValue(const Json& streamConfig, const Json& config, const char* key)
{
    if (streamConfig.is_object()) {
        auto it = streamConfig.find(key);
        if (it != streamConfig.end() && !index::isEmpty(*it)) return *it;
    }
    if (config.is_object()) {
        auto it = config.find(key);
        if (it != config.end()) return *it;
    }
    return nullptr;
}

std::optional<Params> buildParams(const Json& flow, const LaunchInputs& in, QString* error)
{
    Json portInfo;
    if (!decodeObjectText(flow, "port_info", &portInfo, error)) return std::nullopt;

    // "20-3" gives rate 20 and level 3. "20" has one part, so value(1) is "" and does not parse;
    // "-5-3" splits into "", "5" and "3" and fails on the first. Parts after the second are
    // ignored.
    const QStringList rate = in.bitRate.split(QLatin1Char('-'));
    bool rateOk = false, levelOk = false;
    const qint64 bitrate = rate.value(0).trimmed().toLongLong(&rateOk);
    const qint64 level = rate.value(1).trimmed().toLongLong(&levelOk);
    if (rate.size() < 2 || !rateOk || !levelOk) {
        *error = QStringLiteral("bit rate \"%1\" is not <rate>-<level>").arg(in.bitRate);
        return std::nullopt;
    }

    // Captures by reference, which holds because it is only called while the list below is being
    // built.
    auto stream = [&](const char* key) { return companion::valueText(getValue(in.streamConfig, in.config, key)); };
    // Rate and level are written from the parsed numbers, so spaces around them in the setting do
    // not reach the companion.
    return Params{
        {QStringLiteral("ip"), field(flow, "resource_ipv4_address")},
        {QStringLiteral("url"), field(portInfo, "launch_url")},
        {QStringLiteral("flowid"), field(flow, "flow_id")},
        {QStringLiteral("httpPort"), field(portInfo, "http_port")},
        {QStringLiteral("httpsPort"), field(portInfo, "https_port")},
        {QStringLiteral("audioPort"), field(portInfo, "audio_port")},
        {QStringLiteral("videoPort"), field(portInfo, "video_port")},
        {QStringLiteral("micPort"), field(portInfo, "mic_port")},
        {QStringLiteral("rtspPort"), field(portInfo, "rtsp_port")},
        {QStringLiteral("controlPort"), field(portInfo, "control_port")},
        {QStringLiteral("toolbarPort"), field(portInfo, "toolbar_port")},
        {QStringLiteral("udiskPort"), field(portInfo, "disk_port")},
        {QStringLiteral("cert"), field(flow, "cert")},
        {QStringLiteral("uiPort"), QString::number(in.uiPort)},
        {QStringLiteral("bitrate"), QString::number(bitrate)},
        {QStringLiteral("bitrateLevel"), QString::number(level)},
        {QStringLiteral("parentID"), QString::number(in.parentId)},
        {QStringLiteral("netType"), stream("net_type")},
        {QStringLiteral("yuv444"), stream("yuv444")},
        {QStringLiteral("bwe"), stream("bwe")},
        {QStringLiteral("adaptiveFEC"), stream("adaptiveFEC")},
        {QStringLiteral("rsfec"), stream("rsfec")},
    };
}

// For reading only: values are not quoted and an empty one leaves a space after its key, so this
// line must not be used to start the process.
QString getShellParams(const Params& params)
{
    QString line = QString::fromLatin1(kCompanionCommand);
    for (const Param& p : params) {
        // The certificate is a credential: the log only shows that one was given.
        const bool secret = p.key == QLatin1String("cert") && !p.value.isEmpty();
        line += QStringLiteral(" -") + p.key + QLatin1Char(' ') + (secret ? QStringLiteral("***") : p.value);
    }
    return line;
}

// Each value is its own list entry, so one with spaces stays whole. httpPort "8080" followed by an
// empty cert gives "-httpPort", "8080", "-cert".
QStringList argumentList(const Params& params)
{
    QStringList args;
    for (const Param& p : params) {
        args << QStringLiteral("-") + p.key;
        if (!p.value.isEmpty()) args << p.value;
    }
    return args;
}

// The slash is added only when missing, since a root directory already ends in one.
QString companionProgram()
{
    QString dir = programDirectory();
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir + QStringLiteral("Zandor-SDK/") + QString::fromLatin1(kCompanionImage);
}

// The reply is taken by value so that it lives in the coroutine frame across the awaits below.
QCoro::Task<> launchFlow(Json flow)
{
    try {
        LaunchInputs in;
        in.config = config::getConfigInfo();
        in.bitRate = GlobalNotify::instance()->bitRate();
        const Json stored = co_await DllMessage::getZDPortFromCache();
        // The type of the default decides the type returned, hence the qint64 cast. The default
        // covers an absent key only; a value of another type throws and ends in the catch below.
        in.uiPort = stored.value("zdListenPort", qint64(DllMessage::kFallbackPort));
        in.parentId = QCoreApplication::applicationPid();
        if (!flow.is_object()) flow = Json::object();
        // Has to run before buildParams, which reads the stream settings it returns.
        in.streamConfig = recordFlow(flow);

        QString error;
        const std::optional<Params> params = buildParams(flow, in, &error);
        if (!params) {
            companion::logError(QStringLiteral("launchFlow=") + error);
            co_return;
        }
        companion::logInfo(QStringLiteral("Start ZD Shell: ") + getShellParams(*params));

        // Suspends here until the companion ends, so awaiting launchFlow means waiting for the
        // whole run.
        const process::RunResult end = co_await process::runToEnd(companionProgram(), argumentList(*params));
        if (!end.ok())
            companion::logError(QStringLiteral("Zd quit msg:") + end.error);
        else
            companion::logInfoLocal(QStringLiteral("Zd quit code:0"));
    } catch (const std::exception& e) {
        companion::logError(QStringLiteral("launchFlow=") + QString::fromUtf8(e.what()));
    }
}

namespace {
// One function object shared by setStopForTesting and killFlow, empty until a test sets it; empty
// selects the real stop.
StopFunction& stopOverride()
{
    static StopFunction stop;
    return stop;
}
} // namespace

void setStopForTesting(StopFunction stop)
{
    stopOverride() = std::move(stop);
}

QCoro::Task<> killFlow(QString reason)
{
    try {
        companion::logInfo(reason);
        // A stop ends the session on the client: a launch still waiting must not
        // bring the companion back afterwards.
        SessionController::instance()->cancelPending(reason);
        const QString image = QString::fromLatin1(kCompanionImage);
        // A copy, so that replacing the override during the await does not destroy the function
        // whose coroutine is still running.
        const StopFunction stop = stopOverride();
        // No co_await inside a conditional expression: g++ 12 mishandles its temporaries.
        QString error;
        if (stop)
            error = co_await stop(image);
        else
            error = co_await process::stopByImageName(image);
        if (!error.isEmpty()) companion::logError(QStringLiteral("killFlow shell:") + error);
    } catch (const std::exception& e) {
        companion::logError(QStringLiteral("killFlow shell:") + QString::fromUtf8(e.what()));
    }
}

} // namespace quma::shell
