#pragma once
// The desktop's input through the low-level mouse and keyboard hooks.

#include <cstdint>

#include "platform/platform.h"

namespace platform::win32 {

// The kind of one message that a low-level mouse or keyboard hook reports.
InputKind inputKindOf(unsigned message);

// Every pointer movement, button and key of the desktop, through WH_MOUSE_LL and
// WH_KEYBOARD_LL (keys refresh the magnifier). The hooks are set on a thread of their own,
// where Windows calls them before the event reaches the window under the pointer; they only
// post the event to a message-only window of the installing thread, whose handling calls
// the handlers while that thread takes its messages (also inside modal loops), so a busy
// thread delays no other program's input. Install and remove on the UI thread.
//
// The two system hooks are shared by every installation in the process: they are set with
// the first one and taken off with the last, and each event goes to every installed handler
// in the order of installation. The hooks cannot leave movements out nor tell a pause, so
// the watch offers neither MotionHold nor PauseReports.
class Win32InputWatch : public InputWatch {
public:
    ~Win32InputWatch() override;
    std::uintptr_t install(Handler handler) override;
    void remove(std::uintptr_t handle) override;
};

}  // namespace platform::win32
