/*
 * Runs a compiled UI module inside a child window and carries frames and calls between the two.
 * ViewController loads the module, makes the Engine and then the View, and last asks the module to
 * create its own view; teardown goes in the opposite direction. A frame request posts one message
 * to the view window, whose handler draws into a memory bitmap and invalidates the window, and
 * WM_PAINT then copies that bitmap. Calls from the module come in through the host table, whose
 * context is the Engine, and are passed to the plug-in handler registered for the channel.
 */
#include "quma_engine/engine.h"

#include <algorithm>
#include <utility>

#include "ui_module.h"

namespace quma::engine {
namespace {

// WM_APP starts the range free for application messages, so this cannot collide with a system
// message.
constexpr UINT kDrawFrameMessage = WM_APP + 0x51;
constexpr wchar_t kParkingWindowClassName[] = L"QUMA_ENGINE_PARKING";
constexpr COLORREF kBackground = RGB(0x20, 0x22, 0x28);

// The folder of the running executable, without a trailing separator.
std::wstring ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  // A path that does not fit comes back cut off with length equal to the buffer size, so only a
  // smaller length is complete. Otherwise the buffer doubles: 260, 520, 1040 and so on.
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(),
                                      static_cast<DWORD>(path.size()));
    if (length == 0) return L".";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? L"." : path.substr(0, separator);
}

// Accepts a drive with a separator, such as C:\x, or a leading double backslash. C:x and \x are
// not absolute here.
bool IsAbsolute(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' &&
          (path[2] == L'\\' || path[2] == L'/')) ||
         (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

// Relative paths name files beside the executable, whatever the working
// directory of the process is.
std::wstring ResolveBesideExecutable(const std::wstring& path) {
  if (IsAbsolute(path)) return path;
  std::wstring relative = path;
  // Leading separators are dropped so that \data\app.so also lands beside the executable and the
  // join below has exactly one separator.
  while (!relative.empty() && (relative.front() == L'\\' || relative.front() == L'/')) {
    relative.erase(relative.begin());
  }
  return ExecutableFolder() + L"\\" + relative;
}

void RegisterWindowClasses() {
  // The static initializer runs once per process, so making further views does not register the
  // classes again.
  static const bool registered = [] {
    WNDCLASSW view_class{};
    view_class.lpfnWndProc = &View::WindowProc;
    view_class.hInstance = GetModuleHandleW(nullptr);
    view_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    view_class.lpszClassName = kViewWindowClassName;
    RegisterClassW(&view_class);
    WNDCLASSW parking_class{};
    parking_class.lpfnWndProc = &DefWindowProcW;
    parking_class.hInstance = GetModuleHandleW(nullptr);
    parking_class.lpszClassName = kParkingWindowClassName;
    RegisterClassW(&parking_class);
    return true;
  }();
  (void)registered;
}

}  // namespace

// The paths stay as given here; ViewController resolves them against the executable's folder when
// it starts.
EngineProject::EngineProject(const std::wstring& data_folder)
    : assets_path(data_folder + L"\\assets"),
      icu_data_path(data_folder + L"\\icudtl.dat"),
      aot_library_path(data_folder + L"\\app.so") {}

// ---------------------------------------------------------------- registrar

void PluginRegistrar::AddMethodHandler(std::string channel,
                                       MethodHandler handler) {
  // A second handler for the same channel replaces the first.
  handlers_[std::move(channel)] = std::move(handler);
}

const MethodHandler* PluginRegistrar::FindHandler(
    std::string_view channel) const {
  // The map's transparent comparison lets a string_view be looked up without building a string.
  // The pointer returned refers into the map, so it is good only while the registrar lives.
  const auto found = handlers_.find(channel);
  return found == handlers_.end() ? nullptr : &found->second;
}

// ------------------------------------------------------------------- engine

Engine::Engine(std::unique_ptr<UiModule> module) : module_(std::move(module)) {
  host_.abi_version = QUMA_UI_ABI_VERSION;
  // The module gets a pointer to host_ and passes this address back in its calls, so the Engine
  // must stay where it is until the module's view is destroyed.
  host_.context = this;
  host_.invoke_method = &Engine::InvokeMethodThunk;
  host_.request_frame = &Engine::RequestFrameThunk;
}

// Needs module_ still loaded, which holds because members are destroyed after this body. It does
// nothing when ViewController has already destroyed the module's view.
Engine::~Engine() { DestroyUiView(); }

PluginRegistrar* Engine::GetRegistrarForPlugin(std::string_view name) {
  auto found = registrars_.find(name);
  if (found == registrars_.end()) {
    // The registrar keeps the view pointer as it is at this moment and is not updated later. Being
    // held by unique_ptr, it keeps its address when other plug-ins are added.
    found = registrars_
                .emplace(std::string(name),
                         std::make_unique<PluginRegistrar>(view_))
                .first;
  }
  return found->second.get();
}

void Engine::SetNextFrameCallback(std::function<void()> callback) {
  next_frame_callback_ = std::move(callback);
}

void Engine::ReloadSystemFonts() {
  if (view_) view_->ScheduleFrame();
}

std::int32_t Engine::InvokeMethodThunk(void* context, const char* channel,
                                       const char* method,
                                       std::int64_t argument,
                                       std::int64_t* result) {
  if (!context || !channel || !method) return QUMA_UI_BAD_ARGUMENT;
  auto* engine = static_cast<Engine*>(context);
  // Registrars are searched in order of plug-in name and the first one serving the channel
  // answers. A null result pointer is passed on unchanged, so handlers must check it before
  // writing.
  for (const auto& [name, registrar] : engine->registrars_) {
    if (const MethodHandler* handler = registrar->FindHandler(channel)) {
      return (*handler)(method, argument, result);
    }
  }
  return QUMA_UI_NO_SUCH_CHANNEL;
}

void Engine::RequestFrameThunk(void* context) {
  auto* engine = static_cast<Engine*>(context);
  if (engine && engine->view_) engine->view_->ScheduleFrame();
}

void Engine::DrawUiFrame(HDC dc, int width, int height) {
  // Drawing is an optional export; without it the frame shows just the background that DrawFrame
  // filled in.
  if (ui_view_ && module_->draw_frame) {
    module_->draw_frame(ui_view_, dc, width, height);
  }
}

void Engine::FrameShown() {
  // Taken out first: the callback may set the next one.
  auto callback = std::exchange(next_frame_callback_, nullptr);
  if (callback) callback();
}

void Engine::DestroyUiView() {
  if (ui_view_) {
    // The member is cleared before the module is called, so a message arriving while the module
    // tears down finds no view and is not offered to it, and a repeated call does nothing.
    module_->destroy_view(std::exchange(ui_view_, nullptr));
  }
}

// --------------------------------------------------------------------- view

View::View(Engine* engine, int width, int height) : engine_(engine) {
  RegisterWindowClasses();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // A child window needs a parent at creation, before the host's window is known. This empty popup
  // is never shown, so the view stays unseen, despite WS_VISIBLE, until the host moves it to
  // another parent.
  parking_window_ = CreateWindowExW(0, kParkingWindowClassName, L"", WS_POPUP,
                                    0, 0, 0, 0, nullptr, nullptr, instance,
                                    nullptr);
  if (!parking_window_) return;
  // Passing this as the last argument lets WindowProc tie the window to the View. On failure
  // window_ is null, which ViewController checks.
  window_ = CreateWindowExW(
      0, kViewWindowClassName, L"",
      WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
      std::max(width, 0), std::max(height, 0), parking_window_, nullptr,
      instance, this);
}

View::~View() {
  // Both are destroyed separately because the view may have moved to the host's window by now. If
  // the host's window went first and took the view with it, WM_NCDESTROY has already set window_
  // to null.
  if (window_) DestroyWindow(window_);
  if (parking_window_) DestroyWindow(parking_window_);
  if (frame_dc_) {
    // GDI does not delete a bitmap that is selected into a DC, so the original one goes back in
    // before the DC and our bitmap are deleted.
    SelectObject(frame_dc_, previous_bitmap_);
    DeleteDC(frame_dc_);
  }
  if (frame_bitmap_) DeleteObject(frame_bitmap_);
}

void View::ScheduleFrame() {
  if (frame_pending_ || !window_) return;
  // Set only if the message was really posted; otherwise a failed post would block every later
  // request.
  frame_pending_ = PostMessageW(window_, kDrawFrameMessage, 0, 0) != FALSE;
}

LRESULT CALLBACK View::WindowProc(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) {
  // WM_NCCREATE brings the View pointer given to CreateWindowExW. Storing window_ already here
  // matters because further messages arrive before that call returns. Messages without a stored
  // pointer get default handling.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && self->window_ == nullptr && message == WM_NCCREATE) {
    self->window_ = window;
  }
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->HandleMessage(message, wparam, lparam);
}

LRESULT View::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // Kept in a local because WM_NCDESTROY clears window_ while the default procedure below still
  // needs the handle.
  const HWND window = window_;
  switch (message) {
    case kDrawFrameMessage:
      // Cleared before drawing, so a request the module makes while it draws queues another frame
      // instead of being lost.
      frame_pending_ = false;
      DrawFrame();
      InvalidateRect(window, nullptr, FALSE);
      engine_->FrameShown();
      return 0;
    case WM_SIZE:
      // The bitmap is not resized here; DrawFrame does that when the posted message arrives, so
      // several size changes in a row cost one redraw.
      ScheduleFrame();
      return 0;
    case WM_ERASEBKGND:
      // Claims the background is erased, which avoids flicker; the frame bitmap brings its own
      // background.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      // Before the first frame there is nothing to copy, but BeginPaint and EndPaint must still
      // run to validate the window, or WM_PAINT would keep coming.
      if (frame_dc_) {
        BitBlt(dc, 0, 0, frame_width_, frame_height_, frame_dc_, 0, 0, SRCCOPY);
      }
      EndPaint(window, &paint);
      return 0;
    }
    case WM_NCDESTROY:
      // This is the window's last message. Dropping both links keeps the destructor from
      // destroying the window again and ScheduleFrame from posting to it.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void View::DrawFrame() {
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (!frame_dc_ || width != frame_width_ || height != frame_height_) {
    HDC window_dc = GetDC(window_);
    if (!frame_dc_) {
      frame_dc_ = CreateCompatibleDC(window_dc);
    } else {
      // Puts the DC's original bitmap back so the old frame bitmap can be deleted, and so
      // previous_bitmap_ gets that original again below.
      SelectObject(frame_dc_, previous_bitmap_);
    }
    if (frame_bitmap_) DeleteObject(frame_bitmap_);
    // Made from the window's DC, because a new memory DC would give a monochrome bitmap. An empty
    // client area gets a 1 x 1 bitmap, while the size stored below stays 0, so it is not rebuilt
    // for each frame.
    frame_bitmap_ = CreateCompatibleBitmap(window_dc, std::max(width, 1),
                                           std::max(height, 1));
    previous_bitmap_ = SelectObject(frame_dc_, frame_bitmap_);
    ReleaseDC(window_, window_dc);
    frame_width_ = width;
    frame_height_ = height;
  }
  // The whole area is filled each time, so nothing of the previous frame remains where the module
  // does not draw.
  HBRUSH background = CreateSolidBrush(kBackground);
  FillRect(frame_dc_, &client, background);
  DeleteObject(background);
  engine_->DrawUiFrame(frame_dc_, width, height);
}

// ---------------------------------------------------------- view controller

ViewController::ViewController(int width, int height,
                               const EngineProject& project) {
  auto module = UiModule::Load(ResolveBesideExecutable(project.aot_library_path));
  // Leaves both engine and view null. When a later step fails only the view is missing, so callers
  // must check the two separately.
  if (!module) return;
  engine_.reset(new Engine(std::move(module)));
  view_.reset(new View(engine_.get(), width, height));
  if (!view_->GetNativeWindow()) {
    view_.reset();
    return;
  }
  // Set before create_view, so a frame the module asks for during its creation already reaches the
  // view.
  engine_->view_ = view_.get();

  const std::wstring assets = ResolveBesideExecutable(project.assets_path);
  const std::wstring icu = ResolveBesideExecutable(project.icu_data_path);
  // The pointers refer to strings owned by project, which is enough because the module copies what
  // it keeps. The closing null is not counted: two arguments make three entries and argc 2.
  std::vector<const char*> argv;
  argv.reserve(project.entry_point_arguments.size() + 1);
  for (const auto& argument : project.entry_point_arguments) {
    argv.push_back(argument.c_str());
  }
  argv.push_back(nullptr);
  QumaUiViewParams params{};
  params.abi_version = QUMA_UI_ABI_VERSION;
  params.parent = view_->GetNativeWindow();
  params.width = width;
  params.height = height;
  params.assets_path = assets.c_str();
  params.icu_data_path = icu.c_str();
  params.entry_point = project.entry_point.c_str();
  params.argc = static_cast<std::int32_t>(argv.size() - 1);
  params.argv = argv.data();
  params.host = &engine_->host_;
  engine_->ui_view_ = engine_->module_->create_view(&params);
  if (!engine_->ui_view_) {
    engine_->view_ = nullptr;
    view_.reset();
    return;
  }
  view_->ScheduleFrame();  // the first frame
}

ViewController::~ViewController() {
  if (engine_) {
    // The module's view goes first, while its parent window and host table still exist. Clearing
    // view_ then turns late frame requests into no-ops, and the engine goes last because the View
    // holds a plain pointer to it.
    engine_->DestroyUiView();
    engine_->view_ = nullptr;
  }
  view_.reset();
  engine_.reset();
}

void ViewController::ForceRedraw() {
  if (view_) view_->ScheduleFrame();
}

std::optional<LRESULT> ViewController::HandleTopLevelWindowProc(
    HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!engine_ || !engine_->ui_view_) return std::nullopt;
  LRESULT result = 0;
  if (engine_->module_->handle_top_level_message(engine_->ui_view_, window,
                                                 message, wparam, lparam,
                                                 &result)) {
    // A handled message may well have the result 0, so callers must test whether the optional
    // holds a value, not the value itself. An empty optional means the host handles the message.
    return result;
  }
  return std::nullopt;
}

// ------------------------------------------------------------ free functions

UINT GetDpiForMonitor(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Looked up at run time: shcore.dll is missing before Windows 8.1.
  static const GetDpiForMonitorFn get_dpi_for_monitor = [] {
    // The search is limited to the system folder. The library is not released, so the function
    // pointer kept in the static stays valid.
    HMODULE shcore =
        LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore ? reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void*>(
                        GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
  if (get_dpi_for_monitor && monitor) {
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (SUCCEEDED(get_dpi_for_monitor(monitor, kEffectiveDpi, &dpi_x, &dpi_y)) &&
        dpi_x > 0) {
      return dpi_x;
    }
  }
  // Reached when the function is missing, the monitor is null or the query fails. The screen's DPI
  // is used then, and 96 if even that cannot be read.
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void SyncOutputStreams() { UiModule::SyncOutputStreamsOfAll(); }

}  // namespace quma::engine
