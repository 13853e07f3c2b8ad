#pragma once
// The whole fake service: the scenario, its HTTP port (with the push
// channel) and one echo server per zone, all on a loopback address.
#include "echo_server.h"
#include "http_server.h"
#include "scenario.h"

#include <QHostAddress>
#include <QObject>

#include <memory>
#include <vector>

namespace fake {

struct ServiceOptions {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 18080;   // 0: any free port
    int echoDelayMs = -1;   // added echo delay for every zone; <0: each zone's own default
    bool verbose = false;
    ScenarioOptions scenario;
};

class FakeService : public QObject {
    Q_OBJECT
public:
    explicit FakeService(Scenario::Clock clock = {}, QObject* parent = nullptr);
    ~FakeService() override;

    // Loopback addresses only ("localhost" is taken as 127.0.0.1).
    static bool isLoopbackHost(const QString& host);
    // Listens; on failure `error` says why and nothing stays open.
    bool start(const ServiceOptions& options, QString* error = nullptr);

    quint16 port() const { return port_; }
    QString baseUrl() const;          // "http://127.0.0.1:<port>"
    QString pushUrl() const;          // "ws://127.0.0.1:<port>"
    Scenario& scenario() { return scenario_; }
    HttpServer& http() { return http_; }
    const std::vector<std::unique_ptr<EchoServer>>& echoServers() const { return echoes_; }
    // One more per "isp_list" entry (zone id * 100 + operator); /control/echo reaches them too.
    const std::vector<std::unique_ptr<EchoServer>>& ispEchoServers() const { return ispEchoes_; }
    EchoServer* echoServer(int zoneId) const;

    // Each zone's default added echo delay, so the zones rank differently.
    static int defaultEchoDelayMs(int zoneId);

private:
    Scenario scenario_;
    HttpServer http_;
    std::vector<std::unique_ptr<EchoServer>> echoes_;
    std::vector<std::unique_ptr<EchoServer>> ispEchoes_;
    QHostAddress address_;
    quint16 port_ = 0;
};

} // namespace fake
