#pragma once
// The server records that several screens share. At run time they are plain Json
// maps (screens add keys of their own, and keys the client does not know are
// kept), so each record here is its key names plus readers that apply the
// defaults the client uses for a missing key.
#include "utils/json.h"

#include <QString>
#include <cmath>
#include <limits>

namespace quma {

namespace recordread {
// An integer of a record; a missing key, a value of another kind, and a number
// outside [least, most] (or not finite) all read as fallback. A float is truncated.
inline qint64 integer(const Json& r, const char* key, qint64 fallback,
                      qint64 least = std::numeric_limits<qint64>::min(),
                      qint64 most = std::numeric_limits<qint64>::max())
{
    if (!r.is_object()) return fallback;
    auto it = r.find(key);
    if (it == r.end() || !it->is_number()) return fallback;
    const auto n = it->is_number_float() ? jsonInteger(Json(std::trunc(it->get<double>()))) : jsonInteger(*it);
    return !n || *n < least || *n > most ? fallback : *n;
}
} // namespace recordread

// Where a user record came from. Only two replies of the user-information
// request are compared for a top-up: a sign-in reply carries no balance, so a
// balance "grown" since one is no top-up. Marked by origin, not by object: the
// same reply may be handed on as several copies.
enum class RecordSource {
    Initial,   // UserRecord::initial(), before any reply and after a logout
    SignIn,    // a reply of a sign-in (QR code, phone code, automatic sign-in)
    UserInfo,  // a reply of the user-information request
};

// The body of the user-information reply; the root page keeps the latest one.
struct UserRecord {
    static constexpr const char* uid = "uid";                    // integer; absent = 0
    static constexpr const char* name = "name";                  // text: nickname
    static constexpr const char* phone = "phone";                // text: bound phone
    static constexpr const char* headerurl = "headerurl";        // text: avatar address; "" = default picture
    static constexpr const char* coin = "coin";                  // integer coin balance; absent = 0
    static constexpr const char* duration = "duration";          // integer minutes; absent = 0; -1 = no value
    static constexpr const char* res_state = "res_state";        // integer resource state; -1 before any record
    static constexpr const char* zone_id = "zone_id";            // integer zone of the held resource; 0 = none
    static constexpr const char* zone_name = "zone_name";        // text
    static constexpr const char* queue_no = "queue_no";          // integer place in the queue; absent = 0
    static constexpr const char* wx_openid = "wx_openid";        // text WeChat binding; "" or absent = not bound
    static constexpr const char* is_real_name = "is_real_name";  // integer; 0 = not verified, anything else = done

    // The record before any reply arrived, and again after a logout.
    static Json initial() { return Json{{res_state, -1}}; }

    static qint64 uidOf(const Json& r) { return recordread::integer(r, uid, 0); }
    static qint64 coinOf(const Json& r) { return recordread::integer(r, coin, 0); }
    static qint64 durationOf(const Json& r) { return recordread::integer(r, duration, 0); }
    static qint64 resStateOf(const Json& r) { return recordread::integer(r, res_state, -1); }
    static qint64 zoneIdOf(const Json& r) { return recordread::integer(r, zone_id, 0); }
    static qint64 queueNoOf(const Json& r) { return recordread::integer(r, queue_no, 0); }
    static bool isWechatBound(const Json& r) { return !jsonText(r, wx_openid).isEmpty(); }
    static bool isRealNameDone(const Json& r) { return recordread::integer(r, is_real_name, 1) != 0; }
};

// The body of the QR-login check, the automatic-login check and the phone-code
// check in sign-in mode.
struct LoginReply {
    static constexpr const char* uid = "uid";                // integer; absent or 0 = nobody scanned yet
    static constexpr const char* token = "token";            // text: sent from then on as "Authorization"
    static constexpr const char* phone = "phone";            // text; empty = no phone bound yet
    static constexpr const char* is_login = "is_login";      // integer; 1 = signed in on another device
    static constexpr const char* prize_list = "prize_list";  // list: the new-user gift of this sign-in

    static qint64 uidOf(const Json& r) { return recordread::integer(r, uid, 0); }
    static bool isSignedInElsewhere(const Json& r) { return recordread::integer(r, is_login, 0) == 1; }
};

// The body of the QR-code reply (sign-in or bind code).
struct QrcodeReply {
    static constexpr const char* qrcode_buff = "qrcode_buff";        // text: a data address, Base64 image after the first ","
    static constexpr const char* expire_seconds = "expire_seconds";  // integer; 60 when absent

    // The countdown counts whole seconds in an int: a value it cannot hold reads as 60.
    static qint64 expireSecondsOf(const Json& r)
    {
        return recordread::integer(r, expire_seconds, 60, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    }
    // The Base64 part of the image address ("" when there is none).
    static QString imageBase64Of(const Json& r)
    {
        const QString buff = jsonText(r, qrcode_buff);
        const qsizetype comma = buff.indexOf(QLatin1Char(','));
        return comma < 0 ? QString() : buff.mid(comma + 1);
    }
};

// The body of the user-configuration reply: two texts that hold JSON objects.
struct UserConfigReply {
    static constexpr const char* user_config = "user_config";      // its "show_shop", "show_checkin"
    static constexpr const char* stream_config = "stream_config";  // its "net_type"

    // The object inside one of the two texts; an empty, absent or broken text is {}.
    static Json objectOf(const Json& r, const char* key)
    {
        const Json inner = parseJson(toStd(jsonText(r, key)));
        return inner.is_object() ? inner : Json::object();
    }
};

} // namespace quma
