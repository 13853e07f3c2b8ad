#pragma once
// What the zone popup and home page tests run against: a scripted API server,
// a configuration pointing at it, recorded toasts and main-window commands, and
// echo services whose round trips are exact in virtual time (each holds a text
// until the clock has moved by its delay, and the clock only moves while every
// probe waits on a service), so the reported delays are known to the millisecond.
#include "http/config.h"
#include "http/request.h"
#include "layout/home/home_context.h"
#include "platform/timer/timer.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "support/work_folder.h"
#include "utils/global_notify.h"
#include "utils/pub.h"
#include "utils/storeage.h"
#include "utils/toast.h"

#include <QPointer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quma::test {

inline const QString kUserInfo = QStringLiteral("/v1/quma/client/getuserinfo");
inline const QString kZoneList = QStringLiteral("/v1/quma/client/zonelist");
inline const QString kSceneList = QStringLiteral("/v1/quma/client/bizscenelist");
inline const QString kApply = QStringLiteral("/v1/quma/client/applyresource");
inline const QString kWxQrcode = QStringLiteral("/v1/quma/client/getwxqrcode");

inline ScriptedResponse okReply(const Json& body)
{
    return ScriptedResponse::json(200, QByteArray::fromStdString(Json{{"ret", {{"code", 0}, {"msg", "ok"}}}, {"body", body}}.dump()));
}
inline ScriptedResponse refusedReply(int code, const char* msg)
{
    return ScriptedResponse::json(200, QByteArray::fromStdString(Json{{"ret", {{"code", code}, {"msg", msg}}}, {"body", {}}}.dump()));
}

// An echo service in virtual time; delayMs < 0 never answers.
class VirtualEcho : public QObject {
public:
    explicit VirtualEcho(int delayMs) : delayMs_(delayMs), server_(QStringLiteral("virtual-echo"), QWebSocketServer::NonSecureMode)
    {
        server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&server_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                Peer peer;
                peer.socket = socket;
                peer.query = socket->requestUrl().query(QUrl::FullyDecoded);
                peers_.push_back(peer);
                const size_t index = peers_.size() - 1;
                QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
                    Peer& p = peers_[index];
                    p.texts << text;
                    p.held.push_back({timing::now() + delayMs_, text});
                });
                QObject::connect(socket, &QWebSocket::disconnected, this, [this, index] { peers_[index].closed = true; });
            }
        });
    }
    // The connections' sockets live on in the server's own objects and still report
    // their end while it is torn down, after peers_ is gone: nothing of them reaches us.
    ~VirtualEcho() override
    {
        for (Peer& p : peers_)
            if (p.socket) {
                p.socket->disconnect(this);
                p.socket->abort();
            }
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort()); }
    void setDelay(int ms) { delayMs_ = ms; }
    int connections() const { return int(peers_.size()); }
    QStringList queries() const
    {
        QStringList out;
        for (const Peer& p : peers_) out << p.query;
        return out;
    }
    int closedCount() const
    {
        int n = 0;
        for (const Peer& p : peers_) n += p.closed ? 1 : 0;
        return n;
    }
    int textsReceived() const
    {
        int n = 0;
        for (const Peer& p : peers_) n += int(p.texts.size());
        return n;
    }
    // Every connection waits on this service (a held text) or has closed: no text
    // is on its way, so moving the clock now measures exactly the held delays.
    bool quiet() const
    {
        for (const Peer& p : peers_)
            if (!p.closed && p.held.empty() && delayMs_ >= 0) return false;
        return true;
    }
    std::optional<qint64> nextDue() const
    {
        if (delayMs_ < 0) return std::nullopt;
        std::optional<qint64> due;
        for (const Peer& p : peers_)
            for (const auto& h : p.held)
                if (!due || h.first < *due) due = h.first;
        return due;
    }
    void releaseDue(qint64 now)
    {
        for (Peer& p : peers_) {
            while (!p.held.empty() && p.held.front().first <= now) {
                if (p.socket) p.socket->sendTextMessage(p.held.front().second);
                p.held.erase(p.held.begin());
            }
        }
    }

private:
    struct Peer {
        QPointer<QWebSocket> socket;
        QString query;
        QStringList texts;
        std::vector<std::pair<qint64, QString>> held;
        bool closed = false;
    };
    int delayMs_;
    QWebSocketServer server_;
    std::vector<Peer> peers_;
};

// Moves the virtual clock from one held echo to the next until done() holds or
// nothing is left to release (then by `idleStepMs` so time-outs can fire).
inline bool runEchoes(VirtualTime& clock, const std::vector<VirtualEcho*>& echoes, const std::function<bool()>& done,
                      int expectedConnections, qint64 limitMs = 20000)
{
    const qint64 start = clock.now();
    while (!done()) {
        if (clock.now() - start > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitFor([&] {
            int seen = 0;
            bool quiet = true;
            for (VirtualEcho* e : echoes) {
                seen += e->connections();
                quiet = quiet && e->quiet();
            }
            return (seen >= expectedConnections && quiet) || done();
        }, 5000);
        if (done()) return true;
        std::optional<qint64> due;
        for (VirtualEcho* e : echoes)
            if (auto d = e->nextDue(); d && (!due || *d < *due)) due = d;
        clock.advance(due ? std::max<qint64>(*due - clock.now(), 0) : 100);
        for (VirtualEcho* e : echoes) e->releaseDue(clock.now());
    }
    return true;
}

// The main window's callbacks, recorded.
struct Commands {
    std::vector<std::pair<QString, Json>> calls;
    std::vector<std::pair<QString, Json>> pages;
    HomeContext context()
    {
        HomeContext c;
        c.toMethod = [this](const QString& name, const Json& args) { calls.emplace_back(name, args); };
        c.setPageFn = [this](const QString& page, const Json& data) { pages.emplace_back(page, data); };
        c.closePopupFn = [] {};
        c.closeInvitePopupFn = [] {};
        c.toRechargeFn = [](const Json&) {};
        return c;
    }
    QStringList names() const
    {
        QStringList out;
        for (const auto& c : calls) out << c.first;
        return out;
    }
};

class ZoneWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        request::resetForTest();
        server_.setDefaultResponse(okReply(Json::object()));
        Json cfg = {{"server_url", toStd(server_.baseUrl())}, {"access_key", "AK-test"}, {"updater_version", "1.0.0"}};
        ASSERT_TRUE(folder_.writeConfig(cfg));
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
        GlobalToast::setPresenter([this](const ToastSpec& spec) { toasts.push_back(spec); });
        window_ = std::make_unique<QWidget>();
        window_->resize(1200, 700);
        window_->show();
    }
    void TearDown() override
    {
        window_.reset();
        GlobalToast::setPresenter({});
        settle();
    }

    static Json user(int coin = 100, int duration = 100)
    {
        return Json{{"uid", 7}, {"coin", coin}, {"duration", duration}, {"res_state", 0}, {"zone_id", 0},
                    {"wx_openid", "wx-1"}, {"is_real_name", 1}};
    }
    static Json zone(int id, int op, int queue, const QString& url, int scene = 1)
    {
        return Json{{"zone_id", id},
                    {"name", "区" + std::to_string(id)},
                    {"operator", op},
                    {"scene_type", scene},
                    {"queue_no", queue},
                    {"queue_desc", queue ? "排队中" : "空闲"},
                    {"apply_readme", "说明" + std::to_string(id)},
                    {"pay_rule_unit", 1},
                    {"pay_rule_value", 2},
                    {"dial_points", Json{{"rtt_ws_url", toStd(url)}}.dump()}};
    }
    static Json zoneBody(const Json& zones) { return Json{{"zone_group", Json::array({Json{{"type", 0}, {"zone_list", zones}}})}}; }

    static void settle(int rounds = 20)
    {
        for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    static void tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2)); }

    WorkFolder folder_;
    HttpServer server_;
    std::unique_ptr<QWidget> window_;
    std::vector<ToastSpec> toasts;
    Commands commands;
};

} // namespace quma::test
