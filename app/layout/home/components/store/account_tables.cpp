#include "layout/home/components/store/account_tables.h"

#include "utils/index.h"

#include <cmath>

namespace quma {

QString stateMap(const Json& code)
{
    if (!code.is_number_integer()) return QStringLiteral("-");
    switch (code.get<qint64>()) {
    case 1: return QStringLiteral("充值中");
    case 2: return QStringLiteral("充值完成");
    case 3: return QStringLiteral("支付失败");
    default: return QStringLiteral("-");
    }
}

static Json labels(std::initializer_list<const char*> names)
{
    Json out = Json::array();
    for (const char* n : names) out.push_back(Json{{"lable", n}});
    return out;
}

const Json& headerColumn()
{
    static const Json columns = labels({"商品名称", "订单号", "状态", "支付方式", "支付金额", "生效时间", "失效时间"});
    return columns;
}

const Json& costHColumn()
{
    static const Json columns = labels({"使用订单编号", "使用区服", "开始时间", "注销/结束时间", "计费方式", "消费额度"});
    return columns;
}

QStringList columnLabels(const Json& columns)
{
    QStringList out;
    for (const Json& c : columns) out << jsonText(c, "lable");
    return out;
}

namespace accounttable {

QString dateText(const Json& value)
{
    if (!value.is_string()) return QStringLiteral("-");
    const QString text = toQ(value.get<std::string>());
    return text.contains(QStringLiteral("1970-01-01")) ? QStringLiteral("-") : text;
}

static QString numberText(const Json& value)
{
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? QString::number(d, 'g', 15) : QString();
    }
    return {};
}

QString plainText(const Json& value)
{
    if (value.is_string()) return toQ(value.get<std::string>());
    return numberText(value);
}

static Json field(const Json& row, const char* key)
{
    if (!row.is_object()) return Json();
    auto it = row.find(key);
    return it == row.end() ? Json() : *it;
}

OrderCells orderCells(const Json& row)
{
    OrderCells c;
    c.saleName = plainText(field(row, "sale_name"));
    c.id = plainText(field(row, "id"));
    c.state = stateMap(field(row, "state"));
    c.payType = plainText(field(row, "pay_type"));
    const Json price = field(row, "price");
    c.price = price.is_number_integer() ? index::fentoyuan(price.get<qint64>()) : QStringLiteral("-");
    c.orderTime = dateText(field(row, "order_time"));
    c.saleDuration = dateText(field(row, "sale_duration"));
    return c;
}

CostCells costCells(const Json& row)
{
    CostCells c;
    c.id = plainText(field(row, "id"));
    const QString zone = plainText(field(row, "zone_name"));
    c.zone = zone.isEmpty() ? QStringLiteral("-") : zone;
    c.applyTime = dateText(field(row, "apply_time"));
    c.releaseTime = dateText(field(row, "release_time"));
    c.payRule = plainText(field(row, "pay_rule"));
    const Json type = field(row, "cost_type");
    const Json value = field(row, "value");
    if (type.is_number_integer() && type.get<qint64>() == 1) {
        const QString n = numberText(value);
        c.value = (n.isEmpty() ? QStringLiteral("0") : n) + QStringLiteral(" 金币");
    } else {
        qint64 minutes = 0;
        if (value.is_number_integer()) minutes = value.get<qint64>();
        else if (value.is_number_float() && std::isfinite(value.get<double>())) minutes = qint64(value.get<double>());
        c.value = index::formatSeconds2(minutes);
    }
    return c;
}

Json listOf(const Json& body, const char* key)
{
    if (!body.is_object()) return Json::array();
    auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return Json::array();
    return *it;
}

CardCells cardCells(const Json& card)
{
    CardCells c;
    c.name = plainText(field(card, "name"));
    const Json left = field(card, "left_duration");
    qint64 minutes = 0;
    if (left.is_number_integer()) minutes = left.get<qint64>();
    c.left = index::formatSeconds2(minutes);
    if (left.is_string()) c.left = toQ(left.get<std::string>());  // already replaced by its text
    c.periodDesc = plainText(field(card, "card_period_desc"));
    return c;
}

} // namespace accounttable
} // namespace quma
