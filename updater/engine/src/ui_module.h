// A loaded UI module DLL and its exports.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "quma_engine/ui_module_abi.h"

namespace quma::engine {

class UiModule {
 public:
  // Loads the DLL at the absolute `path`; none when the file is missing or a
  // required export is absent.
  static std::unique_ptr<UiModule> Load(const std::wstring& path);
  // Has every loaded module reopen its standard streams, and every module
  // loaded later as well.
  static void SyncOutputStreamsOfAll();

  ~UiModule();
  UiModule(const UiModule&) = delete;
  UiModule& operator=(const UiModule&) = delete;

  QumaUiCreateViewFn create_view = nullptr;
  QumaUiHandleTopLevelMessageFn handle_top_level_message = nullptr;
  QumaUiDestroyViewFn destroy_view = nullptr;
  QumaUiDrawFrameFn draw_frame = nullptr;  // optional
  QumaUiSyncOutputStreamsFn sync_output_streams = nullptr;  // optional

 private:
  explicit UiModule(HMODULE library) : library_(library) {}
  HMODULE library_;
};

}  // namespace quma::engine
