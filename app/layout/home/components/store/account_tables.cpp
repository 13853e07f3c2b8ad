/*
 * Turns order, cost and card records from JSON replies into the display texts of table cells, and
 * holds the fixed column labels. listOf pulls the rows out of a reply, and orderCells, costCells
 * and cardCells each map one row to its texts. Missing or mistyped values end as a placeholder or
 * an empty text, so one bad field doesn't spoil the rest of its row.
 */
#include "layout/home/components/store/account_tables.h"

#include "http/records.h"
#include "utils/index.h"

#include <cmath>

namespace quma {

// A code that isn't an integer becomes 0, which has no case, so it shares "-" with the unknown
// codes.
QString stateMap(const Json& code)
{
    switch (jsonInteger(code).value_or(0)) {
    case 1: return QStringLiteral("充值中");
    case 2: return QStringLiteral("充值完成");
    case 3: return QStringLiteral("支付失败");
    default: return QStringLiteral("-");
    }
}

static Json labels(std::initializer_list<const char*> names)
{
    Json out = Json::array();
    // The key "lable" must keep this spelling, because columnLabels reads the same one.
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
    // Matching the date part alone catches the unset value whatever time follows it, so
    // "1970-01-01 08:00:00" also gives "-".
    return text.contains(QStringLiteral("1970-01-01")) ? QStringLiteral("-") : text;
}

// A number as the service meant it: an integer through jsonInteger, a fraction
// (coins may have one) in its shortest form; "" for one out of range (1e300, 2^63).
static QString numberText(const Json& value)
{
    if (const auto n = jsonInteger(value)) return QString::number(*n);
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::fabs(d) <= 9.0e15) return QString::number(d, 'g', 15);
    }
    return {};
}

QString plainText(const Json& value)
{
    if (value.is_string()) return toQ(value.get<std::string>());
    return numberText(value);
}

// Gives null for a missing key or a non-object row, which the text helpers then treat like any
// other wrong type.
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
    const auto fen = jsonInteger(price);
    // Tests presence, not value: a price of 0 is still formatted, and only one that can't be read
    // shows "-".
    c.price = fen ? index::fentoyuan(*fen) : QStringLiteral("-");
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
    // A missing cost_type is an empty optional, which never equals 1, so such a row takes the
    // minutes branch. With type 1, a value of 2.5 reads "2.5 金币" and a missing value "0 金币".
    if (jsonInteger(type) == std::optional<qint64>(1)) {
        const QString n = numberText(value);
        c.value = (n.isEmpty() ? QStringLiteral("0") : n) + QStringLiteral(" 金币");
    } else {
        // Whole minutes: a fraction is cut off, a number out of range reads 0.
        c.value = index::formatSeconds2(recordread::integer(row, "value", 0));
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
    c.left = index::formatSeconds2(jsonInteger(left).value_or(0));
    if (left.is_string()) c.left = toQ(left.get<std::string>());  // already replaced by its text
    c.periodDesc = plainText(field(card, "card_period_desc"));
    return c;
}

} // namespace accounttable
} // namespace quma
