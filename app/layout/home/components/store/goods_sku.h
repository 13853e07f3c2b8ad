#pragma once
// The goods of the shop reply ("sku_list" entries, SkuRecord): their kind, their
// badge and the checked reading of the lists.
#include "utils/json.h"

#include <QString>
#include <vector>

namespace quma::goods {

inline const QString kDefaultTips = QStringLiteral("全时段、全规格通用, 按使用时长扣除金币");

// "type" 1 or 3 is a coin pack; any other value (also none) a time card.
bool isCoinPack(const Json& sku);

// The badge of a mark: 40 wide up to 2 characters, 11 more per further character;
// 0 (no badge) for the empty mark.
int badgeWidth(const QString& mark);

// A good as a card shows it; only built from a well-formed record.
struct GoodCard {
    Json record;         // the record as received (handed to the payment popup)
    QString name;
    QString desc;
    QString price;       // index::fentoyuan texts
    QString originPrice;
    QString mark;
};

// Reads one good: "price" and "origin_price" must be integers and "mark" a text;
// otherwise false with the fault in error.
bool readGood(const Json& sku, GoodCard& out, QString& error);

// One kind's cards in list order; stops at the first malformed good (error set).
struct KindCards {
    std::vector<GoodCard> cards;
    QString error;  // empty when every good of the kind was read
};

// "sku_list" split by kind, in its order; a missing or non-list "sku_list" gives none.
struct SplitGoods {
    std::vector<Json> coinPacks;
    std::vector<Json> timeCards;
};
SplitGoods split(const Json& body);
KindCards readKind(const std::vector<Json>& goods);

// The reply's "tips", or the default line when it is missing, not a text or empty.
QString tipsOf(const Json& body);

} // namespace quma::goods
