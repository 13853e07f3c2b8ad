// Windows-side checks of the updater host, run under Wine: text conversion,
// command-line splitting, the title-bar theme (through its seam), the
// top-level window's own behaviour and the executable's resources.
//
// Usage: updater_win_tests.exe <path of updater.exe>
// Exit code 0 when every check passed; each failure is printed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process_setup.h"
#include "win32_window.h"

namespace {

using quma::updater::Win32Window;

// Shared by each check in the program: Check raises both, and wmain prints them and turns
// g_failures into the exit code.
int g_checks = 0;
int g_failures = 0;

// Records a failure and returns, so the calling test carries on. A test that needs a result for
// its next step has to guard that step itself, as TestResources does when the image does not load.
void Check(bool ok, const std::string& what, int line) {
  ++g_checks;
  if (!ok) {
    ++g_failures;
    std::printf("FAILED (line %d): %s\n", line, what.c_str());
  }
}
// These are macros so that the text of the condition and __LINE__ come from the calling line. The
// condition is evaluated once, as an argument.
#define CHECK(condition) Check((condition), #condition, __LINE__)
// The message is built even when the check passes, so it must be valid to evaluate in both cases.
#define CHECK_MSG(condition, message) Check((condition), std::string(#condition) + " [" + (message) + "]", __LINE__)

// Shows bytes as hex because a console may garble broken UTF-8. The loop variable is unsigned: a
// plain char of 0xC3 could be negative and would print as more than two digits. The buffer holds
// two digits, a blank and the terminator.
std::string Hex(const std::string& bytes) {
  std::string hex;
  char buffer[4];
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof(buffer), "%02X ", c);
    hex += buffer;
  }
  return hex;
}

// --------------------------------------------------------------- UTF-16 -> 8

void TestWideToUtf8() {
  struct Case {
    const char* name;
    const wchar_t* input;
    std::string expected;
  };
  // Malformed UTF-16 is expected to give an empty string as a whole, not the part that was
  // readable: "a" followed by a lone surrogate yields "" and not "a". The surrogate pair works out
  // as 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8. The literals are split
  // before "b" and "abc" because those letters are hex digits and would otherwise join the escape.
  const Case cases[] = {
      {"null", nullptr, ""},
      {"empty", L"", ""},
      {"ascii", L"abc", "abc"},
      {"blank inside", L"a b", "a b"},
      {"two-byte", L"\u00e9", "\xC3\xA9"},
      {"chinese", L"\u4e2d\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"surrogate pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"lone high surrogate at end", L"a\xD800", ""},
      {"lone low surrogate", L"\xDC00" L"b", ""},
      {"reversed pair", L"\xDE00\xD83D", ""},
      {"high surrogate before text", L"\xD800" L"abc", ""},
  };
  for (const Case& c : cases) {
    const std::string got = quma::updater::WideToUtf8(c.input);
    CHECK_MSG(got == c.expected, std::string(c.name) + ": got " + Hex(got));
  }
}

// ------------------------------------------------------ command-line splitting

void TestSplitCommandLine() {
  struct Case {
    const char* name;
    const wchar_t* command_line;
    std::vector<std::string> expected;
  };
  // The program name is never part of the result. Empty and unconvertible arguments keep their
  // place as "", so the arguments after them do not shift: the last case gives two entries, not
  // one.
  const Case cases[] = {
      {"null", nullptr, {}},
      {"program only", L"updater.exe", {}},
      {"quoted program with blank", L"\"C:\\a b\\updater.exe\"", {}},
      {"plain", L"updater.exe one two", {"one", "two"}},
      {"blank, quote and chinese",
       L"\"C:\\a b\\updater.exe\" \"with blank\" \"say \\\"hi\\\"\" \u4e2d\u6587",
       {"with blank", "say \"hi\"", "\xE4\xB8\xAD\xE6\x96\x87"}},
      {"empty argument", L"updater.exe \"\" x", {"", "x"}},
      {"invalid UTF-16 becomes empty", L"updater.exe a\xD800 b", {"", "b"}},
  };
  for (const Case& c : cases) {
    const auto got = quma::updater::SplitCommandLineArguments(c.command_line);
    std::string shown;
    // The brackets make empty arguments visible: {"", "b"} prints as [][b].
    for (const auto& argument : got) shown += "[" + argument + "]";
    CHECK_MSG(got == c.expected, std::string(c.name) + ": got " + shown);
  }
}

// ------------------------------------------------------------ title-bar theme

struct FakeTheme {
  static inline bool readable = false;
  static inline DWORD value = 0;
  static inline int calls = 0;
  // -1 is neither TRUE nor FALSE, so it shows that Set has not run since the last Reset.
  static inline BOOL last_enabled = -1;
  static inline HWND last_window = nullptr;

  // The state is static and outlives each test, so a test calls this before it uses the fake.
  static void Reset(bool can_read, DWORD light_theme) {
    readable = can_read;
    value = light_theme;
    calls = 0;
    last_enabled = -1;
    last_window = nullptr;
  }
  // Leaves *out untouched when the setting counts as unreadable.
  static bool Read(DWORD* out) {
    if (readable) *out = value;
    return readable;
  }
  static HRESULT Set(HWND window, BOOL enabled) {
    ++calls;
    last_enabled = enabled;
    last_window = window;
    return S_OK;
  }
};

const quma::updater::TitleBarThemeApi kFakeThemeApi{&FakeTheme::Read, &FakeTheme::Set};

void TestTitleBarThemeRule() {
  struct Case {
    const char* name;
    bool readable;
    DWORD value;
    int expected_calls;
    BOOL expected_dark;
  };
  // Only 0 means dark. In the unreadable case Set must not be called at all, hence zero calls and
  // last_enabled still at -1.
  const Case cases[] = {
      {"dark apps", true, 0, 1, TRUE},
      {"light apps", true, 1, 1, FALSE},
      {"any other value is light", true, 2, 1, FALSE},
      {"unreadable leaves it alone", false, 0, 0, -1},
  };
  // A made-up handle is enough here: the fake setter only stores it for the comparison below.
  const HWND window = reinterpret_cast<HWND>(static_cast<intptr_t>(0x1234));
  for (const Case& c : cases) {
    FakeTheme::Reset(c.readable, c.value);
    quma::updater::ApplyTitleBarTheme(window, kFakeThemeApi);
    CHECK_MSG(FakeTheme::calls == c.expected_calls, c.name);
    CHECK_MSG(FakeTheme::last_enabled == c.expected_dark, c.name);
    if (c.expected_calls) CHECK_MSG(FakeTheme::last_window == window, c.name);
  }
}

void TestTitleBarThemeOnWindow() {
  // Must come before CreateTopLevel, since creating the window already reads the setting and
  // applies it once.
  FakeTheme::Reset(true, 1);
  Win32Window window(kFakeThemeApi);
  CHECK(window.CreateTopLevel(L"theme", {10, 10}, {300, 200}));
  CHECK(FakeTheme::calls == 1);
  CHECK(FakeTheme::last_enabled == FALSE);
  CHECK(FakeTheme::last_window == window.GetHandle());
  // The user switches to dark apps; Windows tells the window.
  FakeTheme::value = 0;
  CHECK(SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0) == 0);
  CHECK(FakeTheme::calls == 2);
  CHECK(FakeTheme::last_enabled == TRUE);
  // The setting disappears: nothing is applied.
  FakeTheme::readable = false;
  SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  CHECK(FakeTheme::calls == 2);
  // For the log only: what this system's DWM makes of the attribute.
  const HRESULT real = quma::updater::SystemTitleBarThemeApi().set_immersive_dark_mode(
      window.GetHandle(), TRUE);
  std::printf("note: DwmSetWindowAttribute(immersive dark mode) answers 0x%08lx here\n",
              static_cast<unsigned long>(real));
}

// The real registry read, against this (private) Wine prefix's registry.
void TestRegistryRead() {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  HKEY personalize = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &personalize, nullptr) != ERROR_SUCCESS) {
    CHECK_MSG(false, "cannot open the Personalize key");
    return;
  }
  const auto& read = quma::updater::SystemTitleBarThemeApi().read_apps_use_light_theme;
  // 77 is a value the test never stores, so a later match with 0 or 1 shows that read really wrote
  // its output.
  DWORD value = 77;
  // Clears whatever an earlier run left behind. The result is ignored because the value may not
  // exist.
  RegDeleteValueW(personalize, L"AppsUseLightTheme");
  CHECK(!read(&value));

  const DWORD dark = 0;
  RegSetValueExW(personalize, L"AppsUseLightTheme", 0, REG_DWORD,
                 reinterpret_cast<const BYTE*>(&dark), sizeof(dark));
  CHECK(read(&value) && value == 0);

  const DWORD light = 1;
  RegSetValueExW(personalize, L"AppsUseLightTheme", 0, REG_DWORD,
                 reinterpret_cast<const BYTE*>(&light), sizeof(light));
  CHECK(read(&value) && value == 1);

  // "0" with its terminator takes four bytes, the same as a DWORD. A check of the size alone would
  // accept it, so the reader has to look at the type.
  const wchar_t text[] = L"0";
  RegSetValueExW(personalize, L"AppsUseLightTheme", 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(text), sizeof(text));
  CHECK_MSG(!read(&value), "a text value is not a DWORD");

  RegDeleteValueW(personalize, L"AppsUseLightTheme");
  RegCloseKey(personalize);
}

// ------------------------------------------------------------- the window

class RefusingWindow : public Win32Window {
 protected:
  // Makes creation fail from inside the hook, after which CreateTopLevel must return false.
  bool OnWindowCreated() override { return false; }
};

bool ClassRegistered() {
  WNDCLASSW info{};
  return GetClassInfoW(GetModuleHandleW(nullptr), L"QUMA_UPDATER_WINDOW", &info) != FALSE;
}

// Takes WM_QUIT off the queue so that it cannot reach a later check. Without one, *code keeps the
// caller's value.
bool QuitPosted(WPARAM* code) {
  MSG message;
  if (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    *code = message.wParam;
    return true;
  }
  return false;
}

// Follows the window class through its life: registered with the first window, kept while a
// Win32Window object exists, dropped with the last one and registered again on demand. The count
// is of objects, not of window handles, so it is 1 before CreateTopLevel runs. The blocks matter,
// because leaving one destroys its object.
void TestTopLevelWindow() {
  CHECK(Win32Window::LiveWindowCount() == 0);
  {
    Win32Window window;
    CHECK(Win32Window::LiveWindowCount() == 1);
    CHECK(window.CreateTopLevel(L"plain", {10, 10}, {1280, 720}));
    CHECK(ClassRegistered());
    RECT outer{};
    GetWindowRect(window.GetHandle(), &outer);
    CHECK_MSG(outer.left == 10 && outer.top == 10 && outer.right - outer.left == 1280 &&
                  outer.bottom - outer.top == 720,
              "expects 96 DPI");
    CHECK(!IsWindowVisible(window.GetHandle()));
    // The result tells whether the window was visible before the call: false the first time, true
    // the second.
    CHECK(!window.ShowNormal());
    CHECK(IsWindowVisible(window.GetHandle()));
    CHECK(window.ShowNormal());

    // The content fills the client area, now and after a resize.
    HWND content = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 5, 5, nullptr,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
    // The content starts as a popup because a child window cannot be created without a parent. It
    // needs the child style before it is attached, as GetParent reports the owner, not the parent,
    // for a popup.
    SetWindowLongPtrW(content, GWL_STYLE, WS_CHILD | WS_VISIBLE);
    window.AttachContent(content);
    CHECK(GetParent(content) == window.GetHandle());
    auto same_size = [&] {
      RECT client = window.ClientRect();
      RECT child{};
      GetClientRect(content, &child);
      return child.right == client.right && child.bottom == client.bottom &&
             client.right > 0;
    };
    CHECK(same_size());
    // The flags make Windows ignore the zero position and the null insert-after handle; only the
    // size changes.
    SetWindowPos(window.GetHandle(), nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
    CHECK(same_size());

    // A DPI change moves and sizes the window to the suggested rectangle.
    RECT suggested{40, 50, 40 + 900, 50 + 640};
    // SendMessageW returns after the handler has run, so the pointer to the local rectangle stays
    // valid throughout. 120 DPI is 125 % of 96, but the expected size comes from the rectangle
    // alone: 40 + 900 = 940 and 50 + 640 = 690.
    SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(120, 120),
                 reinterpret_cast<LPARAM>(&suggested));
    GetWindowRect(window.GetHandle(), &outer);
    CHECK(outer.left == 40 && outer.top == 50 && outer.right == 940 && outer.bottom == 690);
    CHECK(same_size());

    // Destroyed without exit-on-close: the loop goes on.
    window.DestroyTopLevel();
    CHECK(window.GetHandle() == nullptr);
    WPARAM code = 99;
    CHECK(!QuitPosted(&code));
    // The object still lives, so its class stays.
    CHECK(ClassRegistered());
  }
  CHECK(Win32Window::LiveWindowCount() == 0);
  CHECK_MSG(!ClassRegistered(), "the last window object unregisters the class");

  {
    Win32Window window;
    CHECK_MSG(window.CreateTopLevel(L"again", {10, 10}, {200, 100}),
              "re-registers after unregistering");
    window.SetExitOnClose(true);
    // Closing destroys the window and posts the quit message before this call returns, so both can
    // be checked at once, without a message loop.
    SendMessageW(window.GetHandle(), WM_CLOSE, 0, 0);
    CHECK(window.GetHandle() == nullptr);
    WPARAM code = 99;
    CHECK(QuitPosted(&code) && code == 0);
  }
  {
    RefusingWindow window;
    CHECK(!window.CreateTopLevel(L"refused", {10, 10}, {200, 100}));
  }
  CHECK(Win32Window::LiveWindowCount() == 0);
}

// ------------------------------------------------------ executable resources

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  // Looks in one fixed language and code-page table. A block built with another one yields an
  // empty string here and fails the comparison.
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || !value) return L"";
  return static_cast<const wchar_t*>(value);
}

void TestResources(const wchar_t* updater_path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(updater_path, &handle);
  CHECK_MSG(size > 0, "version block present");
  if (size > 0) {
    std::vector<BYTE> block(size);
    CHECK(GetFileVersionInfoW(updater_path, 0, size, block.data()));
    CHECK(VersionString(block, L"ProductName") == L"quma_updater");
    CHECK(VersionString(block, L"ProductVersion") == L"1.0.4+1");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // MAKELONG takes the low word first, so the two halves read 1.0 and 4.1, the numeric form of
    // "1.0.4+1". fixed is read only if the query succeeded.
    CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
          fixed->dwProductVersionMS == MAKELONG(0, 1) &&
          fixed->dwProductVersionLS == MAKELONG(1, 4));
  }
  // Mapped as data, so none of the updater's code runs.
  HMODULE image = LoadLibraryExW(updater_path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  CHECK_MSG(image != nullptr, "updater.exe loads as data");
  if (!image) return;
  CHECK(FindResourceW(image, MAKEINTRESOURCEW(101), RT_GROUP_ICON) != nullptr);
  HRSRC manifest_resource = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
  CHECK(manifest_resource != nullptr);
  if (manifest_resource) {
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, manifest_resource)));
    // Resource data has no terminator, so the length must be passed.
    const std::string manifest(data, SizeofResource(image, manifest_resource));
    for (const char* needle :
         {"level=\"asInvoker\"", ">PerMonitorV2<", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
          "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
          "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {
      CHECK_MSG(manifest.find(needle) != std::string::npos, needle);
    }
  }
  FreeLibrary(image);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  TestWideToUtf8();
  TestSplitCommandLine();
  TestTitleBarThemeRule();
  TestTitleBarThemeOnWindow();
  TestRegistryRead();
  TestTopLevelWindow();
  // A missing path counts as a failure, so the resource checks cannot be skipped unnoticed.
  if (argc > 1) {
    TestResources(argv[1]);
  } else {
    CHECK_MSG(false, "no updater.exe path given");
  }
  std::printf("%d checks, %d failed\n", g_checks, g_failures);
  return g_failures == 0 ? 0 : 1;
}
