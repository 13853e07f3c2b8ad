#pragma once
// What the root page's tests stand on: the service paths they script, the
// service's success reply, a configuration pointing at the scripted server, and
// a start signed out on the QR login with a code to show and no update waiting.
#include "support/http_server.h"
#include "utils/constants.h"
#include "utils/global_notify.h"
#include "utils/json.h"

#include <optional>

namespace quma::test::root_page {

inline const QString kQr = QStringLiteral("/v1/quma/client/getwxqrcode");
inline const QString kCheck = QStringLiteral("/v1/quma/client/checkwxqrcodeinfo");
inline const QString kUser = QStringLiteral("/v1/quma/client/getuserinfo");
inline const QString kLogout = QStringLiteral("/v1/quma/client/logout");
inline const QString kUpdate = QStringLiteral("/v1/apk-config-manager/upgrade/info");

inline ScriptedResponse ok(const Json& body, int delayMs = 0)
{
    Json reply = {{"ret", {{"code", 0}, {"msg", ""}, {"request_id", "r1"}}}, {"body", body}};
    auto r = ScriptedResponse::json(200, QByteArray::fromStdString(reply.dump()));
    r.delayMs = delayMs;
    return r;
}

inline const QString& loginState() { return GlobalNotify::instance()->loginState(); }

// Everything on `server`; a push channel only where the test has one.
inline Json rootPageConfig(const HttpServer& server, const std::optional<QString>& pushUrl = std::nullopt)
{
    Json c = {{"server_url", toStd(server.baseUrl())}};
    if (pushUrl) c["ws_url"] = toStd(*pushUrl);
    c.update(Json{{"access_key", "ak"},
                  {"bit_rate", Json::array({{{"name", "a"}, {"value", "2500000-1"}},
                                            {{"name", "b"}, {"value", "4500000-2"}}})},
                  {"report_url", toStd(server.url("/report"))},
                  {"report_name", "r"},
                  {"report_flow_url", toStd(server.url("/reportflow"))},
                  {"reportflow_name", "f"},
                  {"updater_version", "1"}});
    return c;
}

// The global sign-in state outlives each test: start every one from signed out.
inline void startSignedOut(HttpServer& server)
{
    auto* n = GlobalNotify::instance();
    n->setLoginState(LOGIN_STATE::NOT_LOGIN);
    n->setLoginType(LOGIN_TYPE::QRCODE);
    n->setToken(QString());
    n->setAutoLogin(false);
    server.setDefaultResponse(ok(Json::object()));
    server.setResponse(kQr, ok({{"qrcode_buff", "data:image/png;base64,QUJD"}, {"expire_seconds", 60}}));
    server.setResponse(kUpdate, ScriptedResponse::json(200, R"({"ret":{"code":0},"data":{}})"));
}

} // namespace quma::test::root_page
