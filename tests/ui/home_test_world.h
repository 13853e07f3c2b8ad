/*
 * Gives the window tests one shared fake surrounding, so that a Home can be opened without a real
 * service behind it. A test calls reset() first, then scripts its own replies over the defaults,
 * and builds a Home with callbacks(). What the window does comes back as requests on the local
 * server or as entries in the public recording members. The settings store, the hub and the
 * configuration path are process-wide, so reset() writes them anew for each test.
 */
#pragma once
// The world a main-window test runs in: a scripted API server on loopback with
// the replies the window asks for at its opening, a configuration pointing at it
// (reports included), a settings store with uid 7, a recorder of toasts and of
// the root page's callbacks, and stopped companions counted. Made once per test
// program, reset per test.
#include "http/config.h"
#include "http/report.h"
#include "http/request.h"
#include "layout/home/home.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "utils/global_notify.h"
#include "utils/pub.h"
#include "utils/shell.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "widget/overlay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace quma::test {

inline QString apiPathOf(const char* endpoint) { return QStringLiteral("/v1/quma/client/") + QLatin1String(endpoint); }

struct RootCall {
    QString name;
    Json args;
};

class HomeWorld {
public:
    static HomeWorld& get()
    {
        // Allocated and not deleted: the toast presenter and the stop hook installed by the
        // constructor capture this and remain installed after a test ends.
        static HomeWorld* world = new HomeWorld();  // lives to the end of the program
        return *world;
    }

    HttpServer& server() { return *server_; }

    // Accepted reply: the payload goes under body, beside a ret block whose code is 0.
    static ScriptedResponse ok(const Json& body)
    {
        const Json reply = {{"ret", {{"code", 0}, {"msg", "ok"}, {"request_id", "t"}}}, {"body", body}};
        return ScriptedResponse::json(200, QByteArray::fromStdString(reply.dump()));
    }
    // The refusal travels inside the envelope while the HTTP status stays 200, so a test reaches
    // the handling of ret.code and not that of a failed transfer.
    static ScriptedResponse code(int code, const char* msg = "refused")
    {
        const Json reply = {{"ret", {{"code", code}, {"msg", msg}, {"request_id", "t"}}}, {"body", Json::object()}};
        return ScriptedResponse::json(200, QByteArray::fromStdString(reply.dump()));
    }

    // Baseline that tests change field by field. With res_state 0 the opening sends no user event,
    // and coin 1280 and duration 600 are the numbers the top-up cases grow from.
    static Json defaultUser()
    {
        return Json{{"uid", 7},      {"name", "小澜"},     {"phone", "13800000000"}, {"headerurl", ""},
                    {"coin", 1280},  {"duration", 600},   {"res_state", 0},         {"zone_id", 0},
                    {"wx_openid", "wx-7"}, {"is_real_name", 1}};
    }

    // Signed in as uid 7 with the default replies; configuration with the shop on.
    void reset(const Json& configExtra = Json::object())
    {
        request::resetForTest();
        pub::clearForTesting();
        // Queued replies are dropped too, because one left unused by an earlier test would be
        // handed out ahead of the scripted reply.
        server_->setDefaultResponse(ok(Json::object()));
        server_->clearQueuedResponses();
        // show_checkin "1" and net_type "2" differ from the "0" and "1" in the file written below,
        // so a test can tell which source the window took.
        server_->setResponse(apiPathOf("userconfig"),
                             ok({{"user_config", R"({"show_shop":"1","show_checkin":"1"})"},
                                 {"stream_config", R"({"net_type":"2"})"}}));
        server_->setResponse(apiPathOf("bannerlist"), ok({{"list", Json::array({{{"id", 1}}})}}));
        server_->setResponse(apiPathOf("getuserinfo"), ok(defaultUser()));
        server_->setResponse(apiPathOf("userevent"), ok(Json::object()));
        server_->clearRequests();
        toasts.clear();
        rootCalls.clear();
        logouts.clear();
        kicks = 0;
        stops.clear();
        SettingsStore& store = SettingsStore::instance();
        // Values stored by an earlier test would otherwise survive. Tests that expect an absent
        // value, such as uprotocol on the error path, depend on this removal. It takes uid as
        // well, so uid is set after the loop.
        for (const char* key : {"uid", "new_user_ctivity", "show_shop", "net_type", "userphone", "uprotocol",
                                "pprotocol", "bprotocol", "flow_id"})
            store.remove(QString::fromLatin1(key));
        store.setInt(QStringLiteral("uid"), 7);
        Json cfg = {{"server_url", toStd(server_->baseUrl())},
                    {"access_key", "AK-test"},
                    {"updater_version", "1.0.0"},
                    {"net_type", "1"},
                    {"show_shop", "1"},
                    {"show_checkin", "0"},
                    {"user_protocol_url", "https://example.invalid/user"},
                    {"privacy_protocol_url", "https://example.invalid/privacy"},
                    {"buy_protocol_url", "https://example.invalid/buy"},
                    {"report_url", toStd(server_->url(QStringLiteral("/report")))},
                    {"report_name", "quma_client"},
                    {"report_flow_url", toStd(server_->url(QStringLiteral("/reportflow")))},
                    {"reportflow_name", "quma_flow"},
                    {"bit_rate", Json::array({{{"name", "流畅"}, {"value", "2500000-1"}},
                                              {{"name", "高清"}, {"value", "4500000-2"}}})}};
        // A null takes the key out of the file, another value adds or replaces it: show_shop null
        // leaves no show_shop at all, show_shop "0" overrides the "1" above.
        for (auto& [k, v] : configExtra.items()) {
            if (v.is_null()) cfg.erase(k);
            else cfg[k] = v;
        }
        const QString path = QDir(dir_.path()).filePath(QStringLiteral("config.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray::fromStdString(cfg.dump()));
        f.close();
        // Done after the file is closed, so that whoever reads the configuration next finds this
        // test's complete text and no cached report settings.
        config::setConfigFilePath(path);
        reporting::resetCachedConfig();
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
        GlobalNotify::instance()->setExchangeCodeDialogShow(false);
    }

    HomeCallbacks callbacks()
    {
        HomeCallbacks c;
        c.handleLogout = [this](int reason) { logouts.push_back(reason); };
        c.showKickNoticeDialog = [this] { ++kicks; };
        c.toMethod = [this](const QString& name, const Json& args) { rootCalls.push_back({name, args}); };
        return c;
    }

    int rootCallCount(const QString& name) const
    {
        int n = 0;
        for (const auto& c : rootCalls)
            if (c.name == name) ++n;
        return n;
    }
    QStringList successToasts() const
    {
        QStringList out;
        for (const auto& t : toasts)
            if (t.kind == ToastSpec::Kind::Success) out << t.text;
        return out;
    }
    // The bodies of the user events sent so far.
    std::vector<Json> userEvents() const
    {
        // Parsed with exceptions off: a body that is not JSON becomes a discarded value, and the
        // count still equals the number of requests.
        std::vector<Json> out;
        for (const auto& r : server_->requestsTo(apiPathOf("userevent")))
            out.push_back(Json::parse(r.body.toStdString(), nullptr, false));
        return out;
    }
    // Requests that went to the event report and carry text.
    int reportsWith(const QString& text) const
    {
        int n = 0;
        for (const auto& r : server_->requestsTo(QStringLiteral("/report")))
            if (QString::fromUtf8(r.body).contains(text)) ++n;
        return n;
    }

    std::vector<ToastSpec> toasts;
    std::vector<RootCall> rootCalls;
    std::vector<int> logouts;
    int kicks = 0;
    QStringList stops;

private:
    HomeWorld()
    {
        // The pictures of the skins are looked up under assets/ of the working folder.
        QDir::setCurrent(QStringLiteral(QUMA_RUN_DIR));
        server_ = std::make_unique<HttpServer>();
        GlobalToast::setPresenter([this](const ToastSpec& spec) { toasts.push_back(spec); });
        // Takes the place of the real stop: it notes the name and finishes at once.
        shell::setStopForTesting([this](QString image) -> QCoro::Task<QString> {
            stops << image;
            co_return QString();
        });
        // The layer sits on a window of the world, not on the window under test, so it is still
        // there after a test deletes its Home and opens another.
        new DialogLayer(&dialogWindow_);
        dialogWindow_.resize(1200, 700);
    }

    QTemporaryDir dir_;
    std::unique_ptr<HttpServer> server_;
    QWidget dialogWindow_;
};

} // namespace quma::test
