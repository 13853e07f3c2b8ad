// Measures the zone delay ranking against bare baselines, in interleaved blocks
// so that load changes on the machine hit both sides alike:
//  - the delay a probe reports vs half the shortest round trip a bare WebSocket
//    client measures on the same echo service (added echo delays 0, 10, 40 ms);
//  - a probing pass of the zone popup over 100 aliases vs 100 bare clients at once;
//  - a new user record to repainted scene cards vs a bare widget repaint;
//  - resident memory after 1 and after 50 openings of the zone popup.
//
//   zone_bench [blocks]
#include "http/config.h"
#include "http/delay_probe.h"
#include "layout/home/components/home/home_page.h"
#include "layout/home/components/home/home_page_state.h"
#include "layout/home/components/home/region.h"
#include "layout/home/components/home/region_state.h"
#include "layout/home/components/home/scene_card.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "utils/global_notify.h"
#include "utils/storeage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

using namespace quma;

namespace {

// An echo service that answers each text after an added delay.
class DelayEcho : public QObject {
public:
    explicit DelayEcho(int delayMs) : delayMs_(delayMs), server_(QStringLiteral("bench-echo"), QWebSocketServer::NonSecureMode)
    {
        // Port 0 lets the system choose a free port, which url() then reports, so several of these
        // services can run side by side.
        server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        connect(&server_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                // A delayed answer can come due after its client has gone. The guard turns null
                // when the socket is deleted, and the answer is then dropped.
                QPointer<QWebSocket> guard(s);
                connect(s, &QWebSocket::textMessageReceived, this, [this, guard](const QString& text) {
                    auto send = [guard, text] { if (guard) guard->sendTextMessage(text); };
                    if (delayMs_ == 0) send();
                    else QTimer::singleShot(delayMs_, Qt::PreciseTimer, this, send);
                });
                connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort()); }

private:
    int delayMs_;
    QWebSocketServer server_;
};

// The bare client: seven texts, each after the previous echo; half the shortest
// of round trips 2..6, in milliseconds (fractional).
class BareClient : public QObject {
public:
    explicit BareClient(const QString& url)
    {
        connect(&socket_, &QWebSocket::connected, this, [this] { sendOne(); });
        connect(&socket_, &QWebSocket::textMessageReceived, this, [this](const QString&) {
            const double rtt = clock_.nsecsElapsed() / 1e6;
            // The first echo is left out and the seventh just ends the run, so five are compared.
            // If the shortest of them takes 0.8 ms, halfShortestMs() gives 0.4. The increment is
            // finished before the right side of && reads echoes_ again.
            if (++echoes_ > 1 && echoes_ <= 6) best_ = std::min(best_, rtt);
            if (echoes_ == 7) {
                done_ = true;
                socket_.close();
                return;
            }
            sendOne();
        });
        // Opened last, with the handlers already connected. The exchange runs from the event loop,
        // so a caller has to keep that turning until done() holds.
        socket_.open(QUrl(url));
    }
    bool done() const { return done_; }
    double halfShortestMs() const { return best_ / 2; }

private:
    void sendOne()
    {
        clock_.start();
        socket_.sendTextMessage(QStringLiteral("1"));
    }
    QWebSocket socket_;
    QElapsedTimer clock_;
    int echoes_ = 0;
    // Starts far above a real round trip so that the first counted one replaces it;
    // halfShortestMs() has meaning only once done() is true.
    double best_ = 1e9;
    bool done_ = false;
};

struct Stats {
    double p50 = 0;
    double p99 = 0;
};
Stats stats(std::vector<double> v)
{
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    // With 20 values these are indexes 10 and 19, so for short lists p99 is simply the largest
    // value.
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void row(const char* name, Stats s, const char* unit, Stats baseline)
{
    // Callers pass {} as the baseline to get a row without a ratio. The ratio compares the medians
    // alone.
    if (baseline.p50 > 0)
        std::printf("%-46s p50 %9.3f p99 %9.3f %-4s  x%.2f of baseline\n", name, s.p50, s.p99, unit, s.p50 / baseline.p50);
    else
        std::printf("%-46s p50 %9.3f p99 %9.3f %-4s\n", name, s.p50, s.p99, unit);
}

long residentKib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// Builds count zones that take turns on the echo services, so 100 zones over 10 services give each
// of them 10. echoes must not be empty because of the modulo. The dial_points value is JSON dumped
// to a string and not a nested object.
Json zoneBody(const std::vector<DelayEcho*>& echoes, int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        const int op = i % 3 + 1;
        list.push_back(Json{{"zone_id", i + 1},
                            {"name", "区" + std::to_string(i + 1)},
                            {"operator", op},
                            {"scene_type", i % 2 + 1},
                            {"queue_no", i % 4},
                            {"queue_desc", "空闲"},
                            {"dial_points", Json{{"rtt_ws_url", toStd(echoes[size_t(i) % echoes.size()]->url())}}.dump()}});
    }
    return Json{{"zone_group", Json::array({Json{{"type", 0}, {"zone_list", list}}})}};
}

test::ScriptedResponse ok(const Json& body)
{
    return test::ScriptedResponse::json(200, QByteArray::fromStdString(Json{{"ret", {{"code", 0}}}, {"body", body}}.dump()));
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks the platform plugin as it is constructed.
    // offscreen lets the benchmark run without a display unless the environment names a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryDir dir;
    SettingsStore::useFile(dir.filePath(QStringLiteral("settings.json")));
    test::HttpServer server;
    server.setDefaultResponse(ok(Json::object()));
    {
        QFile cfg(dir.filePath(QStringLiteral("config.json")));
        cfg.open(QIODevice::WriteOnly);
        cfg.write(QByteArray::fromStdString(Json{{"server_url", toStd(server.baseUrl())}, {"access_key", "AK"}, {"updater_version", "1.0.0"}}.dump()));
        cfg.close();
        config::setConfigFilePath(cfg.fileName());
    }
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
    std::printf("zone benchmark on 127.0.0.1: %d interleaved blocks per figure\n", blocks);

    // 1. Reported delay vs the bare client's half shortest round trip.
    for (int delay : {0, 10, 40}) {
        DelayEcho echo(delay);
        std::vector<double> bare, probe, diff;
        for (int b = 0; b < blocks; ++b) {
            // The two sides take turns on one echo service and do not overlap. With a 40 ms echo
            // delay a round trip lasts about 40 ms or more, so the bare figure comes out at 20 ms
            // or slightly above.
            BareClient client(echo.url());
            test::waitFor([&] { return client.done(); }, 20000);
            const double base = client.halfShortestMs();
            const SpeedTestResult r = test::runTask(testSpeedWs::testSdWsTask(echo.url(), QStringLiteral("1"), Json::object()), 20000);
            bare.push_back(base);
            probe.push_back(r.delay);
            // Pairs the two figures of the same block, so this row shows the disagreement itself
            // and not the difference between two medians.
            diff.push_back(std::abs(r.delay - base));
        }
        char name[64];
        std::snprintf(name, sizeof name, "bare half shortest round trip, echo +%d ms", delay);
        row(name, stats(bare), "ms", {});
        std::snprintf(name, sizeof name, "reported delay, echo +%d ms", delay);
        row(name, stats(probe), "ms", {});
        std::snprintf(name, sizeof name, "|reported - bare|, echo +%d ms", delay);
        row(name, stats(diff), "ms", {});
    }

    // 2. A probing pass over 100 aliases vs 100 bare clients at once.
    {
        std::vector<std::unique_ptr<DelayEcho>> owned;
        std::vector<DelayEcho*> echoes;
        for (int i = 0; i < 10; ++i) {
            owned.push_back(std::make_unique<DelayEcho>(0));
            echoes.push_back(owned.back().get());
        }
        server.setResponse(QStringLiteral("/v1/quma/client/zonelist"), ok(zoneBody(echoes, 100)));
        RegionSelState state(Json{{"scene_type", 1}}, std::make_shared<Json>(Json::object()), {});
        state.initState();
        // Waits out the loading of the zones and the first pass, so that the blocks below time
        // repeat passes.
        test::waitFor([&] { return state.zonesLoaded() && !state.isSpeedTest(); }, 30000);
        std::vector<double> bare, pass;
        for (int b = 0; b < blocks; ++b) {
            QElapsedTimer t;
            // Started before the clients are made: the bare time includes creating and connecting
            // them, up to the last one's seventh echo.
            t.start();
            std::vector<std::unique_ptr<BareClient>> clients;
            for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<BareClient>(echoes[size_t(i) % echoes.size()]->url()));
            test::waitFor([&] { return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->done(); }); }, 30000);
            bare.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            state.speedTest();
            // This relies on speedTest() raising the flag before it returns; if it were raised
            // later, the wait would end at once and time nothing.
            test::waitFor([&] { return !state.isSpeedTest(); }, 30000);
            pass.push_back(t.nsecsElapsed() / 1e6);
        }
        const Stats base = stats(bare);
        row("bare clients, 100 at once", base, "ms", {});
        row("zone popup pass over 100 aliases", stats(pass), "ms", base);
    }

    // 3. A new user record to repainted cards vs a bare widget repaint.
    {
        // An empty zone list leaves no zones to probe while repaints are being timed.
        server.setResponse(QStringLiteral("/v1/quma/client/zonelist"), ok(Json{{"zone_group", Json::array()}}));
        server.setResponse(QStringLiteral("/v1/quma/client/bizscenelist"),
                           ok(Json{{"list", Json::array({Json{{"scene_type", 1}, {"scene_name", "办公云电脑"}},
                                                         Json{{"scene_type", 2}, {"scene_name", "游戏云电脑"}},
                                                         Json{{"scene_type", 3}, {"scene_name", "设计云电脑"}},
                                                         Json{{"scene_type", 4}, {"scene_name", "学习云电脑"}}})}}));
        QWidget window;
        window.resize(924, 700);
        window.show();
        auto user = std::make_shared<Json>(Json{{"uid", 7}, {"coin", 100}, {"duration", 100}, {"res_state", 0}});
        HomePage page(HomeContext{}, user, Json::array(), &window);
        page.setGeometry(window.rect());
        page.show();
        test::waitFor([&] { return page.cards().size() == 4 && page.state()->probesStarted() == 0; }, 10000);
        // The condition is never true, so this just runs for its 200 ms and lets pending work
        // settle before the timing.
        test::waitFor([&] { return false; }, 200);
        // A child widget on the stack must be destroyed before its parent, or the parent would
        // delete it. Being declared after window, bare goes first.
        QWidget bare(&window);
        bare.setGeometry(0, 0, 836, 600);
        std::vector<QLabel*> labels;
        for (int i = 0; i < 4; ++i) {
            auto* l = new QLabel(&bare);
            l->setGeometry((i % 2) * 438, (i / 2) * 302, 418, 282);
            labels.push_back(l);
        }
        bare.show();
        std::vector<double> base, cards;
        for (int b = 0; b < blocks * 5; ++b) {
            QElapsedTimer t;
            t.start();
            // The text differs from one pass to the next; setting the same text again would give
            // QLabel nothing to repaint.
            for (QLabel* l : labels) l->setText(QString::number(b));
            // repaint() paints before it returns, unlike update(), so the painting falls inside
            // the measured time.
            bare.repaint();
            base.push_back(t.nsecsElapsed() / 1e6);

            bool rendered = false;
            // Connected before setUser() so that a signal sent from within that call is not
            // missed. The lambda refers to the local flag, hence the disconnect before the flag
            // goes out of scope.
            auto c = QObject::connect(&page, &HomePage::cardsRendered, [&] { rendered = true; });
            // The record is copied and its coin changed, from 200 upwards, so each pass brings a
            // new value. The timer restarts after the copy, which keeps it out of the figure.
            auto next = std::make_shared<Json>(*user);
            (*next)["coin"] = 200 + b;
            t.restart();
            page.setUser(next);
            test::waitFor([&] { return rendered; }, 5000);
            page.repaint();
            cards.push_back(t.nsecsElapsed() / 1e6);
            QObject::disconnect(c);
        }
        const Stats s = stats(base);
        row("bare widget: 4 labels set and repainted", s, "ms", {});
        row("user record to repainted cards (4 cards)", stats(cards), "ms", s);
    }

    // 4. Memory after 1 and 50 openings of the zone popup.
    {
        DelayEcho echo(0);
        server.setResponse(QStringLiteral("/v1/quma/client/zonelist"), ok(zoneBody({&echo}, 12)));
        QWidget window;
        window.resize(1200, 700);
        window.show();
        auto openOnce = [&] {
            auto* r = new Region(HomeContext{}, std::make_shared<Json>(Json::object()), Json{{"scene_type", 1}}, &window);
            r->show();
            test::waitFor([&] { return r->state()->zonesLoaded() && !r->state()->isSpeedTest(); }, 20000);
            delete r;
            // Lets the probes and their sockets finish after the popup is deleted, so that
            // leftovers in flight do not count as growth.
            test::waitFor([] { return testSpeedWs::liveProbeCount() == 0 && testSpeedWs::openProbeSocketCount() == 0; }, 10000);
        };
        // The first opening also pays for what is set up once. Reading memory after it leaves the
        // growth figure to the 49 openings that follow.
        openOnce();
        const long afterOne = residentKib();
        for (int i = 1; i < 50; ++i) openOnce();
        const long afterFifty = residentKib();
        std::printf("%-46s %9ld KiB\n", "resident after 1 popup opening", afterOne);
        std::printf("%-46s %9ld KiB\n", "resident after 50 popup openings", afterFifty);
        std::printf("%-46s %9ld KiB\n", "growth from 1 to 50 openings", afterFifty - afterOne);
    }
    return 0;
}
