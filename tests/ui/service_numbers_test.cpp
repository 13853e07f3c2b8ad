// Numbers from the service as each screen reads them: one out of range (1e300,
// 2^63, -2^63-1) or of another kind reads as the screen's default, never as a
// wrapped -9223372036854775808; a whole 25.0 is 25.
#include "layout/home/components/home/apply_checks.h"
#include "layout/home/components/home/home_page_scenes.h"
#include "layout/home/components/home/zone_records.h"
#include "layout/home/components/leftMeun/bottom_page.h"
#include "layout/home/components/store/account_tables.h"
#include "layout/home/components/store/pager.h"

#include "utils/global_notify.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace quma;

namespace {

// The value under test, and what each reading makes of it.
struct NumberCase {
    // The value as JSON source text, parsed once per row, so 25, 25.0 and a quoted "25" reach the
    // readers as different kinds of value.
    const char* json;
    // Empty means the reading refuses the value. 25.0 is taken as 25, but 2.5 is refused rather
    // than rounded.
    std::optional<qint64> integer;        // jsonInteger
    // Differs from the strict reading in one row: the quoted "25" gives 25 here. Quoted letters
    // are refused by both.
    std::optional<qint64> integerOrText;  // jsonIntegerOrText
    // A count cannot be negative, so -3 gives 0, the same as a value that cannot be read.
    qint64 total;                         // the pager's record count
    // Minutes are cut to a whole number, so 2.5 shows as 2, while the coin row keeps the fraction
    // and shows 2.5. A negative passes through both.
    const char* minutes;                  // a cost row paid with time cards
    const char* coins;                    // a cost row paid with coins
    // Fen are shown as a hundredth: 25 becomes 0.25 and -3 becomes -0.03. Whatever is not a whole
    // number shows a dash, not a zero, so it cannot pass for a free order.
    const char* price;                    // an order row's price in fen
    // The card cuts 2.5 to 2, unlike the coin cost row above, which shows 2.5 for the same input.
    const char* cardCoin;                 // the user card's coin balance
    const char* cardTime;                 // the user card's time balance
    // Only whole numbers are shown. 2.5 gives a dash here although the user card cuts it to 2.
    const char* sceneMinutes;             // a scene card's "时长卡" amount
};

const std::vector<NumberCase>& cases()
{
    static const std::vector<NumberCase> table{
        {"25", 25, 25, 25, "25分钟", "25 金币", "0.25", "25", "25分钟", "25"},
        {"25.0", 25, 25, 25, "25分钟", "25 金币", "0.25", "25", "25分钟", "25"},
        {"1e300", {}, {}, 0, "0分钟", "0 金币", "-", "0", "0分钟", "-"},
        {"9223372036854775808", {}, {}, 0, "0分钟", "0 金币", "-", "0", "0分钟", "-"},
        {"18446744073709551615", {}, {}, 0, "0分钟", "0 金币", "-", "0", "0分钟", "-"},
        {"-9223372036854775809", {}, {}, 0, "0分钟", "0 金币", "-", "0", "0分钟", "-"},
        {"\"25\"", {}, 25, 25, "0分钟", "0 金币", "-", "0", "0分钟", "-"},
        {"\"abc\"", {}, {}, 0, "0分钟", "0 金币", "-", "0", "0分钟", "-"},
        {"null", {}, {}, 0, "0分钟", "0 金币", "-", "0", "0分钟", "-"},
        {"true", {}, {}, 0, "0分钟", "0 金币", "-", "0", "0分钟", "-"},
        {"2.5", {}, {}, 0, "2分钟", "2.5 金币", "-", "2", "2分钟", "-"},
        {"-3", -3, -3, 0, "-3分钟", "-3 金币", "-0.03", "-3", "-3分钟", "-3"},
    };
    return table;
}

TEST(ServiceNumbers, EachReadingTakesOnlyWhatItCanHold)
{
    for (const NumberCase& c : cases()) {
        SCOPED_TRACE(c.json);
        const Json v = Json::parse(c.json);
        EXPECT_EQ(jsonInteger(v), c.integer);
        EXPECT_EQ(jsonIntegerOrText(v), c.integerOrText);
        EXPECT_EQ(paging::totalOf(Json{{"total", v}}), c.total);
        EXPECT_EQ(accounttable::costCells(Json{{"cost_type", 2}, {"value", v}}).value, QString::fromUtf8(c.minutes));
        EXPECT_EQ(accounttable::costCells(Json{{"cost_type", 1}, {"value", v}}).value, QString::fromUtf8(c.coins));
        EXPECT_EQ(accounttable::orderCells(Json{{"price", v}}).price, QString::fromUtf8(c.price));

        BottomPage card({}, {}, nullptr);
        card.setValues(std::make_shared<Json>(Json{{"uid", 7}, {"coin", v}, {"duration", v}}), QStringLiteral("1"));
        EXPECT_EQ(card.coinText(), QString::fromUtf8(c.cardCoin));
        EXPECT_EQ(card.timeText(), QString::fromUtf8(c.cardTime));

        // The amount is read from the charge_list_map that initScene derives from the duration.
        // Only that map is carried into a new object with use_type "1", so nothing else in the
        // scene can supply the number.
        Json scene = Json::object();
        homescene::initScene(scene, Json{{"duration", v}});
        EXPECT_EQ(homescene::amountText(Json{{"use_type", "1"}, {"charge_list_map", scene["charge_list_map"]}}),
                  QString::fromUtf8(c.sceneMinutes));
    }
}

// Both balances are shown as zero, yet the warning must stay off: a balance that could not be read
// is no proof of a low one.
TEST(ServiceNumbers, OutOfRangeBalancesGiveNoLowBalanceWarning)
{
    BottomPage card({}, {}, nullptr);
    // Two ways to be out of range: 1e300 is a floating-point number, and 9223372036854775808 is
    // 2^63, one more than a qint64 can hold.
    card.setValues(std::make_shared<Json>(Json::parse(R"({"uid":7,"coin":1e300,"duration":9223372036854775808})")),
                   QStringLiteral("1"));
    EXPECT_EQ(card.coinText(), QStringLiteral("0"));
    EXPECT_EQ(card.timeText(), QStringLiteral("0分钟"));
    EXPECT_FALSE(card.warningShown());
    for (const char* mode : {"DARK", "LIGHT"}) {
        GlobalNotify::instance()->setThemeMode(QString::fromLatin1(mode));
        card.resize(BottomPage::kWidth, BottomPage::kHeight);
        const QString dir = QStringLiteral(QUMA_TEST_BIN_DIR "/renders");
        // Saving a picture does not create its folder, so the folder has to exist first.
        QDir().mkpath(dir);
        card.grab().save(dir + QStringLiteral("/user_card_out_of_range_%1.png").arg(QLatin1String(mode)));
    }
    // The skin lives in a shared instance, so without this later tests would start in LIGHT.
    GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
}

TEST(ServiceNumbers, SceneCoinsDivideOnlyAHeldBalance)
{
    // With unit 1 and value 2, 2000 coins show as 1000. Quoted digits give a dash here, although
    // jsonIntegerOrText would accept them.
    struct Case { const char* coin; const char* shown; } table[] = {
        {"2000", "1000"}, {"2000.0", "1000"}, {"1e300", "-"}, {"9223372036854775808", "-"}, {"\"2000\"", "-"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.coin);
        Json scene = Json{{"pay_rule_unit", 1}, {"pay_rule_value", 2}, {"use_type", "0"}};
        homescene::mergeUser(scene, Json{{"coin", Json::parse(c.coin)}}, Json::object());
        EXPECT_EQ(homescene::amountText(scene), QString::fromUtf8(c.shown));
    }
}

TEST(ServiceNumbers, QueuePlaceIsExactForEveryQueueNumber)
{
    // The place is the queue number plus one, so 2 shows 3. For 9223372036854775807 the sum no
    // longer fits a qint64, yet it must be shown exactly. A number that cannot be read counts as 0
    // and gives place 1.
    struct Case { const char* queueNo; const char* place; } table[] = {
        {"2", "3"},
        {"0", "1"},
        {"9223372036854775807", "9223372036854775808"},
        {"9223372036854775808", "1"},
        {"1e300", "1"},
        {"-9223372036854775808", "-9223372036854775807"},
        {"\"4\"", "5"},
        {"null", "1"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.queueNo);
        EXPECT_EQ(applychecks::queuePlaceText(Json{{"queue_no", Json::parse(c.queueNo)}}), QString::fromUtf8(c.place));
    }
    EXPECT_EQ(applychecks::queuePlaceText(Json::object()), QStringLiteral("1"));
}

} // namespace
