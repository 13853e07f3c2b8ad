#pragma once
// The one JSON and record type of the app: keeps key order and tells integers from floats.
#include <QString>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace quma {

using Json = nlohmann::ordered_json;

} // namespace quma

#if defined(_WIN32)
// Qt for Windows declares "QDebug << MSG" with MSG left incomplete. Asking whether
// a Json streams to QDebug (the meta-type system does, for signal arguments) tries
// Json's conversion to MSG, which cannot compile. A Json does not stream to QDebug.
class QDebug;
template <>
struct QTypeTraits::has_ostream_operator<QDebug, quma::Json> : std::false_type {};
#endif

namespace quma {

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString toQ(const std::string& s) { return QString::fromStdString(s); }

// A text value of a record as QString; anything that is not a string gives `fallback`.
inline QString jsonText(const Json& j, const char* key, const QString& fallback = {})
{
    if (!j.is_object()) return fallback;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return fallback;
    return toQ(it->get<std::string>());
}

// An integral number however the server encoded it (5 or 5.0) that fits in qint64;
// nullopt for anything else (texts included: where a text counts, the caller says so).
inline std::optional<qint64> jsonInteger(const Json& v)
{
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return std::nullopt;
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

// jsonInteger, or a text that holds such a number in decimal (blanks around it
// allowed): for values the service sends as either. nullopt for anything else.
inline std::optional<qint64> jsonIntegerOrText(const Json& v)
{
    if (!v.is_string()) return jsonInteger(v);
    bool ok = false;
    const qint64 n = toQ(v.get_ref<const std::string&>()).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// jsonInteger of record[key]; nullopt for a record that is not a map or lacks the key.
inline std::optional<qint64> jsonInteger(const Json& record, const char* key)
{
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    return it == record.end() ? std::nullopt : jsonInteger(*it);
}

// Arrays and objects nested deeper than this are refused: copying, masking and
// writing a value recurse once per level, and a hostile text nested 50,000 levels
// deep would overflow the stack. No record of the service comes near it.
inline constexpr int kMaxJsonDepth = 256;

// True when text nests arrays or objects deeper than maxDepth (brackets inside
// strings do not count). A linear scan, cheaper than the parse it guards.
inline bool exceedsJsonDepth(const std::string& text, int maxDepth = kMaxJsonDepth)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Parses text as JSON without throwing; a value that is not JSON, or that is nested
// deeper than kMaxJsonDepth, gives a discarded value.
inline Json parseJson(const std::string& text)
{
    if (exceedsJsonDepth(text)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Serialises without throwing on invalid UTF-8 (bytes are replaced).
inline std::string dumpJson(const Json& j, int indent = -1)
{
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

} // namespace quma
