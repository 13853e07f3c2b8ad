// The updater's top-level window: a DPI-scaled overlapped window that keeps
// one child content window filling its client area and follows the user's
// light or dark app theme for its title bar.
#pragma once

#include <windows.h>

#include <string>

namespace quma::updater {

// The registry read and the DWM call behind the title-bar theme, replaceable
// so the rule can be exercised where DWM does nothing.
struct TitleBarThemeApi {
  // Reads the DWORD "AppsUseLightTheme"; false when it cannot be read.
  bool (*read_apps_use_light_theme)(DWORD* value);
  // Sets the window's immersive dark mode attribute.
  HRESULT (*set_immersive_dark_mode)(HWND window, BOOL enabled);
};

// The real registry and DWM.
const TitleBarThemeApi& SystemTitleBarThemeApi();

// Dark title bar when the user's apps use the dark theme; untouched when the
// setting cannot be read.
void ApplyTitleBarTheme(HWND window,
                        const TitleBarThemeApi& api = SystemTitleBarThemeApi());

class Win32Window {
 public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    int width;
    int height;
  };

  explicit Win32Window(
      const TitleBarThemeApi& theme_api = SystemTitleBarThemeApi());
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window, hidden, with `origin` and `size` in logical pixels
  // scaled for the monitor nearest to `origin`. False when the window or
  // its content could not be made.
  bool CreateTopLevel(const std::wstring& title, const Point& origin,
                      const Size& size);
  void DestroyTopLevel();
  // Makes `content` a child filling the client area, with keyboard focus.
  void AttachContent(HWND content);
  RECT ClientRect() const;
  HWND GetHandle() const { return window_handle_; }
  // Destroying the window then ends the message loop.
  void SetExitOnClose(bool quit_on_close) { quit_on_close_ = quit_on_close; }
  // Shows the window; answers whether it was visible before.
  bool ShowNormal();

  // Number of Win32Window objects alive.
  static int LiveWindowCount();

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam,
                                LPARAM lparam) noexcept;
  virtual bool OnWindowCreated() { return true; }
  virtual void OnWindowDestroyed() {}

 private:
  static LRESULT CALLBACK RouteWindowMessage(HWND window, UINT message,
                                             WPARAM wparam,
                                             LPARAM lparam) noexcept;

  bool quit_on_close_ = false;
  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
  const TitleBarThemeApi* theme_api_;
};

}  // namespace quma::updater
