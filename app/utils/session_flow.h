#pragma once
// The server steps of a session that the queue card and the scene cards share:
// asking the server to start the flow and handing the reply to the session
// controller, and releasing the resource.
#include "utils/json.h"

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quma::session {

inline constexpr int kRelaunchThrottleMs = 2000;
inline constexpr int kRelaunchDelayMs = 1500;
inline constexpr int kQueueReleaseThrottleMs = 2100;
inline constexpr int kHomeReleaseThrottleMs = 2200;

inline const QString kNoAddressText = QStringLiteral("云电脑IP申请异常,请重新连接");
inline const QString kConnectingText = QStringLiteral("正在为您连接云电脑,请稍候");
inline const QString kDoneText = QStringLiteral("操作成功");

// A zone id as the records carry it: a positive integer (or its decimal text);
// nullopt for 0, the empty text, an absent or any other value.
std::optional<qint64> zoneIdOf(const Json& value);

struct StartRequest {
    qint64 zoneId = 0;
    QString reportText;  // the flow report before the request
    QString flowCode;    // "STARTFLOW" or "STARTFLOWAGAIN"
    int delayMs = 0;     // from the reply to the start of the companion
    QString stopReason;  // not empty: a relaunch, which stops the running companion first
    QString startLog;    // logged as the companion starts (may be empty)
};

// Reports the start, asks the server for the flow and, when it granted an
// address, shows the connecting toast and hands the reply to the session
// controller. Without an address: the error toast, and nothing is stopped or
// launched. True when a launch was scheduled.
QCoro::Task<bool> startFlow(StartRequest request);

struct ReleaseResult {
    bool ok = false;                  // "ret"."code" was 0
    std::optional<qint64> resState;   // the reply's "res_state", only from a code-0 reply holding an integer
};
// Asks the server to release the zone's resource (one request).
QCoro::Task<ReleaseResult> releaseFlow(qint64 zoneId);

// The ENDFLOW flow report with the stored flow id.
void reportEnd(const QString& logText);

} // namespace quma::session
