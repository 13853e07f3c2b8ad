#pragma once
// The world of a shop, payment or account screen test: a scripted API server on
// loopback, a configuration pointing at it, a settings store in a temporary
// folder (uid 42), and recorders for toasts, console lines and opened addresses.
// Made once per test program, reset per test.
#include "http/config.h"
#include "http/request.h"
#include "http/request_transfer.h"
#include "layout/home/home_context.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "utils/global_notify.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "widget/overlay.h"
#include "widget/url_opener.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace quma::test {

inline const QString kUserInfoPath = QStringLiteral("/v1/quma/client/getuserinfo");
inline const QString kMallPath = QStringLiteral("/v1/quma/client/mall");
inline const QString kCreateQrPath = QStringLiteral("/v1/quma/client/nativeprepay");
inline const QString kAccountPath = QStringLiteral("/v1/quma/client/account");
inline const QString kOrderPath = QStringLiteral("/v1/quma/client/orderhistory");
inline const QString kCostPath = QStringLiteral("/v1/quma/client/costhistory");
inline const QString kWxQrPath = QStringLiteral("/v1/quma/client/getwxqrcode");

// Lets queued replies and coroutine continuations run, without waiting.
inline void settle(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class StoreWorld {
public:
    static StoreWorld& get()
    {
        static StoreWorld* world = new StoreWorld();  // lives to the end of the program
        return *world;
    }

    HttpServer& server() { return *server_; }

    void reset()
    {
        request::resetForTest();
        server_->setDefaultResponse(ok());
        for (const QString& path : scripted_) server_->setResponse(path, ok());
        scripted_.clear();
        server_->clearRequests();
        toasts.clear();
        console.clear();
        finished.clear();
        opened.clear();
        SettingsStore& store = SettingsStore::instance();
        for (const char* key : {"uid", "token", "bprotocol"}) store.remove(QString::fromLatin1(key));
        store.setInt(QStringLiteral("uid"), 42);
        store.setText(QStringLiteral("token"), QStringLiteral("T-42"));
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
    }

    // {"ret": {"code": 0}, "body": body}.
    static ScriptedResponse ok(const Json& body = Json::object())
    {
        Json reply{{"ret", {{"code", 0}, {"msg", "ok"}}}, {"body", body}};
        return ScriptedResponse::json(200, QByteArray::fromStdString(reply.dump()));
    }
    // The same reply, sent after ms of real time (a reply that overtakes or comes late).
    static ScriptedResponse delayed(const Json& body, int ms)
    {
        ScriptedResponse r = ok(body);
        r.delayMs = ms;
        return r;
    }
    void answer(const QString& path, const Json& body)
    {
        scripted_ << path;
        server_->setResponse(path, ok(body));
    }
    void answer(const QString& path, const ScriptedResponse& response)
    {
        scripted_ << path;
        server_->setResponse(path, response);
    }
    void enqueue(const QString& path, const ScriptedResponse& response) { server_->enqueueResponse(path, response); }

    static Json sentBody(const RecordedRequest& r) { return parseJson(r.body.toStdString()); }
    int count(const QString& path) const { return server_->requestCount(path); }

    bool consoleHas(const QString& part) const
    {
        for (const QString& l : console)
            if (l.contains(part)) return true;
        return false;
    }

    // Waits until n replies from path reached the request layer, then lets their
    // handlers run (also replies the server sends late).
    bool waitForReplies(const QString& path, int n)
    {
        const bool ok = waitFor([&] { return int(finished.count(path)) >= n; });
        settle();
        return ok;
    }
    // For paths sent on a connection of their own (the payment code): waits until n
    // requests reached the server, which answers at once, then sends one more request
    // and waits for it; the earlier answers were on their way to the client before it
    // left. Their own connections may deliver them later still: a caller waits for
    // what the page does with the answer.
    bool flushReplies(const QString& path, int n)
    {
        if (!server_->waitForRequests(path, n)) return false;
        Json params = Json::object();
        runTask(request::request(QStringLiteral("/flush"), params, 1));
        settle();
        return true;
    }

    QStringList toasts;
    QStringList console;
    QStringList opened;
    QStringList finished;  // paths of the replies the client received

private:
    StoreWorld()
    {
        server_ = std::make_unique<HttpServer>();
        SettingsStore::useFile(QDir(dir_.path()).filePath(QStringLiteral("store.json")));
        Json cfg = Json::object();
        cfg["server_url"] = toStd(server_->baseUrl());
        cfg["access_key"] = "AK-test";
        cfg["updater_version"] = "1.0.0";
        const QString path = QDir(dir_.path()).filePath(QStringLiteral("config.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray::fromStdString(cfg.dump()));
        f.close();
        config::setConfigFilePath(path);
        GlobalToast::setPresenter([this](const ToastSpec& spec) { toasts << spec.text; });
        setUrlOpener([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
        request::onExchangeEndForTest([this](const QUrl& url, const net::Response&) { finished << url.path(); });
        self_ = this;
        previous_ = qInstallMessageHandler(&StoreWorld::onMessage);
    }

    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (self_) self_->console << message;
        if (previous_) previous_(type, context, message);
    }

    QTemporaryDir dir_;
    std::unique_ptr<HttpServer> server_;
    QStringList scripted_;
    static inline StoreWorld* self_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

// What a view asked of the main window through its callbacks.
struct WindowCalls {
    int closes = 0;
    std::vector<Json> recharges;
    HomeContext context()
    {
        HomeContext c;
        c.closePopupFn = [this] { ++closes; };
        c.toRechargeFn = [this](const Json& sku) { recharges.push_back(sku); };
        c.toMethod = [](const QString&, const Json&) {};
        c.setPageFn = [](const QString&, const Json&) {};
        c.closeInvitePopupFn = [] {};
        return c;
    }
};

inline void tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

// Writes a grab of a widget where render pictures of this build are kept.
inline QString saveRender(QWidget* w, const QString& name)
{
    const QString dir = QStringLiteral(QUMA_TEST_BIN_DIR "/renders");
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    w->grab().save(file);
    return file;
}

} // namespace quma::test
