#pragma once
// The request layer's exchanges on the transfer engine (net/http_transfer.h), which
// holds every bound: the service's requests with their reply kept, and the uploads
// (event and flow reports, crash envelopes) whose answers matter only by status.
#include "net/http_transfer.h"

#include <QUrl>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace quma::request {

// One exchange with its reply kept (up to the request's limits).
QCoro::Task<net::Response> transfer(net::Request request);

// For an exchange whose answer matters only by its status (the uploads): the body is
// dropped as it arrives, and one larger than this ends the exchange as too large.
inline constexpr qint64 kMaxStatusAnswerBytes = 1024 * 1024;
// Its overall deadline, counted from its turn: a service that drips its answer a
// byte at a time is never silent long enough for the silence bound.
inline constexpr int kStatusAnswerTotalMs = 30000;
// The limits of such an exchange: connectAndSilenceMs for connecting and for the
// longest silence, and the two bounds above.
net::Limits statusAnswerLimits(int connectAndSilenceMs);
// A transfer of request with those limits whose body goes nowhere; start() it.
std::unique_ptr<net::Transfer> statusOnlyTransfer(net::Request request, int connectAndSilenceMs);
// The same as one exchange.
QCoro::Task<net::Response> fetchStatusOnly(net::Request request, int connectAndSilenceMs);

// Tests: called with the address and the answer of every exchange above once it has
// ended, before its caller hears of it; an empty function stops it.
using ExchangeObserver = std::function<void(const QUrl& url, const net::Response& answer)>;
void onExchangeEndForTest(ExchangeObserver observer);

} // namespace quma::request
