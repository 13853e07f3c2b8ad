#pragma once
// The zone delay probe: the text "1" is echoed seven times over the zone's
// echo service ("rtt_ws_url"); the one-way delay is half the shortest of the
// five measured round trips (the first one includes the connection set-up).
#include "utils/json.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

namespace quma {

class Timer;
namespace net {
class WebSocketClient;
}

// What a probe reports through its callback.
struct SpeedTestResult {
    QString zoneId;
    int delay = 99998;
    Json zone;
};

namespace testSpeedWs {

inline constexpr int kNoAddress = 99998;  // no probe address (also stored while a probe runs)
inline constexpr int kNoAnswer = 99999;   // no first echo within kFirstEchoTimeoutMs
inline constexpr int kFirstEchoTimeoutMs = 5000;
// A probe connection silent this long is closed: it still allows a late first
// echo, but an echo service that never answers does not hold a socket for ever.
// (An opening that is not ready within the client's opening bound, 10 s, ends earlier.)
inline constexpr int kSilenceBoundMs = 30000;
inline constexpr int kEchoes = 7;  // texts sent; round trips 2..6 are measured
// Probes holding a connection at once; later ones wait their turn, and their
// 5-second first-echo time starts when they connect. An answer bigger than the
// WebSocket cap fails the probe at once (99999).
inline constexpr int kMaxConnections = 16;

using Callback = std::function<void(const QString& zoneId, int delayMs, const Json& zone)>;

// Starts a probe and returns at once; results come through callback on the
// event loop (99998 at once without an address; 99999 after 5 s without a first
// echo, and the measured delay as well should the echo come later).
void testSdWs(const QString& rttWsUrl, const QString& zoneId, const Json& zone, Callback callback);

// The same probe, awaitable: resolves when the probe has ended, with the last
// value it reported (99998 when it reported none). callback, when set, sees
// every report as it happens.
QCoro::Task<SpeedTestResult> testSdWsTask(QString rttWsUrl, QString zoneId, Json zone, Callback callback = {});

// 6 characters drawn from letters and digits (not cryptographic).
QString generateRandomString();
// rttWsUrl + "?flow_id=" + zoneId + "-" + 6 random characters + "&X-Real_IP=127.0.0.1".
QString probeAddress(const QString& rttWsUrl, const QString& zoneId);

// Probes alive and probe connections held right now (diagnostics, tests).
int liveProbeCount();
int openProbeSocketCount();
int probeConnectionCount();  // probes holding one of the kMaxConnections
int waitingProbeCount();     // probes waiting for their turn

} // namespace testSpeedWs

// One probe: owns its connection and timers, deletes itself once it has ended.
class SpeedProbe : public QObject {
    Q_OBJECT
public:
    SpeedProbe(QString address, QString zoneId, Json zone);
    ~SpeedProbe() override;

    void start();
    SpeedTestResult lastReport() const { return last_; }

signals:
    void reported(const QString& zoneId, int delayMs, const Json& zone);
    void finished(const quma::SpeedTestResult& last);

private:
    static void startNextWaiting();
    void open();
    void report(int delayMs);
    void onEcho();
    void onOversized();
    void onConnectionEnded();
    void onOpenFailed(const QString& why);
    void onFirstEchoTimeout();
    void releaseSocket();
    void finish();

    QString address_;
    SpeedTestResult last_;
    QPointer<net::WebSocketClient> socket_;
    Timer* firstEchoTimer_;
    Timer* silenceTimer_;
    qint64 sentAtMs_ = 0;
    int echoes_ = 0;
    QList<qint64> roundTripsMs_;
    bool finishing_ = false;
    bool holdsConnection_ = false;
};

} // namespace quma
