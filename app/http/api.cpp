/*
 * Builds the body for each server operation, sends it and cuts the reply down to the part the
 * caller wants. Most operations go through call, or through callWith when the body comes from the
 * caller's map; both end in send, which looks up the path and awaits the request layer, and then
 * in pick. Operations that treat failures or replies differently use send directly, and the update
 * check builds its own GET address. The flow id, run uuid, access key and net type come from
 * shared state and are read afresh for each call.
 */
#include "http/api.h"

#include "http/config.h"
#include "http/request.h"
#include "utils/global_state.h"
#include "utils/log.h"
#include "utils/mask.h"
#include "utils/storeage.h"

#include <QUrl>
#include <QtDebug>
#include <optional>
#include <stdexcept>

namespace quma {

// Linear search of the table by exact name. An unknown name gives a null string, which send reads
// as "do not issue".
QString apiPath(std::string_view name)
{
    for (const ApiPath& entry : API_PATHS) {
        if (entry.name == name) return QString::fromUtf8(entry.path.data(), qsizetype(entry.path.size()));
    }
    return {};
}

namespace api {

namespace {

// Selects what pick keeps. For the reply {"ret":{"code":0}}, Body gives null, BodyOrEmpty gives {}
// and Whole gives the reply itself.
enum class Answer { Body, BodyOrEmpty, Whole };

// Lookup that never inserts and accepts a value of another kind, so lookups can be chained: a
// missing "ret" yields null, and "code" of that null is null again. The result points into j, so j
// must outlive it.
const Json& member(const Json& j, const char* key)
{
    // Static because a reference to it is returned; a local would be gone by the time the caller
    // reads it.
    static const Json none;
    if (!j.is_object()) return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

Json accessKey()
{
    // The configuration map is a temporary, so the value is copied out by the return before the
    // map is destroyed. When the configuration failed to load this is null, and the bodies then
    // carry a null "access_key".
    return member(config::getConfigInfo(), "access_key");
}

// A caller's map, or {} when the caller gave none.
Json objectOrEmpty(Json params)
{
    // Null counts as "no parameters"; a list, text or number is refused by the throw below, which
    // the callers catch and turn into {}.
    if (params.is_null()) return Json::object();
    if (!params.is_object()) throw std::invalid_argument("the parameters are not a map");
    return params;
}

// One request: the reply, or nothing when the request was not issued.
QCoro::Task<std::optional<Json>> send(std::string_view name, Json& body, int type)
{
    // Both name and body are borrowed, not copied, so the caller must keep them alive until the
    // await ends. The callers here pass literals and a body held in their own coroutine frame.
    const QString path = apiPath(name);
    if (path.isEmpty()) co_return std::nullopt;
    Json reply = co_await request::request(path, body, type);
    // A discarded value is the request layer's sign that nothing was issued, and it must not reach
    // pick as if it were a reply.
    if (reply.is_discarded()) co_return std::nullopt;
    co_return reply;
}

Json pick(const Json& reply, Answer answer)
{
    // Whole comes first because it has to keep "ret", which the other two answers drop.
    if (answer == Answer::Whole) return reply;
    const Json& body = member(reply, "body");
    if (answer == Answer::BodyOrEmpty && body.is_null()) return Json::object();
    return body;
}

// The common shape of a call: any failure answers {}.
QCoro::Task<Json> call(std::string_view name, Json body, Answer answer, int type = 0)
{
    try {
        auto reply = co_await send(name, body, type);
        // A failure is {} even for Answer::Body, so there null means a reply without a body, while
        // {} may mean that the call failed.
        if (!reply) co_return Json::object();
        co_return pick(*reply, answer);
    } catch (const std::exception& e) {
        qWarning().noquote() << "api" << QString::fromUtf8(name.data(), qsizetype(name.size())) << "err" << e.what();
        co_return Json::object();
    }
}

// The same, for calls whose body is built from the caller's map (which may be wrong).
QCoro::Task<Json> callWith(std::string_view name, Json params, Answer answer, int type = 0)
{
    try {
        // Checked inside the try, so a wrong map is logged and answered with {} before a request
        // is made.
        Json body = objectOrEmpty(std::move(params));
        co_return co_await call(name, std::move(body), answer, type);
    } catch (const std::exception& e) {
        qWarning().noquote() << "api" << QString::fromUtf8(name.data(), qsizetype(name.size())) << "err" << e.what();
        co_return Json::object();
    }
}

// Both fields are read when the body is built; a later change of flow does not alter a request
// already on its way.
Json flowAndRun()
{
    return Json{{"flow_id", toStd(GlobalState::flowId())}, {"uuid", toStd(GlobalState::uuid())}};
}

Json wxqrcodeBody(bool withZeroUid)
{
    // The "uid" key is left out altogether, not sent as null, when withZeroUid is false.
    Json body = Json::object();
    body["flow_id"] = toStd(GlobalState::flowId());
    if (withZeroUid) body["uid"] = 0;
    body["uuid"] = toStd(GlobalState::uuid());
    body["access_key"] = accessKey();
    return body;
}

// The integer of the stored "net_type" text; throws when there is none.
qint64 storedNetType()
{
    const QString text = SettingsStore::instance().getText(QStringLiteral("net_type")).value_or(QString()).trimmed();
    if (text.isEmpty()) throw std::invalid_argument("no net_type stored");
    bool ok = false;
    // The whole trimmed text must be a decimal number that fits 64 bits: " 2 " gives 2, while "2a"
    // or an overflowing number leaves ok false and throws.
    const qint64 value = text.toLongLong(&ok);
    if (!ok) throw std::invalid_argument("net_type is not a number: " + toStd(text));
    return value;
}

QString queryValue(const QString& value)
{
    // Encodes the UTF-8 bytes, so "a&b" becomes "a%26b" and cannot split the query. The result is
    // pure ASCII, which makes the Latin-1 conversion lossless.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

QCoro::Task<Json> getwxqrcodeForLogin()
{
    // Same endpoint as getwxqrcode, but with "uid" 0 in the body and request type 1 instead of 0.
    co_return co_await call("getwxqrcode", wxqrcodeBody(true), Answer::BodyOrEmpty, 1);
}

QCoro::Task<Json> getwxqrcode()
{
    co_return co_await call("getwxqrcode", wxqrcodeBody(false), Answer::BodyOrEmpty);
}

QCoro::Task<Json> checkwxqrcodeinfo()
{
    co_return co_await call("checkwxqrcodeinfo", flowAndRun(), Answer::BodyOrEmpty);
}

QCoro::Task<Json> checklogin()
{
    co_return co_await call("checklogin", Json::object(), Answer::BodyOrEmpty);
}

QCoro::Task<Json> kickuser(Json params)
{
    try {
        // Copies just the token. Without one, or when params is not a map, the request still goes
        // out with a null token.
        Json body{{"token", member(params, "token")}};
        auto reply = co_await send("kickuser", body, 0);
        // Unlike call, which answers an unsent request silently, this throws so that it is logged
        // through the same handler as other errors.
        if (!reply) throw std::runtime_error("the request was not sent");
        co_return *reply;
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("kickuser err ") + QString::fromUtf8(e.what()));
        co_return Json::object();
    }
}

QCoro::Task<Json> logout()
{
    co_return co_await call("logout", Json::object(), Answer::Body);
}

QCoro::Task<Json> getUserInfo()
{
    try {
        Json body = flowAndRun();
        auto reply = co_await send("get_user_info", body, 0);
        if (!reply) throw std::runtime_error("the request was not sent");
        const Json& ret = member(*reply, "ret");
        const Json& code = member(ret, "code");
        // The number test comes first, so a missing code, which reads as null, is not taken for
        // success.
        if (code.is_number() && code == 0) {
            const Json& user = member(*reply, "body");
            co_return user.is_null() ? Json::object() : user;
        }
        // Tested only after code 0 is ruled out. It separates a local network reply, answered with
        // code -1, from a refusal by the server, whose "ret" is passed on.
        if (request::isNetworkReply(*reply)) {
            Log::error(QStringLiteral("network_error: ") + Log::recordText(*reply));
            co_return Json{{"code", -1}};
        }
        co_return ret;
    } catch (const std::exception& e) {
        qWarning().noquote() << "getUserInfo http err: " + QString::fromUtf8(e.what());
        co_return Json::object();
    }
}

QCoro::Task<Json> getcaptcha(QString phone, int mode)
{
    Json body = Json::object();
    body["flow_id"] = toStd(GlobalState::flowId());
    body["phone"] = toStd(phone);
    body["mode"] = mode;
    co_return co_await call("getcaptcha", std::move(body), Answer::Whole);
}

QCoro::Task<Json> checkcaptcha(QString phone, QString code, int mode)
{
    Json body = Json::object();
    body["flow_id"] = toStd(GlobalState::flowId());
    body["phone"] = toStd(phone);
    body["code"] = toStd(code);
    body["mode"] = mode;
    // Added here but not in getcaptcha, whose body has no access key.
    body["access_key"] = accessKey();
    co_return co_await call("checkcaptcha", std::move(body), Answer::Whole);
}

QCoro::Task<Json> handleIdentity(QString name, QString idCard)
{
    Json body = Json::object();
    body["name"] = toStd(name);
    body["id_card"] = toStd(idCard);
    co_return co_await call("verified_idcard", std::move(body), Answer::Whole);
}

QCoro::Task<Json> rename(Json params)
{
    co_return co_await callWith("rename", std::move(params), Answer::Body);
}

QCoro::Task<Json> renameReply(Json params)
{
    // Sends the same request as rename, so calling both to get the body and the status would send
    // it twice.
    co_return co_await callWith("rename", std::move(params), Answer::Whole);
}

QCoro::Task<Json> userconfig()
{
    co_return co_await call("userconfig", Json::object(), Answer::BodyOrEmpty);
}

QCoro::Task<Json> getBannerlist()
{
    co_return co_await call("bannerlist", Json::object(), Answer::BodyOrEmpty);
}

QCoro::Task<Json> userevent(Json params)
{
    try {
        Json body = Json::object();
        body["flow_id"] = toStd(GlobalState::flowId());
        // A missing event is sent as null; other keys in the caller's map are ignored.
        body["event"] = member(params, "event");
        auto reply = co_await send("userevent", body, 0);
        if (!reply) throw std::runtime_error("the request was not sent");
        co_return *reply;
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("userevent err ") + QString::fromUtf8(e.what()));
        co_return Json::object();
    }
}

QCoro::Task<Json> getBizscenelist()
{
    co_return co_await call("bizscenelist", Json::object(), Answer::BodyOrEmpty);
}

QCoro::Task<Json> getZoreList(Json sceneType)
{
    Json body = Json::object();
    body["access_key"] = accessKey();
    // The string test must precede get_ref, which throws on a value of another type. Only null and
    // "" count as empty: 0 or an empty list is still sent.
    const bool empty = sceneType.is_null() || (sceneType.is_string() && sceneType.get_ref<const std::string&>().empty());
    if (!empty) body["scene_type"] = std::move(sceneType);
    co_return co_await call("zorelist", std::move(body), Answer::Body);
}

QCoro::Task<Json> toApplyRes(Json params)
{
    try {
        Json body = objectOrEmpty(std::move(params));
        // Set after the caller's map is taken over, so it replaces an "access_key" the caller may
        // have supplied.
        body["access_key"] = accessKey();
        co_return co_await call("apply_resources", std::move(body), Answer::Whole);
    } catch (const std::exception& e) {
        qWarning().noquote() << "toApplyRes err" << e.what();
        co_return Json::object();
    }
}

QCoro::Task<Json> toStartFlow(Json params)
{
    try {
        Json body = objectOrEmpty(std::move(params));
        // Replaces a "net_type" from the caller. With no usable stored value this throws, so the
        // flow is not started and the answer is {}.
        body["net_type"] = storedNetType();
        co_return co_await call("start_flow", std::move(body), Answer::Body);
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("toStartFlow err ") + QString::fromUtf8(e.what()));
        co_return Json::object();
    }
}

QCoro::Task<Json> toEndFlow(Json params)
{
    co_return co_await callWith("end_flow", std::move(params), Answer::Body);
}

QCoro::Task<Json> toEndFlowReply(Json params)
{
    // Each call sends its own "end_flow" request; use this form instead of toEndFlow, not after
    // it, when "ret" is needed.
    co_return co_await callWith("end_flow", std::move(params), Answer::Whole);
}

QCoro::Task<Json> getMall()
{
    co_return co_await call("get_mall", Json::object(), Answer::Body);
}

QCoro::Task<Json> createqr(Json params)
{
    co_return co_await callWith("create_qr", std::move(params), Answer::Body);
}

QCoro::Task<Json> getAccount(Json params)
{
    co_return co_await callWith("account", std::move(params), Answer::Body);
}

QCoro::Task<Json> getOrderHistory(Json params)
{
    co_return co_await callWith("order_history", std::move(params), Answer::Body);
}

QCoro::Task<Json> costHistory(Json params)
{
    co_return co_await callWith("cost_history", std::move(params), Answer::Body);
}

QCoro::Task<Json> cdkey(Json params)
{
    co_return co_await callWith("cdkey", std::move(params), Answer::Whole);
}

QCoro::Task<Json> getinvitecodeFn()
{
    co_return co_await call("getinvitecode", Json::object(), Answer::BodyOrEmpty);
}

QCoro::Task<Json> checkinvitecode(Json params)
{
    co_return co_await callWith("checkinvitecode", std::move(params), Answer::BodyOrEmpty, 1);
}

QCoro::Task<Json> getinviterecord(Json params)
{
    co_return co_await callWith("getinviterecord", std::move(params), Answer::BodyOrEmpty, 1);
}

QCoro::Task<Json> getcheckinlist()
{
    co_return co_await call("getcheckinlist", Json::object(), Answer::BodyOrEmpty);
}

QCoro::Task<Json> checkinprize(Json params)
{
    co_return co_await callWith("checkinprize", std::move(params), Answer::BodyOrEmpty);
}

QCoro::Task<Json> checkinprizeReply(Json params)
{
    co_return co_await callWith("checkinprize", std::move(params), Answer::Whole);
}

QCoro::Task<Json> getUpdateInfo(QString version, QString phone)
{
    try {
        // Kept in a local so that the server address and the access key come from the same read of
        // the configuration.
        const Json config = config::getConfigInfo();
        const QString address = jsonText(config, "server_url") + apiPath("check_update")
                                + QStringLiteral("?access_key=") + queryValue(jsonText(config, "access_key"))
                                + QStringLiteral("&cur_version=") + queryValue(version)
                                + QStringLiteral("&phone=") + queryValue(phone)
                                + QStringLiteral("&platform=windows");
        // The address carries the access key and the phone number, so only its masked form is
        // logged.
        qInfo().noquote() << QStringLiteral("check update >>> ") + maskUrl(address);
        const Json reply = co_await request::get(address);
        const Json& data = member(reply, "data");
        // The reply lives in this coroutine's frame, so data is copied out here. Null, a list or
        // text under "data" becomes {}.
        co_return data.is_object() ? data : Json::object();
    } catch (const std::exception& e) {
        qWarning().noquote() << "getUpdateInfo err" << e.what();
        co_return Json::object();
    }
}

} // namespace api
} // namespace quma
