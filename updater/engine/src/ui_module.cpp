/*
 * Loads a UI module DLL, looks up its exports by name and keeps the library loaded as long as the
 * UiModule object lives. A module with all required exports enters a process-wide list and leaves
 * it in the destructor. SyncOutputStreamsOfAll walks that list and sets a flag, so modules loaded
 * before and after the call are both told to reopen their streams.
 */
#include "ui_module.h"

#include <algorithm>
#include <vector>

namespace quma::engine {
namespace {

bool g_streams_reopened = false;
// Non-owning pointers: Load hands the object to its caller, and the destructor takes the pointer
// out before it can dangle.
std::vector<UiModule*>& LoadedModules() {
  static std::vector<UiModule*> modules;
  return modules;
}

// The cast checks no signature, so Fn must match the real export; a missing name gives null.
template <typename Fn>
Fn Export(HMODULE library, const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

std::unique_ptr<UiModule> UiModule::Load(const std::wstring& path) {
  // A full path only: a bare name would let the DLL search order pick a
  // file from the working directory or PATH. The altered search path makes
  // the module's own dependencies resolve from its folder first.
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return nullptr;
  }
  HMODULE library =
      LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library) return nullptr;
  std::unique_ptr<UiModule> module(new UiModule(library));
  module->create_view =
      Export<QumaUiCreateViewFn>(library, QUMA_UI_CREATE_VIEW_EXPORT);
  module->handle_top_level_message = Export<QumaUiHandleTopLevelMessageFn>(
      library, QUMA_UI_HANDLE_TOP_LEVEL_MESSAGE_EXPORT);
  module->destroy_view =
      Export<QumaUiDestroyViewFn>(library, QUMA_UI_DESTROY_VIEW_EXPORT);
  module->draw_frame =
      Export<QumaUiDrawFrameFn>(library, QUMA_UI_DRAW_FRAME_EXPORT);
  module->sync_output_streams = Export<QumaUiSyncOutputStreamsFn>(
      library, QUMA_UI_SYNC_OUTPUT_STREAMS_EXPORT);
  if (!module->create_view || !module->handle_top_level_message ||
      !module->destroy_view) {
    // Destroying `module` here frees the library; it is not in the list yet, so the erase finds
    // nothing.
    return nullptr;
  }
  LoadedModules().push_back(module.get());
  if (g_streams_reopened && module->sync_output_streams) {
    module->sync_output_streams();
  }
  return module;
}

void UiModule::SyncOutputStreamsOfAll() {
  g_streams_reopened = true;
  for (UiModule* module : LoadedModules()) {
    if (module->sync_output_streams) module->sync_output_streams();
  }
}

UiModule::~UiModule() {
  auto& modules = LoadedModules();
  modules.erase(std::remove(modules.begin(), modules.end(), this),
                modules.end());
  FreeLibrary(library_);
}

}  // namespace quma::engine
