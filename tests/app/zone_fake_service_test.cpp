// The fake service's zone side: one echo server per "isp_list" entry, the log
// of each echo connection (query and texts) in the state, and the scene and
// zone lists set through the control path.
#include "fake_service.h"

#include "http/delay_probe.h"
#include "support/wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <gtest/gtest.h>

using fake::Json;

namespace {

// Runs the fake service inside the test process and checks its zone side from two directions.
// Setup goes through the login calls to get a token, which the tests then pass with their scenario
// calls. Those calls go straight to the scenario object, while the control requests travel over
// HTTP to the same service, so a list posted through one path must show up in the other. The echo
// test takes a probe address out of the zone list, runs the real delay probe against it and reads
// the log back from the control state.
class ZoneService : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::ServiceOptions options;
        // Port 0 lets the system pick a free port; requests take the real one from baseUrl().
        options.port = 0;
        options.echoDelayMs = 0;
        ASSERT_TRUE(service.start(options));
        fake::Scenario& s = service.scenario();
        // The order matters: a code is requested, then marked as scanned, and only then does the
        // check return the token read below.
        s.call("getwxqrcode", {{"uid", 0}}, "");
        s.markScanned();
        token = s.call("checkwxqrcodeinfo", Json::object(), "")["body"]["token"].get<std::string>();
    }
    Json call(const std::string& endpoint, const Json& params = Json::object())
    {
        return service.scenario().call(endpoint, params, token);
    }
    // A null body sends a GET, any other a POST, even when it holds an empty object.
    Json control(const QString& path, const Json* body)
    {
        QNetworkRequest request(QUrl(service.baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = body ? manager.post(request, QByteArray::fromStdString(body->dump())) : manager.get(request);
        quma::test::waitFor([&] { return reply->isFinished(); });
        // With exceptions off, a reply that is not JSON gives a discarded value instead of
        // throwing.
        const Json out = Json::parse(reply->readAll().toStdString(), nullptr, false);
        reply->deleteLater();
        return out;
    }
    // dial_points is a string that itself holds JSON, so it is parsed a second time to reach the
    // address.
    static QString probeUrl(const Json& dialPoints)
    {
        return QString::fromStdString(Json::parse(dialPoints.get<std::string>())["rtt_ws_url"].get<std::string>());
    }

    fake::FakeService service;
    QNetworkAccessManager manager;
    std::string token;
};

} // namespace

TEST_F(ZoneService, EachIspEntryHasItsOwnEchoServerAndEveryConnectionIsLogged)
{
    const Json zones = call("zonelist")["body"]["zone_group"][0]["zone_list"];
    Json viaTwo;
    for (const Json& z : zones)
        if (z["zone_id"] == 4) viaTwo = z;
    // If zone 4 is not in the list, viaTwo is still null and contains() is false, so the test
    // stops here before indexing into it.
    ASSERT_TRUE(viaTwo.contains("isp_list"));
    const QString one = probeUrl(viaTwo["isp_list"][0]["dial_points"]);
    const QString three = probeUrl(viaTwo["isp_list"][1]["dial_points"]);
    EXPECT_NE(one, three);
    ASSERT_EQ(service.ispEchoServers().size(), 2u);
    EXPECT_EQ(three, service.ispEchoServers()[1]->url());
    EXPECT_EQ(service.echoServers().size(), zones.size());  // still one per zone beside them

    const auto result = quma::test::runTask(quma::testSpeedWs::testSdWsTask(three, "4-3", quma::Json::object()));
    EXPECT_LT(result.delay, 99998);
    const Json state = control("/control/state", nullptr);
    Json entry;
    for (const Json& e : state["echo_servers"])
        if (e["zone_id"] == 403) entry = e;
    ASSERT_EQ(entry["connections"].size(), 1u);
    const QString query = QString::fromStdString(entry["connections"][0]["query"].get<std::string>());
    // The probe was given "4-3"; six letters or digits that differ from run to run follow it,
    // hence a pattern instead of a fixed string.
    EXPECT_TRUE(QRegularExpression("^flow_id=4-3-[A-Za-z0-9]{6}&X-Real_IP=127.0.0.1$").match(query).hasMatch())
        << query.toStdString();
    EXPECT_EQ(entry["connections"][0]["texts"], Json(std::vector<std::string>(7, "1")));
}

TEST_F(ZoneService, SceneAndZoneListsComeFromTheControlPathUntilCleared)
{
    const Json scenes = {{"list", Json::array({Json{{"scene_type", 9}, {"scene_name", "测试场景"}}})}};
    control("/control/scenes", &scenes);
    EXPECT_EQ(call("bizscenelist")["body"]["list"], scenes["list"]);
    const Json zones = {{"zone_group", Json::array({Json{{"type", 0}, {"zone_list", Json::array({
        Json{{"zone_id", 77}, {"name", "临时区"}, {"operator", 2}, {"scene_type", 9}, {"queue_no", 0}},
        Json{{"zone_id", 78}, {"name", "别的场景"}, {"operator", 1}, {"scene_type", 8}, {"queue_no", 0}}})}}})}};
    control("/control/zones", &zones);
    EXPECT_EQ(call("zonelist")["body"]["zone_group"], zones["zone_group"]);
    // Of the two zones posted, 77 has scene type 9 and 78 has 8, so the filter leaves one.
    EXPECT_EQ(call("zonelist", {{"scene_type", 9}})["body"]["zone_group"][0]["zone_list"].size(), 1u);
    // An apply finds a zone of the list given.
    EXPECT_EQ(call("applyresource", {{"zone_id", 77}, {"type", 1}, {"scene_type", 9}})["ret"]["code"], 0);
    // Posting an empty object drops the lists set above, and the service's own five zones and two
    // scenes return.
    const Json none = Json::object();
    control("/control/zones", &none);
    control("/control/scenes", &none);
    EXPECT_EQ(call("zonelist")["body"]["zone_group"][0]["zone_list"].size(), 5u);
    EXPECT_EQ(call("bizscenelist")["body"]["list"].size(), 2u);
}
