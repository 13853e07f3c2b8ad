#include "http/config.h"

#include "utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace quma::config {

namespace {

// The 20 entries in the order they are handed out; the second name is the file's key.
struct Entry {
    const char* outKey;
    const char* fileKey;
    enum Kind { Text, List, Any } kind;
};
constexpr Entry kEntries[] = {
    {"server_url", "server_url", Entry::Text},
    {"access_key", "access_key", Entry::Text},
    {"net_type", "net_type", Entry::Any},
    {"bit_rate", "bit_rate", Entry::List},
    {"ws_url", "ws_url", Entry::Text},
    {"yuv444", "yuv444", Entry::Any},
    {"show_shop", "show_shop", Entry::Text},
    {"show_checkin", "show_checkin", Entry::Text},
    {"feedbackUrl", "feedback_url", Entry::Text},
    {"buy_protocol_url", "buy_protocol_url", Entry::Text},
    {"privacy_protocol_url", "privacy_protocol_url", Entry::Text},
    {"user_protocol_url", "user_protocol_url", Entry::Text},
    {"report_url", "report_url", Entry::Text},
    {"report_name", "report_name", Entry::Text},
    {"updater_version", "updater_version", Entry::Text},
    {"report_flow_url", "report_flow_url", Entry::Text},
    {"reportflow_name", "reportflow_name", Entry::Text},
    {"adaptiveFEC", "adaptiveFEC", Entry::Any},
    {"bwe", "bwe", Entry::Any},
    {"rsfec", "rsfec", Entry::Any},
};

struct Cache {
    QString pathOverride;
    bool loaded = false;       // the file was read and decoded
    Json file = Json::object();  // the whole decoded file (also for setting())
    Json values = Json::object();  // the 20 entries, checked
    bool failureLogged = false;
};

Cache& cache()
{
    static Cache c;
    return c;
}

void logFailureOnce(const QString& what)
{
    Cache& c = cache();
    if (c.failureLogged) return;
    c.failureLogged = true;
    // Not uploaded: the event report itself needs this configuration.
    Log::error(QStringLiteral("getConfigInfo err ") + what, false);
}

bool kindFits(const Json& v, Entry::Kind kind)
{
    switch (kind) {
    case Entry::Text: return v.is_string();
    case Entry::List: return v.is_array();
    case Entry::Any: return true;
    }
    return false;
}

void load()
{
    Cache& c = cache();
    const QString path = configFilePath();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        logFailureOnce(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + f.errorString());
        return;
    }
    const Json doc = parseJson(f.readAll().toStdString());
    if (!doc.is_object()) {
        logFailureOnce(QStringLiteral("not a JSON object: ") + path);
        return;
    }
    c.file = doc;  // the deployment settings beside the 20 entries read from it all the same
    // One value of the wrong kind, or no "updater_version", fails the whole load:
    // nothing is kept, as when the file is missing.
    Json values = Json::object();
    QStringList wrongKind;
    for (const Entry& e : kEntries) {
        auto it = doc.find(e.fileKey);
        if (it == doc.end() || it->is_null()) continue;
        if (kindFits(*it, e.kind)) values[e.fileKey] = *it;
        else wrongKind << QString::fromLatin1(e.fileKey);
    }
    QStringList problems;
    if (!wrongKind.isEmpty()) problems << QStringLiteral("values of the wrong kind: ") + wrongKind.join(QStringLiteral(", "));
    if (!values.contains("updater_version") && !wrongKind.contains(QLatin1String("updater_version")))
        problems << QStringLiteral("no updater_version");
    if (!problems.isEmpty()) {
        c.values = Json::object();
        c.loaded = false;
        logFailureOnce(problems.join(QStringLiteral("; ")) + QStringLiteral(" in ") + path);
        return;
    }
    c.values = values;
    c.loaded = true;
}

bool needsLoad()
{
    const Cache& c = cache();
    if (!c.loaded) return true;
    // An asset whose server address is empty is read again on the next call.
    auto it = c.values.find("server_url");
    return it == c.values.end() || it->get_ref<const std::string&>().empty();
}

} // namespace

QString configFilePath()
{
    const Cache& c = cache();
    if (!c.pathOverride.isEmpty()) return c.pathOverride;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/static/config.json"));
}

void setConfigFilePath(const QString& path)
{
    Cache& c = cache();
    c = Cache{};
    c.pathOverride = path;
}

Json getConfigInfo()
{
    if (needsLoad()) load();
    const Cache& c = cache();
    Json out = Json::object();
    for (const Entry& e : kEntries) {
        auto it = c.values.find(e.fileKey);
        out[e.outKey] = it == c.values.end() ? Json() : *it;
    }
    if (out["server_url"].is_null()) out["server_url"] = "";
    return out;
}

Json setting(const char* key)
{
    if (!key) return {};
    if (!cache().loaded) load();
    const Json& file = cache().file;
    auto it = file.find(key);
    return it == file.end() ? Json() : *it;
}

} // namespace quma::config
