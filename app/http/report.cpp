#include "http/report.h"

#include "http/config.h"
#include "http/request_transfer.h"
#include "http/upload_queue.h"
#include "utils/app_info.h"
#include "utils/global_state.h"
#include "utils/log.h"
#include "utils/storeage.h"

#include <QDateTime>
#include <QUrl>
#include <chrono>
#include <exception>

namespace quma {

namespace {

int g_timeoutMs = 10000;
int g_inFlight = 0;

// Counts a report from its start to its end, however it ends.
struct InFlight {
    InFlight() { ++g_inFlight; }
    ~InFlight() { --g_inFlight; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};

// The addresses and fixed entries, kept from the first report of each kind.
struct EventBase {
    QString url;
    Json accessKey;
    QString version;
};
struct FlowBase {
    QString url;
};
EventBase g_event;
FlowBase g_flow;

// The event reports' queue: the local log says how many a burst dropped.
UploadQueue& eventUploads()
{
    static UploadQueue queue(reporting::kMaxWaitingReports, reporting::kUploadsAtOnce, [](int dropped) {
        Log::error(QStringLiteral("report err %1 reports dropped: more than %2 were waiting")
                       .arg(dropped).arg(reporting::kMaxWaitingReports),
                   false);
    });
    return queue;
}

// The flow reports' queue, with the same bounds.
UploadQueue& flowUploads()
{
    static UploadQueue queue(reporting::kMaxWaitingReports, reporting::kUploadsAtOnce, [](int dropped) {
        Log::error(QStringLiteral("report err %1 flow reports dropped: more than %2 were waiting")
                       .arg(dropped).arg(reporting::kMaxWaitingReports),
                   false);
    });
    return queue;
}

// Posts body as JSON to url; only the answer's status matters.
QCoro::Task<net::Response> post(const QString& url, QByteArray body)
{
    net::Request r;
    r.method = "POST";
    r.url = QUrl(url);
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    net::Response answer = co_await request::fetchStatusOnly(std::move(r), g_timeoutMs);
    co_return answer;
}

// Empty when the answer is a success (2xx), else why it is not.
QString failureOf(const net::Response& answer)
{
    if (answer.outcome == net::Outcome::TimedOut) {
        if (answer.timeout == net::Timeout::Deadline)
            return QStringLiteral("timeout: no complete answer within %1 ms").arg(request::kStatusAnswerTotalMs);
        return QStringLiteral("timeout after %1 ms: %2").arg(g_timeoutMs).arg(answer.error);
    }
    if (!answer.ok()) return answer.error;
    if (answer.status() < 200 || answer.status() > 299) return QStringLiteral("HTTP status %1").arg(answer.status());
    return {};
}

qint64 epochMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString storedUidText()
{
    return QString::number(SettingsStore::instance().getInt(QStringLiteral("uid")).value_or(0));
}

} // namespace

// ---- shared -------------------------------------------------------------------------

namespace reporting {

QString dateText()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const qint64 us = duration_cast<microseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(us / 1000);
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.")) + QStringLiteral("%1").arg(us % 1000000, 6, 10, QLatin1Char('0'));
}

void setTimeoutMs(int ms)
{
    g_timeoutMs = ms;
}

int timeoutMs()
{
    return g_timeoutMs;
}

int inFlight()
{
    return g_inFlight;
}

int droppedSinceNote()
{
    return eventUploads().droppedSinceNote();
}

int flowDroppedSinceNote()
{
    return flowUploads().droppedSinceNote();
}

void resetCachedConfig()
{
    g_event = {};
    g_flow = {};
}

} // namespace reporting

// ---- event report -----------------------------------------------------------------------

namespace report {

namespace {
Json basicConfigNow()
{
    if (g_event.url.isEmpty()) {
        const Json cfg = config::getConfigInfo();
        const QString reportUrl = jsonText(cfg, "report_url");
        if (!reportUrl.isEmpty()) g_event.url = reportUrl + QStringLiteral("?name=") + jsonText(cfg, "report_name");
        g_event.accessKey = cfg["access_key"];
        g_event.version = appVersion();
    }
    SettingsStore& store = SettingsStore::instance();
    Json base = Json::object();
    base["accessKey"] = g_event.accessKey;
    base["version"] = toStd(g_event.version);
    base["uid"] = store.getInt(QStringLiteral("uid")).value_or(0);
    base["machine_id"] = toStd(store.getText(QStringLiteral("machine_id")).value_or(QString()));
    base["platform"] = "window";
    return Json{{"url", toStd(g_event.url)}, {"config", base}};
}

// Set while a report gathers its fields, synchronously.
bool g_gathering = false;
struct Gathering {
    Gathering() { g_gathering = true; }
    ~Gathering() { g_gathering = false; }
    Gathering(const Gathering&) = delete;
    Gathering& operator=(const Gathering&) = delete;
};
} // namespace

QCoro::Task<Json> getBasiConfig()
{
    co_return basicConfigNow();
}

QCoro::Task<> report(QString message)
{
    // A log line written while a report gathers its fields (a store or configuration
    // problem) would start another report that meets the same problem: such nested
    // reports are dropped; their lines are in the local log already.
    if (g_gathering) co_return;
    // A burst of lines (a chatty companion, a flood of pushed texts) must not queue
    // without bound: beyond the bound the upload is dropped; the line is in the local log.
    const UploadQueue::Place waiting = eventUploads().admit();
    if (!waiting) co_return;
    const InFlight counted;
    QString failure;
    try {
        QString phone;
        QString flowId;
        Json basic;
        {
            const Gathering gathering;
            // The store's own accessor logs a value that is not text, which would report
            // again; read it quietly ("" when absent or not text, the same answer).
            phone = SettingsStore::instance().getText(QStringLiteral("userphone")).value_or(QString());
            basic = basicConfigNow();
            flowId = GlobalState::flowId();
        }
        const QString url = jsonText(basic, "url");
        if (url.isEmpty()) {
            failure = QStringLiteral("no report address in the configuration");
        } else {
            Json record = basic["config"];
            record["flow_id"] = toStd(flowId);
            record["date"] = toStd(reporting::dateText());
            record["phone"] = toStd(phone);
            record["client_type"] = "B";
            record["customParams"] = toStd(message);
            const QByteArray body = QByteArray::fromStdString(dumpJson(record)) + "\r\n";
            const UploadQueue::Turn turn = co_await eventUploads().turn();
            const net::Response answer = co_await post(url, body);
            failure = failureOf(answer);
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // Local only: a report of a failed report could fail the same way, forever.
    if (!failure.isEmpty()) Log::error(QStringLiteral("report err ") + failure, false);
}

} // namespace report

// ---- flow report ------------------------------------------------------------------------

namespace flowreport {

const Json& codeEvent()
{
    static const Json table = [] {
        Json t = Json::object();
        const std::pair<const char*, const char*> events[] = {
            {"OPENAPP", "open app"},
            {"LOGIN_1", "scan code to log in"},
            {"LOGIN_2", "mobile log in"},
            {"LOGIN_3", "automatic log in"},
            {"APPLAYRES", "apply for resources"},
            {"USERSTATECHANGE", "user state change"},
            {"STARTFLOW", "start flow"},
            {"STARTFLOWAGAIN", "start flow again"},
            {"OPENZD", "Zd onConnected"},
            {"FirstFrame", "first Frame"},
            {"ENDFLOW", "end flow"},
            {"ClSOEZD", "ZD onDisconnected"},
            {"CLOSEAPP", "user close app"},
            {"LOGOUT", "user logout"},
        };
        for (const auto& [name, desc] : events) t[name] = Json{{"code", 6610020}, {"desc", desc}};
        return t;
    }();
    return table;
}

QCoro::Task<Json> getflowBasiConfig()
{
    if (g_flow.url.isEmpty()) {
        const Json cfg = config::getConfigInfo();
        const QString flowUrl = jsonText(cfg, "report_flow_url");
        if (!flowUrl.isEmpty()) g_flow.url = flowUrl + QStringLiteral("?topic=0") + jsonText(cfg, "reportflow_name");
    }
    Json r = Json::object();
    r["area_type"] = 0;
    r["roomid"] = 0;
    r["flow_id"] = toStd(QStringLiteral("0_") + GlobalState::flowId());
    r["user_id"] = toStd(storedUidText());
    r["game_id"] = 0;
    r["vmid"] = 0;
    r["client_address"] = "";
    r["client_ipv6_address"] = "";
    r["client_isp"] = "";
    r["client_country"] = "";
    r["client_province"] = "";
    r["client_city"] = "";
    r["stream_method"] = "";
    r["stream_address"] = "";
    r["stream_portseg"] = 0;
    r["report_timestamp"] = epochMs();
    r["timestamp"] = epochMs();
    r["date"] = toStd(reporting::dateText());
    r["target_uuid"] = 0;
    r["applayTime"] = toStd(reporting::dateText());
    r["device_id"] = "";
    r["biz_type"] = 0;
    r["sdk_type"] = "quma_client";
    r["session_id"] = "";
    r["join_method"] = "";
    co_return Json{{"url", toStd(g_flow.url)}, {"config", r}};
}

QCoro::Task<> reportflow(QString event, QString desc, QString flowId)
{
    // Bounded as the event reports are; beyond the bound the report is dropped.
    const UploadQueue::Place waiting = flowUploads().admit();
    if (!waiting) co_return;
    const InFlight counted;
    // Failures of flow reports are dropped on purpose: they are best-effort telemetry.
    try {
        const Json& events = codeEvent();
        auto it = events.find(toStd(event));
        if (it == events.end()) {
            qWarning().noquote() << "reportflow: unknown event" << event;
            co_return;
        }
        const Json basic = co_await getflowBasiConfig();
        const QString url = jsonText(basic, "url");
        if (url.isEmpty()) co_return;
        Json record = basic["config"];
        record["event"] = (*it)["code"];
        if (!flowId.isEmpty()) record["flow_id"] = toStd(flowId);
        record["desc"] = desc.isEmpty() ? (*it)["desc"] : Json(toStd(desc));
        const UploadQueue::Turn turn = co_await flowUploads().turn();
        const QByteArray body = QByteArray::fromStdString(dumpJson(record));
        co_await post(url, body);
    } catch (...) {
    }
}

} // namespace flowreport

} // namespace quma
