#pragma once
// The one JSON and record type of the app: keeps key order and tells integers from floats.
#include <QString>
#include <nlohmann/json.hpp>

namespace quma {

using Json = nlohmann::ordered_json;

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

// Parses text as JSON without throwing; a value that is not JSON gives a discarded value.
inline Json parseJson(const std::string& text)
{
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Serialises without throwing on invalid UTF-8 (bytes are replaced).
inline std::string dumpJson(const Json& j, int indent = -1)
{
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

} // namespace quma
