/*
 * Answers every request on one port from a shared Scenario and records what arrives. A request is
 * first turned into a JSON record, then an injected fault may replace, delay or cut off the
 * answer, and otherwise the path decides which reply is built. Control actions read or change the
 * same scenario, fault settings and logs, so a test can steer the service while a client uses it.
 * WebSocket upgrades leave this path early and become push channels, which live in a list until
 * they disconnect. The scenario and the echo servers are held by reference or pointer and must
 * outlive their use here.
 */
#include "http_server.h"

#include "echo_server.h"
#include "images.h"

#include <QHttpServerRequest>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>
#include <QUrlQuery>

namespace fake {

namespace {

// What follows this prefix is the endpoint name, so "/v1/quma/client/abc" becomes "abc" for both
// the fault lookup and the scenario call.
constexpr char kApiPrefix[] = "/v1/quma/client/";
constexpr char kUpdatePath[] = "/v1/apk-config-manager/upgrade/info";
constexpr char kPushPath[] = "/v1/quma/clientws/ws";
constexpr int kKeptEntries = 2000;  // per list; older entries are dropped

using Status = QHttpServerResponder::StatusCode;

std::string std8(const QString& s) { return s.toStdString(); }
std::string std8(const QByteArray& b) { return b.toStdString(); }

// A body as JSON when it is JSON, else as text.
Json decodeBody(const QByteArray& body)
{
    // An absent body becomes null, which route() accepts for API calls and treats like an empty
    // object.
    if (body.isEmpty()) return nullptr;
    // The last argument turns parse exceptions off; malformed text yields a discarded value
    // instead and falls through to the plain string.
    Json parsed = Json::parse(body.toStdString(), nullptr, false);
    if (!parsed.is_discarded()) return parsed;
    return std8(body);
}

// A Sentry envelope: one JSON value per line (header, item header, item...).
Json decodeEnvelope(const QByteArray& body)
{
    // Blank lines are skipped, so a trailing newline adds no entry, and a line that is not JSON is
    // kept as text without spoiling the others.
    Json lines = Json::array();
    for (const QByteArray& line : body.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        lines.push_back(decodeBody(line));
    }
    return lines;
}

// Builds an object from the decoded query items; a key given twice keeps its last value.
Json queryOf(const QUrl& url)
{
    Json query = Json::object();
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) query[std8(key)] = std8(value);
    return query;
}

// Reads an integer leniently: 2.9 gives 2, true gives 1 and "15" gives 15. A missing key, null,
// array or object gives the fallback, but a string that is no number gives 0.
int intValue(const Json& j, const char* key, int fallback)
{
    if (!j.is_object() || !j.contains(key)) return fallback;
    const Json& v = j[key];
    if (v.is_number()) return v.get<int>();
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) return QString::fromStdString(v.get<std::string>()).toInt();
    return fallback;
}

// The smallest valid zip archive (an empty one): enough for a download test.
QByteArray emptyZip()
{
    // Four signature bytes and 18 zero bytes make the 22-byte end record, which alone forms a zip
    // without entries. The explicit length keeps the literal's terminating NUL out.
    QByteArray zip("PK\x05\x06", 4);
    zip.append(18, '\0');
    return zip;
}

} // namespace

HttpServer::HttpServer(Scenario& scenario, QObject* parent) : QAbstractHttpServer(parent), scenario_(scenario)
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &HttpServer::onWebSocket);
}

HttpServer::Reply HttpServer::json(const Json& value, Status status)
{
    // Compact output; the replace handler swaps invalid UTF-8 for a replacement character, where
    // the default handler would throw on bytes a client sent.
    return {QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)),
            "application/json", status};
}

void HttpServer::keep(Json& list, Json entry)
{
    // Appending first and then erasing at most one entry holds the list at its limit: the 2001st
    // entry pushes out the oldest. This relies on every addition to a list going through here.
    list.push_back(std::move(entry));
    if (list.size() > kKeptEntries) list.erase(list.begin());
}

void HttpServer::say(const QString& line) const
{
    // An unset std::function throws when called, so without a print target the line is dropped.
    if (print) print(line);
}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QUrl url = request.url();
    Json headers = Json::object();
    for (const auto& [name, value] : request.headers()) headers[std8(name)] = std8(value);
    // Built before any fault or routing decision, so requests that end in a reset or an error are
    // recorded too. route() later reads the decoded body from this record instead of parsing it
    // again.
    Json record = {{"method", std8(QVariant::fromValue(request.method()).toString().toUpper())},
                   {"path", std8(url.path())},
                   {"query", queryOf(url)},
                   {"headers", headers},
                   {"body", decodeBody(request.body())},
                   {"received_ms", scenario_.now()}};
    // Control requests stay out of the list, so inspecting or steering the service does not push
    // out the client's own entries. The record is copied because it is still needed below.
    if (!url.path().startsWith("/control/")) keep(requests_, record);
    if (verbose_)
        say(QStringLiteral("%1 %2 %3").arg(QString::fromStdString(record["method"].get<std::string>()),
                                           url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority),
                                           QString::fromUtf8(request.body())));
    // A WebSocket upgrade is answered by the server's own handshake right after
    // this call (onWebSocket); writing anything here would spoil it.
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) return true;
    // Faults apply to API endpoints alone; for other paths this stays empty and route() answers.
    // The lookup comes after the upgrade check, so opening a push channel does not reach it.
    std::optional<Fault> fault;
    if (url.path().startsWith(kApiPrefix)) fault = scenario_.takeFault(std8(url.path().mid(int(strlen(kApiPrefix)))));
    if (fault && fault->fail == "reset") {
        // Aborting drops the connection without an HTTP answer. Returning true still marks the
        // request as handled, so nobody else writes to the socket.
        socket->abort();
        return true;
    }
    Reply reply;
    // The HTTP failure wins over an error code when both are set. Either one skips route(), so the
    // scenario does not see the call; a fault that has just a delay still gets the regular answer.
    if (fault && fault->fail == "status500") {
        reply = json({{"error", "internal error"}}, Status::InternalServerError);
    } else if (fault && fault->code != 0) {
        // An error code travels inside an ordinary HTTP 200 reply, with a default message when the
        // fault has none. The fixed request id lets a reader tell an injected error from one the
        // scenario produced.
        Json answer = Scenario::errorReply(fault->code, fault->msg.empty() ? "服务错误" : fault->msg);
        answer["ret"]["request_id"] = "fake-fault";
        reply = json(answer);
    } else {
        reply = route(request, record);
    }
    if (fault && fault->slowMs > 0) {
        // The responder keeps the socket; a socket closed meanwhile gets nothing.
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        // The pointer clears itself if the socket is deleted during the wait, and the state check
        // covers one that still exists but has closed. The reply is already computed, so scenario
        // changes happen at once and just the answer is late. With this object as the timer's
        // context, the callback is dropped if the server is destroyed first.
        QPointer<QTcpSocket> alive(socket);
        QTimer::singleShot(fault->slowMs, this, [responder, alive, reply] {
            if (alive && alive->state() == QAbstractSocket::ConnectedState)
                responder->write(reply.body, reply.mime, reply.status);
        });
        return true;
    }
    makeResponder(request, socket).write(reply.body, reply.mime, reply.status);
    return true;
}

// handleRequest() returns true on all its paths, so an unknown address gets the JSON 404 from
// route() rather than this empty one.
void HttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    makeResponder(request, socket).write(Status::NotFound);
}

// Picks the reply by path, first match wins. API calls and crash envelopes need POST; the report,
// page, picture, scan and pay paths take any method.
HttpServer::Reply HttpServer::route(const QHttpServerRequest& request, const Json& record)
{
    const QString path = request.url().path();
    const bool post = request.method() == QHttpServerRequest::Method::Post;

    if (path.startsWith(kApiPrefix)) {
        if (!post) return json({{"error", "POST only"}}, Status::MethodNotAllowed);
        const Json& body = record["body"];
        // An array, a number or plain text is refused with code 400 in the reply body, while the
        // HTTP status stays 200.
        if (!body.is_null() && !body.is_object()) return json(Scenario::errorReply(400, "参数错误"));
        const std::string endpoint = std8(path.mid(int(strlen(kApiPrefix))));
        return json(scenario_.call(endpoint, body.is_object() ? body : Json::object(),
                                   std8(request.value("Authorization"))));
    }
    if (path == kUpdatePath)
        return json(scenario_.updateInfo(std8(QUrlQuery(request.url()).queryItemValue("cur_version", QUrl::FullyDecoded))));
    if (path == "/report" || path == "/reportflow") {
        // Both report paths store the same entry shape, in separate lists.
        Json entry = {{"query", record["query"]}, {"body", record["body"]}};
        if (verbose_) say(QStringLiteral("%1 %2").arg(path, QString::fromUtf8(request.body()).trimmed()));
        keep(path == "/report" ? reports_ : flowReports_, std::move(entry));
        return json({{"code", 0}, {"msg", "ok"}});
    }
    // The project is exactly one path segment and the final slash is optional. A request that
    // matches but is not a POST falls through to the 404 at the end.
    static const QRegularExpression envelope(QStringLiteral("^/api/([^/]+)/envelope/?$"));
    if (auto match = envelope.match(path); match.hasMatch() && post) {
        Json entry = {{"project", std8(match.captured(1))},
                      {"query", record["query"]},
                      {"envelope", decodeEnvelope(request.body())}};
        if (verbose_) say(QStringLiteral("crash report: %1").arg(QString::fromUtf8(request.body())));
        keep(crashes_, std::move(entry));
        // The id is the list's size after storing, so the first report is answered with "1".
        return json({{"id", std::to_string(crashes_.size())}});
    }
    if (path == "/agreement/user") return page("用户协议", "这是本地测试服务的用户协议示例页面。");
    if (path == "/agreement/privacy") return page("隐私政策", "这是本地测试服务的隐私政策示例页面。");
    if (path == "/agreement/buy") return page("购买协议", "这是本地测试服务的购买协议示例页面。");
    if (path == "/agreement/feedback") return page("意见反馈", "这是本地测试服务的意见反馈示例页面。");
    // The pattern admits just letters, digits and underscores before ".png". A well-formed but
    // unknown name still gets a generic picture with status 200, not a 404.
    static const QRegularExpression image(QStringLiteral("^/images/([A-Za-z0-9_]+)\\.png$"));
    if (auto match = image.match(path); match.hasMatch())
        return {images::picture(match.captured(1)), "image/png", Status::Ok};
    if (path == "/download/halvorn.zip") return {emptyZip(), "application/zip", Status::Ok};
    // Any method counts, so simply opening this address, for example from the QR code, marks the
    // code as scanned.
    if (path == "/scan") {
        scenario_.markScanned();
        return page("扫码成功", "本地测试服务：二维码已扫描。");
    }
    if (path == "/pay") {
        const bool paid = scenario_.payPendingOrder();
        return page(paid ? "支付成功" : "无待支付订单", paid ? "本地测试服务：订单已支付。" : "没有待支付的订单。");
    }
    if (path == "/launch") return page("云电脑", "本地测试服务的云电脑启动页面。");
    // "/control/" has nine characters, so "/control/requests/clear" becomes the action
    // "requests/clear". A body that is not an object is passed as an empty one, which lets the
    // actions look up keys directly.
    if (path.startsWith("/control/")) {
        const Json& body = record["body"];
        return control(path.mid(9), request, body.is_object() ? body : Json::object());
    }
    return json({{"error", "not found"}, {"path", std8(path)}}, Status::NotFound);
}

// Reading actions come first and answer without POST; the method check in the middle guards
// everything after it. A new action that changes something belongs below that check.
HttpServer::Reply HttpServer::control(const QString& action, const QHttpServerRequest& request, const Json& body)
{
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    // Merges extra fields next to the flag, so {"sent": 2} is answered as {"ok": true, "sent": 2}.
    auto ok = [](Json extra = Json::object()) {
        Json reply = {{"ok", true}};
        for (auto& [key, value] : extra.items()) reply[key] = value;
        return json(reply);
    };
    if (action == "state") {
        // The patch is applied before the state is read, so a POST is answered with the changed
        // state.
        if (post) scenario_.patchUser(body);
        Json state = scenario_.state();
        Json echoes = Json::array();
        for (EchoServer* echo : echoServers_) {
            Json connections = Json::array();
            for (const auto& c : echo->connectionLog()) {
                Json texts = Json::array();
                for (const QString& t : c.texts) texts.push_back(std8(t));
                connections.push_back({{"query", std8(c.query)}, {"texts", texts}, {"closed", c.closed}});
            }
            echoes.push_back({{"zone_id", echo->zoneId()}, {"url", std8(echo->url())}, {"delay_ms", echo->delayMs()},
                              {"echoes", echo->echoCount()}, {"connections", connections}});
        }
        state["echo_servers"] = echoes;
        state["push_channels"] = openChannelCount();
        return json(state);
    }
    if (action == "requests") {
        // The filter is a substring match on the recorded path; without it the whole list is
        // returned.
        const QString filter = QUrlQuery(request.url()).queryItemValue("path");
        Json list = Json::array();
        for (const Json& entry : requests_)
            if (filter.isEmpty() || QString::fromStdString(entry["path"].get<std::string>()).contains(filter))
                list.push_back(entry);
        return json(list);
    }
    if (action == "requests/clear" && post) {
        // Clears the request list alone; reports and the channel log stay as they are.
        requests_ = Json::array();
        return ok();
    }
    if (action == "reports")
        return json({{"reports", reports_}, {"flow_reports", flowReports_}, {"crash_reports", crashes_}});
    // The same action name has two uses: without POST it shows the channel log, with POST it sends
    // a text further down.
    if (action == "push" && !post) return json({{"open_channels", openChannelCount()}, {"log", channelLog_}});
    // From here on actions change something. An unknown action without POST therefore gets this
    // 405 and not the 404 at the end.
    if (!post) return json({{"error", "POST for control actions"}}, Status::MethodNotAllowed);

    if (action == "options") {
        ScenarioOptions& o = scenario_.options();
        // The current value serves as the fallback, so options left out of the body keep their
        // setting and a test can change one at a time.
        o.scanDelayMs = intValue(body, "scan_delay_ms", int(o.scanDelayMs));
        o.bindDelayMs = intValue(body, "bind_delay_ms", int(o.bindDelayMs));
        o.payDelayMs = intValue(body, "pay_delay_ms", int(o.payDelayMs));
        o.queuePolls = intValue(body, "queue_polls", o.queuePolls);
        o.otherDeviceOnce = intValue(body, "other_device_once", o.otherDeviceOnce) != 0;
        o.newUserGift = intValue(body, "new_user_gift", o.newUserGift) != 0;
        o.forceUpgrade = intValue(body, "force_upgrade", o.forceUpgrade) != 0;
        o.startNoAddress = intValue(body, "start_no_address", o.startNoAddress) != 0;
        o.releaseCode = intValue(body, "release_code", o.releaseCode);
        o.readyAtOnce = intValue(body, "ready_at_once", o.readyAtOnce) != 0;
        // The text options are replaced just when a string is given; other types leave them alone.
        if (body.contains("update_version") && body["update_version"].is_string())
            o.updateVersion = body["update_version"].get<std::string>();
        if (body.contains("user_config") && body["user_config"].is_string())
            o.userConfig = body["user_config"].get<std::string>();
        if (body.contains("stream_config") && body["stream_config"].is_string())
            o.streamConfig = body["stream_config"].get<std::string>();
        return json(scenario_.state()["options"]);
    }
    if (action == "fault") {
        if (body.value("clear", false)) {
            scenario_.clearFaults();
            return ok({{"faults", scenario_.faults()}});
        }
        const std::string endpoint = body.value("endpoint", std::string());
        if (endpoint.empty()) return json({{"error", "endpoint missing"}}, Status::BadRequest);
        Fault fault;
        // With no other fields given, a fault has no code, no failure and no delay, and a times
        // value of 1.
        fault.code = intValue(body, "code", 0);
        fault.msg = body.value("msg", std::string());
        fault.fail = body.value("fail", std::string());
        fault.slowMs = intValue(body, "slow_ms", 0);
        fault.times = intValue(body, "times", 1);
        // handleRequest() knows these two words alone and would ignore another, so a misspelt one
        // is refused here.
        if (!fault.fail.empty() && fault.fail != "reset" && fault.fail != "status500")
            return json({{"error", "fail is \"reset\" or \"status500\""}}, Status::BadRequest);
        // A fault without effect is refused unless times is 0: a body with just an endpoint gets a
        // 400, while the same body with "times": 0 goes on to setFault().
        if (fault.code == 0 && fault.fail.empty() && fault.slowMs <= 0 && fault.times != 0)
            return json({{"error", "nothing to inject: code, fail or slow_ms"}}, Status::BadRequest);
        scenario_.setFault(endpoint, fault);
        return ok({{"faults", scenario_.faults()}});
    }
    // The comma operator runs the scenario call first and then returns the plain ok reply.
    if (action == "scan") return scenario_.markScanned(), ok();
    if (action == "bind") return scenario_.bindWechatNow(), ok();
    if (action == "pay") return ok({{"paid", scenario_.payPendingOrder()}});
    if (action == "expire") return scenario_.revokeTokens(), ok();
    if (action == "kick") return ok({{"sent", push(pushMessage(2))}});
    if (action == "shutdown") {
        // The scenario changes before the message goes out, so whatever a client asks on hearing
        // it is answered after the change.
        scenario_.shutdownFlow();
        return ok({{"sent", push(pushMessage(1))}});
    }
    if (action == "push") {
        // The text is sent exactly as given, without the envelope that pushMessage() builds, so
        // malformed messages can be tried as well.
        const std::string text = body.value("text", std::string());
        return ok({{"sent", push(QString::fromStdString(text))}});
    }
    if (action == "scenes") return scenario_.setScenes(body.value("list", Json())), ok();
    if (action == "zones") return scenario_.setZoneGroups(body.value("zone_group", Json())), ok();
    if (action == "checkin")
        return ok({{"checkin", scenario_.resetCheckin(intValue(body, "count", 2), intValue(body, "day", 3))}});
    if (action == "echo") {
        // Zone 0, or no zone, selects every echo server; another number must match exactly. A
        // missing delay means 0, and the reply counts the servers that were set.
        const int zone = intValue(body, "zone_id", 0);
        const int delay = intValue(body, "delay_ms", 0);
        int changed = 0;
        for (EchoServer* echo : echoServers_)
            if (zone == 0 || echo->zoneId() == zone) {
                echo->setDelayMs(delay);
                ++changed;
            }
        return ok({{"changed", changed}});
    }
    return json({{"error", "unknown control action"}, {"action", std8(action)}}, Status::NotFound);
}

HttpServer::Reply HttpServer::page(const QString& title, const QString& text) const
{
    // Both texts are escaped before they enter the markup. The two-argument arg() fills all places
    // in one pass, so a "%2" inside the title would stay literal.
    const QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                        "<body><h1>%1</h1><p>%2</p></body></html>")
                             .arg(title.toHtmlEscaped(), text.toHtmlEscaped());
    return {html.toUtf8(), "text/html; charset=utf-8", Status::Ok};
}

QString HttpServer::pushMessage(int eventType)
{
    // The inner message is dumped to a string first, so a receiver has to parse twice. Type 2
    // gives {"header":{"cmdid":100001},"message":"{\"type\":2}"}.
    const Json message = {{"type", eventType}};
    const Json envelope = {{"header", {{"cmdid", 100001}}}, {"message", message.dump()}};
    return QString::fromStdString(envelope.dump());
}

int HttpServer::openChannelCount() const
{
    int open = 0;
    // A channel that is closing can still be in the list until its disconnected signal, so the
    // state is checked as well as the pointer.
    for (const auto& channel : channels_)
        if (channel && channel->state() == QAbstractSocket::ConnectedState) ++open;
    return open;
}

// Counts the connected channels the text was handed to, not confirmed deliveries. The text is
// logged even when no channel is open, then with a count of 0.
int HttpServer::push(const QString& text)
{
    int sent = 0;
    for (const auto& channel : channels_)
        if (channel && channel->state() == QAbstractSocket::ConnectedState) {
            channel->sendTextMessage(text);
            ++sent;
        }
    keep(channelLog_, {{"direction", "sent"}, {"text", std8(text)}, {"channels", sent}});
    say(QStringLiteral("push to %1 channel(s): %2").arg(sent).arg(text));
    return sent;
}

void HttpServer::onWebSocket()
{
    while (hasPendingWebSocketConnections()) {
        // release() takes the socket out of its unique_ptr; the parent set below owns it from then
        // on, and deleteLater() ends it sooner. The loop empties the queue in case several
        // connections are waiting.
        QWebSocket* socket = nextPendingWebSocketConnection().release();
        if (!socket) continue;
        socket->setParent(this);
        const QUrl url = socket->requestUrl();
        const QUrlQuery query(url);
        // A channel needs the exact push path and a non-empty uid. A refused socket does not join
        // the list, leaves no log entry and raises no signal.
        if (url.path() != kPushPath || query.queryItemValue("uid").isEmpty()) {
            say(QStringLiteral("push channel refused: %1").arg(url.toString()));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
            socket->deleteLater();
            continue;
        }
        channels_.append(socket);
        keep(channelLog_, {{"direction", "opened"},
                           {"uid", std8(query.queryItemValue("uid"))},
                           {"machineid", std8(query.queryItemValue("machineid"))},
                           {"accessKey", std8(query.queryItemValue("accessKey"))},
                           {"authorization", std8(socket->request().rawHeader("Authorization"))}});
        say(QStringLiteral("push channel opened: uid %1").arg(query.queryItemValue("uid")));
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            keep(channelLog_, {{"direction", "received"}, {"text", std8(text)}});
            if (verbose_) say(QStringLiteral("push channel received: %1").arg(text));
            emit channelTextReceived(text);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            // Leaves the list before the object goes. Deletion is deferred because this runs
            // inside the socket's own signal, and the close code is still read from it.
            channels_.removeAll(socket);
            keep(channelLog_, {{"direction", "closed"}, {"code", int(socket->closeCode())}});
            socket->deleteLater();
        });
        // Emitted after the channel is listed and its handlers are connected, so a listener can
        // push to it immediately.
        emit channelOpened();
    }
}

} // namespace fake
