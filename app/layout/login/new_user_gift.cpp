/*
 * Takes the new-user gift out of a server reply and stores it as one line of text.
 * storeFromReply() filters out replies without a gift, giftText() checks the nested lists level by
 * level and builds the text, and the outcome is either a stored value or a logged error.
 */
#include "layout/login/new_user_gift.h"

#include "utils/log.h"
#include "utils/storeage.h"

namespace quma::newusergift {

namespace {

// A field as the server sent it: texts unchanged, numbers in decimal.
std::optional<QString> fieldText(const Json& value)
{
    if (value.is_string()) return toQ(value.get<std::string>());
    // Tested before the signed case, because is_number_integer() is true for unsigned values too
    // and reading those as qint64 would turn values above 2^63 - 1 negative.
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number()) return QString::number(value.get<double>());
    return std::nullopt;
}

} // namespace

std::optional<QString> giftText(const Json& prizeList, QString* error)
{
    auto fail = [&](const char* why) -> std::optional<QString> {
        if (error) *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    // Checked again although storeFromReply() has done so, since giftText() can be called on its
    // own and indexes element 0 below.
    if (!prizeList.is_array() || prizeList.empty()) return fail("prize_list is not a non-empty list");
    const Json& prize = prizeList[0];
    if (!prize.is_object()) return fail("prize is not a map");
    auto saleList = prize.find("sale_list");
    if (saleList == prize.end() || !saleList->is_array() || saleList->empty()) return fail("sale_list is empty");
    const Json& sale = (*saleList)[0];
    if (!sale.is_object()) return fail("sale entry is not a map");
    // A missing field becomes a null Json, for which fieldText() returns nullopt, so absent and
    // null are treated alike.
    const auto type = fieldText(sale.value("sale_type", Json()));
    const auto value = fieldText(sale.value("sale_value", Json()));
    if (!type || !value) return fail("sale_type or sale_value missing");
    auto period = fieldText(sale.value("sale_period", Json()));
    if (!period) period = QStringLiteral("24");
    // For example, type 1 and value 20 without a period give "1-20-24".
    return *type + QLatin1Char('-') + *value + QLatin1Char('-') + *period;
}

void storeFromReply(const Json& body, const QString& logPrefix)
{
    if (!body.is_object()) return;
    auto list = body.find("prize_list");
    // A reply without a gift ends here with nothing logged; only a non-empty list can reach the
    // error path.
    if (list == body.end() || !list->is_array() || list->empty()) return;
    Log::info(logPrefix + Log::recordText(*list));
    QString error;
    const auto text = giftText(*list, &error);
    if (!text) {
        Log::error(QStringLiteral("new user activity err ") + error);
        return;
    }
    if (!storeage::saveDataFromCache(QStringLiteral("new_user_ctivity"), Json(toStd(*text))))
        Log::error(QStringLiteral("new user activity err cannot store the gift"));
}

} // namespace quma::newusergift
