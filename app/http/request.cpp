/*
 * Carries an API call from the caller's path and params to one decoded answer. request() gathers
 * configuration, stored values and headers, awaits transfer(), then runs the response through a
 * chain of checks: answerIncomplete() takes what did not arrive as a usable reply, answerDecoded()
 * sorts the rest by the server's own code. Both write through an Outcome, which masks entries
 * before they reach the log or the crash capture. get() shares the address, limit and decoding
 * helpers but answers null on failure and shows no toast. The time-outs and the last user
 * information live in function-local statics shared by the calls.
 */
#include "http/request.h"

#include "http/config.h"
#include "http/crash_report.h"
#include "http/request_mask.h"
#include "http/request_transfer.h"
#include "utils/app_info.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"

#include <QUrl>
#include <QtDebug>

namespace quma::request {

// Compared as whole strings, so a query or a host in front makes a path miss; that is why
// bannerlist needs one entry with the leading slash and one without.
const QStringList QUIET_PATHS{
    QStringLiteral("/v1/quma/client/getwxqrcode"),
    QStringLiteral("/v1/quma/client/orderhistory"),
    QStringLiteral("/v1/quma/client/costhistory"),
    QStringLiteral("/v1/quma/client/zonelist"),
    QStringLiteral("/v1/quma/client/mall"),
    QStringLiteral("/v1/quma/client/getuserinfo"),
    QStringLiteral("/v1/quma/client/account"),
    QStringLiteral("/v1/quma/client/getcaptcha"),
    QStringLiteral("/v1/quma/client/checkcaptcha"),
    QStringLiteral("/v1/quma/client/cdkey"),
    QStringLiteral("/v1/quma/client/verified_idcard"),
    QStringLiteral("/v1/quma/client/kickuser"),
    QStringLiteral("/v1/quma/client/checkwxqrcodeinfo"),
    QStringLiteral("/v1/quma/client/getcheckinlist"),
    QStringLiteral("v1/quma/client/bannerlist"),
    QStringLiteral("/v1/quma/client/bannerlist"),
    QStringLiteral("/v1/quma/client/nativeprepay"),
    QStringLiteral("/v1/quma/client/checkinprize"),
    QStringLiteral("/v1/quma/client/userconfig"),
    QStringLiteral("/v1/quma/client/bizscenelist"),
    QStringLiteral("/v1/quma/client/getinvitecode"),
};

const QStringList SEND_ONCE_PATHS{
    QStringLiteral("/v1/quma/client/applyresource"),
    QStringLiteral("/v1/quma/client/releaseresource"),
    QStringLiteral("/v1/quma/client/queryresource"),
    QStringLiteral("/v1/quma/client/cdkey"),
    QStringLiteral("/v1/quma/client/nativeprepay"),
    QStringLiteral("/v1/quma/client/checkinprize"),
};

namespace {

// Must also stay in QUIET_PATHS: answerDecoded() looks for this path only inside its quiet branch,
// so without that entry noteUserInfo() would not run.
const QString kUserInfoPath = QStringLiteral("/v1/quma/client/getuserinfo");

Timeouts& currentTimeouts()
{
    static Timeouts t;
    return t;
}

// Every bound of a request of this layer, in the engine's terms.
net::Request exchangeFor(QByteArray method, const QString& address)
{
    // A copy, so changing the time-outs later affects only requests built after the change.
    const Timeouts t = currentTimeouts();
    net::Request r;
    r.method = std::move(method);
    r.url = QUrl(address);
    r.limits.connectMs = t.connectMs;
    r.limits.stallMs = t.receiveMs;
    r.limits.totalMs = t.totalMs;
    r.limits.maxBodyBytes = MAX_REPLY_BYTES;
    // Decided from the full address, so a caller passing a complete address gets the same
    // protection as one passing a bare path.
    r.sendOnce = isSendOncePath(address);
    return r;
}

// Holds an object at all times: it starts as {} and noteUserInfo() replaces a body that is not an
// object with {}.
Json& lastUserInfo()
{
    static Json info = Json::object();
    return info;
}

QString addressFor(const QString& path, const Json& config)
{
    // Looks for "http" anywhere in the text, not just at its start. Other paths are appended to
    // server_url as they are, with no slash added between them.
    if (path.contains(QLatin1String("http"))) return path;
    return jsonText(config, "server_url") + path;
}

// j[key] for reading: null when j is not an object or has no such key.
const Json& member(const Json& j, const char* key)
{
    // One shared null serves as the answer for absent keys, so calls can be nested without checks.
    // A found value is a reference into j, so j must outlive its use.
    static const Json none;
    if (!j.is_object()) return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

// The decoded reply data: a JSON value, or a text holding one.
Json decodeReply(const QByteArray& body)
{
    Json data = parseJson(body.toStdString());
    // Unwraps one level only: a body of "{\"ret\":{\"code\":0}}" with its outer quotes parses to a
    // text first, and parsing that text gives the object. A text inside that text would stay a
    // text.
    if (data.is_string()) data = parseJson(data.get<std::string>());
    return data;
}

// Everything needed to log and report the outcome of one request.
struct Outcome {
    QString path;
    QString address;
    // A reference to the caller's map, read again when the entry is built after the reply: entries
    // show the params as they are then, including the uid that request() added.
    const Json& params;

    Json entry(const Json& result) const
    {
        Json e = Json::object();
        e["requesturl"] = toStd(address);
        e["params"] = params;
        e["result"] = result;
        return requestmask::maskEntry(path, e);
    }

    // Expects an entry that entry() has already masked; the error text is still raw and is masked
    // here.
    void capture(const QString& error, const Json& maskedEntry) const
    {
        if (isQuietPath(path)) return;
        // A reply of megabytes is not sent on whole: the report carries the same cut text as the log.
        const bool large = dumpJson(maskedEntry).size() > size_t(LocalLogger::kMaxMessageChars);
        // The size is measured on the dumped entry. Above the logger's limit the capture gets a
        // shortened text instead of the JSON structure.
        crash::captureException(requestmask::maskText(path, error),
                                large ? Json(toStd(LocalLogger::messageText(maskedEntry))) : maskedEntry);
    }
};

// Ends a request that brought no usable reply. The log line and the toast come for quiet paths
// too; only the capture inside Outcome skips them.
Json answerIncomplete(const Outcome& o, const QString& error)
{
    const Json entry = o.entry(toStd(requestmask::maskText(o.path, error)));
    Log::error(entry);
    GlobalToast::showErrorToast(QStringLiteral("网络异常"));
    o.capture(QStringLiteral("request did not complete: ") + error, entry);
    return networkReply();
}

// A successful user-information reply: keep it, and log when the queue moved.
void noteUserInfo(const Json& reply)
{
    const Json& sent = member(reply, "body");
    Json body = sent.is_object() ? sent : Json::object();
    Json& last = lastUserInfo();
    // A missing field reads as null, so two bodies that both lack queue_no count as equal. Going
    // from queue_no 5 to 4 logs a line; a change of coin alone does not.
    const bool same = member(body, "res_state") == member(last, "res_state")
                      && member(body, "queue_no") == member(last, "queue_no");
    if (!same) {
        Json line = Json::object();
        line["request_id"] = member(member(reply, "ret"), "request_id");
        for (const char* key : {"coin", "zone_id", "queue_no", "res_state", "duration"}) line[key] = member(body, key);
        Log::info(line);
    }
    // Replaced even when nothing was logged, so userInfo() stays current in its other fields. This
    // must come after the comparison and the log line, which still need the old and the new body.
    last = std::move(body);
}

// Sorts by "ret"."code". A missing "ret" or a code that is not a number, such as the text "0",
// fails both number checks and ends as a failed request.
Json answerDecoded(const Outcome& o, const Json& reply)
{
    const Json& ret = member(reply, "ret");
    const Json& code = member(ret, "code");

    if (code.is_number() && code == 0) {
        if (isQuietPath(o.path)) {
            if (o.path == kUserInfoPath) noteUserInfo(reply);
        } else {
            Log::trace(o.entry(reply));
        }
        return reply;
    }
    // Handed back with "ret" intact so the caller can see the code and react to it; no toast and
    // no capture, unlike other codes.
    if (code.is_number() && (code == CODE_NOT_LOGGED_IN || code == CODE_LOGIN_INVALID)) {
        Log::info(o.entry(reply));
        return reply;
    }
    const QString msg = jsonText(ret, "msg");
    GlobalToast::showErrorToast(msg.isEmpty() ? QStringLiteral("请求错误") : msg);
    const Json entry = o.entry(reply);
    Log::error(entry);
    o.capture(QStringLiteral("request failed with code ") + toQ(dumpJson(code)), entry);
    // The server's "ret" is dropped here: the caller sees an empty body and cannot read the code,
    // which only the log, the toast and the capture have used.
    return emptyReply();
}

} // namespace

bool isQuietPath(const QString& path)
{
    return QUIET_PATHS.contains(path);
}

bool isSendOncePath(const QString& pathOrAddress)
{
    // Parsing as a URL removes host and query before the comparison, so
    // "/v1/quma/client/cdkey?a=1" still matches its entry.
    const QString path = QUrl(pathOrAddress).path();
    for (const QString& p : SEND_ONCE_PATHS)
        if (path.endsWith(p)) return true;
    return false;
}

Json emptyReply()
{
    return Json{{"body", Json::object()}};
}

Json networkReply()
{
    return Json{{"body", Json{{"network_error", 1}}}};
}

bool isNetworkReply(const Json& reply)
{
    // Each level is checked before it is read, so a discarded value, a null or the empty reply
    // gives false rather than an exception.
    if (!reply.is_object()) return false;
    auto body = reply.find("body");
    if (body == reply.end() || !body->is_object()) return false;
    auto flag = body->find("network_error");
    return flag != body->end() && flag->is_number() && *flag == 1;
}

const Json& userInfo()
{
    return lastUserInfo();
}

Timeouts timeouts()
{
    return currentTimeouts();
}

void setTimeoutsForTest(int connectMs, int receiveMs, int totalMs)
{
    currentTimeouts() = Timeouts{connectMs, receiveMs, totalMs};
}

void resetForTest()
{
    currentTimeouts() = Timeouts{};
    lastUserInfo() = Json::object();
}

QCoro::Task<Json> request(QString path, Json& params, int type)
{
    // Gathering what the request needs; a failure here means nothing is sent.
    QString address;
    net::Request req;
    try {
        const QString version = appVersion();
        const Json config = config::getConfigInfo();
        SettingsStore& store = SettingsStore::instance();
        const QString token = store.getText(QStringLiteral("token")).value_or(QString());
        const QString machineId = store.getText(QStringLiteral("machine_id")).value_or(QString());
        const qint64 uid = store.getInt(QStringLiteral("uid")).value_or(0);
        // Only the type is checked. Answering before params is touched leaves the caller's map
        // unchanged in this case.
        if (!member(config, "access_key").is_string()) {
            qWarning().noquote() << "request not sent:" << path << "(no access_key in the configuration)";
            co_return Json(Json::value_t::discarded);
        }
        const QString accessKey = jsonText(config, "access_key");

        address = addressFor(path, config);
        // Anything else the caller passed, such as null or an array, is replaced in the caller's
        // own variable, since setting uid below needs an object.
        if (!params.is_object()) params = Json::object();
        // Type 1 keeps uid out of the body only; the Uid header is sent either way, as 0 when none
        // is stored.
        if (type != 1) params["uid"] = uid;

        req = exchangeFor("POST", address);
        req.headers = {
            {"Authorization", token.toUtf8()},
            {"Version", version.toUtf8()},
            {"Machineid", machineId.toUtf8()},
            {"Accesskey", accessKey.toUtf8()},
            {"Uid", QByteArray::number(uid)},
            {"Platform", "window"},
            {"Content-Type", "application/json"},
        };
        // Serialised after uid is set, so the body includes it. Later changes to params no longer
        // reach the server but would show in the log entry.
        req.body = QByteArray::fromStdString(dumpJson(params));
    } catch (const std::exception& e) {
        qWarning().noquote() << "request not sent:" << path << e.what();
        co_return Json(Json::value_t::discarded);
    }

    // From here on every outcome is an answer, never an exception.
    const Outcome outcome{path, address, params};
    try {
        const net::Response r = co_await transfer(std::move(req));
        // The order of these checks picks the error text: a time-out counts as one even if a
        // status had arrived, and a 500 whose body also broke off is reported by its status.
        if (r.outcome == net::Outcome::TimedOut || r.status() == 0) co_return answerIncomplete(outcome, r.error);
        if (r.status() < 200 || r.status() > 299)
            co_return answerIncomplete(outcome, QStringLiteral("HTTP status %1").arg(r.status()));
        if (!r.ok()) co_return answerIncomplete(outcome, r.error);
        // Only other 2xx answers get here, for example 204. The caller receives the empty reply,
        // and no toast is shown.
        if (r.status() != 200) {
            // Reached the server, but not the answer the API gives.
            const Json decoded = decodeReply(r.body);
            // A body that does not parse is logged as plain text, so the entry still shows what
            // the server sent.
            const Json entry = outcome.entry(decoded.is_discarded() ? Json(toStd(QString::fromUtf8(r.body))) : decoded);
            Log::error(entry);
            outcome.capture(QStringLiteral("unexpected HTTP status %1").arg(r.status()), entry);
            co_return emptyReply();
        }
        const Json reply = decodeReply(r.body);
        if (!reply.is_object()) {
            // Affects only the error text; a too deeply nested reply and one that is not an object
            // both end as the network reply.
            if (exceedsJsonDepth(r.body.toStdString()))
                co_return answerIncomplete(outcome, QStringLiteral("the reply is nested deeper than %1 levels").arg(kMaxJsonDepth));
            co_return answerIncomplete(outcome, QStringLiteral("the reply is not a JSON object"));
        }
        // A missing or null "ret" passes and is treated by answerDecoded() as a failed request; a
        // text, number or array here counts as an incomplete exchange instead.
        if (!member(reply, "ret").is_object() && !member(reply, "ret").is_null())
            co_return answerIncomplete(outcome, QStringLiteral("the reply's \"ret\" is not an object"));
        co_return answerDecoded(outcome, reply);
    } catch (const std::exception& e) {
        co_return answerIncomplete(outcome, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> get(QString url)
{
    QString address;
    try {
        const Json config = config::getConfigInfo();
        address = addressFor(url, config);
    } catch (const std::exception& e) {
        qWarning().noquote() << "get not sent:" << e.what();
        co_return Json();
    }
    try {
        const net::Response r = co_await transfer(exchangeFor("GET", address));
        // Reduces these failures to a console warning and null, so a caller cannot tell a time-out
        // from a refused request by the answer.
        if (r.outcome == net::Outcome::TimedOut || r.status() < 200 || r.status() > 299 || !r.ok()) {
            const QString error = r.error.isEmpty() ? QStringLiteral("HTTP status %1").arg(r.status()) : r.error;
            qWarning().noquote() << QStringLiteral("get请求错误：") + requestmask::maskText(url, error);
            co_return Json();
        }
        const Json reply = decodeReply(r.body);
        const Json& code = member(member(reply, "ret"), "code");
        // A 2xx status other than 200 passes the check above but still answers null here, without
        // a warning.
        if (r.status() == 200 && code.is_number() && code == 0)
            co_return reply;
        co_return Json();
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("get请求错误：") + requestmask::maskText(url, QString::fromUtf8(e.what()));
        co_return Json();
    }
}

} // namespace quma::request
