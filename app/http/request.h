#pragma once
// The request layer: every call of the service's HTTP API goes through here.
// request() posts a JSON body with the common headers and turns every outcome
// into the server's decoded reply or one of two local replies; it shows the
// error toasts, writes the request log entries and hands unexpected failures
// to the crash reporter. get() serves the one GET (the update information).
#include "utils/json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace quma::request {

// The two sign-in codes that are handed back unchanged (not signed in, or no longer).
inline constexpr int CODE_NOT_LOGGED_IN = 3584901;
inline constexpr int CODE_LOGIN_INVALID = 3584909;

// API paths whose failures are not sent to the crash reporter and whose successes
// are not traced; matched against the path exactly as the caller passed it.
extern const QStringList QUIET_PATHS;
bool isQuietPath(const QString& path);

// API paths whose requests change the session or the balance: each reaches the
// server at most once, even when the connection drops before the answer (the
// transport would otherwise send it again on a fresh connection when a kept one
// was found closed). Matched against the end of the address's path.
extern const QStringList SEND_ONCE_PATHS;
bool isSendOncePath(const QString& pathOrAddress);

// Replies larger than this fail as a request that did not complete.
inline constexpr qint64 MAX_REPLY_BYTES = 4 * 1024 * 1024;

// The local replies: the request reached the server but failed / did not complete.
Json emptyReply();    // {"body": {}}
Json networkReply();  // {"body": {"network_error": 1}}
bool isNetworkReply(const Json& reply);

// Posts params as JSON to path (server_url in front unless path contains "http").
// Unless type is 1, params["uid"] is set to the stored uid first (the caller's map
// is changed; keep it alive until the task ends). Never throws. Answers the decoded
// reply, the empty reply or the network reply; when the request could not even be
// issued (no access key in the configuration) it answers a discarded value
// (Json::is_discarded()) and nothing is shown or logged.
QCoro::Task<Json> request(QString path, Json& params, int type = 0);

// GETs url (server_url in front unless it contains "http") without the API headers.
// Answers the decoded reply when the status is 200 and "ret"."code" is 0, else null.
QCoro::Task<Json> get(QString url);

// The body of the last successful user-information reply ({} at start); only
// used to log changes of the user record.
const Json& userInfo();

// Time-outs: connecting (until connected and ready to send) and receiving (the longest
// silence once connected), 10 s each; and a deadline for the whole exchange, so a
// reply that drips or never ends fails as a time-out does. Each counts from the
// request's turn on a connection, not while it waits for one.
struct Timeouts {
    int connectMs = 10000;
    int receiveMs = 10000;
    int totalMs = 30000;
};
Timeouts timeouts();
void setTimeoutsForTest(int connectMs, int receiveMs, int totalMs = 30000);
void resetForTest();  // default time-outs, userInfo back to {}

} // namespace quma::request
