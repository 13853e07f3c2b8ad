#pragma once
// The new-user gift that a phone sign-in or a phone binding may carry: the text
// "sale_type-sale_value-sale_period" kept under "new_user_ctivity" for the main window.
#include "utils/json.h"

#include <QString>
#include <optional>

namespace quma::newusergift {

// The gift text of a "prize_list" (first prize, its first sale entry; "24" for a
// missing "sale_period"). nullopt with *error set when the list is malformed.
std::optional<QString> giftText(const Json& prizeList, QString* error);

// When body's "prize_list" is a non-empty list: logs logPrefix + the list and stores
// the gift text. A malformed list is logged ("new user activity err ") and stores nothing.
void storeFromReply(const Json& body, const QString& logPrefix);

} // namespace quma::newusergift
