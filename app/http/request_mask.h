#pragma once
// What the request layer may write about a request: its log entries and crash
// captures go through here. On top of the app-wide secrets (maskSecrets) it hides
// the personal values of two kinds of request: the real-name verification's
// "name" and "id_card" (anywhere in the entry), and the text-message-code
// requests' "phone" and "code" (only in the params and the address: the reply's
// "ret"."code" stays readable). The request itself is never changed.
#include "utils/json.h"

#include <QString>

namespace quma::requestmask {

// entry is a request log entry ({"requesturl", "params", "result"} or a part of it);
// path is the API path the request was made for.
Json maskEntry(const QString& path, const Json& entry);

// An address or an error text of a request for path (query values hidden).
QString maskText(const QString& path, const QString& text);

} // namespace quma::requestmask
