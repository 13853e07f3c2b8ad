// The plug-ins compiled into the updater.
#pragma once

#include "quma_engine/engine.h"

namespace quma::updater {

// Registers the window-frame kit, the only plug-in.
void RegisterBuiltInPlugins(engine::Engine* engine);

}  // namespace quma::updater
