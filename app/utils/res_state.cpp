/*
 * Maps raw session values to what the user or the log sees: dialog texts, state texts, operator
 * names and delay colours. The overloads that take Json first reduce the value to an integer and
 * then share the switch of the integer overload. Values outside the known set get a neutral answer
 * rather than an error.
 */
#include "utils/res_state.h"

#include "utils/log.h"

namespace quma {

int resStateMap::valueOf(std::string_view name)
{
    for (const Entry& e : ALL)
        if (e.name == name) return e.value;
    return none;
}

session::EndConfirm session::endConfirm(qint64 resState)
{
    const QString remind = QStringLiteral("提醒");
    switch (resState) {
    case resStateMap::applying:
    case resStateMap::applySuccess:
        return {remind, QStringLiteral("确定取消申请资源?")};
    case resStateMap::inuse:
        return {QStringLiteral("确定结束本次服务"),
                QStringLiteral("结束服务下机后，将断开连接并自动结算本次消费，本次数据将丢失，下次连接需重新排队。")};
    case resStateMap::queue:
        return {remind, QStringLiteral("确定取消区服排队?")};
    default:
        return {remind, QStringLiteral("确定取消操作吗")};
    }
}

session::EndConfirm session::endConfirm(const Json& resState)
{
    const auto n = jsonInteger(resState);
    // With no integer, -1 matches no case in the switch, so the general question is asked.
    return endConfirm(n ? *n : qint64(resStateMap::none));
}

QString session::stateText(const Json& value)
{
    // The order matters: numbers come first, then bare text without quotes, and recordText masks
    // whatever is left. States 2 and 0 are reported as "2=>0".
    if (const auto n = jsonInteger(value)) return QString::number(*n);
    if (value.is_string()) return toQ(value.get<std::string>());
    return Log::recordText(value);
}

QString session::changeReportText(const Json& oldState, const Json& newState)
{
    return QStringLiteral("user res_state change ") + stateText(oldState) + QStringLiteral("=>") + stateText(newState);
}

QString operatorMap::nameOf(qint64 op)
{
    switch (op) {
    case 1: return QStringLiteral("电信区");
    case 2: return QStringLiteral("移动区");
    case 3: return QStringLiteral("联通区");
    default: return {};
    }
}

QString operatorMap::nameOf(const Json& op)
{
    // A float such as 2.0 fails this test and ends as the empty text.
    if (op.is_number_integer()) return nameOf(jsonInteger(op).value_or(0));
    if (op.is_string()) {
        // Only the plain decimal texts: " 1", "01" or "1.0" are not operators.
        const std::string& s = op.get_ref<const std::string&>();
        // The digit's offset from '0' is the operator number: "2" gives 2.
        if (s == "1" || s == "2" || s == "3") return nameOf(qint64(s[0] - '0'));
    }
    return {};
}

quint32 getNetworkStyle(qint64 delayMs)
{
    // These two markers must be tested before the ranges, since 99998 and 99999 are above 60 and
    // would come out red.
    if (delayMs == delay::kFailed || delayMs == delay::kNotMeasured) return networkStyle::kGrey;
    if (delayMs <= 30) return networkStyle::kGreen;
    if (delayMs <= 60) return networkStyle::kOrange;
    return networkStyle::kRed;
}

} // namespace quma
