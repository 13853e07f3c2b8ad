#pragma once
// The check of somebody else's invite code: the code goes to the service with an
// enciphered text "uid|marker|milliseconds|code" that lets the service tell who
// sent it and when. The marker is a deployment setting ("invite_marker" beside
// "invite_cipher_key" in static/config.json); neither it nor the text before
// enciphering is ever logged.
#include "utils/json.h"

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quma::invitecheck {

// 6 ASCII letters or digits.
bool isMarker(const QString& text);
// The configured marker; nullopt when it is missing or malformed.
std::optional<QString> configuredMarker();

// The uid that goes into the text: the record's integer "uid", else the stored
// uid (the one the request layer sends in the "Uid" header), else 0.
qint64 senderUid(const Json& record);

// "uid|marker|milliseconds|code", the code exactly as typed.
QString plaintext(qint64 uid, const QString& marker, qint64 epochMs, const QString& code);

enum class Outcome {
    EmptyCode,     // "请输入推荐码" shown, nothing sent
    NoMarker,      // the setting is missing or malformed: logged, nothing sent
    CipherFailed,  // logged, nothing sent
    Sent,          // the service was asked (its reply is not examined here)
};

// The whole check for the code typed by the user of record.
QCoro::Task<Outcome> checkInviteCode(Json record, QString code);

} // namespace quma::invitecheck
