#include "utils/mask.h"

#include <QRegularExpression>

namespace quma {

const QStringList& secretKeys()
{
    static const QStringList keys{QStringLiteral("token"), QStringLiteral("Authorization"),
                                  QStringLiteral("access_key"), QStringLiteral("accessKey"),
                                  QStringLiteral("cert")};
    return keys;
}

namespace {

bool isListed(const std::string& key, const QStringList& keys)
{
    return keys.contains(toQ(key), Qt::CaseInsensitive);
}

} // namespace

Json maskKeys(const Json& value, const QStringList& keys)
{
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            out[it.key()] = isListed(it.key(), keys) ? Json(kMaskedValue) : maskKeys(it.value(), keys);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(maskKeys(item, keys));
        return out;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Cheap pre-check: only texts with a query-like "=" can hold a key=value pair.
        if (text.find('=') == std::string::npos) return value;
        return toStd(maskUrl(toQ(text), keys));
    }
    return value;
}

Json maskSecrets(const Json& value)
{
    return maskKeys(value, secretKeys());
}

QString maskUrl(const QString& text, const QStringList& keys)
{
    if (keys.isEmpty() || !text.contains(QLatin1Char('='))) return text;
    QStringList escaped;
    for (const auto& key : keys) escaped << QRegularExpression::escape(key);
    // A pair starts the text, the query (?) or a word, or follows another pair (& or ;);
    // its value ends at the next separator, a fragment, a quote or white space.
    const QRegularExpression pair(
        QStringLiteral("((?:^|[?&;\\s])(?:%1)=)[^&;#\\s\"']*").arg(escaped.join(QLatin1Char('|'))),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(pair, QStringLiteral("\\1") + QLatin1String(kMaskedValue));
    return out;
}

QString maskUrl(const QString& text)
{
    return maskUrl(text, secretKeys());
}

namespace {

// A JSON pair ("key":"value" or "key":value) of one of keys, also with escaped quotes
// (JSON held as text inside other JSON).
QRegularExpression jsonPairOf(const QStringList& keys)
{
    QStringList escaped;
    for (const auto& key : keys) escaped << QRegularExpression::escape(key);
    // \2 is the escaping of the quotes (none, or backslashes when the JSON is inside a text);
    // the value is a quoted text with the same escaping, or a bare number or word.
    return QRegularExpression(
        QStringLiteral("((\\\\*)\"(?:%1)\\2\"\\s*:\\s*)(?:\\2\"(?:[^\"\\\\]|\\\\.)*?\\2\"|[^,}\\]\\s\"\\\\]+)")
            .arg(escaped.join(QLatin1Char('|'))),
        QRegularExpression::CaseInsensitiveOption);
}

QString maskTextWith(const QString& text, const QStringList& keys, const QRegularExpression& pair)
{
    QString out = maskUrl(text, keys);
    if (!out.contains(QLatin1Char('"'))) return out;
    out.replace(pair, QStringLiteral("\\1\\2\"") + QLatin1String(kMaskedValue) + QStringLiteral("\\2\""));
    return out;
}

} // namespace

QString maskText(const QString& text)
{
    static const QRegularExpression pair = jsonPairOf(secretKeys());
    return maskTextWith(text, secretKeys(), pair);
}

QString maskText(const QString& text, const QStringList& keys)
{
    if (keys.isEmpty()) return text;
    return maskTextWith(text, keys, jsonPairOf(keys));
}

} // namespace quma
