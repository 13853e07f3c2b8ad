#pragma once
// Crash and error reports, sent over the public Sentry envelope protocol beside
// the event and flow reports: captured errors, errors that nothing handled, and
// the report files that a crash of an earlier run left (platform/crash writes
// them). With no endpoint (DSN) configured, captures are dropped quietly.
// Every report is masked: never a sign-in token, a phone number or the access key.
#include "utils/json.h"

#include <QString>
#include <exception>

namespace quma::crash {

// dsn: "<scheme>://<32-hex public key>@<host>:<port>/<project>"; empty disables.
void init(const QString& dsn, const QString& release, double tracesSampleRate);
bool enabled();
// The endpoint to pass to init(): the build setting QUMA_CRASH_DSN when it is set,
// otherwise the deployment setting "crash_dsn" of the configuration file; "" for none.
QString configuredDsn();
// Sends one event: the error and a message (a text or a map), both masked. The same
// error with the same message goes out at most once a minute (a slot that throws on
// every tick of a timer is one report a minute, not one a tick).
void captureException(const QString& error, const Json& message);
inline constexpr qint64 kRepeatAfterMs = 60 * 1000;
// An error the client handled but the service should hear of: the error as a log
// line (reported as every error line is) and as one crash report with message.
void reportError(const QString& error, const Json& message);
// The address envelopes are posted to ("" when disabled); the envelope text of one event.
QString envelopeUrl();
QByteArray buildEnvelope(const QString& error, const Json& message);

// What masking leaves of a text that goes into a report.
QString maskReportText(const QString& text);

// An error that nothing handled (it escaped a slot, an event handler or a detached
// task): one log line and one report, with the error's text; the caller goes on.
void captureUnhandled(const QString& where, std::exception_ptr error);
// The text of an error: what() of a std::exception, else a fixed text.
QString errorText(std::exception_ptr error);

// The start of the process: init(), the hooks that leave a report file when the
// process dies, and the files earlier runs left sent.
void start(const QString& dsn, const QString& release, double tracesSampleRate);
// Where the report files are kept: "crash-reports" beside the settings file.
QString reportFolder();
// Sends each report file of the folder once. A file the service took (2xx) or
// refused for good (4xx but 408 and 429) is deleted; one it did not answer, or
// answered 408, 429, 5xx (or 3xx) stays for the next start. An answer cut short (past
// its bound, or not complete at the deadline) counts by its status when its status
// line and headers came, else as none. The newest kKeptReports
// are kept, older ones deleted unsent; a file that is damaged or larger than the
// cap is deleted with one log line; one a crash left half-written is deleted.
void sendPendingReports(const QString& folder);
inline constexpr int kKeptReports = 5;
// Whether a report file that got this answer (-1: none) is kept to be sent again.
bool keepsReportAfter(int httpStatus);

// Envelopes queue as event reports do (http/report.h): at most kMaxWaitingEnvelopes
// wait at once, more are dropped (the local log says how many once the burst is
// over), and of those kEnvelopesAtOnce are on the wire.
inline constexpr int kMaxWaitingEnvelopes = 100;
inline constexpr int kEnvelopesAtOnce = 6;
int droppedSinceNote();
// Envelopes posted and not yet answered, queued ones included: while it is above 0
// a report is still on its way.
int inFlight();

} // namespace quma::crash
