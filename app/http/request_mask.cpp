/*
 * Builds masked copies of log entries and texts, leaving the input as it was. Both entry points
 * apply the general masking first and then add keys chosen by how the path ends, so a path of
 * neither special kind gets the general masking alone.
 */
#include "http/request_mask.h"

#include "utils/mask.h"

#include <QStringList>

namespace quma::requestmask {

namespace {

// The path without a query, so "…/getcaptcha?x=1" and a full address both match.
QString bare(const QString& path)
{
    // Cuts at the first question mark; without one the path is returned whole.
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    return q < 0 ? path : path.left(q);
}

bool isRealName(const QString& path)
{
    return bare(path).endsWith(QLatin1String("client/verified_idcard"));
}

bool isTextMessageCode(const QString& path)
{
    const QString p = bare(path);
    return p.endsWith(QLatin1String("client/getcaptcha")) || p.endsWith(QLatin1String("client/checkcaptcha"));
}

const QStringList& realNameKeys()
{
    static const QStringList keys{QStringLiteral("name"), QStringLiteral("id_card")};
    return keys;
}

const QStringList& textMessageKeys()
{
    static const QStringList keys{QStringLiteral("phone"), QStringLiteral("code")};
    return keys;
}

} // namespace

Json maskEntry(const QString& path, const Json& entry)
{
    Json out = maskSecrets(entry);
    // Runs over the whole entry, so a name echoed in the result is hidden as well as the one sent.
    if (isRealName(path)) out = maskKeys(out, realNameKeys());
    if (isTextMessageCode(path) && out.is_object()) {
        // Either key may be absent, since callers can pass part of an entry; what is missing is
        // skipped, not added.
        if (auto it = out.find("params"); it != out.end()) *it = maskKeys(*it, textMessageKeys());
        if (auto it = out.find("requesturl"); it != out.end() && it->is_string())
            *it = toStd(maskUrl(toQ(it->get<std::string>()), textMessageKeys()));
    }
    return out;
}

QString maskText(const QString& path, const QString& text)
{
    QString out = maskUrl(text);
    if (isRealName(path)) out = maskUrl(out, realNameKeys());
    if (isTextMessageCode(path)) out = maskUrl(out, textMessageKeys());
    return out;
}

} // namespace quma::requestmask
