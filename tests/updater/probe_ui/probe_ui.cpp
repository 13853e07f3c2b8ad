// A UI module for testing the updater host: it records what it is given and
// what it sees of the host's window into "probe-report.txt" beside itself,
// one "key=value" line at a time, then drives the window through the frame
// kit (drag area, show, resize) and closes it.
//
// Arguments: "--refuse-view" makes it refuse to create its view; every
// argument is also reported, as a JSON list.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quma_engine/ui_module_abi.h"

namespace {

// Acts as a UI module inside the updater host and writes what it observes to a report file.
// Creating the view records the parameters, keeps a copy of the host's callbacks and makes a
// hidden child window. The first drawn frame records the window's state and posts a message to
// that child; its handler then calls the frame methods and resizes the window. The frame that
// arrives at the new size posts WM_CLOSE, and destroying the view ends the report. DllMain must
// have stored the module handle before anything is reported, since the file's folder comes from
// it.
constexpr UINT kAfterFirstFrame = WM_APP + 1;
constexpr wchar_t kProbeWindowClass[] = L"QUMA_PROBE_UI";
constexpr wchar_t kTopLevelClass[] = L"QUMA_UPDATER_WINDOW";
constexpr char kFrameChannel[] = "bitsdojo/window";
// The size the probe resizes the window to, in physical pixels.
constexpr int kResizedWidth = 1000;
constexpr int kResizedHeight = 600;

// While this is null, GetModuleFileNameW would answer with the executable's path, and the report
// would land beside the executable instead of this module.
HMODULE g_module = nullptr;

// A length of -1 makes the counts include the terminating zero: "ab" needs 3 bytes, and the last
// resize cuts it back to 2. A failed conversion gives an empty string.
std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0,
                                       nullptr, nullptr);
  std::string utf8(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), size, nullptr,
                      nullptr);
  utf8.resize(size > 0 ? size - 1 : 0);
  return utf8;
}

// Accepts both kinds of slash and drops the last one: "C:\a\b.dll" gives "C:\a". A bare file name
// gives the current folder.
std::wstring Folder(const std::wstring& path) {
  const auto separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? L"." : path.substr(0, separator);
}

// A null module means the running executable.
std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH * 2] = {};
  GetModuleFileNameW(module, path, MAX_PATH * 2);
  return path;
}

// Opens, appends and closes for each line, so the lines already written survive if the host ends
// abruptly. Binary mode keeps the line ends as a plain "\n". If the file can't be opened, the line
// is dropped.
void Report(const std::string& key, const std::string& value) {
  const std::wstring path = Folder(ModulePath(g_module)) + L"\\probe-report.txt";
  if (FILE* file = _wfopen(path.c_str(), L"ab")) {
    std::fprintf(file, "%s=%s\n", key.c_str(), value.c_str());
    std::fclose(file);
  }
}

std::string Size(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string ClientSize(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return Size(rect.right - rect.left, rect.bottom - rect.top);
}

std::string OuterRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         Size(rect.right - rect.left, rect.bottom - rect.top);
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string json = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) json += ",";
    json += '"';
    for (unsigned char c : items[i]) {
      if (c == '"' || c == '\\') {
        json += '\\';
        json += static_cast<char>(c);
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
        json += escaped;
      } else {
        json += static_cast<char>(c);
      }
    }
    json += '"';
  }
  return json + "]";
}

// Searches by class name among the calling thread's windows, so it must run on the thread that
// owns the host's window. The callback can't capture, so the result travels through the LPARAM,
// and returning FALSE stops at the first match.
HWND FindTopLevelOfThread() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM found_out) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (wcscmp(name, kTopLevelClass) == 0) {
          *reinterpret_cast<HWND*>(found_out) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Looks the function up at run time, so the module still loads where it is absent. Returns 0 when
// the library, the function or the call fails.
UINT MonitorDpi(HWND window) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto get_dpi = shcore ? reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void*>(
                              GetProcAddress(shcore, "GetDpiForMonitor")))
                        : nullptr;
  UINT x = 0, y = 0;
  if (!get_dpi || FAILED(get_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST),
                                 0, &x, &y))) {
    x = 0;
  }
  return x;
}

}  // namespace

struct QumaUiView {
  QumaUiHost host{};
  HWND parent = nullptr;  // the engine's view
  HWND window = nullptr;  // the probe's own child of the view
  int frames = 0;
  bool awaiting_resize = false;
  int host_show_requests = 0;
  bool show_allowed = false;

  HWND TopLevel() const { return GetAncestor(parent, GA_ROOT); }

  std::string Invoke(const char* method, int64_t argument) {
    // The odd starting value shows whether the host wrote a result: a call that leaves it alone is
    // reported as "code,-99".
    int64_t result = -99;
    const int32_t code =
        host.invoke_method(host.context, kFrameChannel, method, argument, &result);
    return std::to_string(code) + "," + std::to_string(result);
  }

  // Takes an offset from the window's outer corner and turns it into the screen coordinates
  // WM_NCHITTEST expects. The view and the top-level window are both asked, and reported in that
  // order, because they can answer differently for the same point.
  std::string HitTest(HWND top, int x, int y) {
    RECT rect{};
    GetWindowRect(top, &rect);
    const LPARAM point = MAKELPARAM(rect.left + x, rect.top + y);
    const LRESULT on_view = SendMessageW(parent, WM_NCHITTEST, 0, point);
    const LRESULT on_top = SendMessageW(top, WM_NCHITTEST, 0, point);
    return std::to_string(on_view) + "," + std::to_string(on_top);
  }

  void FirstFrame(int width, int height) {
    const HWND top = TopLevel();
    wchar_t class_name[64] = {};
    GetClassNameW(top, class_name, 64);
    wchar_t title[128] = {};
    GetWindowTextW(top, title, 128);
    HDC screen = GetDC(nullptr);
    Report("frame_first", Size(width, height));
    Report("top_class", ToUtf8(class_name));
    Report("title", ToUtf8(title));
    Report("view_in_top", IsChild(top, parent) ? "1" : "0");
    Report("outer_at_first_frame", OuterRect(top));
    Report("client_at_first_frame", ClientSize(top));
    Report("view_at_first_frame", ClientSize(parent));
    Report("visible_at_first_frame", IsWindowVisible(top) ? "1" : "0");
    // The DPI of the screen's device context is recorded next to the monitor's own, since the two
    // can differ when monitors are scaled differently.
    Report("system_dpi", std::to_string(GetDeviceCaps(screen, LOGPIXELSX)));
    Report("monitor_dpi", std::to_string(MonitorDpi(top)));
    ReleaseDC(nullptr, screen);
    // The host shows the window from its next-frame callback, which runs
    // after this frame: look again once that is done.
    PostMessageW(window, kAfterFirstFrame, 0, 0);
  }

  void AfterFirstFrame() {
    const HWND top = TopLevel();
    // Reported before the probe asks for the window itself, so the count holds just the show
    // requests that came from the host.
    Report("host_show_requests", std::to_string(host_show_requests));
    Report("visible_after_host_show", IsWindowVisible(top) ? "1" : "0");

    Report("drag_area", Invoke("setDragAreaHeight", 40));
    Report("drag_area_negative", Invoke("setDragAreaHeight", -1));
    const double scale = MonitorDpi(top) / 96.0;
    RECT rect{};
    GetWindowRect(top, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const int inside = static_cast<int>(2 * scale);
    // The offsets are logical lengths scaled to the monitor: at 144 DPI, 2 becomes 3 pixels and 20
    // becomes 30. 20 is half the drag area height of 40 set above, well clear of the top edge.
    const int band = static_cast<int>(20 * scale);
    Report("hit_left", HitTest(top, inside, height / 2));
    Report("hit_bottom_right", HitTest(top, width - inside, height - inside));
    Report("hit_drag", HitTest(top, width / 2, band));
    Report("hit_centre", HitTest(top, width / 2, height / 2));
    // An unknown method and then an unknown channel are tried, to record how the host answers
    // names it doesn't know.
    Report("unknown_method", Invoke("noSuchMethod", 0));
    int64_t unused = 0;
    Report("unknown_channel",
           std::to_string(host.invoke_method(host.context, "no/such", "showWindow", 0, &unused)));

    // Set before the call, because WM_SHOWWINDOW can reach the message hook while showWindow is
    // still running and would be counted as a request of the host.
    show_allowed = true;
    Report("show", Invoke("showWindow", 0));
    Report("visible_after_allow", IsWindowVisible(top) ? "1" : "0");
    Report("outer_after_show", OuterRect(top));
    POINT cursor{};
    GetCursorPos(&cursor);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST), &monitor);
    // Read again, since showing the window may have moved it.
    GetWindowRect(top, &rect);
    const RECT& work = monitor.rcWork;
    // Compares the sums of opposite edges, which are twice the centres, so nothing is halved. A
    // difference of 1 is allowed for an odd remainder: a 1279 wide window from 320 to 1599 sums to
    // 1919, against 1920 for a work area from 0 to 1920.
    const bool centred =
        std::abs((rect.left + rect.right) - (work.left + work.right)) <= 1 &&
        std::abs((rect.top + rect.bottom) - (work.top + work.bottom)) <= 1;
    Report("centred_on_cursor_monitor", centred ? "1" : "0");

    // Set before SetWindowPos, which sends its size messages before it returns, so a frame drawn
    // during the call is already recognised.
    awaiting_resize = true;
    SetWindowPos(top, nullptr, 0, 0, kResizedWidth, kResizedHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Report("client_after_resize", ClientSize(top));
    Report("view_after_resize", ClientSize(parent));
  }

  // Frames after the first are ignored until one has exactly the requested size. SetWindowPos sets
  // the outer size while frames report the drawn size, so the match needs a window whose content
  // fills it entirely. Clearing the flag lets the close be posted once, and posting lets this draw
  // call finish first.
  void Frame(int width, int height) {
    ++frames;
    if (frames == 1) {
      FirstFrame(width, height);
    } else if (awaiting_resize && width == kResizedWidth && height == kResizedHeight) {
      awaiting_resize = false;
      Report("frame_after_resize", Size(width, height));
      PostMessageW(TopLevel(), WM_CLOSE, 0, 0);
    }
  }
};

namespace {

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kAfterFirstFrame) {
    // The pointer is null until quma_ui_create_view stores it, after the window has been created;
    // messages sent during creation take the default path below.
    if (auto* view = reinterpret_cast<QumaUiView*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      view->AfterFirstFrame();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

extern "C" {

__declspec(dllexport) QumaUiView* quma_ui_create_view(const QumaUiViewParams* params) {
  std::vector<std::string> arguments(params->argv, params->argv + params->argc);
  bool refuse = false;
  // The loop goes through all the arguments, so the flag may stand anywhere in the list.
  for (const auto& argument : arguments) refuse = refuse || argument == "--refuse-view";
  Report("args", JsonList(arguments));
  Report("argv_terminated", params->argv[params->argc] == nullptr ? "1" : "0");
  Report("entry_point", params->entry_point);
  Report("param_size", Size(params->width, params->height));
  Report("parent_client", ClientSize(params->parent));
  // The expected paths are built from the executable's folder, not this module's, and compared
  // without regard to case, as Windows file names are.
  const std::wstring exe_folder = Folder(ModulePath(nullptr));
  Report("assets_beside_exe",
         _wcsicmp(params->assets_path, (exe_folder + L"\\data\\assets").c_str()) == 0 ? "1" : "0");
  Report("icu_beside_exe",
         _wcsicmp(params->icu_data_path, (exe_folder + L"\\data\\icudtl.dat").c_str()) == 0 ? "1" : "0");
  const HWND top = FindTopLevelOfThread();
  Report("top_exists_at_create", top ? "1" : "0");
  Report("visible_at_create", top && IsWindowVisible(top) ? "1" : "0");
  // Refuses after the reports but before anything is allocated or registered, so a refused view
  // leaves nothing to clean up.
  if (refuse) {
    Report("refused", "1");
    return nullptr;
  }

  auto* view = new QumaUiView;
  view->host = *params->host;
  view->parent = params->parent;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &ProbeWindowProc;
  window_class.hInstance = g_module;
  window_class.lpszClassName = kProbeWindowClass;
  RegisterClassW(&window_class);
  // Without WS_VISIBLE the child never appears; it serves as a target for the message posted after
  // the first frame.
  view->window = CreateWindowExW(0, kProbeWindowClass, L"", WS_CHILD, 0, 0, 1, 1,
                                 params->parent, nullptr, g_module, nullptr);
  SetWindowLongPtrW(view->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  return view;
}

__declspec(dllexport) int32_t quma_ui_handle_top_level_message(
    QumaUiView* view, HWND, UINT message, WPARAM wparam, LPARAM, LRESULT*) {
  // A nonzero wparam means the window is being shown, so hiding isn't counted, nor is a show after
  // the probe has allowed it.
  if (message == WM_SHOWWINDOW && wparam && !view->show_allowed) {
    ++view->host_show_requests;
  }
  return 0;
}

__declspec(dllexport) void quma_ui_draw_frame(QumaUiView* view, HDC, int32_t width,
                                              int32_t height) {
  view->Frame(width, height);
}

__declspec(dllexport) void quma_ui_destroy_view(QumaUiView* view) {
  Report("destroyed", "1");
  // The window goes first: a class can't be unregistered while one of its windows exists, and the
  // window still holds a pointer to the view. The class belongs to this module, so it is removed
  // here for a later view to register again.
  DestroyWindow(view->window);
  UnregisterClassW(kProbeWindowClass, g_module);
  delete view;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Just the handle is stored here, as little should be done under the loader lock; reporting
  // starts with the view's creation.
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

}  // extern "C"
