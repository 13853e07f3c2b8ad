// The session vocabulary: end texts by state, the change report, operators,
// delay colours, and the zone ids the session sends.
#include "utils/res_state.h"
#include "utils/session_flow.h"

#include <gtest/gtest.h>
#include <vector>

using quma::Json;

// Compares the session lookups with tables of inputs and exact expected results, streaming the
// input into most failure messages so the bad row can be found. The tests share no state and can
// run in any order. Several inputs are raw Json, because the lookups treat a whole-valued double,
// a numeric text and null differently: "2" names an operator and a zone but is not a state.
TEST(ResStateMap, NamesAndValues)
{
    struct Case { const char* name; int value; };
    const std::vector<Case> cases = {{"free", 0}, {"applying", 1}, {"inuse", 2}, {"error", 3},
                                     {"queue", 4}, {"applySuccess", 6}, {"unknown", -1}, {"", -1}};
    for (const Case& c : cases) EXPECT_EQ(quma::resStateMap::valueOf(c.name), c.value) << c.name;
}

TEST(EndConfirm, TitleAndTextByState)
{
    const QString remind = QStringLiteral("提醒");
    const QString cancelApply = QStringLiteral("确定取消申请资源?");
    const QString other = QStringLiteral("确定取消操作吗");
    struct Case { Json state; QString title; QString text; };
    // 6.0 matches state 6, but "2" and 2.5 get the general text: states are compared as numbers
    // and never read from text.
    const std::vector<Case> cases = {
        {1, remind, cancelApply},
        {2, QStringLiteral("确定结束本次服务"),
         QStringLiteral("结束服务下机后，将断开连接并自动结算本次消费，本次数据将丢失，下次连接需重新排队。")},
        {4, remind, QStringLiteral("确定取消区服排队?")},
        {6, remind, cancelApply},
        {6.0, remind, cancelApply},
        {0, remind, other}, {3, remind, other}, {5, remind, other}, {-1, remind, other},
        {Json(), remind, other}, {"2", remind, other}, {2.5, remind, other},
    };
    for (const Case& c : cases) {
        const auto e = quma::session::endConfirm(c.state);
        EXPECT_EQ(e.title, c.title) << c.state.dump();
        EXPECT_EQ(e.text, c.text) << c.state.dump();
    }
}

TEST(ChangeReport, OldAndNewState)
{
    EXPECT_EQ(quma::session::changeReportText(4, 6), QStringLiteral("user res_state change 4=>6"));
    EXPECT_EQ(quma::session::changeReportText(-1, 2), QStringLiteral("user res_state change -1=>2"));
    EXPECT_EQ(quma::session::changeReportText(Json(), "2"), QStringLiteral("user res_state change null=>2"));
}

TEST(OperatorMap, IntegerOrDecimalText)
{
    struct Case { Json op; const char* name; };
    // Text must match exactly, so "2" has a name while " 2" and "02" give an empty one.
    const std::vector<Case> cases = {
        {1, "电信区"}, {"1", "电信区"}, {2, "移动区"}, {"2", "移动区"}, {3, "联通区"}, {"3", "联通区"},
        {4, ""}, {"4", ""}, {0, ""}, {-1, ""}, {"", ""}, {Json(), ""}, {" 2", ""}, {"02", ""}, {2.5, ""},
        {Json::object(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quma::operatorMap::nameOf(c.op), QString::fromUtf8(c.name)) << c.op.dump();
}

TEST(NetworkStyle, ColourBands)
{
    struct Case { qint64 delay; quint32 colour; };
    // Grey belongs to exactly 99998 and 99999; 99997 and 100000 on either side are red, so it is
    // no threshold.
    const std::vector<Case> cases = {
        {0, 0xFF38D0AF}, {1, 0xFF38D0AF}, {30, 0xFF38D0AF}, {31, 0xFFFF8800}, {60, 0xFFFF8800},
        {61, 0xFFFF0000}, {99997, 0xFFFF0000}, {99998, 0xFF969696}, {99999, 0xFF969696}, {100000, 0xFFFF0000},
    };
    for (const Case& c : cases) EXPECT_EQ(quma::getNetworkStyle(c.delay), c.colour) << c.delay;
}

TEST(ZoneId, OnlyPositiveIntegersAreZones)
{
    struct Case { Json value; qint64 id; };  // 0: no zone
    const std::vector<Case> cases = {
        {7, 7}, {7.0, 7}, {"7", 7}, {0, 0}, {"0", 0}, {"", 0}, {Json(), 0}, {-3, 0}, {7.5, 0},
        {"abc", 0}, {Json::array(), 0}, {true, 0},
    };
    // value_or(0) turns "no zone" into 0, the table's mark for it.
    for (const Case& c : cases)
        EXPECT_EQ(quma::session::zoneIdOf(c.value).value_or(0), c.id) << c.value.dump();
}
