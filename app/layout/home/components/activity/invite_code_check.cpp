/*
 * Sends an invite code typed by the user to the service together with an enciphered text naming
 * the sender and the time. The steps run from the cheapest to the request: the empty code, the
 * configured marker, the cipher, then the call, and a failure at one of the first three ends the
 * check with its own outcome before anything is sent.
 */
#include "layout/home/components/activity/invite_code_check.h"

#include "http/api.h"
#include "http/config.h"
#include "utils/encrypt.h"
#include "utils/index.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"

#include <QDateTime>

namespace quma::invitecheck {

namespace {
constexpr int kMarkerChars = 6;
const char* const kMarkerSetting = "invite_marker";
} // namespace

bool isMarker(const QString& text)
{
    if (text.size() != kMarkerChars) return false;
    // isLetterOrNumber also accepts letters and digits outside ASCII, so the 0x7f bound is needed.
    // The test rules out '|' too, which keeps the marker from adding a field to the text.
    for (const QChar c : text)
        if (c.unicode() > 0x7f || !c.isLetterOrNumber()) return false;
    return true;
}

std::optional<QString> configuredMarker()
{
    const Json setting = config::setting(kMarkerSetting);
    if (!setting.is_string()) return std::nullopt;
    const QString marker = toQ(setting.get<std::string>());
    if (!isMarker(marker)) return std::nullopt;
    return marker;
}

qint64 senderUid(const Json& record)
{
    if (record.is_object()) {
        auto it = record.find("uid");
        if (it != record.end())
            if (const auto uid = jsonInteger(*it)) return *uid;
    }
    return SettingsStore::instance().getInt(QStringLiteral("uid")).value_or(0);
}

QString plaintext(qint64 uid, const QString& marker, qint64 epochMs, const QString& code)
{
    const QChar bar = QLatin1Char('|');
    // The code comes last because it is the one field that may hold a '|' itself: 42, Ab12Cd, 1000
    // and X|Y give "42|Ab12Cd|1000|X|Y", and the first three bars still separate the fields.
    return QString::number(uid) + bar + marker + bar + QString::number(epochMs) + bar + code;
}

// Both parameters are taken by value, so they live in the coroutine's frame and stay valid across
// the wait.
QCoro::Task<Outcome> checkInviteCode(Json record, QString code)
{
    if (index::isEmpty(code)) {
        GlobalToast::showErrorToast(QStringLiteral("请输入推荐码"));
        co_return Outcome::EmptyCode;
    }
    const auto marker = configuredMarker();
    if (!marker) {
        // Names the setting, never a value.
        Log::error(QStringLiteral("checkInviteCodeFn err: the setting invite_marker is missing or not 6 ASCII letters or digits"));
        co_return Outcome::NoMarker;
    }
    const encrypt::EncryptResult cipher =
        encrypt::encrypt1(plaintext(senderUid(record), *marker, QDateTime::currentMSecsSinceEpoch(), code));
    if (!cipher.ok()) {
        Log::error(QStringLiteral("checkInviteCodeFn err: ") + cipher.error);
        co_return Outcome::CipherFailed;
    }
    Json params = Json::object();
    params["invite_code"] = toStd(code);
    params["ciphertext"] = toStd(cipher.text);
    co_await api::checkinvitecode(std::move(params));
    co_return Outcome::Sent;
}

} // namespace quma::invitecheck
