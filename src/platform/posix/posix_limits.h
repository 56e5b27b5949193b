#pragma once
// What the program needs of the process's resource limits before the toolkit starts. Qt
// and GLib hang or abort when a thread, a pipe or an eventfd cannot be made later on (the
// event reader never starts, the painting waits for a pool thread forever), so the program
// tries each once at start and ends with one line when one is missing.

#include <optional>
#include <string>

namespace platform {

// Free file descriptors the program asks for at start: it holds about 15 while it runs
// (the X connections, GLib's and Qt's wakeups, the bus) and opens a few more for fonts,
// plug-ins and exported files; twice that leaves room.
inline constexpr int kDescriptorsNeeded = 32;

// A one-line reason when a thread, a pipe or an eventfd cannot be made, the stack limit is
// too small for Qt's start, or fewer than kDescriptorsNeeded file descriptors are free under
// the limit; nothing when all is there.
std::optional<std::string> missingResources();

}  // namespace platform
