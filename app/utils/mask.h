#pragma once
// The one choke point for hiding credentials before anything is printed, written
// to the log file, uploaded as a report or sent to the crash reporter.
#include "utils/json.h"

#include <QString>
#include <QStringList>

namespace quma {

// What a hidden value is replaced by.
inline constexpr const char* kMaskedValue = "***";

// The keys whose values are credentials everywhere in the app.
const QStringList& secretKeys();

// Copy of value where every value under one of keys (matched without regard to case)
// is "***", at any depth of objects and arrays. Text values also go through
// maskUrl(text, keys), so a logged address never shows a credential in its query.
// A text that happens to be JSON is not parsed.
Json maskKeys(const Json& value, const QStringList& keys);
Json maskSecrets(const Json& value);  // maskKeys(value, secretKeys())

// Replaces the values of those keys in query strings ("?token=x&a=1" -> "?token=***&a=1").
// Works on any text; everything else is left byte for byte.
QString maskUrl(const QString& text, const QStringList& keys);
QString maskUrl(const QString& text);  // with secretKeys()

// Hides the credentials in any text: query pairs (maskUrl) and JSON pairs
// ("token":"x" -> "token":"***"), also in JSON held as text inside other JSON
// (\"token\":\"x\"), so a record turned into text before it is logged is masked too.
QString maskText(const QString& text);
// The same for other keys (crash reports also hide phone numbers this way).
QString maskText(const QString& text, const QStringList& keys);

} // namespace quma
