// Entry point of updater.exe: opens one window around the UI engine's view
// and runs the message loop until it is closed.
#include <windows.h>
#include <objbase.h>

#include <memory>

#include "engine_window.h"
#include "framekit/framekit.h"
#include "process_setup.h"

namespace {

// Before the entry point, so the kit sees the window being created.
[[maybe_unused]] const unsigned kFrameKitFlags = quma::framekit::Configure(
    quma::framekit::kCustomFrame | quma::framekit::kHideOnStartup);

// COM for this thread; uninitialised only when initialising succeeded.
class ComApartment {
 public:
  ComApartment()
      : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (initialised_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
    quma::updater::AttachDebugConsole();
  }
  ComApartment com;

  quma::engine::EngineProject project(L"data");
  project.entry_point_arguments = quma::updater::CollectCommandLineArguments();

  auto window = std::make_unique<quma::updater::EngineWindow>(project);
  if (!window->CreateTopLevel(L"quma_updater", {10, 10}, {1280, 720})) {
    window.reset();
    return 1;
  }
  window->SetExitOnClose(true);

  MSG message;
  // GetMessageW answers -1 on an error: that ends the loop too.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  window.reset();
  return 0;
}
