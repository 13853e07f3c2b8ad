// Memory and stall of the client under hostile input, each figure side by side with
// a bare baseline measured in the same run (interleaved rounds), reported as a ratio.
//   burst:   100,000 log lines (a chatty companion) through Log::info with uploads to a
//            local report endpoint, against the same lines appended to a file kept open;
//            stall = the loop blocked by the burst plus the wait for the first timer after it.
//   msg:     a reply whose error "msg" is 3 MB, through the request layer, against
//            parsing the same bytes.
//   deep:    a reply nested 50,000 levels deep (refused), against a flat reply of the same size.
//   endless: a reply that never ends, until the client lets it go, against an idle loop.
//   banners: 20 banners of 4096 x 4096 (55 KB files) into the carousel, and 20 of
//            1920 x 1080 (about the largest taken), against 20 banners of the slot's size;
//            stall = the window's longest silence (a 1 ms ping) until every slide has loaded.
//   orders, zones: the account popup given 10,000 order rows for its page of 10, the
//            zone popup given 10,000 zones, against the same screen given 10.
//   picture: an endless picture stream, until the loader lets it go, against an idle loop;
//            memory is what stays resident afterwards.
//   flood:   10,000 companion messages {"code":10002} (and, with the resource in use,
//            {"code":10005}) through the real zdmsg library, the bridge and the main
//            window's handler, against the same bytes read and dropped by a bare socket
//            for as long; ms = the longest the loop did not turn; KB = the peak growth.
//   frame:   a zone probe whose echo service answers with a 700 MB frame, against a
//            probe of a plain echo service.
// Run: hostile_bench [rounds]   (loopback only; a temporary working folder)
#include "http/config.h"
#include "http/report.h"
#include "http/request.h"
#include "http/delay_probe.h"
#include "layout/home/components/home/carousel.h"
#include "layout/home/components/home/region.h"
#include "layout/home/components/home/region_state.h"
#include "layout/home/components/store/account_page.h"
#include "layout/home/home.h"
#include "layout/home/home_views.h"
#include "support/process_memory.h"
#include "widget/net_image.h"
#include "platform/timer/timer.h"
#include "utils/app_info.h"
#include "utils/dll_message.h"
#include "utils/log.h"
#include "utils/pub.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "wire.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cstdio>
#include <functional>
#include <memory>

using namespace quma;

namespace {

void runUntil(const std::function<bool()>& done, int boundMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Answers every request on a path with a fixed reply; "/endless" streams forever.
class Service : public QObject {
public:
    Service()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                auto buffer = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const qsizetype length = [&] {
                        for (const QByteArray& line : buffer->left(end).split('\n'))
                            if (line.toLower().startsWith("content-length:")) return line.mid(15).trimmed().toLongLong();
                        return 0LL;
                    }();
                    if (buffer->size() < end + 4 + length) return;
                    const QByteArray path = buffer->split(' ').value(1);
                    buffer->clear();
                    answer(s, path);
                });
            }
        });
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }
    QByteArray body;  // the reply of "/reply"
    std::function<QByteArray(const QByteArray& path)> route;  // a reply of its own for a path, or none

private:
    void answer(QTcpSocket* s, const QByteArray& path)
    {
        if (path.startsWith("/endless")) {
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"pad\":\"");
            const QByteArray chunk(64 * 1024, 'x');
            QPointer<QTcpSocket> socket(s);
            connect(s, &QTcpSocket::bytesWritten, s, [socket, chunk] {
                if (socket && socket->bytesToWrite() < 4 * chunk.size()) socket->write(chunk);
            });
            s->write(chunk);
            return;
        }
        const QByteArray routed = route ? route(path) : QByteArray();
        const QByteArray content = !routed.isEmpty() ? routed : path.startsWith("/reply") ? body : QByteArray("{}");
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(content.size())
                 + "\r\n\r\n" + content);
    }
    QTcpServer server_;
};

struct Figure {
    double ms = 0;
    qint64 kb = 0;
};

void print(const char* name, const Figure& hardened, const Figure& bare)
{
    std::printf("%-8s  client %9.1f ms %8lld KB   bare %9.1f ms %8lld KB   ratio time %6.2f\n", name, hardened.ms,
                static_cast<long long>(hardened.kb), bare.ms, static_cast<long long>(bare.kb),
                bare.ms > 0 ? hardened.ms / bare.ms : 0.0);
}

constexpr int kLines = 100000;

Figure burstClient()
{
    const qint64 before = test::statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kLines; ++i) Log::info(QStringLiteral("{\"code\":10001,\"seq\":%1}").arg(i));
    // The first timer after the burst: how long until the screen could answer.
    bool fired = false;
    Timer::singleShot(0, QCoreApplication::instance(), [&] { fired = true; });
    runUntil([&] { return fired; });
    Figure f{double(t.nsecsElapsed()) / 1e6, test::statusKb("VmRSS:") - before};
    runUntil([] { return reporting::inFlight() == 0; });
    f.kb = std::max(f.kb, test::statusKb("VmRSS:") - before);
    return f;
}

Figure burstBare(const QString& path)
{
    const qint64 before = test::statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    for (int i = 0; i < kLines; ++i)
        file.write(LocalLogger::getLogLevelFormat(QStringLiteral("INFO"), QStringLiteral("{\"code\":10001,\"seq\":%1}").arg(i), true).toUtf8());
    bool fired = false;
    Timer::singleShot(0, QCoreApplication::instance(), [&] { fired = true; });
    runUntil([&] { return fired; });
    return {double(t.nsecsElapsed()) / 1e6, test::statusKb("VmRSS:") - before};
}

Figure requestOf(const QString& url)
{
    const qint64 before = test::statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        Json params = Json::object();
        co_await request::request(url, params);
        done = true;
    };
    auto task = run();
    qint64 peak = 0;
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        peak = std::max(peak, test::statusKb("VmRSS:") - before);
    }
    return {double(t.nsecsElapsed()) / 1e6, peak};
}

Figure parseOf(const QByteArray& body)
{
    const qint64 before = test::statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    const Json parsed = parseJson(body.toStdString());
    const qint64 kb = test::statusKb("VmRSS:") - before;
    return {double(t.nsecsElapsed()) / 1e6 + (parsed.is_discarded() ? 0 : 0), kb};
}


// ---- screens given long lists and large pictures ---------------------------------

// The window's longest silence (the largest lateness of a 1 ms ping timer: how long
// an input event would have waited) and the peak resident memory (the high-water
// mark, reset at the start, so a picture decoded and freed within one event counts),
// while done() is false.
struct Turns {
    double longestMs = 0;
    qint64 peakKb = 0;
};

Turns turnsUntil(const std::function<bool()>& done, qint64 baseKb, int boundMs = 120000)
{
    Turns turns;
    QElapsedTimer all;
    all.start();
    QElapsedTimer sincePing;
    sincePing.start();
    Timer ping;
    ping.setPeriodic(true);
    QObject::connect(&ping, &Timer::timeout, &ping, [&] {
        turns.longestMs = std::max(turns.longestMs, double(sincePing.nsecsElapsed()) / 1e6);
        sincePing.restart();
    });
    ping.start(1);
    while (!done() && all.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    turns.longestMs = std::max(turns.longestMs, double(sincePing.nsecsElapsed()) / 1e6);
    turns.peakKb = test::statusKb("VmHWM:") - baseKb;
    return turns;
}

void settleLoop()
{
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct ScreenFigure {
    double stallMs = 0;  // the longest turn of the loop
    qint64 peakKb = 0;
    qint64 keptKb = 0;   // still resident after the screen is gone
};

void printScreen(const char* name, const ScreenFigure& client, const ScreenFigure& bare)
{
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-9s client stall %8.1f ms peak %8lld KB kept %8lld KB | bare stall %7.1f ms peak %7lld KB kept %7lld KB"
                " | ratio stall %6.2f peak %6.2f, peak +%lld MB\n",
                name, client.stallMs, static_cast<long long>(client.peakKb), static_cast<long long>(client.keptKb), bare.stallMs,
                static_cast<long long>(bare.peakKb), static_cast<long long>(bare.keptKb), ratio(client.stallMs, bare.stallMs),
                ratio(double(client.peakKb), double(std::max<qint64>(bare.peakKb, 1))),
                static_cast<long long>((client.peakKb - bare.peakKb) / 1024));
}

QByteArray pngOf(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(0x20, 0x60, 0xC0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Picture files by path, for the carousel's banners.
class PictureService : public QObject {
public:
    PictureService()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray request = s->readAll();
                    const QByteArray path = request.split(' ').value(1);
                    const QByteArray body = files.value(path.left(path.indexOf('?')));
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(body.size())
                             + "\r\n\r\n" + body);
                });
            }
        });
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }
    QHash<QByteArray, QByteArray> files;

private:
    QTcpServer server_;
};

// 20 banners of one picture into a carousel of the home page's banner size.
ScreenFigure bannersOf(PictureService& pictures, const QByteArray& path, int round)
{
    netimage::clearCache();
    settleLoop();
    const qint64 before = test::statusKb("VmRSS:");
    test::resetPeak();
    ScreenFigure f;
    {
        QWidget window;
        window.resize(924, 240);
        auto* carousel = new Carousel(&window);
        carousel->setGeometry(24, 0, 876, 200);
        window.show();
        QStringList urls;
        for (int i = 0; i < 20; ++i) urls << pictures.url(QString::fromLatin1(path) + QStringLiteral("?r=%1&i=%2").arg(round).arg(i));
        int finished = 0;
        carousel->setBanners(urls);
        for (NetImage* slide : carousel->findChildren<NetImage*>())
            QObject::connect(slide, &NetImage::loadFinished, slide, [&finished] { ++finished; });
        const int slides = carousel->slideCount();
        const Turns turns = turnsUntil([&] { return finished >= slides; }, before);
        window.grab();  // every slide drawn once
        f.stallMs = turns.longestMs;
        f.peakKb = std::max(turns.peakKb, test::statusKb("VmHWM:") - before);
    }
    netimage::clearCache();
    settleLoop();
    f.keptKb = test::statusKb("VmRSS:") - before;
    return f;
}

QByteArray okBody(const Json& body) { return QByteArray::fromStdString(Json{{"ret", {{"code", 0}}}, {"body", body}}.dump()); }

Json orderRows(int n)
{
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(Json{{"sale_name", "月卡"}, {"id", "NO" + std::to_string(i)}, {"state", 2}, {"pay_type", "微信"},
                            {"price", 1990}, {"order_time", "2026-12-01 10:00:00"}, {"sale_duration", "2026-12-31 10:00:00"}});
    return Json{{"order_list", list}, {"total", n}};
}

Json zoneRows(int n)
{
    Json list = Json::array();
    const std::string dial = Json{{"rtt_ws_url", ""}}.dump();  // nothing to probe: only the listing is measured
    for (int i = 1; i <= n; ++i)
        list.push_back(Json{{"zone_id", i}, {"name", "区" + std::to_string(i)}, {"operator", 1 + i % 3}, {"scene_type", 1},
                            {"queue_no", i % 7}, {"queue_desc", "空闲"}, {"dial_points", dial}});
    return Json{{"zone_group", Json::array({Json{{"type", 0}, {"zone_list", list}}})}};
}

// A screen made by make, its list answered by the service, until ready() holds.
ScreenFigure screenOf(Service& service, const QByteArray& listPath, const QByteArray& listReply,
                      const std::function<HomeView*(QWidget*)>& make, const std::function<bool(HomeView*)>& ready)
{
    service.route = [listPath, listReply](const QByteArray& path) {
        if (path.startsWith(listPath)) return listReply;
        if (path.startsWith("/v1/quma/client/getuserinfo")) return okBody(Json{{"uid", 42}, {"coin", 10}, {"duration", 10}});
        return okBody(Json::object());
    };
    settleLoop();
    const qint64 before = test::statusKb("VmRSS:");
    test::resetPeak();
    ScreenFigure f;
    {
        QWidget window;
        window.resize(1200, 760);
        HomeView* view = make(&window);
        view->setGeometry(window.rect());
        window.show();
        const Turns turns = turnsUntil([&] { return ready(view); }, before);
        window.grab();
        f.stallMs = turns.longestMs;
        f.peakKb = std::max(turns.peakKb, test::statusKb("VmHWM:") - before);
    }
    settleLoop();
    f.keptKb = test::statusKb("VmRSS:") - before;
    service.route = nullptr;
    return f;
}

ScreenFigure ordersOf(Service& service, int rows)
{
    return screenOf(service, "/v1/quma/client/orderhistory", okBody(orderRows(rows)),
                    [](QWidget* parent) { return makeMyAccountPage(HomeContext{}, std::make_shared<Json>(Json{{"uid", 42}}), parent); },
                    [](HomeView* view) { return static_cast<MyAccountPage*>(view)->orderRowCount() > 0; });
}

ScreenFigure zonesOf(Service& service, int zones)
{
    return screenOf(service, "/v1/quma/client/zonelist", okBody(zoneRows(zones)),
                    [](QWidget* parent) {
                        const Json scene{{"scene_type", 1}, {"zone_id", 0}};
                        return makeRegion(HomeContext{}, std::make_shared<Json>(Json{{"uid", 42}}), scene, parent);
                    },
                    [](HomeView* view) {
                        RegionSelState* state = static_cast<Region*>(view)->state();
                        return state->zonesLoaded() && !state->isSpeedTest();
                    });
}

// An endless picture stream until the loader lets it go; kept = resident after.
ScreenFigure endlessPicture(Service& service)
{
    settleLoop();
    const qint64 before = test::statusKb("VmRSS:");
    test::resetPeak();
    bool done = false;
    QObject context;
    netimage::load(service.url(QStringLiteral("/endless.png")), {876, 200}, &context, [&](const QImage&) { done = true; });
    const Turns turns = turnsUntil([&] { return done; }, before);
    settleLoop();
    return {turns.longestMs, turns.peakKb, test::statusKb("VmRSS:") - before};
}

ScreenFigure idleLoop()
{
    const qint64 before = test::statusKb("VmRSS:");
    test::resetPeak();
    QElapsedTimer t;
    t.start();
    const Turns turns = turnsUntil([&] { return t.elapsed() >= 50; }, before);
    return {turns.longestMs, turns.peakKb, test::statusKb("VmRSS:") - before};
}

// The rows above, one round.
void screenRows(Service& service, PictureService& pictures, int round)
{
    printScreen("banners", bannersOf(pictures, "/4096.png", round), bannersOf(pictures, "/slot.png", round));
    printScreen("bannersHD", bannersOf(pictures, "/hd.png", round), bannersOf(pictures, "/slot.png", round));
    printScreen("orders", ordersOf(service, 10000), ordersOf(service, 10));
    printScreen("zones", zonesOf(service, 10000), zonesOf(service, 10));
    printScreen("picture", endlessPicture(service), idleLoop());
}

// ---- flood of companion messages, oversized probe frame ----------------------------------

// The longest time the loop did not turn while it lives (ticks every 2 ms).
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            worst_ = std::max(worst_, clock_.restart());
            peakKb_ = std::max(peakKb_, test::statusKb("VmRSS:"));
        });
        clock_.start();
        timer_.start(2);
    }
    double worstMs() const { return double(std::max(worst_, clock_.elapsed())); }
    qint64 peakKb() const { return std::max(peakKb_, test::statusKb("VmRSS:")); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 worst_ = 0;
    qint64 peakKb_ = 0;
};

constexpr int kFloodMessages = 10000;
bool g_disconnected = false;

QByteArray floodBytes(int code)
{
    const QByteArray packet = fake::encode(fake::Message, "{\"code\":" + QByteArray::number(code) + "}", 0);
    QByteArray all;
    all.reserve(packet.size() * kFloodMessages);
    for (int i = 0; i < kFloodMessages; ++i) all += packet;
    return all;
}

// The flood through zdmsg, the bridge and the main window's handler, until the
// whole of it was handled (a marker message sent after it has been published)
// and no user event is being sent.
Figure floodClient(int code, qint64 uid, qint64* tookMs)
{
    SettingsStore::instance().setInt(QStringLiteral("uid"), uid);  // a new owner: earlier retries end by themselves
    HomeState window(HomeCallbacks{}, std::make_shared<Json>(Json{{"uid", uid}, {"res_state", 2}}));
    pub::subscribe(QStringLiteral("ZD"), &window, [&window](const QString& topic, const Json& data) { window.onZdMsg(topic, data); });
    bool markerSeen = false;
    QObject context;
    pub::subscribe(QStringLiteral("bench"), &context, [&](const QString& topic, const Json& data) {
        if (topic == QLatin1String("ZDMsg") && data == Json(77)) markerSeen = true;
    });
    const qint64 before = test::statusKb("VmRSS:");
    QElapsedTimer took;
    took.start();
    StallMeter meter;
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, quint16(DllMessage::listenPort()));
    runUntil([&] { return peer.state() == QAbstractSocket::ConnectedState; }, 5000);
    peer.write(floodBytes(code));
    // The marker again until it got through (the flood may have filled the queue).
    QTimer marker;
    QObject::connect(&marker, &QTimer::timeout, [&] { peer.write(fake::encode(fake::Message, "{\"code\":77}", 0)); });
    runUntil([&] { return peer.bytesToWrite() == 0; });
    marker.start(20);
    runUntil([&] { return markerSeen && HomeState::usereventRunsActive() == 0; });
    const Figure f{meter.worstMs(), meter.peakKb() - before};
    *tookMs = took.elapsed();
    // The library serves one peer at a time: the next round waits until it has let this one go.
    g_disconnected = false;
    peer.abort();
    runUntil([] { return g_disconnected; }, 10000);
    runUntil([&] { return reporting::inFlight() == 0; });
    pub::subscribe(QStringLiteral("bench"), nullptr, {});
    return f;
}

// The same bytes over loopback into a socket that reads and drops them, the
// loop then idle for as long as the client took.
Figure floodBare(int code, qint64 forMs)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    qint64 received = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &received] { received += s->readAll().size(); });
    });
    const QByteArray bytes = floodBytes(code);
    const qint64 before = test::statusKb("VmRSS:");
    StallMeter meter;
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
    runUntil([&] { return peer.state() == QAbstractSocket::ConnectedState; }, 5000);
    peer.write(bytes);
    QElapsedTimer took;
    took.start();
    runUntil([&] { return received >= bytes.size() && took.elapsed() >= forMs; });
    return {meter.worstMs(), meter.peakKb() - before};
}

// A WebSocket echo service on loopback. With hugeFrame it answers the first text
// with the header of a 700 MB text frame and then streams its payload, written
// straight to the TCP socket so that the service itself holds no such frame.
class ProbeService : public QObject {
public:
    explicit ProbeService(bool hugeFrame) : huge_(hugeFrame), ws_(QStringLiteral("probe"), QWebSocketServer::NonSecureMode)
    {
        tcp_.listen(QHostAddress::LocalHost, 0);
        connect(&tcp_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = tcp_.nextPendingConnection()) {
                s->setParent(this);
                raw_ = s;
                ws_.handleConnection(s);  // the handshake
            }
        });
        connect(&ws_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = ws_.nextPendingConnection()) {
                socket->setParent(this);
                QPointer<QTcpSocket> raw(raw_);
                connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket, raw](const QString& text) {
                    if (!huge_) {
                        socket->sendTextMessage(text);
                    } else if (raw && !streaming_) {
                        streaming_ = true;
                        stream(raw);
                    }
                });
            }
        });
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/probe").arg(tcp_.serverPort()); }

private:
    void stream(QTcpSocket* s)
    {
        QByteArray header("\x81\x7F", 2);
        const quint64 length = 700ull * 1024 * 1024;
        for (int i = 7; i >= 0; --i) header += char((length >> (8 * i)) & 0xFF);
        s->write(header);
        const QByteArray chunk(64 * 1024, 'x');
        QPointer<QTcpSocket> socket(s);
        connect(s, &QTcpSocket::bytesWritten, s, [socket, chunk] {
            if (socket && socket->bytesToWrite() < 4 * chunk.size()) socket->write(chunk);
        });
        s->write(chunk);
    }
    bool huge_;
    bool streaming_ = false;
    QTcpServer tcp_;
    QWebSocketServer ws_;
    QPointer<QTcpSocket> raw_;
};

Figure probeOf(bool hugeFrame, int* delay)
{
    ProbeService service(hugeFrame);
    const qint64 before = test::statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    StallMeter meter;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        const SpeedTestResult result = co_await testSpeedWs::testSdWsTask(service.url(), QStringLiteral("1"), Json::object());
        *delay = result.delay;
        done = true;
    };
    auto task = run();
    runUntil([&] { return done; });
    runUntil([] { return testSpeedWs::openProbeSocketCount() == 0; });
    return {double(t.nsecsElapsed()) / 1e6, meter.peakKb() - before};
}

// The zdmsg library of the run folder, loaded from the bench's working folder.
bool bindCompanionChannel()
{
    setProgramDirectoryFollowsWorkingDirectoryForTest(true);
    QFile::link(QStringLiteral(QUMA_RUN_DIR "/" QUMA_ZDMSG_LIBRARY_FILE_NAME), DllMessage::libraryPath());
    companion::setNoteTap([](companion::Note, const QString& text) {
        if (text.startsWith(QLatin1String("ZD onDisconnected"))) g_disconnected = true;
    });
    DllMessage::init();
    return DllMessage::serverHandle() != 0 && DllMessage::listenPort() > 0;
}

void floodAndFrameRows(int round, bool channel)
{
    if (channel) {
        qint64 took = 0;
        const Figure first = floodClient(10002, 100 + 2 * round, &took);
        print("flood2", first, floodBare(10002, took));
        const Figure close = floodClient(10005, 101 + 2 * round, &took);
        print("flood5", close, floodBare(10005, took));
    }
    int hugeDelay = 0, plainDelay = 0;
    const Figure huge = probeOf(true, &hugeDelay);
    print("frame", huge, probeOf(false, &plainDelay));
    std::printf("          (the 700 MB answer reported %d, the plain echo %d)\n", hugeDelay, plainDelay);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    Service service;
    Json cfg = Json::object();
    cfg["server_url"] = toStd(service.url(QString()));
    cfg["access_key"] = "bench";
    cfg["report_url"] = toStd(service.url(QStringLiteral("/report")));
    cfg["report_name"] = "bench";
    cfg["report_flow_url"] = toStd(service.url(QStringLiteral("/reportflow")));
    cfg["reportflow_name"] = "bench";
    cfg["updater_version"] = "1.0.0";
    QFile cf(dir.filePath(QStringLiteral("config.json")));
    cf.open(QIODevice::WriteOnly);
    cf.write(QByteArray::fromStdString(cfg.dump()));
    cf.close();
    config::setConfigFilePath(cf.fileName());
    SettingsStore::useFile(dir.filePath(QStringLiteral("store.json")));
    LocalLogger::init();
    GlobalToast::setPresenter([](const ToastSpec&) {});
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});  // the console is not measured

    const QByteArray hugeMsg = "{\"ret\":{\"code\":7,\"msg\":\"" + QByteArray(3 * 1024 * 1024, 'm') + "\"}}";
    const QByteArray deep = QByteArray(50000, '[') + QByteArray(50000, ']');
    const QByteArray flat = "[" + QByteArray(50000 - 1, '1').replace("1", "1") + "]";
    QByteArray flatList = "[";
    for (int i = 0; i < 33333; ++i) flatList += i ? ",1" : "1";
    flatList += "]";

    PictureService pictures;
    pictures.files.insert("/4096.png", pngOf(4096, 4096));
    pictures.files.insert("/hd.png", pngOf(1920, 1080));
    pictures.files.insert("/slot.png", pngOf(876, 200));
    const bool channel = bindCompanionChannel();
    if (!channel) std::printf("no zdmsg server (is %s built?): no flood rows\n", QUMA_RUN_DIR);
    std::printf("hostile_bench: %d rounds, interleaved (client first, then bare, each round)\n", rounds);
    for (int r = 0; r < rounds; ++r) {
        std::printf("-- round %d\n", r + 1);
        print("burst", burstClient(), burstBare(dir.filePath(QStringLiteral("bare-log.txt"))));
        service.body = hugeMsg;
        print("msg", requestOf(service.url(QStringLiteral("/reply"))), parseOf(hugeMsg));
        service.body = deep;
        print("deep", requestOf(service.url(QStringLiteral("/reply"))), parseOf(flatList));
        Figure idle;
        {
            const qint64 before = test::statusKb("VmRSS:");
            QElapsedTimer t;
            t.start();
            runUntil([&] { return t.elapsed() >= 50; });
            idle = {double(t.nsecsElapsed()) / 1e6, test::statusKb("VmRSS:") - before};
        }
        print("endless", requestOf(service.url(QStringLiteral("/endless"))), idle);
        screenRows(service, pictures, r);
        floodAndFrameRows(r, channel);
    }
    return 0;
}
