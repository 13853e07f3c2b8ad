/*
 * Runs exchanges on the network engine and tells one optional observer when each ends. transfer()
 * hands back the engine's response, while fetchStatusOnly() starts a transfer that discards the
 * body and waits for its finished signal.
 */
#include "http/request_transfer.h"

#include <qcoro/qcorosignal.h>

namespace quma::request {

namespace {
ExchangeObserver& exchangeEndObserver()
{
    static ExchangeObserver observer;
    return observer;
}
void observeEnd(const QUrl& url, const net::Response& answer)
{
    // With no observer set, the end of an exchange passes without a call.
    if (const ExchangeObserver& observe = exchangeEndObserver()) observe(url, answer);
}
} // namespace

QCoro::Task<net::Response> transfer(net::Request request)
{
    // Copied first, because the request is moved into the fetch and its url is still needed
    // afterwards.
    const QUrl url = request.url;
    net::Response response = co_await net::fetch(std::move(request));
    observeEnd(url, response);
    co_return response;
}

net::Limits statusAnswerLimits(int connectAndSilenceMs)
{
    return {.connectMs = connectAndSilenceMs,
            .stallMs = connectAndSilenceMs,
            .totalMs = kStatusAnswerTotalMs,
            .maxBodyBytes = kMaxStatusAnswerBytes};
}

std::unique_ptr<net::Transfer> statusOnlyTransfer(net::Request request, int connectAndSilenceMs)
{
    // Replaces the limits as a whole, so values the caller had put in the request are lost.
    request.limits = statusAnswerLimits(connectAndSilenceMs);
    auto transfer = std::make_unique<net::Transfer>(std::move(request));
    // Taken and forgotten: the engine still counts it against the cap.
    transfer->setBodyReceiver([](QByteArrayView) { return QString(); });
    // Connected first: it runs before the caller's own handler of the end.
    net::Transfer* t = transfer.get();
    // With the transfer itself as context, the connection ends when it is destroyed, so the
    // captured pointer cannot outlive it.
    QObject::connect(t, &net::Transfer::finished, t, [t] { observeEnd(t->request().url, t->response()); });
    return transfer;
}

QCoro::Task<net::Response> fetchStatusOnly(net::Request request, int connectAndSilenceMs)
{
    // Owned by the coroutine, which keeps the transfer alive across the wait and destroys it when
    // the task ends.
    const std::unique_ptr<net::Transfer> transfer = statusOnlyTransfer(std::move(request), connectAndSilenceMs);
    transfer->start();
    // Listening begins after start() has returned, so this relies on finished being emitted later,
    // not from within start().
    co_await qCoro(transfer.get(), &net::Transfer::finished);
    co_return transfer->response();
}

void onExchangeEndForTest(ExchangeObserver observer)
{
    exchangeEndObserver() = std::move(observer);
}

} // namespace quma::request
