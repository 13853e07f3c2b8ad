#include "engine_window.h"

#include "plugin_registrant.h"

namespace quma::updater {

EngineWindow::EngineWindow(const engine::EngineProject& project)
    : project_(project) {}

EngineWindow::~EngineWindow() { view_controller_.reset(); }

bool EngineWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) return false;
  const RECT frame = ClientRect();
  view_controller_ = std::make_unique<engine::ViewController>(
      frame.right - frame.left, frame.bottom - frame.top, project_);
  if (!view_controller_->engine() || !view_controller_->view()) return false;
  RegisterBuiltInPlugins(view_controller_->engine());
  AttachContent(view_controller_->view()->GetNativeWindow());
  // Shown only once the UI has drawn; the frame kit may keep it hidden
  // longer, until the UI code allows showing.
  view_controller_->engine()->SetNextFrameCallback([this] { ShowNormal(); });
  // A frame must be pending for the callback even if the first one is done.
  view_controller_->ForceRedraw();
  return true;
}

void EngineWindow::OnWindowDestroyed() { view_controller_.reset(); }

LRESULT EngineWindow::HandleMessage(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
  if (view_controller_) {
    if (auto result = view_controller_->HandleTopLevelWindowProc(
            window, message, wparam, lparam)) {
      return *result;
    }
  }
  if (message == WM_FONTCHANGE && view_controller_ && view_controller_->engine()) {
    view_controller_->engine()->ReloadSystemFonts();
  }
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

}  // namespace quma::updater
