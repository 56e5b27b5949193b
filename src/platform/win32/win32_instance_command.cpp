#include <cstdio>

#include "platform/instance_command.h"

namespace platform {

// On Windows the watch sees every click on the desktop, so there is no running program
// listening for these commands: one line and status 1, as when none answers.
int sendToRunningInstance(InstanceCommand command) {
    const char* const option = command == InstanceCommand::Capture ? "--capture" : "--resume";
    std::fprintf(stderr,
                 "kolorica: %s is for a Wayland session; on Windows a click anywhere does it\n",
                 option);
    return 1;
}

}  // namespace platform
