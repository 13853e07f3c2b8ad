// Process-level helpers of the updater's entry point.
#pragma once

#include <string>
#include <vector>

namespace quma::updater {

// Gives the process a console for stdout and stderr (used when it runs under
// a debugger without a parent console).
void AttachDebugConsole();

// The process's arguments as UTF-8, without the program name; empty when the
// command line cannot be split.
std::vector<std::string> CollectCommandLineArguments();

// `command_line` split by the Windows rules, without the program name.
std::vector<std::string> SplitCommandLineArguments(const wchar_t* command_line);

// UTF-8 form of `utf16`; empty for null, for empty and for text that is not
// valid UTF-16 (a lone surrogate).
std::string WideToUtf8(const wchar_t* utf16);

}  // namespace quma::updater
