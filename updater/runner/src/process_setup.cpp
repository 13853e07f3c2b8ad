/*
 * Opens a console for debug output, and turns the UTF-16 command line into UTF-8 arguments by
 * splitting it first and then converting each piece.
 */
#include "process_setup.h"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "quma_engine/engine.h"

namespace quma::updater {

void AttachDebugConsole() {
  if (!AllocConsole()) return;
  if (!std::freopen("CONOUT$", "w", stdout)) _dup2(_fileno(stdout), 1);
  if (!std::freopen("CONOUT$", "w", stderr)) _dup2(_fileno(stderr), 2);
  std::ios::sync_with_stdio();
  engine::SyncOutputStreams();
}

std::vector<std::string> CollectCommandLineArguments() {
  return SplitCommandLineArguments(GetCommandLineW());
}

// For `updater.exe --a "b c"` the result is `--a` and `b c`. An argument that cannot be converted
// stays as an empty string, so later ones keep their positions.
std::vector<std::string> SplitCommandLineArguments(const wchar_t* command_line) {
  std::vector<std::string> arguments;
  if (!command_line) return arguments;
  int count = 0;
  wchar_t** split = CommandLineToArgvW(command_line, &count);
  if (!split) return arguments;
  // The first element is the program.
  for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(split[i]));
  // One call frees everything: the pointers and their texts share a single block.
  LocalFree(split);
  return arguments;
}

std::string WideToUtf8(const wchar_t* utf16) {
  if (!utf16) return {};
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, -1,
                                       nullptr, 0, nullptr, nullptr);
  // The size counts the terminator: 1 is the empty text, 0 a failure.
  if (size <= 1) return {};
  // For "é" the size is 3, two bytes and the terminator, and the final resize leaves 2.
  std::string utf8(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, -1, utf8.data(),
                          size, nullptr, nullptr) != size) {
    return {};
  }
  utf8.resize(static_cast<size_t>(size) - 1);
  return utf8;
}

}  // namespace quma::updater
