#pragma once
// The in-process hub: events that arrive outside the view tree (companion
// codes, push messages, pointer presses) reach the views that subscribed.
// One handler per key, called in the order the keys were first subscribed.
#include "utils/json.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace quma::pub {

using Handler = std::function<void(const QString& topic, const Json& data)>;

// Stores handler under key, replacing an earlier one in its place. The handler
// is bound to context: once context is destroyed it is no longer called (its
// key keeps its place). A null context binds it to the whole run.
void subscribe(const QString& key, QObject* context, Handler handler);
// Calls every live handler with (topic, data) before it returns. A handler
// that throws is logged and ends this publication; false then.
bool publish(const QString& topic, const Json& data);

// The subscription keys in their order (tests, diagnostics).
QStringList keys();
// Tests: forget every subscription.
void clearForTesting();

} // namespace quma::pub
