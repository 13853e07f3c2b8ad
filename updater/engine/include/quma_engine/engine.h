// The UI engine's embedding layer: runs a compiled UI module (see
// ui_module_abi.h) inside a child "view" window that a host places in its
// own top-level window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quma_engine/ui_module_abi.h"

namespace quma::engine {

// Window class of the engine's view; a window-frame kit finds the view by it.
inline constexpr wchar_t kViewWindowClassName[] = L"QUMA_ENGINE_VIEW";

// What an engine needs to start. Paths are relative to the folder of the
// running executable (not the working directory) unless absolute.
struct EngineProject {
  // Fills the paths for the data folder `data_folder` (such as L"data").
  explicit EngineProject(const std::wstring& data_folder);

  std::wstring assets_path;
  std::wstring icu_data_path;
  std::wstring aot_library_path;  // the compiled UI module
  std::string entry_point;        // UTF-8; empty for the default
  std::vector<std::string> entry_point_arguments;  // UTF-8
};

// Answers one method call of a plug-in channel; returns a QUMA_UI_ code.
using MethodHandler = std::function<std::int32_t(
    std::string_view method, std::int64_t argument, std::int64_t* result)>;

class View;

// Handed to a plug-in so it can serve method channels and find the view.
class PluginRegistrar {
 public:
  explicit PluginRegistrar(View* view) : view_(view) {}
  void AddMethodHandler(std::string channel, MethodHandler handler);
  View* GetView() const { return view_; }
  const MethodHandler* FindHandler(std::string_view channel) const;

 private:
  View* view_;
  std::map<std::string, MethodHandler, std::less<>> handlers_;
};

class UiModule;

// One running UI module with its plug-ins.
class Engine {
 public:
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The registrar for the plug-in `name`, made on first request.
  PluginRegistrar* GetRegistrarForPlugin(std::string_view name);
  // Runs `callback` once, after the next frame has been put on screen.
  void SetNextFrameCallback(std::function<void()> callback);
  // System fonts changed: draws a new frame so text is laid out again.
  void ReloadSystemFonts();

 private:
  friend class ViewController;
  friend class View;
  explicit Engine(std::unique_ptr<UiModule> module);
  static std::int32_t InvokeMethodThunk(void* context, const char* channel,
                                        const char* method,
                                        std::int64_t argument,
                                        std::int64_t* result);
  static void RequestFrameThunk(void* context);
  void DrawUiFrame(HDC dc, int width, int height);
  void FrameShown();
  void DestroyUiView();

  std::unique_ptr<UiModule> module_;
  QumaUiHost host_{};
  QumaUiView* ui_view_ = nullptr;
  View* view_ = nullptr;
  std::map<std::string, std::unique_ptr<PluginRegistrar>, std::less<>>
      registrars_;
  std::function<void()> next_frame_callback_;
};

// The engine's child window; frames are drawn off screen and then shown.
class View {
 public:
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  HWND GetNativeWindow() const { return window_; }
  // Draws a new frame from the message loop (coalesced).
  void ScheduleFrame();

  // Window procedure of kViewWindowClassName.
  static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);

 private:
  friend class ViewController;
  View(Engine* engine, int width, int height);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void DrawFrame();

  Engine* engine_;
  HWND parking_window_ = nullptr;  // parent until the host adopts the view
  HWND window_ = nullptr;
  HDC frame_dc_ = nullptr;
  HBITMAP frame_bitmap_ = nullptr;
  HGDIOBJ previous_bitmap_ = nullptr;
  int frame_width_ = 0;
  int frame_height_ = 0;
  bool frame_pending_ = false;
};

// Owns an engine and its view. Either may be missing when the UI module
// cannot be loaded or refuses to start.
class ViewController {
 public:
  ViewController(int width, int height, const EngineProject& project);
  ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  Engine* engine() const { return engine_.get(); }
  View* view() const { return view_.get(); }

  // Draws a new frame even when nothing changed.
  void ForceRedraw();
  // Offers a message of the host's top-level window to the UI module first;
  // the result when the module handled it.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message,
                                                  WPARAM wparam,
                                                  LPARAM lparam);

 private:
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<View> view_;
};

// DPI of `monitor`; the system DPI where per-monitor DPI is not available.
UINT GetDpiForMonitor(HMONITOR monitor);

// The process's standard streams were reopened: UI modules loaded from now on
// (and the current one) reopen theirs.
void SyncOutputStreams();

}  // namespace quma::engine
