/*
 * Keeps one process-wide list of keyed handlers and runs them synchronously inside publish, in
 * list order. Subscribing under a known key overwrites that entry where it stands, so the order
 * does not change. An entry whose context has died stays in the list and is skipped.
 */
#include "utils/pub.h"

#include "utils/log.h"

#include <QPointer>
#include <exception>
#include <vector>

namespace quma::pub {
namespace {

struct Subscription {
    QString key;
    QPointer<QObject> context;
    bool bound = false;  // a destroyed context leaves a null pointer: tell it from "no context"
    Handler handler;
};

std::vector<Subscription>& msgList()
{
    static std::vector<Subscription> list;
    return list;
}

} // namespace

void subscribe(const QString& key, QObject* context, Handler handler)
{
    Subscription entry{key, context, context != nullptr, std::move(handler)};
    for (Subscription& existing : msgList()) {
        if (existing.key == key) {
            existing = std::move(entry);
            return;
        }
    }
    msgList().push_back(std::move(entry));
}

bool publish(const QString& topic, const Json& data)
{
    // Indexes, and a copy of each entry, because a handler may subscribe while it runs.
    for (size_t i = 0; i < msgList().size(); ++i) {
        // The copy keeps the running handler alive when it replaces its own entry or makes the
        // vector reallocate. A key added during the walk is reached too, because size() is read
        // again each round.
        const Subscription entry = msgList()[i];
        if (!entry.handler || (entry.bound && entry.context.isNull())) continue;
        try {
            entry.handler(topic, data);
        } catch (const std::exception& e) {
            Log::error(QStringLiteral("pub.publish err ") + entry.key + QStringLiteral(" ") + topic + QStringLiteral(": ")
                       + QString::fromUtf8(e.what()));
            // Handlers later in the list do not get this topic.
            return false;
        } catch (...) {
            Log::error(QStringLiteral("pub.publish err ") + entry.key + QStringLiteral(" ") + topic + QStringLiteral(": unknown error"));
            return false;
        }
    }
    return true;
}

QStringList keys()
{
    QStringList list;
    for (const Subscription& entry : msgList()) list << entry.key;
    return list;
}

void clearForTesting()
{
    msgList().clear();
}

} // namespace quma::pub
