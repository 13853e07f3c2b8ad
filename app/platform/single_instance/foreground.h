#pragma once
// Windows gives the foreground only to the process the user is working with, so
// a running instance that brings its window up for a later start would only
// flash in the taskbar. The later start, just launched by the user, may take the
// foreground: it passes that right on to the running instance before it hands its
// arguments over. No Qt here, so the Windows part builds on its own.
#include <cstdint>

namespace quma::single_instance {

// The id of the process at the server end of a connected pipe (Windows); 0 when
// it cannot be read, and always elsewhere.
unsigned long pipeServerProcess(std::intptr_t pipe);

// Lets that process take the foreground, or any process when the id is 0
// (Windows; elsewhere nothing). False when Windows refused.
bool allowForeground(unsigned long process);

} // namespace quma::single_instance
