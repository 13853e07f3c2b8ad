// The shared helpers: tables of the edge cases, the throttle and the delayed call in virtual time.
#include "platform/timer/timer.h"
#include "utils/index.h"

#include <QDate>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

using quma::Json;

// Pins down the shared helpers mostly through tables, where each row is an input with its expected
// result and a failing row prints its input. The record comparisons take JSON records by reference
// and write defaults into them, so their tests check both the answer and the record left behind.
// Throttle and debounce2 run under a VirtualTime clock that moves only when a test advances it.
// The throttle flag is shared by the whole process, so each throttle test has to run its window
// out before it ends.
TEST(IsEmpty, OnlyAbsentAndEmptyTextAreEmpty)
{
    struct Case { Json value; bool empty; };
    // Only null and zero-length text count as empty. Zero, false, a blank, the text "0" and even
    // empty maps and lists are values.
    const std::vector<Case> cases = {
        {Json(), true},
        {Json(""), true},
        {Json(0), false},
        {Json(0.0), false},
        {Json(false), false},
        {Json::object(), false},
        {Json::array(), false},
        {Json(" "), false},
        {Json("0"), false},
        {Json{{"a", 1}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(quma::index::isEmpty(c.value), c.empty) << c.value.dump();
    EXPECT_TRUE(quma::index::isEmpty(QString()));
    EXPECT_TRUE(quma::index::isEmpty(QStringLiteral("")));
    EXPECT_FALSE(quma::index::isEmpty(QStringLiteral("x")));
    EXPECT_TRUE(quma::index::isEmpty(""));
    EXPECT_FALSE(quma::index::isEmpty("x"));
}

TEST(IsFree, FreeAndErrorCountAsFree)
{
    struct Case { Json state; bool free; };
    // States compare as numbers, without truncation or conversion from text: 3.0 equals 3 and is
    // free, while 3.5 and "0" are not.
    const std::vector<Case> cases = {
        {0, true}, {3, true}, {0.0, true}, {3.0, true},
        {-1, false}, {1, false}, {2, false}, {4, false}, {6, false},
        {Json(), false}, {"0", false}, {3.5, false},
    };
    for (const auto& c : cases) EXPECT_EQ(quma::index::isFree(c.state), c.free) << c.state.dump();
    EXPECT_TRUE(quma::index::isFree(qint64(0)));
    EXPECT_FALSE(quma::index::isFree(qint64(-1)));
}

TEST(FormatSeconds2, MinutesText)
{
    EXPECT_EQ(quma::index::formatSeconds2(0), QStringLiteral("0分钟"));
    EXPECT_EQ(quma::index::formatSeconds2(125), QStringLiteral("125分钟"));
}

TEST(Fentoyuan, ShortestYuanText)
{
    struct Case { qint64 fen; const char* text; };
    // Trailing zeros of the fraction are dropped, but a leading one stays: 1990 gives 19.9, 5
    // gives 0.05 and 2000 gives 20. The two limits rule out a detour through double, which cannot
    // hold that many digits, and a plain negation of the minimum, whose positive value does not
    // fit in qint64.
    const std::vector<Case> cases = {
        {0, "0"}, {2000, "20"}, {1990, "19.9"}, {1999, "19.99"}, {5, "0.05"}, {1, "0.01"},
        {10, "0.1"}, {100, "1"}, {101, "1.01"}, {123456789, "1234567.89"}, {-1, "-0.01"}, {-250, "-2.5"},
        {std::numeric_limits<qint64>::max(), "92233720368547758.07"},
        {std::numeric_limits<qint64>::min(), "-92233720368547758.08"},
    };
    for (const auto& c : cases) EXPECT_EQ(quma::index::fentoyuan(c.fen), QString::fromLatin1(c.text)) << c.fen;
}

TEST(FormatNumberWithComma, GroupsOfThree)
{
    struct Case { qint64 n; const char* text; };
    // The sign takes no part in the grouping, so -999 gets no comma. The minimum again has no
    // positive counterpart in qint64.
    const std::vector<Case> cases = {
        {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {123456, "123,456"},
        {1234567, "1,234,567"}, {-1234, "-1,234"}, {-999, "-999"},
        {std::numeric_limits<qint64>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) EXPECT_EQ(quma::index::formatNumberWithComma(c.n), QString::fromLatin1(c.text)) << c.n;
}

TEST(GetJsonDecode, MapsOrEmpty)
{
    struct Case { Json text; Json decoded; };
    // Callers can rely on getting a map: broken text, valid JSON that is not a map, such as [1,2],
    // and a value that is not text at all, such as the bare number 5, all give an empty one.
    const std::vector<Case> cases = {
        {Json(), Json::object()},
        {"", Json::object()},
        {R"({"light_icon":"a.png","n":1})", Json{{"light_icon", "a.png"}, {"n", 1}}},
        {"{not json", Json::object()},
        {"[1,2]", Json::object()},
        {"5", Json::object()},
        {5, Json::object()},
    };
    for (const auto& c : cases) EXPECT_EQ(quma::index::getJsonDecode(c.text), c.decoded) << c.text.dump();
    // The extra parentheses around the expected value are needed because the preprocessor would
    // otherwise split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(quma::index::getJsonDecode(QStringLiteral(R"({"a":"中"})")), (Json{{"a", "中"}}));
    EXPECT_EQ(quma::index::getJsonDecode(QString()), Json::object());
}

TEST(GetJsonDecode, KeepsKeyOrder)
{
    const Json j = quma::index::getJsonDecode(Json(R"({"z":1,"a":2})"));
    ASSERT_EQ(j.size(), 2u);
    // In sorted order "a" would come first; "z" in front shows that the order of the text survives
    // parsing.
    EXPECT_EQ(j.begin().key(), "z");
}

// ---- record comparisons ------------------------------------------------------------------

struct PairCase {
    // Both records stay non-const because the functions under test fill missing fields in place.
    Json oldUser;
    Json newUser;
    bool expected;
};

TEST(IsCharge, Table)
{
    // A top-up needs the same uid on both sides and a rise in coin or in duration, such as coin 10
    // to 20 or duration 5 to 6. Spending is not one, and a duration of -1 on either side rules it
    // out even when coin rises.
    const std::vector<PairCase> cases = {
        {{{"uid", 1}, {"coin", 10}, {"duration", 5}}, {{"uid", 1}, {"coin", 20}, {"duration", 5}}, true},
        {{{"uid", 1}, {"coin", 10}, {"duration", 5}}, {{"uid", 1}, {"coin", 10}, {"duration", 6}}, true},
        {{{"uid", 1}, {"coin", 10}, {"duration", 5}}, {{"uid", 1}, {"coin", 10}, {"duration", 5}}, false},
        {{{"uid", 1}, {"coin", 10}, {"duration", 5}}, {{"uid", 1}, {"coin", 5}, {"duration", 3}}, false},
        {{{"uid", 1}, {"coin", 10}, {"duration", 5}}, {{"uid", 2}, {"coin", 20}, {"duration", 5}}, false},
        {{{"uid", 1}, {"coin", 10}, {"duration", -1}}, {{"uid", 1}, {"coin", 20}, {"duration", 5}}, false},
        {{{"uid", 1}, {"coin", 10}, {"duration", 5}}, {{"uid", 1}, {"coin", 20}, {"duration", -1}}, false},
        {{{"uid", 1.0}, {"coin", 10.0}, {"duration", 5}}, {{"uid", 1}, {"coin", 20.0}, {"duration", 5.0}}, true},
        // A coin sent as text reads as the default 0: no top-up seen from it.
        {{{"uid", 1}, {"coin", 10}, {"duration", 5}}, {{"uid", 1}, {"coin", "20"}, {"duration", 5}}, false},
    };
    // Each row is copied because isCharge writes into its arguments and the table is const. The
    // message is built after the call, so a failure prints the records with the defaults already
    // filled in.
    for (auto c : cases) EXPECT_EQ(quma::index::isCharge(c.oldUser, c.newUser), c.expected) << c.oldUser.dump() << " -> " << c.newUser.dump();
}

TEST(IsCharge, WritesZeroDefaultsIntoBothRecords)
{
    Json oldUser = Json::object();
    Json newUser = {{"uid", 7}};
    EXPECT_FALSE(quma::index::isCharge(oldUser, newUser));  // uids 0 and 7 differ
    // The defaults are written even though the differing uids already decide the answer, so
    // callers find all three fields afterwards.
    EXPECT_EQ(oldUser, (Json{{"coin", 0}, {"uid", 0}, {"duration", 0}}));
    EXPECT_EQ(newUser, (Json{{"uid", 7}, {"coin", 0}, {"duration", 0}}));
}

TEST(IsCharge, KeepsAValueOfTheWrongKind)
{
    Json oldUser = {{"uid", 1}, {"coin", 1}, {"duration", 0}};
    Json newUser = {{"uid", 1}, {"coin", "lots"}, {"duration", 0}};
    EXPECT_FALSE(quma::index::isCharge(oldUser, newUser));
    // The text reads as 0 in the comparison but is not overwritten: defaults are stored for absent
    // fields, not for fields of the wrong kind.
    EXPECT_EQ(newUser.at("coin"), "lots");
}

TEST(IsStartZD, Table)
{
    // True means that the same uid moved into state 2 or 6 from outside them, here from 0, 1, 3 or
    // 4. A move from 6 to 2 is no new start, and an old state of -1 never counts in these rows.
    const std::vector<PairCase> cases = {
        {{{"uid", 1}, {"res_state", 4}}, {{"uid", 1}, {"res_state", 2}}, true},
        {{{"uid", 1}, {"res_state", 0}}, {{"uid", 1}, {"res_state", 6}}, true},
        {{{"uid", 1}, {"res_state", 1}}, {{"uid", 1}, {"res_state", 6}}, true},
        {{{"uid", 1}, {"res_state", 3}}, {{"uid", 1}, {"res_state", 2}}, true},
        {{{"uid", 1}, {"res_state", 4}}, {{"uid", 2}, {"res_state", 2}}, false},
        {{{"uid", 1}, {"res_state", 2}}, {{"uid", 1}, {"res_state", 2}}, false},
        {{{"uid", 1}, {"res_state", 6}}, {{"uid", 1}, {"res_state", 2}}, false},
        {{{"uid", 1}, {"res_state", -1}}, {{"uid", 1}, {"res_state", 2}}, false},
        {{{"uid", 1}, {"res_state", 4}}, {{"uid", 1}, {"res_state", 4}}, false},
        {{{"uid", 1}}, {{"uid", 1}, {"res_state", 2.0}}, true},  // missing old state reads as 0
    };
    for (auto c : cases) EXPECT_EQ(quma::index::isStartZD(c.oldUser, c.newUser), c.expected) << c.oldUser.dump() << " -> " << c.newUser.dump();
}

TEST(IsStartZD, WritesZeroDefaults)
{
    Json oldUser = Json::object();
    Json newUser = Json::object();
    EXPECT_FALSE(quma::index::isStartZD(oldUser, newUser));
    EXPECT_EQ(oldUser, (Json{{"res_state", 0}, {"uid", 0}}));
    EXPECT_EQ(newUser, (Json{{"res_state", 0}, {"uid", 0}}));
}

TEST(IsUseOut, Table)
{
    // True means that a small remainder just ran out for the same uid. For coin, 4 to 0 counts and
    // 5 to 0 does not; for duration, 3 to 0 counts and 4 to 0 does not. Coin running out is enough
    // even with duration 9 left, but a duration of -1 on either side gives false.
    const std::vector<PairCase> cases = {
        {{{"uid", 1}, {"coin", 3}, {"duration", 0}}, {{"uid", 1}, {"coin", 0}, {"duration", 0}}, true},
        {{{"uid", 1}, {"coin", 1}, {"duration", 9}}, {{"uid", 1}, {"coin", 0}, {"duration", 9}}, true},
        {{{"uid", 1}, {"coin", 4}, {"duration", 9}}, {{"uid", 1}, {"coin", 0}, {"duration", 9}}, true},
        {{{"uid", 1}, {"coin", 5}, {"duration", 0}}, {{"uid", 1}, {"coin", 0}, {"duration", 0}}, false},
        {{{"uid", 1}, {"coin", 0}, {"duration", 3}}, {{"uid", 1}, {"coin", 0}, {"duration", 0}}, true},
        {{{"uid", 1}, {"coin", 0}, {"duration", 4}}, {{"uid", 1}, {"coin", 0}, {"duration", 0}}, false},
        {{{"uid", 1}, {"coin", 3}, {"duration", 0}}, {{"uid", 1}, {"coin", 0}, {"duration", -1}}, false},
        {{{"uid", 1}, {"coin", 3}, {"duration", -1}}, {{"uid", 1}, {"coin", 0}, {"duration", 0}}, false},
        {{{"uid", 1}, {"coin", 3}, {"duration", 0}}, {{"uid", 2}, {"coin", 0}, {"duration", 0}}, false},
        {{{"uid", 1}, {"coin", 3}}, {{"uid", 1}, {"coin", 0}}, false},  // missing durations read as -1
    };
    for (auto c : cases) EXPECT_EQ(quma::index::isUseOut(c.oldUser, c.newUser), c.expected) << c.oldUser.dump() << " -> " << c.newUser.dump();
}

TEST(IsUseOut, WritesItsDefaults)
{
    Json oldUser = Json::object();
    Json newUser = {{"coin", 2}};
    EXPECT_FALSE(quma::index::isUseOut(oldUser, newUser));
    // Unlike isCharge, the default for coin and duration is -1 here, so a missing field is not
    // mistaken for a balance that has reached 0. Only uid falls back to 0.
    EXPECT_EQ(oldUser, (Json{{"coin", -1}, {"uid", 0}, {"duration", -1}}));
    EXPECT_EQ(newUser, (Json{{"coin", 2}, {"uid", 0}, {"duration", -1}}));
}

TEST(IsWarnTips, Table)
{
    struct Case { Json user; bool expected; };
    // The warning covers low but not exhausted balances: both values at most 10 and at least one
    // above 0. So 10 and 10 warns, 11 and 5 does not, and 0 and 0 does not either.
    const std::vector<Case> cases = {
        {{{"coin", 0}, {"duration", 0}}, false},
        {{{"coin", 5}, {"duration", 0}}, true},
        {{{"coin", 0}, {"duration", 5}}, true},
        {{{"coin", 10}, {"duration", 10}}, true},
        {{{"coin", 11}, {"duration", 5}}, false},
        {{{"coin", 5}, {"duration", 11}}, false},
        {{{"coin", 5.0}}, true},
        {Json::object(), false},
    };
    for (auto c : cases) EXPECT_EQ(quma::index::isWarnTips(c.user), c.expected) << c.user.dump();
}

TEST(IsWarnTips, WritesZeroDefaults)
{
    Json user = {{"uid", 3}};
    // Called only for its effect on the record; the answer is covered by the table.
    quma::index::isWarnTips(user);
    EXPECT_EQ(user, (Json{{"uid", 3}, {"coin", 0}, {"duration", 0}}));
}

TEST(RecordFunctions, ANullRecordBecomesAMapWithTheDefaults)
{
    Json user;  // null
    EXPECT_FALSE(quma::index::isWarnTips(user));
    // A null record is turned into a map instead of being refused, so a caller's empty variable
    // comes back with fields in it.
    EXPECT_EQ(user, (Json{{"coin", 0}, {"duration", 0}}));
}

// ---- throttle and debounce2 ---------------------------------------------------------------

TEST(Throttle, OneFlagForTheWholeApp)
{
    // The clock has to exist before the first throttle call, so that the window it opens is
    // measured in virtual time.
    quma::VirtualTime clock;
    int first = 0, second = 0, third = 0;
    quma::index::throttle([&] { ++first; }, 2000);
    EXPECT_EQ(first, 1);  // runs at once
    EXPECT_TRUE(quma::index::isThrottled());
    clock.advance(1000);
    quma::index::throttle([&] { ++second; }, 2000);  // another screen, inside the window
    EXPECT_EQ(second, 0);
    // The clock now stands at 1999 ms, the last millisecond in which a call is still dropped.
    // Dropped calls are not run later: second stays 0.
    clock.advance(999);
    quma::index::throttle([&] { ++second; }, 2000);
    EXPECT_EQ(second, 0);
    clock.advance(1);  // 2000 ms after the first
    EXPECT_FALSE(quma::index::isThrottled());
    quma::index::throttle([&] { ++third; }, 2100);
    EXPECT_EQ(third, 1);
    // Runs out the window opened by the third call; the flag outlives this test and would block
    // the next one's action.
    clock.advance(2100);
    EXPECT_FALSE(quma::index::isThrottled());
    EXPECT_EQ(first, 1);
}

TEST(Throttle, AFailingActionDoesNotKeepTheFlag)
{
    quma::VirtualTime clock;
    // The exception does not reach the caller, as nothing here catches it and the test goes on.
    // The window still lasts its full 2200 ms, as after an action that succeeded.
    quma::index::throttle([] { throw std::runtime_error("boom"); }, 2200);
    EXPECT_TRUE(quma::index::isThrottled());
    clock.advance(2200);
    EXPECT_FALSE(quma::index::isThrottled());
    int ran = 0;
    quma::index::throttle([&] { ++ran; }, 2200);
    EXPECT_EQ(ran, 1);
    // Leaves the shared flag cleared for whatever test runs next.
    clock.advance(2200);
}

TEST(Debounce2, EveryCallRunsOnce500msLater)
{
    quma::VirtualTime clock;
    int runs = 0;
    // The calls fall at 0, 100, 200 and 300 ms and are due at 500, 600, 700 and 800 ms; the loop
    // leaves the clock at 400.
    for (int i = 0; i < 4; ++i) {
        quma::index::debounce2([&] { ++runs; });
        clock.advance(100);
    }
    EXPECT_EQ(runs, 0);  // the first was scheduled 400 ms ago
    clock.advance(99);
    EXPECT_EQ(runs, 0);
    // This reaches 500 ms, when only the first call is due. The advance by 300 below reaches 800
    // and brings the other three.
    clock.advance(1);
    EXPECT_EQ(runs, 1);
    clock.advance(300);
    EXPECT_EQ(runs, 4);  // nothing was cancelled
    // A further second without change shows that no call repeats.
    clock.advance(1000);
    EXPECT_EQ(runs, 4);
}

// ---- folders and dates --------------------------------------------------------------------

TEST(Directories, FollowTheWorkingDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The path is read back instead of reusing dir.path(), since the system may report the same
    // folder differently, for example with symbolic links resolved.
    const QString cwd = QDir::currentPath();
    EXPECT_EQ(quma::index::getDirectory(), cwd);
    EXPECT_EQ(quma::index::getLogerDirectory(), cwd + QStringLiteral("/Zandor-SDK/logs"));
    // The working directory belongs to the whole process, so it is restored before the temporary
    // folder is removed at the end of the scope.
    QDir::setCurrent(before);
}

TEST(GetLast7days, UnpaddedCalendarDaysTodayFirst)
{
    const QStringList days = quma::index::getLast7days(QDate(2024, 1, 5));
    // Year, month and day are joined without padding, so 5 January 2024 is 202415. Seven days
    // reach back past New Year, where month and year change together.
    const QStringList expected = {"202415", "202414", "202413", "202412", "202411", "20231231", "20231230"};
    EXPECT_EQ(days, expected);
}

TEST(GetLast7days, AcrossADaylightSavingChangeEveryDayAppearsOnce)
{
    // 31 March 2024 is a 23-hour day in much of Europe; calendar steps cannot skip it.
    const QStringList days = quma::index::getLast7days(QDate(2024, 4, 2));
    const QStringList expected = {"202442", "202441", "2024331", "2024330", "2024329", "2024328", "2024327"};
    EXPECT_EQ(days, expected);
}

TEST(GetLast7days, NoDatesForAnInvalidDay)
{
    // A default-constructed QDate is invalid, and the result is then an empty list, not seven
    // malformed entries.
    EXPECT_TRUE(quma::index::getLast7days(QDate()).isEmpty());
    EXPECT_EQ(quma::index::getLast7days().size(), 7);
    // Without an argument the list starts from the current date.
    EXPECT_EQ(quma::index::getLast7days().front(), quma::index::getLast7days(QDate::currentDate()).front());
}
