/*
 * Creates a top-level window and passes its messages to the Win32Window object behind it.
 * CreateTopLevel registers the shared window class and hands `this` to CreateWindowExW;
 * RouteWindowMessage ties handle and object together on WM_NCCREATE, and later messages reach the
 * virtual HandleMessage. Attached content is kept at the size of the client area. Teardown can
 * start from DestroyTopLevel or from a WM_DESTROY sent by the system, so some of its steps may run
 * twice. A count of live objects decides when the window class is dropped.
 */
#include "win32_window.h"

#include <dwmapi.h>

#include "dpi_scale.h"
#include "framekit/framekit.h"
#include "quma_engine/engine.h"
#include "resource.h"
#include "title_bar_theme_rule.h"

namespace quma::updater {
namespace {

// Not named in older SDK headers.
constexpr DWORD kImmersiveDarkModeAttribute = 20;
constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightThemeValue[] = L"AppsUseLightTheme";

// Counts Win32Window objects, not open windows: an object whose window has closed still holds the
// class.
int g_live_windows = 0;

// Fails when the value is missing or not a DWORD; ApplyTitleBarTheme then passes on `nullopt`
// instead of a made-up setting.
bool ReadAppsUseLightTheme(DWORD* value) {
  DWORD size = sizeof(*value);
  return RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey,
                      kAppsUseLightThemeValue, RRF_RT_REG_DWORD, nullptr,
                      value, &size) == ERROR_SUCCESS;
}

HRESULT SetImmersiveDarkMode(HWND window, BOOL enabled) {
  return DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &enabled,
                               sizeof(enabled));
}

// Registers the window class once and drops it when the last window object
// is gone.
class RunnerWindowClass {
 public:
  static RunnerWindowClass& Get() {
    static RunnerWindowClass instance;
    return instance;
  }
  const wchar_t* Name() {
    if (!registered_) {
      WNDCLASSW window_class{};
      window_class.style = CS_HREDRAW | CS_VREDRAW;
      // The procedure is fixed at registration, so SetWindowProc has to come before the first
      // Name(); a later change waits for Unregister and the next registration.
      window_class.lpfnWndProc = window_proc_;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.hIcon =
          LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
      window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      window_class.lpszClassName = framekit::kTopLevelWindowClassName;
      RegisterClassW(&window_class);
      registered_ = true;
    }
    return framekit::kTopLevelWindowClassName;
  }
  void Unregister() {
    UnregisterClassW(framekit::kTopLevelWindowClassName, GetModuleHandleW(nullptr));
    registered_ = false;
  }
  void SetWindowProc(WNDPROC proc) { window_proc_ = proc; }

 private:
  bool registered_ = false;
  WNDPROC window_proc_ = nullptr;
};

void EnableNonClientScaling(HWND window) {
  // Only Windows 10 1607 and later have it: looked up, not linked.
  HMODULE user32 =
      LoadLibraryExW(L"User32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!user32) return;
  using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);
  auto enable = reinterpret_cast<EnableNonClientDpiScalingFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable) enable(window);
  FreeLibrary(user32);
}

}  // namespace

const TitleBarThemeApi& SystemTitleBarThemeApi() {
  static const TitleBarThemeApi api{&ReadAppsUseLightTheme, &SetImmersiveDarkMode};
  return api;
}

void ApplyTitleBarTheme(HWND window, const TitleBarThemeApi& api) {
  DWORD light_theme = 0;
  const bool read = api.read_apps_use_light_theme(&light_theme);
  const auto dark = DarkTitleBarFor(
      read ? std::optional<std::uint32_t>(light_theme) : std::nullopt);
  // Without a decision the title bar keeps its current mode. The result is ignored, so a Windows
  // version that rejects the attribute does not stop window creation.
  if (dark) api.set_immersive_dark_mode(window, *dark ? TRUE : FALSE);
}

// Only the address is kept, so `theme_api` must outlive the window object.
Win32Window::Win32Window(const TitleBarThemeApi& theme_api)
    : theme_api_(&theme_api) {
  ++g_live_windows;
}

Win32Window::~Win32Window() {
  // Lowered first, so that DestroyTopLevel sees a count of 0 and unregisters the class after the
  // last object.
  --g_live_windows;
  DestroyTopLevel();
}

int Win32Window::LiveWindowCount() { return g_live_windows; }

bool Win32Window::CreateTopLevel(const std::wstring& title, const Point& origin,
                                 const Size& size) {
  // An object owns at most one window. Destroying an earlier one goes through WM_DESTROY, which
  // also posts a quit if quit_on_close_ is set.
  DestroyTopLevel();
  RunnerWindowClass::Get().SetWindowProc(&Win32Window::RouteWindowMessage);
  const wchar_t* class_name = RunnerWindowClass::Get().Name();

  const HMONITOR monitor =
      MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
  const double scale = ScaleFactorForDpi(engine::GetDpiForMonitor(monitor));
  // Origin and size are logical: at a scale of 1.5, 1280 x 720 becomes 1920 x 1080.
  // CreateWindowExW delivers messages before it returns, so window_handle_ is set during
  // WM_NCCREATE and not from the result.
  const HWND window = CreateWindowExW(
      0, class_name, title.c_str(), WS_OVERLAPPEDWINDOW,
      ScaleToPhysical(origin.x, scale), ScaleToPhysical(origin.y, scale),
      ScaleToPhysical(size.width, scale), ScaleToPhysical(size.height, scale),
      nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window) return false;
  ApplyTitleBarTheme(window, *theme_api_);
  return OnWindowCreated();
}

void Win32Window::DestroyTopLevel() {
  // Runs before DestroyWindow, so a derived class can release its content first. DestroyWindow
  // then triggers it again through WM_DESTROY, so overrides must tolerate a second call.
  OnWindowDestroyed();
  if (window_handle_) {
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  if (g_live_windows == 0) RunnerWindowClass::Get().Unregister();
}

void Win32Window::AttachContent(HWND content) {
  child_content_ = content;
  SetParent(content, window_handle_);
  const RECT frame = ClientRect();
  // The WM_SIZE messages of window creation came before there was content, so the first fit is
  // done here.
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left,
             frame.bottom - frame.top, TRUE);
  SetFocus(content);
}

RECT Win32Window::ClientRect() const {
  RECT frame{};
  GetClientRect(window_handle_, &frame);
  return frame;
}

// Answers whether the window was visible before the call, not whether showing worked.
bool Win32Window::ShowNormal() {
  return ShowWindow(window_handle_, SW_SHOWNORMAL) != FALSE;
}

LRESULT CALLBACK Win32Window::RouteWindowMessage(HWND window, UINT message,
                                                 WPARAM wparam,
                                                 LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    EnableNonClientScaling(window);
    static_cast<Win32Window*>(create->lpCreateParams)->window_handle_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Messages that arrive before WM_NCCREATE or after WM_DESTROY find no pointer and get the
  // default handling.
  if (auto* self = reinterpret_cast<Win32Window*>(
          GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->HandleMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      window_handle_ = nullptr;
      // No messages reach this object any more: it may be gone before the
      // window's last messages arrive.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      OnWindowDestroyed();
      if (g_live_windows == 0) RunnerWindowClass::Get().Unregister();
      if (quit_on_close_) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // A changed size brings a WM_SIZE in turn, which fits the content to the new client area.
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left,
                   suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (child_content_) {
        RECT frame{};
        GetClientRect(window, &frame);
        MoveWindow(child_content_, frame.left, frame.top,
                   frame.right - frame.left, frame.bottom - frame.top, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      if (child_content_) SetFocus(child_content_);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplyTitleBarTheme(window, *theme_api_);
      return 0;
    default:
      break;
  }
  // The handle argument, not the stored one: the stored one is none after
  // WM_DESTROY, and WM_NCDESTROY still needs its default handling.
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quma::updater
