#pragma once
// `kolorica --capture` and `kolorica --resume`: ask the running instance to capture the
// colour under the pointer or to resume the search, as a left or a right press would. In a
// Wayland session a press over another program's window is seen by no other client, so a
// key bound to one of these commands takes its place.

#include <optional>

namespace platform {

// When the command line is one of the two commands, sends it to the running instance and
// returns the exit status (a failure also prints one line on stderr); otherwise nothing.
// Call before the application object exists.
std::optional<int> runInstanceCommand(int argc, char* argv[]);

}  // namespace platform
