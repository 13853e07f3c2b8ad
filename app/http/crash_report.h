#pragma once
// Crash and error reports, sent over the public Sentry envelope protocol beside
// the event and flow reports. With no
// endpoint (DSN) configured, captures are dropped quietly.
#include "utils/json.h"

#include <QString>

namespace quma::crash {

// dsn: "<scheme>://<32-hex public key>@<host>:<port>/<project>"; empty disables.
void init(const QString& dsn, const QString& release, double tracesSampleRate);
bool enabled();
// The endpoint to pass to init(): the build setting QUMA_CRASH_DSN when it is set,
// otherwise the deployment setting "crash_dsn" of the configuration file; "" for none.
QString configuredDsn();
// Sends one event: the error and a message (a text or a map), both masked like the log.
void captureException(const QString& error, const Json& message);
// The address envelopes are posted to ("" when disabled); the envelope text of one event.
QString envelopeUrl();
QByteArray buildEnvelope(const QString& error, const Json& message);

} // namespace quma::crash
