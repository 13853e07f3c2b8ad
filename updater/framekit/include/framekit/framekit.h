// Window-frame kit: a frameless top-level window with resize borders and a
// drag area, kept hidden at start until the UI code allows showing it.
//
// Configure() runs during static initialisation, before any window exists:
// it watches window creation on the calling thread and takes over the
// top-level window and the engine's view, which it recognises by their
// window class names. The UI code drives the kit through the method channel
// kChannel once RegisterWithRegistrar() has run:
//   "showWindow"        allow showing; centre on the monitor under the mouse
//                       pointer and show (result 1)
//   "hideWindow"        hide the window
//   "startDragging"     start moving the window with the mouse
//   "setDragAreaHeight" logical height of the top band that drags (>= 0)
#pragma once

#include <windows.h>

#include "quma_engine/engine.h"

namespace quma::framekit {

inline constexpr unsigned kCustomFrame = 1u << 0;
inline constexpr unsigned kHideOnStartup = 1u << 1;

// The class name the top-level window must be registered with.
inline constexpr wchar_t kTopLevelWindowClassName[] = L"QUMA_UPDATER_WINDOW";
inline constexpr char kPluginName[] = "BitsdojoWindowPlugin";
inline constexpr char kChannel[] = "bitsdojo/window";
// Resize border width in logical pixels.
inline constexpr int kResizeBorder = 8;

// Sets the kit up for this thread; answers the flags (for a static
// initialiser to keep).
unsigned Configure(unsigned flags);

// Serves kChannel through `registrar`.
void RegisterWithRegistrar(engine::PluginRegistrar* registrar);

}  // namespace quma::framekit
