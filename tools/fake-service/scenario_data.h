#pragma once
// The default scenario's fixed data: scenes, zones over the three operators,
// goods, cards, history, invite and check-in data. Every address is made from
// the service's own base address, so nothing points off the machine.
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace fake::data {

using Json = nlohmann::ordered_json;

Json defaultUser(const std::string& baseUrl);
Json scenes(const std::string& baseUrl);
// Zones with their probe addresses (zone id -> "ws://127.0.0.1:port"; a zone
// without an entry gets an empty probe address).
Json zones(const std::map<int, std::string>& echoUrls);
std::vector<int> zoneIds();
// The echo servers of "isp_list" entries, each its own: zone id * 100 + operator.
std::vector<int> ispEchoIds();
Json banners(const std::string& baseUrl);
Json goods();
Json cards();
Json invalidCards();
Json orders();
Json costs();
Json inviteInfo();
Json inviteRecords();
Json checkin();
Json newUserGift();
// The start-flow reply for a zone (resource on 127.0.0.1).
Json startFlowReply(const std::string& baseUrl, int basePort, const std::string& flowId);
// Cdkeys that can be redeemed once: code -> granted sale info.
const std::map<std::string, Json>& cdkeys();

} // namespace fake::data
