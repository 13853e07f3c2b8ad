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
    qint64 id = 0;
    if (value.is_number_integer()) {
        id = value.is_number_unsigned() ? qint64(value.get<quint64>()) : value.get<qint64>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return std::nullopt;
        id = qint64(d);
    } else if (value.is_string()) {
        bool ok = false;
        id = toQ(value.get<std::string>()).toLongLong(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (id <= 0) return std::nullopt;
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
        const Json address = reply.is_object() ? reply.value("resource_ipv4_address", Json()) : Json();
        if (!address.is_string() || address.get_ref<const std::string&>().empty()) {
            GlobalToast::showErrorToast(kNoAddressText, 40);
            co_return false;
        }
        GlobalToast::showToast(kConnectingText, 6, 300);
        if (request.stopReason.isEmpty())
            SessionController::instance()->launch(reply, request.delayMs, request.startLog);
        else
            SessionController::instance()->relaunch(reply, request.delayMs, request.stopReason, request.startLog);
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
    const Json reply = co_await api::toEndFlowReply(std::move(params));
    if (!reply.is_object()) co_return result;
    const Json ret = reply.value("ret", Json());
    const Json code = ret.is_object() ? ret.value("code", Json()) : Json();
    result.ok = code.is_number_integer() && code.get<qint64>() == 0;
    if (!result.ok) co_return result;
    const Json body = reply.value("body", Json());
    if (body.is_object()) {
        const Json state = body.value("res_state", Json());
        if (state.is_number_integer()) result.resState = state.get<qint64>();
    }
    co_return result;
}

void reportEnd(const QString& logText)
{
    const QString flowId = storeage::getDataFromCache(QStringLiteral("flow_id"));
    Log::info(logText, {.isFlowReport = true, .flowCode = QStringLiteral("ENDFLOW"), .flow_id = flowId});
}

} // namespace quma::session
