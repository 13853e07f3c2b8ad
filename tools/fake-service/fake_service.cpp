/*
 * Brings up a local HTTP server and one WebSocket echo server per zone or operator id, and gives
 * their real addresses to the shared scenario_. start does this in a fixed order: the HTTP port is
 * bound first, then the base URL is set, then each echo server registers its URL, and http_ gets
 * the echo list last. The echo servers are owned here; http_ receives plain pointers to them.
 */
#include "fake_service.h"

#include "images.h"
#include "scenario_data.h"

#include <QTcpServer>

namespace fake {

FakeService::FakeService(Scenario::Clock clock, QObject* parent)
    : QObject(parent), scenario_(std::move(clock)), http_(scenario_)
{
    scenario_.makeQrDataUrl = [](const std::string& text) {
        return images::qrDataUrl(QByteArray::fromStdString(text)).toStdString();
    };
}

FakeService::~FakeService() = default;

bool FakeService::isLoopbackHost(const QString& host)
{
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

int FakeService::defaultEchoDelayMs(int zoneId)
{
    static const int delays[] = {6, 20, 36, 12, 28};
    if (zoneId == 401) return 12;  // zone 4 through operator 1: as the zone itself
    if (zoneId == 403) return 44;  // through operator 3: slower
    // Zone 3 gives delays[2], 36 ms; an id outside 1 to 5, such as 9, gives 10 ms.
    return zoneId >= 1 && zoneId <= 5 ? delays[zoneId - 1] : 10;
}

bool FakeService::start(const ServiceOptions& options, QString* error)
{
    QTcpServer* tcp = nullptr;
    // Closes whatever was opened so far, so a failed start leaves no port listening.
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        echoes_.clear();
        ispEchoes_.clear();
        if (tcp) tcp->close();
        return false;
    };
    if (!isLoopbackHost(options.host))
        return fail(QStringLiteral("refusing to listen on %1: only loopback addresses are allowed").arg(options.host));
    address_ = options.host == QLatin1String("localhost") ? QHostAddress(QHostAddress::LocalHost)
                                                           : QHostAddress(options.host);

    // The HTTP port first: every address in the data is made from it.
    tcp = new QTcpServer(&http_);
    if (!tcp->listen(address_, options.port)) {
        const QString why = tcp->errorString();
        delete tcp;
        // Cleared so that fail does not close the deleted server.
        tcp = nullptr;
        return fail(QStringLiteral("cannot listen on %1:%2: %3").arg(address_.toString()).arg(options.port).arg(why));
    }
    http_.bind(tcp);
    // Read back from the socket, since a requested port of 0 is replaced by a free one.
    port_ = tcp->serverPort();
    http_.setVerbose(options.verbose);
    scenario_.options() = options.scenario;
    scenario_.setBaseUrl(baseUrl().toStdString());

    QList<EchoServer*> list;
    for (int zoneId : scenario_.zoneIds()) {
        auto echo = std::make_unique<EchoServer>(zoneId);
        // An option of 0 or more applies to every server; a negative one selects the default for
        // the id.
        echo->setDelayMs(options.echoDelayMs >= 0 ? options.echoDelayMs : defaultEchoDelayMs(zoneId));
        if (!echo->listen(address_, 0)) return fail(QStringLiteral("cannot open the echo server of zone %1").arg(zoneId));
        scenario_.setEchoUrl(zoneId, echo->url().toStdString());
        list.append(echo.get());
        echoes_.push_back(std::move(echo));
    }
    // Kept apart from the zones: echoServer searches only echoes_, so these ids return null there.
    for (int echoId : data::ispEchoIds()) {
        auto echo = std::make_unique<EchoServer>(echoId);
        echo->setDelayMs(options.echoDelayMs >= 0 ? options.echoDelayMs : defaultEchoDelayMs(echoId));
        if (!echo->listen(address_, 0)) return fail(QStringLiteral("cannot open the echo server %1").arg(echoId));
        scenario_.setEchoUrl(echoId, echo->url().toStdString());
        list.append(echo.get());
        ispEchoes_.push_back(std::move(echo));
    }
    http_.setEchoServers(list);
    return true;
}

QString FakeService::baseUrl() const
{
    const QString host = address_.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address_.toString())
                             : address_.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port_);
}

QString FakeService::pushUrl() const
{
    QString url = baseUrl();
    return url.replace(0, 4, QStringLiteral("ws"));
}

EchoServer* FakeService::echoServer(int zoneId) const
{
    for (const auto& echo : echoes_)
        if (echo->zoneId() == zoneId) return echo.get();
    return nullptr;
}

} // namespace fake
