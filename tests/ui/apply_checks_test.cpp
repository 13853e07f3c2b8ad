// The checks before an apply from the zone popup: the step that decides, the
// shortage texts, the notes line and the apply body.
#include "layout/home/components/home/apply_checks.h"
#include "layout/home/components/home/apply_dialogs.h"

#include <gtest/gtest.h>

using namespace quma;
using applychecks::Step;

namespace {

// One row of the decision table. The snapshot's three numbers are zoneId, queueNo and resState, in
// that order, so {5, 2, 0} is zone 5 with queue number 2 and nothing held.
struct Case {
    const char* what;
    applychecks::Snapshot snapshot;
    Json user;
    const char* useType;
    const char* showShop;
    Step step;
    const char* text;
};

// The record's "res_state" stays 0, so a row with a held state can only get its NoApply from the
// snapshot, not from the user record.
Json user(int coin, int duration, int realName = 1)
{
    return Json{{"coin", coin}, {"duration", duration}, {"is_real_name", realName}, {"res_state", 0}};
}

} // namespace

TEST(ApplyDecision, FirstFailingCheckDecides)
{
    // Rows that fail several checks pin the order: {5, 0, 2} with real name 0 gives OpenIdentity,
    // so identity comes before the held state. Use type "0" looks at coins and "1" at time, so
    // user(0, 30) with "1" still applies although it has no coins.
    const std::vector<Case> cases = {
        {"no zone chosen", {0, 0, 0}, user(10, 10), "1", "1", Step::Stop, ""},
        {"not real-name verified", {5, 0, 2}, user(10, 10, 0), "1", "1", Step::OpenIdentity, ""},
        {"in use elsewhere", {5, 0, 2}, user(10, 10), "1", "1", Step::NoApply, ""},
        {"ready elsewhere", {5, 0, 6}, user(10, 10), "1", "1", Step::NoApply, ""},
        {"state not known yet", {5, 0, -1}, user(10, 10), "1", "1", Step::NoApply, ""},
        {"error counts as free", {5, 0, 3}, user(10, 10), "1", "1", Step::Apply, ""},
        {"coins empty though time left", {5, 0, 0}, user(0, 50), "0", "1", Step::NoCoin, "金币不足,请充值后再试!"},
        {"time empty though coins left", {5, 0, 0}, user(100, 0), "1", "1", Step::NoCoin, "时长不足,请充值后再试!"},
        {"shop hidden", {5, 0, 0}, user(100, 0), "1", "0", Step::NoCoin, "时长不足,请联系管理员充值后再试!"},
        {"shop hidden, coins", {5, 0, 0}, user(0, 5), "0", "0", Step::NoCoin, "金币不足,请联系管理员充值后再试!"},
        {"zone with a queue", {5, 2, 0}, user(10, 10), "1", "1", Step::Wait, ""},
        {"time cards, empty queue", {5, 0, 0}, user(0, 30), "1", "1", Step::Apply, ""},
    };
    for (const Case& c : cases) {
        const auto d = applychecks::decide(c.snapshot, c.user, QString::fromLatin1(c.useType), QString::fromLatin1(c.showShop));
        EXPECT_EQ(d.step, c.step) << c.what;
        EXPECT_EQ(d.text, QString::fromUtf8(c.text)) << c.what;
    }
}

TEST(ApplyDecision, ValuesAreReadFromTheSelectionAndRecordWithDefaults)
{
    // The zone id arrives as text and must come out as the number 7. With no "res_state" in the
    // record the state is -1, which the table above answers with NoApply.
    const auto s = applychecks::snapshotOf(Json{{"zone_id", "7"}, {"queue_no", 2}}, Json::object());
    EXPECT_EQ(s.zoneId, 7);
    EXPECT_EQ(s.queueNo, 2);
    EXPECT_EQ(s.resState, -1);  // a missing state is a held one
    // An empty selection falls back to zone 0, the value on which decide() stops.
    const auto empty = applychecks::snapshotOf(Json::object(), Json{{"res_state", 3}});
    EXPECT_EQ(empty.zoneId, 0);
    EXPECT_EQ(empty.queueNo, 0);
    EXPECT_EQ(empty.resState, 3);
}

TEST(ApplyDecision, NotesLineByBillingType)
{
    const Json selection = {{"apply_readme", "按时长计费"}};
    // Type "0" prints the selection's readme, or "-" without one. Type "1" ignores the readme and
    // builds the line from the user's duration, here 42.
    EXPECT_EQ(applychecks::notesLine("0", selection, user(1, 42)), QStringLiteral("按时长计费"));
    EXPECT_EQ(applychecks::notesLine("0", Json::object(), user(1, 42)), QStringLiteral("-"));
    EXPECT_EQ(applychecks::notesLine("1", selection, user(1, 42)), QStringLiteral("剩余时长42分钟"));
}

TEST(ApplyDecision, BodyCarriesZoneTypeAndSceneInOrder)
{
    // The dumps are compared as text, so key order counts: the selection lists the scene first,
    // the body the zone. The type comes from the second argument, 1 as a number, not from the
    // selection's "use_type" of "0".
    const Json body = applychecks::applyBody(Json{{"scene_type", 2}, {"zone_id", 9}, {"use_type", "0"}}, "1");
    EXPECT_EQ(body.dump(), R"({"zone_id":9,"type":1,"scene_type":2})");
    // A selection without a scene type sends none.
    EXPECT_EQ(applychecks::applyBody(Json{{"zone_id", 9}}, "0").dump(), R"({"zone_id":9,"type":0})");
}

TEST(ApplyDecision, OnlyCodeZeroIsSuccess)
{
    EXPECT_TRUE(applychecks::isOk(Json::parse(R"({"ret":{"code":0},"body":{}})")));
    // A missing code, a code given as the text "0" and a bare null document all count as failure.
    for (const char* reply : {R"({"ret":{"code":5001}})", R"({"body":{}})", R"({})", R"({"ret":{"code":"0"}})", "null"})
        EXPECT_FALSE(applychecks::isOk(Json::parse(reply))) << reply;
}

TEST(WaitDialogDelay, PrintsTheNumberUnchanged)
{
    struct Row { Json zone; const char* text; };
    // Zero is a real delay and prints "0 ms"; only a missing value gives "-".
    const Row rows[] = {
        {Json{{"delay_time", 0}}, "0 ms"},
        {Json{{"delay_time", 5}}, "5 ms"},
        {Json{{"delay_time", 99998}}, "99998 ms"},
        {Json{{"delay_time", 99999}}, "99999 ms"},
        {Json::object(), "-"},
    };
    for (const Row& row : rows) EXPECT_EQ(WaitDialog::delayText(row.zone), QString::fromUtf8(row.text)) << row.zone.dump();
}
