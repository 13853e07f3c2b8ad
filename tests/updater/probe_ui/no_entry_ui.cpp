// A UI module that lacks the view-creation entry point: the host must refuse
// it. It notes in "probe-report.txt" beside itself that it was loaded, so a
// test can tell a refused module from a file that was never found.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void ReportLoaded(HINSTANCE instance) {
  wchar_t path[MAX_PATH * 2] = {};
  GetModuleFileNameW(instance, path, MAX_PATH * 2);
  std::wstring report = path;
  report = report.substr(0, report.find_last_of(L"\\/")) + L"\\probe-report.txt";
  if (FILE* file = _wfopen(report.c_str(), L"ab")) {
    std::fputs("no_entry_loaded=1\n", file);
    std::fclose(file);
  }
}

}  // namespace

extern "C" {

__declspec(dllexport) int32_t quma_ui_handle_top_level_message(void*, HWND, UINT, WPARAM,
                                                               LPARAM, LRESULT*) {
  return 0;
}

__declspec(dllexport) void quma_ui_destroy_view(void*) {}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ReportLoaded(instance);
  return TRUE;
}

}  // extern "C"
