#pragma once
// The fake service's state: one account and what the servers would know
// about it (sign-in, balance, resource state, orders, cards, activities).
// Plain C++: no sockets, no event loop. Time moves only through the clock
// function, and time-driven changes (a QR code counted as scanned, a WeChat
// binding, a paid order) are applied lazily when a request comes in.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fake {

using Json = nlohmann::ordered_json;

// Reply codes of the service.
constexpr int kCodeOk = 0;
constexpr int kCodeNotLoggedIn = 3584901;
constexpr int kCodeLoginExpired = 3584909;

struct ScenarioOptions {
    // Delays after a fetch; a negative delay means "only through the control path".
    int64_t scanDelayMs = 4000;   // a fetched sign-in QR code counts as scanned after this
    int64_t bindDelayMs = 4000;   // a fetched bind QR code binds WeChat after this
    int64_t payDelayMs = 5000;    // a payment QR code counts as paid after this 
    int queuePolls = 3;           // user polls spent in the queue of a zone with a queue
    bool otherDeviceOnce = false; // the next sign-in reports "signed in elsewhere" until kicked
    bool newUserGift = true;      // the first phone sign-in or binding carries a new-user gift
    std::string updateVersion;    // offered version; empty: no newer version
    bool forceUpgrade = false;
    bool startNoAddress = false;  // starting a flow grants no resource address
    int releaseCode = 0;          // the code a release answers (0: released)
    bool readyAtOnce = false;     // an apply in a zone without a queue is ready at once (no state 1 seen)
    // The invite-code check: the key and marker shared with the client's
    // loopback configuration, and how old a check may be.
    std::string inviteCipherKey = "LocalTestCipherKey0123456789abcd";
    std::string inviteMarker = "Lb6Mk3";
    int64_t inviteMaxAgeMs = 5 * 60 * 1000;
    // The two texts of the user-configuration reply, sent as they are (they need not be JSON).
    std::string userConfig = R"({"show_shop":"1","show_checkin":"1"})";
    std::string streamConfig = R"({"net_type":"1"})";
};

// What one endpoint answers for its next calls instead of its own reply.
struct Fault {
    int code = 0;           // non-zero: this "ret"."code" with msg and an empty body
    std::string msg;
    std::string fail;       // "reset": the connection is dropped; "status500": HTTP 500
    int slowMs = 0;         // the answer (its own or the fault's) comes this much later
    int times = 1;          // calls it lasts; -1: until cleared
};

class Scenario {
public:
    using Clock = std::function<int64_t()>;  // milliseconds, any epoch

    explicit Scenario(Clock clock = {});

    // Where the service is reached ("http://127.0.0.1:18080"); every link in
    // the data is made from it.
    void setBaseUrl(const std::string& baseUrl);
    const std::string& baseUrl() const { return baseUrl_; }
    // The delay-probe address of a zone ("ws://127.0.0.1:port").
    void setEchoUrl(int zoneId, const std::string& url);
    std::vector<int> zoneIds() const;

    ScenarioOptions& options() { return options_; }
    // The scenario's clock now (milliseconds).
    int64_t now() const { return clock_(); }

    // One API call: the endpoint is the last path segment ("getuserinfo"),
    // the token the "Authorization" header. Answers the whole reply
    // {"ret": {...}, "body": {...}}.
    Json call(const std::string& endpoint, const Json& params, const std::string& token);
    // The update-information reply {"ret": {...}, "data": {...}}.
    Json updateInfo(const std::string& curVersion);

    // Control operations.
    void markScanned();               // the sign-in QR code counts as scanned now
    void bindWechatNow();             // WeChat counts as bound now
    bool payPendingOrder();           // the latest payment QR code counts as paid now
    void patchUser(const Json& patch);  // merge keys into the user record
    void revokeTokens();              // every issued token stops being valid
    void shutdownFlow();              // the server ends the session (resource freed)
    // The scene list and the zone groups answered from now on (null: the built-in data).
    void setScenes(const Json& list) { scenesOverride_ = list; }
    void setZoneGroups(const Json& groups) { zonesOverride_ = groups; }
    // The sign-in activity anew: count days signed (the first ones), on activity day `day`.
    Json resetCheckin(int count, int day);
    Json state() const;               // everything, for the control path
    // Faults by endpoint (the last path segment, "applyresource"); times 0 clears one.
    void setFault(const std::string& endpoint, const Fault& fault);
    void clearFaults();
    // The fault that the next call of endpoint meets (and counts down), if any.
    std::optional<Fault> takeFault(const std::string& endpoint);
    Json faults() const;
    const Json& user() const { return user_; }
    const std::string& lastCaptcha() const { return lastCaptcha_; }
    // Lines for the console (the text-message code, for example).
    std::function<void(const std::string&)> say;
    // Makes the "data:image/png;base64,..." text of a QR code (the service sets it).
    std::function<std::string(const std::string& text)> makeQrDataUrl;

    static Json okReply(const Json& body);
    static Json errorReply(int code, const std::string& msg);

private:
    using Handler = Json (Scenario::*)(const Json& params);
    struct Route {
        Handler handler;
        bool needsLogin;
    };
    static const std::map<std::string, Route>& routes();

    void advanceTime();
    std::string newToken();
    std::string nowText() const;
    Json loginReply();
    Json takeGift();
    Json findZone(int zoneId) const;  // null when unknown
    void grant(const Json& saleInfo);
    Json page(const Json& list, const Json& params, const char* listKey) const;
    bool inviteTextValid(const std::string& ciphertext, const std::string& code) const;

    // Endpoints.
    Json getwxqrcode(const Json& p);
    Json checkwxqrcodeinfo(const Json& p);
    Json checklogin(const Json& p);
    Json kickuser(const Json& p);
    Json logout(const Json& p);
    Json getuserinfo(const Json& p);
    Json getcaptcha(const Json& p);
    Json checkcaptcha(const Json& p);
    Json verifiedIdcard(const Json& p);
    Json rename(const Json& p);
    Json userconfig(const Json& p);
    Json bannerlist(const Json& p);
    Json userevent(const Json& p);
    Json bizscenelist(const Json& p);
    Json zonelist(const Json& p);
    Json applyresource(const Json& p);
    Json queryresource(const Json& p);
    Json releaseresource(const Json& p);
    Json mall(const Json& p);
    Json nativeprepay(const Json& p);
    Json account(const Json& p);
    Json orderhistory(const Json& p);
    Json costhistory(const Json& p);
    Json cdkey(const Json& p);
    Json getinvitecode(const Json& p);
    Json checkinvitecode(const Json& p);
    Json getinviterecord(const Json& p);
    Json getcheckinlist(const Json& p);
    Json checkinprize(const Json& p);
    Json unused(const Json& p);

    Clock clock_;
    ScenarioOptions options_;
    std::string baseUrl_ = "http://127.0.0.1:18080";
    std::map<int, std::string> echoUrls_;
    std::mt19937 random_{std::random_device{}()};
    int64_t requestCount_ = 0;
    std::string requestToken_;  // the token of the call being answered

    Json user_;
    // Sign-in QR code: fetched at, scanned, and the token of the sign-in it made.
    int64_t loginQrFetchedAt_ = -1;
    bool loginQrScanned_ = false;
    std::string loginQrToken_;
    bool otherDevicePending_ = false;
    bool giftGiven_ = false;
    std::set<std::string> tokens_;
    int tokenCount_ = 0;
    // Bind QR code (WeChat binding of a signed-in account).
    int64_t bindQrFetchedAt_ = -1;
    // Text-message codes by phone.
    std::map<std::string, std::string> captchas_;
    std::string lastCaptcha_;
    // Session.
    int applyType_ = 1;
    bool applyingShown_ = false;  // state 1 was reported once before the resource is ready
    int64_t flowStartedAt_ = -1;
    std::string flowStartTime_;
    int flowCount_ = 0;
    // Shop.
    Json pendingOrder_;  // {"id", "sku", "created"} or null
    int orderCount_ = 0;
    // Data the screens list.
    Json orders_ = Json::array();
    Json costs_ = Json::array();
    Json cards_ = Json::array();
    Json invalidCards_ = Json::array();
    Json inviteRecords_ = Json::array();
    Json checkin_;
    std::set<std::string> usedCdkeys_;
    bool inviteCodeUsed_ = false;
    Json userEvents_ = Json::array();
    std::map<std::string, Fault> faults_;
    Json scenesOverride_;
    Json zonesOverride_;
};

} // namespace fake
