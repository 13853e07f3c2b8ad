/*
 * Starts and ends a cloud session on the server and reports both steps. startFlow reports the
 * request, asks the server for a machine and, once the reply holds an address, hands that reply to
 * SessionController, which owns the delay and the companion launch. releaseFlow ends the session
 * for a zone and passes back the outcome with the state the server returned.
 */
#include "utils/session_flow.h"

#include "http/api.h"
#include "utils/log.h"
#include "utils/session_controller.h"
#include "utils/storeage.h"
#include "utils/toast.h"

#include <cmath>
#include <exception>

namespace quma::session {

std::optional<qint64> zoneIdOf(const Json& value)
{
    // Zero and negative ids are refused as well as values that yield no integer.
    const auto id = jsonIntegerOrText(value);
    if (!id || *id <= 0) return std::nullopt;
    return id;
}

QCoro::Task<bool> startFlow(StartRequest request)
{
    try {
        InfoOptions options;
        options.isFlowReport = true;
        options.flowCode = request.flowCode;
        Log::info(request.reportText, options);
        // Braced JSON temporaries inside an awaited expression trip g++ 12: build the map first.
        Json params = Json::object();
        params["zone_id"] = request.zoneId;
        const Json reply = co_await api::toStartFlow(std::move(params));
        // value() throws on anything but an object, so another kind of reply is read as having no
        // address.
        const Json address = reply.is_object() ? reply.value("resource_ipv4_address", Json()) : Json();
        if (!address.is_string() || address.get_ref<const std::string&>().empty()) {
            GlobalToast::showErrorToast(kNoAddressText, 40);
            co_return false;
        }
        GlobalToast::showToast(kConnectingText, 6, 300);
        // An empty stop reason selects launch, which still stops a companion of ours that is
        // running; a given one always stops first.
        if (request.stopReason.isEmpty())
            SessionController::instance()->launch(reply, request.delayMs, request.startLog);
        else
            SessionController::instance()->relaunch(reply, request.delayMs, request.stopReason, request.startLog);
        // True means the launch is scheduled, not that the companion is already running.
        co_return true;
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("launchFn err launchFn ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

QCoro::Task<ReleaseResult> releaseFlow(qint64 zoneId)
{
    ReleaseResult result;
    Json params = Json::object();
    params["zone_id"] = zoneId;
    // Nothing is caught here, unlike in startFlow: an exception from the request reaches the
    // awaiting caller.
    const Json reply = co_await api::toEndFlowReply(std::move(params));
    if (!reply.is_object()) co_return result;
    result.ok = api::succeeded(reply);
    if (!result.ok) co_return result;
    const Json body = reply.value("body", Json());
    if (body.is_object()) result.resState = jsonInteger(body.value("res_state", Json()));
    co_return result;
}

void reportEnd(const QString& logText)
{
    // The id is read at the time of the call, so report the end before the cached flow_id is
    // cleared or replaced.
    const QString flowId = storeage::getDataFromCache(QStringLiteral("flow_id"));
    Log::info(logText, {.isFlowReport = true, .flowCode = QStringLiteral("ENDFLOW"), .flow_id = flowId});
}

} // namespace quma::session
