#pragma once
// Signals that would end the program in the middle of a call that can fail instead.

namespace platform::posix {

// Unless the process already chose what signal does, gives it a handler that does nothing,
// so that the call that raised it fails (a write to a closed socket with EPIPE, one beyond
// the file-size limit with EFBIG) instead of ending the program. A handler rather than
// SIG_IGN: programs started later get the default back at exec.
void letSignalFailCalls(int signal);

}  // namespace platform::posix
