/*
 * Subclasses two kinds of window to give a frameless top-level window that can still be resized
 * and dragged. Configure installs a creation hook, which attaches TopLevelProc or ViewProc by
 * window class while the window is being created. Both procedures use HitTest: the view reports
 * borders and drag band as transparent, and the top-level window then names the exact part.
 * HandleMethod changes the same KitState that the procedures read. Configure has to run before the
 * windows are created, on the thread that creates them.
 */
#include "framekit/framekit.h"

#include <commctrl.h>

#include <cstring>
#include <string_view>

#include "dpi_scale.h"

namespace quma::framekit {
namespace {

constexpr UINT_PTR kSubclassId = 0x71F1;

struct KitState {
  unsigned flags = 0;
  HHOOK creation_hook = nullptr;
  HWND top_level = nullptr;
  bool show_allowed = false;
  int drag_area_height = 0;  // logical pixels
};

// Built on first use, so it is ready even when Configure runs during static initialisation of
// another source file.
KitState& State() {
  static KitState state;
  return state;
}

bool HasClassName(HWND window, const wchar_t* expected) {
  wchar_t name[64] = {};
  return GetClassNameW(window, name, 64) > 0 && wcscmp(name, expected) == 0;
}

double ScaleOf(HWND window) {
  return updater::ScaleFactorForDpi(
      engine::GetDpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)));
}

// Where a point (screen coordinates) lies on the frameless window.
LRESULT HitTest(HWND window, POINT point) {
  RECT rect{};
  GetWindowRect(window, &rect);
  const double scale = ScaleOf(window);
  const bool resizable =
      (GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME) && !IsZoomed(window);
  if (resizable) {
    const int border = updater::ScaleToPhysical(kResizeBorder, scale);
    // With rect.left 100, rect.right 900 and a border of 12, x from 100 to 111 is left and 888 to
    // 899 is right; rect.right itself lies outside the window.
    const bool left = point.x < rect.left + border;
    const bool right = point.x >= rect.right - border;
    const bool top = point.y < rect.top + border;
    const bool bottom = point.y >= rect.bottom - border;
    // Corners come first: such a point also satisfies the single-edge tests below, which would
    // allow resizing in one direction only.
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  }
  // Tested after the borders, so the topmost pixels of the band resize while the window is
  // resizable; a maximised window has the whole band for dragging.
  if (point.y < rect.top + updater::ScaleToPhysical(State().drag_area_height, scale)) {
    return HTCAPTION;
  }
  return HTCLIENT;
}

void CentreOnMonitorUnderCursor(HWND window) {
  POINT cursor{};
  GetCursorPos(&cursor);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return;
  }
  RECT rect{};
  GetWindowRect(window, &rect);
  const RECT& work = monitor.rcWork;
  // A 1280-wide window on a work area from -1920 to 0 gets x = -1920 + (1920 - 1280) / 2 = -1600.
  const int x = work.left + ((work.right - work.left) - (rect.right - rect.left)) / 2;
  const int y = work.top + ((work.bottom - work.top) - (rect.bottom - rect.top)) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK TopLevelProc(HWND window, UINT message, WPARAM wparam,
                              LPARAM lparam, UINT_PTR, DWORD_PTR) {
  KitState& state = State();
  switch (message) {
    case WM_WINDOWPOSCHANGING:
      // Stays hidden, whoever asks, until the UI code allows showing.
      if ((state.flags & kHideOnStartup) && !state.show_allowed) {
        // ShowWindow also passes through this message, so clearing the flag keeps the window
        // hidden without an error; moves and size changes still apply.
        reinterpret_cast<WINDOWPOS*>(lparam)->flags &= ~SWP_SHOWWINDOW;
      }
      break;
    case WM_NCCALCSIZE:
      if (state.flags & kCustomFrame) {
        // The client area is the whole window: no system frame or caption.
        // With wparam the rectangle is the first of NCCALCSIZE_PARAMS
        // (creation may send the plain form).
        RECT* proposed = wparam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0]
                                : reinterpret_cast<RECT*>(lparam);
        if (IsZoomed(window)) {
          // A maximised window hangs over the monitor by its frame.
          const int frame = GetSystemMetrics(SM_CXFRAME) +
                            GetSystemMetrics(SM_CXPADDEDBORDER);
          // With a frame of 8, a rectangle from -8 to 1928 shrinks to 0 to 1920.
          InflateRect(proposed, -frame, -frame);
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      if (state.flags & kCustomFrame) {
        // The signed cast keeps coordinates on monitors left of or above the primary one: 0xFF9C
        // is -100, not 65436.
        return HitTest(window, POINT{static_cast<short>(LOWORD(lparam)),
                                     static_cast<short>(HIWORD(lparam))});
      }
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(window, &TopLevelProc, kSubclassId);
      if (state.top_level == window) state.top_level = nullptr;
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

// The view covers the whole client area: borders and the drag area must
// fall through to the top-level window.
LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wparam,
                          LPARAM lparam, UINT_PTR, DWORD_PTR) {
  KitState& state = State();
  if (message == WM_NCHITTEST && (state.flags & kCustomFrame) && state.top_level) {
    const POINT point{static_cast<short>(LOWORD(lparam)),
                      static_cast<short>(HIWORD(lparam))};
    // HTTRANSPARENT makes Windows ask the window beneath on the same thread, so TopLevelProc
    // receives the hit test next and answers with the border or caption code.
    if (HitTest(state.top_level, point) != HTCLIENT) return HTTRANSPARENT;
  }
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(window, &ViewProc, kSubclassId);
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

LRESULT CALLBACK CreationHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) {
    const HWND window = reinterpret_cast<HWND>(wparam);
    if (HasClassName(window, kTopLevelWindowClassName)) {
      State().top_level = window;
      SetWindowSubclass(window, &TopLevelProc, kSubclassId, 0);
    } else if (HasClassName(window, engine::kViewWindowClassName)) {
      SetWindowSubclass(window, &ViewProc, kSubclassId, 0);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

std::int32_t HandleMethod(std::string_view method, std::int64_t argument,
                          std::int64_t* result) {
  KitState& state = State();
  if (method == "setDragAreaHeight") {
    // Handled before the window check, so the height can be set while no top-level window exists;
    // the upper limit also keeps the cast to int lossless.
    if (argument < 0 || argument > 10000) return QUMA_UI_BAD_ARGUMENT;
    state.drag_area_height = static_cast<int>(argument);
    return QUMA_UI_OK;
  }
  if (method != "showWindow" && method != "hideWindow" && method != "startDragging") {
    return QUMA_UI_NO_SUCH_METHOD;
  }
  if (!state.top_level) return QUMA_UI_BAD_ARGUMENT;
  if (method == "showWindow") {
    // Set before ShowWindow, or TopLevelProc would strip the show flag. Hiding the window does not
    // reset it.
    state.show_allowed = true;
    CentreOnMonitorUnderCursor(state.top_level);
    ShowWindow(state.top_level, SW_SHOWNORMAL);
    if (result) *result = IsWindowVisible(state.top_level) ? 1 : 0;
  } else if (method == "hideWindow") {
    ShowWindow(state.top_level, SW_HIDE);
  } else {
    // Posted, so the UI code's call returns before the move loop starts.
    ReleaseCapture();
    PostMessageW(state.top_level, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  }
  return QUMA_UI_OK;
}

}  // namespace

unsigned Configure(unsigned flags) {
  KitState& state = State();
  state.flags = flags;
  // A second call only changes the flags; the hook stays in place.
  if (!state.creation_hook) {
    state.creation_hook = SetWindowsHookExW(WH_CBT, &CreationHook, nullptr,
                                            GetCurrentThreadId());
  }
  return flags;
}

void RegisterWithRegistrar(engine::PluginRegistrar* registrar) {
  if (registrar) registrar->AddMethodHandler(kChannel, &HandleMethod);
}

}  // namespace quma::framekit
