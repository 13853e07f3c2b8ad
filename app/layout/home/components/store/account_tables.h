#pragma once
// The account screens' constant tables and the display texts of their rows:
// order states, the column labels, and each order and cost entry as its cells.
#include "utils/json.h"

#include <QString>
#include <QStringList>

namespace quma {

// Order state codes to texts: 1 "充值中", 2 "充值完成", 3 "支付失败"; any other value "-".
QString stateMap(const Json& code);
// The column labels, each map with the single key "lable".
const Json& headerColumn();
const Json& costHColumn();
QStringList columnLabels(const Json& columns);

namespace accounttable {

// A date-time text: "-" when it holds "1970-01-01" (not set) or is not a text.
QString dateText(const Json& value);
// A text field as shown: a text unchanged, a number as its digits, anything else "".
QString plainText(const Json& value);

struct OrderCells {
    QString saleName, id, state, payType, price, orderTime, saleDuration;
};
struct CostCells {
    QString id, zone, applyTime, releaseTime, payRule, value;
};

// One entry of "order_list" / "cost_list" as its cells (a non-record gives empty cells).
OrderCells orderCells(const Json& row);
CostCells costCells(const Json& row);

// The list under key of a reply body; none when missing or not a list.
Json listOf(const Json& body, const char* key);

// A card of the card reply: its name, its remaining time ("<n>分钟") and validity text.
struct CardCells {
    QString name, left, periodDesc;
};
CardCells cardCells(const Json& card);

} // namespace accounttable
} // namespace quma
