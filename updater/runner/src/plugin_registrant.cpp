/*
 * Binds the frame kit's channel handler to the engine through its plug-in registrar.
 */
#include "plugin_registrant.h"

#include "framekit/framekit.h"

namespace quma::updater {

void RegisterBuiltInPlugins(engine::Engine* engine) {
  framekit::RegisterWithRegistrar(
      engine->GetRegistrarForPlugin(framekit::kPluginName));
}

}  // namespace quma::updater
