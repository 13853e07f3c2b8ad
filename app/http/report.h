#pragma once
// Event reports (every uploaded log message) and flow reports (the steps of a
// cloud-PC session), each kind through a bounded queue of its own. Neither ever
// throws; a failed event report leaves one local log line, a failed flow report nothing.
#include "utils/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace quma {

namespace report {
// Posts {accessKey, version, uid, machine_id, platform, flow_id, date, phone,
// client_type, customParams: message} as JSON text + "\r\n" to report_url?name=report_name.
QCoro::Task<> report(QString message);
// {"url": the address, "config": the first five entries of the record}.
QCoro::Task<Json> getBasiConfig();
} // namespace report

namespace flowreport {
// The flow events by name: {"code": 6610020, "desc": description}.
const Json& codeEvent();
// Posts the flow event record of the named event to report_flow_url?topic=0<reportflow_name>.
// An empty flowId keeps "0_" + the run's flow id; an empty desc takes the event's own.
QCoro::Task<> reportflow(QString event, QString desc, QString flowId = {});
// {"url": the address, "config": the first 25 entries of the record}.
QCoro::Task<Json> getflowBasiConfig();
} // namespace flowreport

namespace reporting {
// "yyyy-MM-dd HH:mm:ss." + milliseconds and microseconds of the local time now.
QString dateText();
// Both report kinds: the time-out of connecting and of the longest silence (10 s).
// Each report also ends when its answer is not complete 30 s after its turn on a
// connection came (request::kStatusAnswerTotalMs), as a time-out does.
void setTimeoutMs(int ms);
int timeoutMs();
// Reports started and not yet ended (both kinds). A closed window's way out waits
// for it to reach 0 (at most its grace); tests wait on it for quiet.
int inFlight();
// Reports of each kind that may wait at once; more are dropped, and when the waiting
// ones are done the local log says how many.
inline constexpr int kMaxWaitingReports = 100;
// Of those, the ones on the wire at once; the time-outs run only for these.
inline constexpr int kUploadsAtOnce = 6;
int droppedSinceNote();      // event reports
int flowDroppedSinceNote();  // flow reports
// Forgets the kept addresses so the next report reads the configuration again (tests).
void resetCachedConfig();
} // namespace reporting

} // namespace quma
