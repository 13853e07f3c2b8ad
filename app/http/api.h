#pragma once
// The server operations: one function per call, each building its body, calling
// the request layer and answering a fixed part of the reply. No function throws;
// any failure answers an empty map. Answers are:
//   body          - the reply's "body" (null when the reply carries none),
//   body or empty - the same with {} in place of null,
//   whole reply   - the decoded reply or the request layer's local reply.
// Parameter maps are taken by value: the call owns its copy while it runs, so a
// call that is not awaited is safe.
#include "http/records.h"
#include "utils/json.h"

#include <QString>
#include <array>
#include <string_view>

#include <qcoro/qcorotask.h>

namespace quma {

struct ApiPath {
    std::string_view name;
    std::string_view path;
};

// The endpoint table: name -> path.
inline constexpr std::array<ApiPath, 32> API_PATHS{{
    {"login", "/v1/quma/client/login"},  // no operation uses it
    {"getwxqrcode", "/v1/quma/client/getwxqrcode"},
    {"getcaptcha", "/v1/quma/client/getcaptcha"},
    {"checkcaptcha", "/v1/quma/client/checkcaptcha"},
    {"verified_idcard", "/v1/quma/client/verified_idcard"},
    {"get_user_info", "/v1/quma/client/getuserinfo"},
    {"get_mall", "/v1/quma/client/mall"},
    {"zorelist", "/v1/quma/client/zonelist"},
    {"order_history", "/v1/quma/client/orderhistory"},
    {"cost_history", "/v1/quma/client/costhistory"},
    {"apply_resources", "/v1/quma/client/applyresource"},
    {"start_flow", "/v1/quma/client/queryresource"},
    {"end_flow", "/v1/quma/client/releaseresource"},
    {"create_qr", "/v1/quma/client/nativeprepay"},
    {"rename", "/v1/quma/client/rename"},
    {"logout", "/v1/quma/client/logout"},
    {"account", "/v1/quma/client/account"},
    {"check_update", "/v1/apk-config-manager/upgrade/info"},
    {"websocket", "/v1/quma/clientws/ws?uid="},  // the push channel
    {"cdkey", "/v1/quma/client/cdkey"},
    {"userevent", "/v1/quma/client/userevent"},
    {"kickuser", "/v1/quma/client/kickuser"},
    {"checkwxqrcodeinfo", "/v1/quma/client/checkwxqrcodeinfo"},
    {"checklogin", "/v1/quma/client/checklogin"},
    {"getcheckinlist", "/v1/quma/client/getcheckinlist"},
    {"checkinprize", "/v1/quma/client/checkinprize"},
    {"userconfig", "/v1/quma/client/userconfig"},
    {"bannerlist", "/v1/quma/client/bannerlist"},
    {"bizscenelist", "/v1/quma/client/bizscenelist"},
    {"getinvitecode", "/v1/quma/client/getinvitecode"},
    {"checkinvitecode", "/v1/quma/client/checkinvitecode"},
    {"getinviterecord", "/v1/quma/client/getinviterecord"},
}};

// The path of an endpoint name; "" for a name that is not in the table.
QString apiPath(std::string_view name);

namespace api {

// Sign-in
QCoro::Task<Json> getwxqrcodeForLogin();  // body or empty (QrcodeReply), sent with uid 0
QCoro::Task<Json> getwxqrcode();          // body or empty (QrcodeReply, a bind code)
QCoro::Task<Json> checkwxqrcodeinfo();    // body or empty (LoginReply)
QCoro::Task<Json> checklogin();           // body or empty (LoginReply)
QCoro::Task<Json> kickuser(Json params);  // whole reply; only params["token"] is sent
QCoro::Task<Json> logout();               // body
// The user record on code 0; {"code": -1} when the server could not be reached;
// otherwise the reply's "ret" (null after the empty reply); {} on any failure.
QCoro::Task<Json> getUserInfo();
QCoro::Task<Json> getcaptcha(QString phone, int mode);                // whole reply; mode 0 sign-in, 1 bind
QCoro::Task<Json> checkcaptcha(QString phone, QString code, int mode);  // whole reply
QCoro::Task<Json> handleIdentity(QString name, QString idCard);       // whole reply

// Account and settings
QCoro::Task<Json> rename(Json params);    // body; caller's "new_name"
QCoro::Task<Json> renameReply(Json params);  // whole reply of the same call: tells success ("ret"."code" 0)
QCoro::Task<Json> userconfig();           // body or empty (UserConfigReply)
QCoro::Task<Json> getBannerlist();        // body or empty
QCoro::Task<Json> userevent(Json params); // whole reply; only params["event"] is sent

// Session
QCoro::Task<Json> getBizscenelist();             // body or empty
QCoro::Task<Json> getZoreList(Json sceneType);   // body; "scene_type" only when not null or ""
QCoro::Task<Json> toApplyRes(Json params);       // whole reply; caller's keys + "access_key"
QCoro::Task<Json> toStartFlow(Json params);      // body; caller's "zone_id" + stored "net_type"
QCoro::Task<Json> toEndFlow(Json params);        // body; caller's "zone_id"
QCoro::Task<Json> toEndFlowReply(Json params);   // whole reply of the same request

// Shop, history, activities
QCoro::Task<Json> getMall();                     // body
QCoro::Task<Json> createqr(Json params);         // body; caller's "sale_id"
QCoro::Task<Json> getAccount(Json params);       // body; caller's paging keys
QCoro::Task<Json> getOrderHistory(Json params);  // body
QCoro::Task<Json> costHistory(Json params);      // body
QCoro::Task<Json> cdkey(Json params);            // whole reply; caller's "cdkey"
QCoro::Task<Json> getinvitecodeFn();             // body or empty
QCoro::Task<Json> checkinvitecode(Json params);  // body or empty; "invite_code", "ciphertext"
QCoro::Task<Json> getinviterecord(Json params);  // body or empty; paging keys
QCoro::Task<Json> getcheckinlist();              // body or empty
QCoro::Task<Json> checkinprize(Json params);     // body or empty; "prize_id"
QCoro::Task<Json> checkinprizeReply(Json params);  // whole reply; "prize_id"

// The update information: the reply's "data" when "ret"."code" is 0, else {}.
QCoro::Task<Json> getUpdateInfo(QString version, QString phone);

// True when a whole reply says success: "ret"."code" is the integer 0.
inline bool succeeded(const Json& reply)
{
    if (!reply.is_object()) return false;
    const auto ret = reply.find("ret");
    if (ret == reply.end() || !ret->is_object()) return false;
    const auto code = ret->find("code");
    return code != ret->end() && jsonInteger(*code) == std::optional<qint64>(0);
}

} // namespace api
} // namespace quma
