// The top-level window that hosts the UI engine's view.
#pragma once

#include <memory>

#include "quma_engine/engine.h"
#include "win32_window.h"

namespace quma::updater {

class EngineWindow : public Win32Window {
 public:
  explicit EngineWindow(const engine::EngineProject& project);
  // Releases the view itself: the base destructor also leads to OnWindowDestroyed, but by then
  // this part of the object is gone and the virtual call no longer reaches the override.
  ~EngineWindow() override;

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam,
                        LPARAM lparam) noexcept override;
  bool OnWindowCreated() override;
  void OnWindowDestroyed() override;

 private:
  engine::EngineProject project_;
  std::unique_ptr<engine::ViewController> view_controller_;
};

}  // namespace quma::updater
