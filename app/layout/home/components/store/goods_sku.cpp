/*
 * Turns the shop reply into cards in two steps. split() sorts the raw entries into two lists
 * without checking them, then readKind() runs readGood() over one list, so a malformed good stops
 * its own kind and leaves the other alone. Nothing is kept between calls, and a fault in a good
 * comes back as a text in error.
 */
#include "layout/home/components/store/goods_sku.h"

#include "utils/index.h"
#include "utils/log.h"

namespace quma::goods {

bool isCoinPack(const Json& sku)
{
    if (!sku.is_object()) return false;
    auto it = sku.find("type");
    if (it == sku.end()) return false;
    const auto type = jsonInteger(*it);
    // An empty optional equals neither value, so a type that is not an integer falls to the time
    // cards.
    return type == std::optional<qint64>(1) || type == std::optional<qint64>(3);
}

int badgeWidth(const QString& mark)
{
    // Counts code points, not UTF-16 units, so a character outside the basic plane counts once.
    // Five characters give 40 + 3 * 11 = 73.
    const auto characters = int(mark.toUcs4().size());
    if (characters == 0) return 0;
    if (characters <= 2) return 40;
    return 40 + (characters - 2) * 11;
}

namespace {
bool readFen(const Json& sku, const char* key, qint64& out, QString& error)
{
    const auto fen = jsonInteger(sku, key);
    if (!fen) {
        error = QStringLiteral("%1 of good %2 is not an integer").arg(QString::fromLatin1(key), Log::recordText(sku.value("id", Json())));
        return false;
    }
    out = *fen;
    return true;
}
} // namespace

bool readGood(const Json& sku, GoodCard& out, QString& error)
{
    if (!sku.is_object()) {
        error = QStringLiteral("a good is not a record");
        return false;
    }
    qint64 price = 0;
    qint64 origin = 0;
    // Both prices and the mark are checked before out is touched, so a failed read leaves the
    // caller's card as it was.
    if (!readFen(sku, "price", price, error) || !readFen(sku, "origin_price", origin, error)) return false;
    auto mark = sku.find("mark");
    if (mark == sku.end() || !mark->is_string()) {
        error = QStringLiteral("mark of good %1 is missing").arg(Log::recordText(sku.value("id", Json())));
        return false;
    }
    out.record = sku;
    out.name = jsonText(sku, "name");
    out.desc = jsonText(sku, "desc");
    out.price = index::fentoyuan(price);
    out.originPrice = index::fentoyuan(origin);
    out.mark = toQ(mark->get<std::string>());
    return true;
}

SplitGoods split(const Json& body)
{
    SplitGoods out;
    if (!body.is_object()) return out;
    auto list = body.find("sku_list");
    if (list == body.end() || !list->is_array()) return out;
    for (const Json& sku : *list) (isCoinPack(sku) ? out.coinPacks : out.timeCards).push_back(sku);
    return out;
}

KindCards readKind(const std::vector<Json>& goods)
{
    KindCards out;
    for (const Json& sku : goods) {
        GoodCard card;
        // Cards read before the malformed good stay in out.cards next to the error.
        if (!readGood(sku, card, out.error)) break;
        out.cards.push_back(std::move(card));
    }
    return out;
}

QString tipsOf(const Json& body)
{
    const QString tips = jsonText(body, "tips");
    return tips.isEmpty() ? kDefaultTips : tips;
}

} // namespace quma::goods
