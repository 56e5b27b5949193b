#pragma once
// `kolorica --capture` and `kolorica --resume`: ask the running instance to capture the
// colour under the pointer or to resume the search, as a left or a right press would. In a
// Wayland session a press over another program's window is seen by no other client, so a
// key bound to one of these commands takes its place.

namespace platform {

enum class InstanceCommand { Capture, Resume };

// Sends the command to the running instance over the session bus and returns the exit
// status: 0 once it has taken it, else 1 after one line on stderr. Call before the
// application object exists.
int sendToRunningInstance(InstanceCommand command);

}  // namespace platform
