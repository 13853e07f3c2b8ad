/*
 * Answers API calls for one simulated account, keeping its whole state in memory. call() first
 * applies what elapsed time has brought about, then looks the endpoint up in a route table, checks
 * the token where the route asks for it and runs a handler on the shared record user_. The session
 * lives in that record's res_state: applying leads to preparing (1), queued (4) or ready (6),
 * polls of the user record bring it to 6, querying the resource starts the flow (2) and release
 * returns it to 0. Faults are stored and counted down here, but call() does not consult them; its
 * caller has to ask takeFault().
 */
#include "scenario.h"

#include "invite_cipher.h"
#include "scenario_data.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>

namespace fake {

namespace {

// The steady clock does not jump when the system time is changed, so delays taken as differences
// stay right. Its value is no calendar time, which is why nowText() and inviteTextValid() read the
// system time instead.
int64_t steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads a number leniently: a missing key, a non-object, null or unusable text gives the fallback.
// Text works too: "12" gives 12, and so does "12ab", since stoi stops at the first character that
// does not fit.
int intOf(const Json& j, const char* key, int fallback = 0)
{
    if (!j.is_object()) return fallback;
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    if (it->is_number()) return it->get<int>();
    if (it->is_string()) {
        // stoi throws both for text without a leading number and for a number too large for int;
        // both end as the fallback.
        try {
            return std::stoi(it->get<std::string>());
        } catch (...) {
            return fallback;
        }
    }
    return fallback;
}

// Turns any value into text: missing or null becomes empty and a number 7 becomes "7", so an id
// sent as a number can be compared with one held as text.
std::string textOf(const Json& j, const char* key)
{
    if (!j.is_object()) return {};
    auto it = j.find(key);
    if (it == j.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_null()) return {};
    return it->dump();
}

// A user record without res_state also counts as free, because intOf() then reads 0.
bool isFree(int resState) { return resState == 0 || resState == 3; }

int portOf(const std::string& baseUrl)
{
    auto colon = baseUrl.rfind(':');
    if (colon == std::string::npos) return 0;
    try {
        return std::stoi(baseUrl.substr(colon + 1));
    } catch (...) {
        return 0;
    }
}

} // namespace

// An empty clock function is replaced by the steady clock. Member defaults are set before the body
// runs, so baseUrl_ already holds its default when the user record is built from it.
Scenario::Scenario(Clock clock) : clock_(clock ? std::move(clock) : Clock(steadyNowMs))
{
    user_ = data::defaultUser(baseUrl_);
    orders_ = data::orders();
    costs_ = data::costs();
    cards_ = data::cards();
    invalidCards_ = data::invalidCards();
    inviteRecords_ = data::inviteRecords();
    checkin_ = data::checkin();
}

// The avatar link is stored inside user_, so it must be rewritten here; the other links are built
// from baseUrl_ when a reply is made. An avatar that does not begin with the former address is
// left as it is.
void Scenario::setBaseUrl(const std::string& baseUrl)
{
    const std::string old = baseUrl_;
    baseUrl_ = baseUrl;
    std::string avatar = textOf(user_, "headerurl");
    if (avatar.rfind(old, 0) == 0) user_["headerurl"] = baseUrl + avatar.substr(old.size());
}

void Scenario::setEchoUrl(int zoneId, const std::string& url) { echoUrls_[zoneId] = url; }

std::vector<int> Scenario::zoneIds() const { return data::zoneIds(); }

Json Scenario::okReply(const Json& body)
{
    return {{"ret", {{"code", kCodeOk}, {"msg", ""}, {"request_id", ""}}}, {"body", body}};
}

// The body is an empty object rather than null, so a failed reply has the same shape as a
// successful one.
Json Scenario::errorReply(int code, const std::string& msg)
{
    return {{"ret", {{"code", code}, {"msg", msg}, {"request_id", ""}}}, {"body", Json::object()}};
}

// Built once, on first use. A handler can be reached only through an entry here, and the flag is
// needsLogin: a handler marked false must cope with a caller that has no token.
const std::map<std::string, Scenario::Route>& Scenario::routes()
{
    static const std::map<std::string, Route> table = {
        {"login", {&Scenario::unused, false}},
        {"getwxqrcode", {&Scenario::getwxqrcode, false}},
        {"checkwxqrcodeinfo", {&Scenario::checkwxqrcodeinfo, false}},
        {"checklogin", {&Scenario::checklogin, true}},
        {"kickuser", {&Scenario::kickuser, false}},
        {"logout", {&Scenario::logout, false}},
        {"getuserinfo", {&Scenario::getuserinfo, true}},
        {"getcaptcha", {&Scenario::getcaptcha, false}},
        {"checkcaptcha", {&Scenario::checkcaptcha, false}},
        {"verified_idcard", {&Scenario::verifiedIdcard, true}},
        {"rename", {&Scenario::rename, true}},
        {"userconfig", {&Scenario::userconfig, true}},
        {"bannerlist", {&Scenario::bannerlist, true}},
        {"userevent", {&Scenario::userevent, true}},
        {"bizscenelist", {&Scenario::bizscenelist, true}},
        {"zonelist", {&Scenario::zonelist, true}},
        {"applyresource", {&Scenario::applyresource, true}},
        {"queryresource", {&Scenario::queryresource, true}},
        {"releaseresource", {&Scenario::releaseresource, true}},
        {"mall", {&Scenario::mall, true}},
        {"nativeprepay", {&Scenario::nativeprepay, true}},
        {"account", {&Scenario::account, true}},
        {"orderhistory", {&Scenario::orderhistory, true}},
        {"costhistory", {&Scenario::costhistory, true}},
        {"cdkey", {&Scenario::cdkey, true}},
        {"getinvitecode", {&Scenario::getinvitecode, true}},
        {"checkinvitecode", {&Scenario::checkinvitecode, true}},
        {"getinviterecord", {&Scenario::getinviterecord, true}},
        {"getcheckinlist", {&Scenario::getcheckinlist, true}},
        {"checkinprize", {&Scenario::checkinprize, true}},
    };
    return table;
}

Json Scenario::call(const std::string& endpoint, const Json& params, const std::string& token)
{
    // Counted before the handler runs, because getwxqrcode() builds its ticket from this number;
    // the reply's request_id carries the same one.
    ++requestCount_;
    // Handlers receive only the parameters, so checklogin() takes the caller's token from this
    // member.
    requestToken_ = token;
    // Due events come before the token check and the handler, so a poll arriving just after the
    // scan delay already sees the scan.
    advanceTime();
    auto it = routes().find(endpoint);
    Json reply;
    if (it == routes().end()) {
        reply = errorReply(404, "接口不存在");
    } else if (it->second.needsLogin && !tokens_.count(token)) {
        // No token at all and a token that is not in tokens_ get different codes, so the client
        // can tell "never signed in" from "signed in once, now invalid".
        reply = errorReply(token.empty() ? kCodeNotLoggedIn : kCodeLoginExpired,
                           token.empty() ? "用户未登录" : "登录已失效，请重新登录");
    } else {
        // Handlers may count on an object: p.value() in userevent(), for one, throws on any other
        // JSON type.
        reply = (this->*(it->second.handler))(params.is_object() ? params : Json::object());
    }
    // Overwrites the empty id left by the reply builders, and adds the key where a handler built
    // its own "ret" without one.
    reply["ret"]["request_id"] = "fake-" + std::to_string(requestCount_);
    return reply;
}

// Stands apart from call(): the payload is under "data" instead of "body", the request id is fixed
// and the request counter does not move.
Json Scenario::updateInfo(const std::string& curVersion)
{
    advanceTime();
    Json data = Json::object();
    if (options_.updateVersion.empty()) {
        // The running version itself: nothing newer to offer.
        data = {{"version", curVersion}, {"force_upgrade", false}, {"download_url", ""}};
    } else {
        data = {{"version", options_.updateVersion},
                {"force_upgrade", options_.forceUpgrade},
                {"download_url", baseUrl_ + "/download/halvorn.zip"},
                {"desc", "本地测试版本"}};
    }
    return {{"ret", {{"code", kCodeOk}, {"msg", ""}, {"request_id", "fake-update"}}}, {"data", data}};
}

// Applies the changes that time brings: a scanned QR code, a WeChat binding,
// a paid order.
void Scenario::advanceTime()
{
    // One reading serves all three checks, so they judge the same moment.
    const int64_t now = clock_();
    // A fetch time of -1 means no code is waiting, and the scanned flag keeps later requests from
    // issuing another token. A code fetched at 1000 with a delay of 4000 is due from 5000 on.
    if (loginQrFetchedAt_ >= 0 && !loginQrScanned_ && options_.scanDelayMs >= 0 &&
        now - loginQrFetchedAt_ >= options_.scanDelayMs)
        markScanned();
    // Needs no flag of its own: bindWechatNow() sets the fetch time back to -1, so the event fires
    // once per fetch.
    if (bindQrFetchedAt_ >= 0 && options_.bindDelayMs >= 0 && now - bindQrFetchedAt_ >= options_.bindDelayMs)
        bindWechatNow();
    if (!pendingOrder_.is_null() && options_.payDelayMs >= 0 &&
        now - pendingOrder_["created"].get<int64_t>() >= options_.payDelayMs)
        payPendingOrder();
}

// The counter keeps tokens distinct even if the random digits repeat. A new token does not replace
// earlier ones; they all stay valid until revokeTokens().
std::string Scenario::newToken()
{
    std::string token = "fake-token-" + std::to_string(++tokenCount_) + "-" +
                        std::to_string(std::uniform_int_distribution<int>(100000, 999999)(random_));
    tokens_.insert(token);
    return token;
}

// Local wall-clock time for display, independent of clock_. The text takes 19 characters plus the
// terminator, well within the buffer.
std::string Scenario::nowText() const
{
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The flag is set only when the gift is really handed out, so switching the option on later still
// yields it once. Otherwise the list is empty, not null.
Json Scenario::takeGift()
{
    if (!options_.newUserGift || giftGiven_) return Json::array();
    giftGiven_ = true;
    return data::newUserGift();
}

// Shared by the QR, automatic and phone sign-ins. It reports whatever loginQrToken_ and
// otherDevicePending_ hold, so a caller must set both before calling it.
Json Scenario::loginReply()
{
    return {{"uid", user_["uid"]},
            {"token", loginQrToken_},
            {"phone", user_["phone"]},
            {"is_login", otherDevicePending_ ? 1 : 0},
            {"prize_list", Json::array()}};
}

void Scenario::markScanned()
{
    // A scan may be forced before any code was fetched; setting the time keeps state() from
    // showing a code that is scanned but not fetched.
    if (loginQrFetchedAt_ < 0) loginQrFetchedAt_ = clock_();
    // A second call for the same code must not issue another token.
    if (loginQrScanned_) return;
    loginQrScanned_ = true;
    loginQrToken_ = newToken();
    otherDevicePending_ = options_.otherDeviceOnce;
    if (say) say("sign-in QR code scanned: uid " + user_["uid"].dump());
}

void Scenario::bindWechatNow()
{
    // Ends the wait first, even when the account is already bound; otherwise advanceTime() would
    // come back here on every request.
    bindQrFetchedAt_ = -1;
    if (textOf(user_, "wx_openid").empty()) {
        user_["wx_openid"] = "fake-openid-" + user_["uid"].dump();
        if (say) say("WeChat bound: " + user_["wx_openid"].get<std::string>());
    }
}

// Credits the order, then puts its rows at the front of the lists so the newest comes first.
// Returns false when no order is waiting.
bool Scenario::payPendingOrder()
{
    if (pendingOrder_.is_null()) return false;
    const Json sku = pendingOrder_["sku"];
    grant(sku["grant"]);
    // Type 101 is the one that grant() adds to "duration", so it also appears as a card; other
    // types change the coin balance alone.
    if (sku["grant"]["sale_type"] == 101)
        cards_.insert(cards_.begin(), Json{{"name", sku["name"]},
                                       {"left_duration", sku["grant"]["sale_value"]},
                                       {"card_period", "2099-12-31 23:59:59"},
                                       {"card_period_desc", "有效期至2099-12-31"}});
    orders_.insert(orders_.begin(), Json{{"sale_name", sku["name"]},
                                     {"id", pendingOrder_["id"]},
                                     {"state", 2},
                                     {"pay_type", "微信支付"},
                                     {"price", sku["price"]},
                                     {"order_time", nowText()},
                                     {"sale_duration", "2099-12-31 23:59:59"}});
    if (say) say("order paid: " + pendingOrder_["id"].get<std::string>());
    // Cleared last, because the rows above still read the order id from it. The null also stops
    // advanceTime() from paying the same order twice.
    pendingOrder_ = nullptr;
    return true;
}

// Replaces whole top-level values: a nested object is not merged, and a null is stored rather than
// removing the key.
void Scenario::patchUser(const Json& patch)
{
    if (!patch.is_object()) return;
    for (auto& [key, value] : patch.items()) user_[key] = value;
}

void Scenario::revokeTokens() { tokens_.clear(); }

// Writes no cost row. It wipes the zone name and start time that such a row needs, so
// releaseresource() records the cost before calling this.
void Scenario::shutdownFlow()
{
    user_["res_state"] = 0;
    user_["zone_id"] = 0;
    user_["zone_name"] = "";
    user_["queue_no"] = 0;
    user_["use_time"] = 0;
    flowStartedAt_ = -1;
}

// Setting a fault again replaces the old one entirely, including the calls it had left.
void Scenario::setFault(const std::string& endpoint, const Fault& fault)
{
    if (fault.times == 0) {
        faults_.erase(endpoint);
        return;
    }
    faults_[endpoint] = fault;
}

void Scenario::clearFaults() { faults_.clear(); }

std::optional<Fault> Scenario::takeFault(const std::string& endpoint)
{
    auto it = faults_.find(endpoint);
    if (it == faults_.end()) return std::nullopt;
    // Copied before the countdown, because the entry may be erased on the next line. With times 2,
    // two calls get the fault and the third gets none; -1 fails the "> 0" test and so is never
    // counted down.
    Fault fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return fault;
}

Json Scenario::faults() const
{
    Json list = Json::object();
    for (const auto& [endpoint, f] : faults_)
        list[endpoint] = {{"code", f.code}, {"msg", f.msg}, {"fail", f.fail}, {"slow_ms", f.slowMs}, {"times", f.times}};
    return list;
}

// Being const, it does not apply due events: a delay that has run out shows up here only after the
// next request.
Json Scenario::state() const
{
    return {{"user", user_},
            {"options",
             {{"scan_delay_ms", options_.scanDelayMs},
              {"bind_delay_ms", options_.bindDelayMs},
              {"pay_delay_ms", options_.payDelayMs},
              {"queue_polls", options_.queuePolls},
              {"other_device_once", options_.otherDeviceOnce},
              {"new_user_gift", options_.newUserGift},
              {"update_version", options_.updateVersion},
              {"force_upgrade", options_.forceUpgrade},
              {"start_no_address", options_.startNoAddress},
              {"release_code", options_.releaseCode},
              {"ready_at_once", options_.readyAtOnce},
              {"user_config", options_.userConfig},
              {"stream_config", options_.streamConfig}}},
            {"faults", faults()},
            {"login_qr", {{"fetched", loginQrFetchedAt_ >= 0}, {"scanned", loginQrScanned_}}},
            {"bind_qr_pending", bindQrFetchedAt_ >= 0},
            {"captcha", lastCaptcha_},
            {"pending_order", pendingOrder_},
            {"valid_tokens", tokens_.size()},
            {"user_events", userEvents_}};
}

// Type 101 adds to "duration" and anything else to "coin". A missing balance counts as 0, so a
// value of 20 on a coin balance of 30 gives 50.
void Scenario::grant(const Json& saleInfo)
{
    const int value = intOf(saleInfo, "sale_value");
    if (intOf(saleInfo, "sale_type") == 101)
        user_["duration"] = intOf(user_, "duration") + value;
    else
        user_["coin"] = intOf(user_, "coin") + value;
}

Json Scenario::findZone(int zoneId) const
{
    // The same source as in zonelist(), so a zone the client was shown can also be applied for
    // when the groups are overridden.
    const Json groups = zonesOverride_.is_array() ? zonesOverride_ : data::zones(echoUrls_);
    for (const Json& group : groups) {
        // Override data arrives unchecked, so groups of another shape are skipped instead of
        // throwing.
        if (!group.is_object() || !group.contains("zone_list") || !group["zone_list"].is_array()) continue;
        for (const Json& zone : group["zone_list"])
            if (zone.is_object() && intOf(zone, "zone_id") == zoneId) return zone;
    }
    return nullptr;
}

// Paging of the list endpoints: "offset", "limit" and an optional search
// "detail_key__contains:<text>" in "cond_list", which matches the order number ("id") only.
Json Scenario::page(const Json& list, const Json& params, const char* listKey) const
{
    // With several matching conditions the last one wins. "detail_key__contains:C-1" searches for
    // "C-1" and finds both "C-1" and "C-12".
    std::string search;
    if (params.contains("cond_list") && params["cond_list"].is_array())
        for (const Json& cond : params["cond_list"])
            if (cond.is_string() && cond.get<std::string>().rfind("detail_key__contains:", 0) == 0)
                search = cond.get<std::string>().substr(std::string("detail_key__contains:").size());
    Json matching = Json::array();
    // Without a search every row passes; with one, rows lacking a text "id" drop out.
    for (const Json& row : list)
        if (search.empty() || (row.contains("id") && row["id"].is_string() &&
                               row["id"].get<std::string>().find(search) != std::string::npos))
            matching.push_back(row);
    // Negative values become 0. With 25 matching rows, offset 20 and limit 10 give rows 20 to 24,
    // while "total" stays 25 so the client can work out the pages.
    const int offset = std::max(0, intOf(params, "offset", 0));
    const int limit = std::max(0, intOf(params, "limit", 10));
    Json slice = Json::array();
    for (int i = offset; i < static_cast<int>(matching.size()) && i < offset + limit; ++i)
        slice.push_back(matching[i]);
    return {{listKey, slice}, {"total", matching.size()}};
}

// --- sign-in -------------------------------------------------------------

Json Scenario::getwxqrcode(const Json& p)
{
    // The uid chooses the purpose: 0 or missing asks for a sign-in code, any other value for a
    // WeChat binding code.
    const int uid = intOf(p, "uid");
    std::string ticket;
    if (uid == 0) {
        // A sign-in code: a new one starts unscanned.
        loginQrFetchedAt_ = clock_();
        loginQrScanned_ = false;
        // Only the remembered token is dropped; the one issued for an earlier scan stays valid in
        // tokens_.
        loginQrToken_.clear();
        ticket = "login-" + std::to_string(requestCount_);
    } else {
        bindQrFetchedAt_ = clock_();
        ticket = "bind-" + std::to_string(requestCount_);
    }
    // The code encodes a link that, opened on this machine, counts as the scan.
    const std::string link = baseUrl_ + "/scan?ticket=" + ticket;
    // Calling an unset std::function would throw, so without a QR maker the reply holds just the
    // prefix and no image.
    return okReply({{"qrcode_buff", makeQrDataUrl ? makeQrDataUrl(link) : "data:image/png;base64,"},
                    {"expire_seconds", 60}});
}

// Open to callers without a token, since this reply is how the QR sign-in delivers it. An empty
// body means "not scanned yet"; after the scan, each poll gets the sign-in data until a new code
// is fetched.
Json Scenario::checkwxqrcodeinfo(const Json&)
{
    if (!loginQrScanned_) return okReply(Json::object());
    return okReply(loginReply());
}

Json Scenario::checklogin(const Json&)
{
    // Reached only with a valid token: the automatic sign-in keeps it.
    loginQrToken_ = requestToken_;
    otherDevicePending_ = options_.otherDeviceOnce;
    return okReply(loginReply());
}

// Clears the flag that makes loginReply() answer is_login 1.
Json Scenario::kickuser(const Json&)
{
    otherDevicePending_ = false;
    return okReply(Json::object());
}

Json Scenario::logout(const Json&) { return okReply(Json::object()); }

// Preparation and queueing advance by polls, not by time, so each call may change user_ before
// returning it.
Json Scenario::getuserinfo(const Json&)
{
    const int state = intOf(user_, "res_state");
    if (state == 1) {
        // One poll sees the resource being prepared, the next one sees it ready.
        if (applyingShown_) user_["res_state"] = 6;
        // After an apply the flag is false: the first poll reports state 1 and sets it, the second
        // moves to 6 and clears it again.
        applyingShown_ = !applyingShown_;
    } else if (state == 4) {
        const int queue = intOf(user_, "queue_no");
        // With a starting number of 3, the polls report 2, then 1, then state 6 with the queue at
        // 0.
        if (queue > 1) {
            user_["queue_no"] = queue - 1;
        } else {
            user_["queue_no"] = 0;
            user_["res_state"] = 6;
        }
    } else if (state == 2 && flowStartedAt_ >= 0) {
        // Whole seconds since the first queryresource(). The start time is checked above because
        // patchUser() can set state 2 without any flow having started.
        user_["use_time"] = (clock_() - flowStartedAt_) / 1000;
    }
    return okReply(user_);
}

Json Scenario::getcaptcha(const Json& p)
{
    const std::string phone = textOf(p, "phone");
    // Eleven digits beginning with 1.
    if (!std::regex_match(phone, std::regex("^1\\d{10}$"))) return errorReply(1001, "手机号格式错误");
    // The range starts at 100000, so the code has six digits and no leading zero. A new code
    // replaces the one before it for the same phone.
    const std::string code = std::to_string(std::uniform_int_distribution<int>(100000, 999999)(random_));
    captchas_[phone] = code;
    lastCaptcha_ = code;
    if (say) say("text-message code for " + phone + " (mode " + std::to_string(intOf(p, "mode")) + "): " + code);
    return okReply(Json::object());
}

Json Scenario::checkcaptcha(const Json& p)
{
    const std::string phone = textOf(p, "phone");
    const std::string code = textOf(p, "code");
    auto it = captchas_.find(phone);
    if (it == captchas_.end() || code.empty() || it->second != code) return errorReply(1002, "验证码错误");
    // Used up by the first match, before the mode is looked at; a wrong attempt leaves the code in
    // place.
    captchas_.erase(it);
    if (intOf(p, "mode") == 1) {
        // Binding a phone to the account that signed in through the QR code.
        if (!loginQrScanned_) return errorReply(kCodeNotLoggedIn, "用户未登录");
        user_["phone"] = phone;
        return okReply({{"prize_list", takeGift()}});
    }
    user_["phone"] = phone;
    // The token and the other-device flag must be set before loginReply() reads them; its empty
    // prize list is then replaced by the gift.
    loginQrToken_ = newToken();
    otherDevicePending_ = options_.otherDeviceOnce;
    Json reply = loginReply();
    reply["prize_list"] = takeGift();
    return okReply(reply);
}

Json Scenario::verifiedIdcard(const Json& p)
{
    const std::string idCard = textOf(p, "id_card");
    // Only the length of the number is tested, not its digits: any 18 bytes together with a
    // non-empty name pass.
    if (textOf(p, "name").empty() || idCard.size() != 18) return errorReply(2001, "身份信息校验失败");
    user_["is_real_name"] = 1;
    return okReply(Json::object());
}

Json Scenario::rename(const Json& p)
{
    const std::string name = textOf(p, "new_name");
    if (name.empty()) return errorReply(2002, "昵称不能为空");
    user_["name"] = name;
    return okReply(Json::object());
}

Json Scenario::userconfig(const Json&)
{
    return okReply({{"user_config", options_.userConfig}, {"stream_config", options_.streamConfig}});
}

Json Scenario::bannerlist(const Json&) { return okReply({{"list", data::banners(baseUrl_)}}); }

Json Scenario::userevent(const Json& p)
{
    // A call without an "event" is still recorded, as null, so the list holds one entry per call.
    userEvents_.push_back(p.value("event", Json()));
    return okReply(Json::object());
}

// --- session -------------------------------------------------------------

Json Scenario::bizscenelist(const Json&)
{
    // Any override that is not an array, null included, brings back the built-in scenes.
    return okReply({{"list", scenesOverride_.is_array() ? scenesOverride_ : data::scenes(baseUrl_)}});
}

Json Scenario::zonelist(const Json& p)
{
    Json groups = zonesOverride_.is_array() ? zonesOverride_ : data::zones(echoUrls_);
    const std::string scene = textOf(p, "scene_type");
    // The filter removes zones, not groups: a group with no matching zone stays, with an empty
    // list.
    if (!scene.empty()) {
        for (Json& group : groups) {
            if (!group.is_object() || !group.contains("zone_list") || !group["zone_list"].is_array()) continue;
            Json kept = Json::array();
            for (const Json& zone : group["zone_list"])
                if (textOf(zone, "scene_type") == scene) kept.push_back(zone);
            group["zone_list"] = kept;
        }
    }
    return okReply({{"zone_group", groups}});
}

Json Scenario::applyresource(const Json& p)
{
    // All refusals come before the first write to user_, so a refused apply leaves the record as
    // it was.
    const Json zone = findZone(intOf(p, "zone_id"));
    if (zone.is_null()) return errorReply(5004, "区服不存在");
    if (!isFree(intOf(user_, "res_state"))) return errorReply(5001, "您已有云电脑在使用中");
    const int type = intOf(p, "type", 1);
    if (type == 0 && intOf(user_, "coin") <= 0) return errorReply(5002, "金币不足");
    if (type == 1 && intOf(user_, "duration") <= 0) return errorReply(5003, "时长不足");
    // Remembered until release, where it decides whether the cost row is in coins or minutes.
    applyType_ = type;
    user_["zone_id"] = zone["zone_id"];
    user_["zone_name"] = zone["name"];
    user_["use_time"] = 0;
    // The zone's own number only decides whether there is a queue; the length shown comes from the
    // options. A zone with 12 waiting and queuePolls 3 starts at 3.
    if (intOf(zone, "queue_no") > 0 && options_.queuePolls > 0) {
        user_["res_state"] = 4;
        user_["queue_no"] = options_.queuePolls;
    } else {
        user_["res_state"] = options_.readyAtOnce ? 6 : 1;
        user_["queue_no"] = 0;
    }
    // An earlier apply may have ended between its two polls, which would leave the flag set and
    // make this one skip state 1.
    applyingShown_ = false;
    return okReply(Json::object());
}

Json Scenario::queryresource(const Json& p)
{
    const int state = intOf(user_, "res_state");
    // State 2 is accepted as well, so a client can ask again during a running flow. The zone must
    // be the one that was applied for.
    if ((state != 6 && state != 2) || intOf(p, "zone_id") != intOf(user_, "zone_id"))
        return errorReply(5005, "资源未就绪");
    // Only the first query starts the flow; a repeat keeps the start time and gets the same flow
    // id.
    if (state == 6) {
        user_["res_state"] = 2;
        flowStartedAt_ = clock_();
        flowStartTime_ = nowText();
        ++flowCount_;
    }
    const std::string flowId = "fake-flow-" + std::to_string(flowCount_);
    Json reply = data::startFlowReply(baseUrl_, portOf(baseUrl_), flowId);
    if (options_.startNoAddress) reply.erase("resource_ipv4_address");
    return okReply(reply);
}

Json Scenario::releaseresource(const Json&)
{
    // A refused release, or one whose login ended (that reply has no body).
    if (options_.releaseCode == kCodeNotLoggedIn || options_.releaseCode == kCodeLoginExpired)
        return Json{{"ret", {{"code", options_.releaseCode}, {"msg", "登录已失效"}}}};
    // A refusal returns before anything is changed, so the session goes on.
    if (options_.releaseCode != 0) return errorReply(options_.releaseCode, "释放失败");
    // Releasing while queued, preparing or ready leaves no cost row, because no flow has run yet.
    if (intOf(user_, "res_state") == 2 && flowStartedAt_ >= 0) {
        // Minutes are rounded down but count as at least 1: 59 seconds give 1 and 150 seconds give
        // 2, which is shown as 4 in coins.
        const int minutes = static_cast<int>(std::max<int64_t>(1, (clock_() - flowStartedAt_) / 60000));
        const bool coins = applyType_ == 0;
        costs_.insert(costs_.begin(), Json{{"id", "C-" + std::to_string(flowCount_)},
                                       {"zone_name", user_["zone_name"]},
                                       {"apply_time", flowStartTime_},
                                       {"release_time", nowText()},
                                       {"pay_rule", coins ? "2金币/分钟" : "时长卡"},
                                       {"cost_type", coins ? 1 : 2},
                                       {"value", coins ? minutes * 2 : minutes}});
    }
    shutdownFlow();
    return okReply({{"res_state", 0}});
}

// --- shop and account ------------------------------------------------------

Json Scenario::mall(const Json&)
{
    return okReply({{"tips", "金币永久有效，首充享专属优惠"}, {"sku_list", data::goods()}});
}

Json Scenario::nativeprepay(const Json& p)
{
    const int saleId = intOf(p, "sale_id");
    for (const Json& sku : data::goods()) {
        if (intOf(sku, "id") != saleId) continue;
        const std::string id = "O-fake-" + std::to_string(++orderCount_);
        // Replaces an earlier unpaid order, so only the latest can be paid. The time comes from
        // clock_, the clock advanceTime() compares it with.
        pendingOrder_ = {{"id", id}, {"sku", sku}, {"created", clock_()}};
        return okReply({{"order_id", id}, {"wx_code_url", baseUrl_ + "/pay?order=" + id}});
    }
    return errorReply(3001, "商品不存在");
}

Json Scenario::account(const Json&)
{
    return okReply({{"card_list", cards_}, {"invalid_card_list", invalidCards_}});
}

Json Scenario::orderhistory(const Json& p) { return okReply(page(orders_, p, "order_list")); }

Json Scenario::costhistory(const Json& p) { return okReply(page(costs_, p, "cost_list")); }

Json Scenario::cdkey(const Json& p)
{
    const std::string code = textOf(p, "cdkey");
    auto it = data::cdkeys().find(code);
    if (it == data::cdkeys().end()) return errorReply(4001, "兑换码无效");
    if (usedCdkeys_.count(code)) return errorReply(4002, "兑换码已被使用");
    // Marked only once the code is known and unused, so a rejected attempt uses nothing up.
    usedCdkeys_.insert(code);
    grant(it->second);
    return okReply(Json::object());
}

// --- activities ------------------------------------------------------------

Json Scenario::getinvitecode(const Json&) { return okReply(data::inviteInfo()); }

Json Scenario::checkinvitecode(const Json& p)
{
    const std::string code = textOf(p, "invite_code");
    if (code.empty()) return errorReply(7001, "推荐码不能为空");
    if (code == data::inviteInfo()["invite_code"]) return errorReply(7002, "不能使用自己的推荐码");
    // Tested before the "already used" check, so a bad ciphertext answers 7004 even when a code
    // has been used.
    if (!inviteTextValid(textOf(p, "ciphertext"), code)) return errorReply(7004, "推荐码校验失败");
    if (inviteCodeUsed_) return errorReply(7003, "您已使用过推荐码");
    inviteCodeUsed_ = true;
    // Sale type 1 is not 101, so this adds 20 coins.
    grant({{"sale_type", 1}, {"sale_value", 20}});
    return okReply(Json::object());
}

// The enciphered text must read "uid|marker|milliseconds|code": the caller's uid,
// the shared marker, a time within the allowed age (either way) and the sent code.
bool Scenario::inviteTextValid(const std::string& ciphertext, const std::string& code) const
{
    const auto clear = decryptInviteText(ciphertext, options_.inviteCipherKey);
    if (!clear) return false;
    std::vector<std::string> fields;
    size_t start = 0;
    // Cuts at the first three bars only: "1001|m|5000|AB|C" gives "1001", "m", "5000" and "AB|C".
    for (int i = 0; i < 3; ++i) {
        const size_t bar = clear->find('|', start);
        if (bar == std::string::npos) return false;
        fields.push_back(clear->substr(start, bar - start));
        start = bar + 1;
    }
    fields.push_back(clear->substr(start));  // the code may hold bars of its own
    // The uid is compared in its JSON form, so it has to stay a number in user_: as text, dump()
    // would add quotes and no longer match the bare digits.
    if (fields[0] != user_["uid"].dump() || fields[1] != options_.inviteMarker || fields[3] != code) return false;
    // Digits only and at most 15 of them, so stoll below can neither throw nor overflow.
    if (fields[2].empty() || fields[2].size() > 15 || fields[2].find_first_not_of("0123456789") != std::string::npos)
        return false;
    using namespace std::chrono;
    // The sender's time is calendar time, so it is measured against the system clock; clock_ may
    // count from any epoch.
    const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t age = now - std::stoll(fields[2]);
    // The limit holds both ways: at 300000 ms, a time 200000 ahead passes and one 300001 old
    // fails.
    return age <= options_.inviteMaxAgeMs && age >= -options_.inviteMaxAgeMs;
}

Json Scenario::getinviterecord(const Json& p)
{
    return okReply(page(inviteRecords_, p, "invite_prize_record_list"));
}

Json Scenario::getcheckinlist(const Json&) { return okReply(checkin_); }

Json Scenario::checkinprize(const Json& p)
{
    const int day = intOf(checkin_, "actvity_day_count");
    // A reference, so the date written below marks the day in checkin_ itself. Activity days count
    // from 1: day 3 is index 2.
    Json& today = checkin_["checkin_list"][day - 1];
    if (textOf(p, "prize_id") != textOf(today, "prize_id")) return errorReply(6002, "签到奖励不存在");
    // A non-empty date is what marks a day as signed; there is no separate flag.
    if (!textOf(today, "date").empty()) return errorReply(6001, "今日已签到");
    today["date"] = nowText();
    checkin_["checkin_count"] = intOf(checkin_, "checkin_count") + 1;
    grant(today["sale_info"][0]);
    return okReply({{"sale_info", today["sale_info"]}});
}

// Starts again from the built-in list, so earlier dates vanish, but balances already granted stay.
Json Scenario::resetCheckin(int count, int day)
{
    checkin_ = data::checkin();
    Json& days = checkin_["checkin_list"];
    const int size = static_cast<int>(days.size());
    // Out-of-range requests are pulled to the nearest end: a count of 9 on a 7-day list becomes 7.
    count = std::clamp(count, 0, size);
    day = std::clamp(day, 0, size);
    // With count 2 the first two days get a date and the rest an empty one, which checkinprize()
    // reads as not yet signed.
    for (int i = 0; i < size; ++i) days[i]["date"] = i < count ? "2024-05-0" + std::to_string(i + 1) : "";
    checkin_["checkin_count"] = count;
    checkin_["actvity_day_count"] = day;
    return checkin_;
}

// Gives a routed but retired endpoint its own message, distinct from the one call() sends for an
// unknown name.
Json Scenario::unused(const Json&) { return errorReply(404, "接口已停用"); }

} // namespace fake
