/*
 * Swaps a signal's default action for an empty handler; a signal that is already handled or
 * ignored stays as it is.
 */
#include "platform/posix/quiet_signals.h"

#include <signal.h>

namespace platform::posix {

namespace {

void doNothing(int) {}

}  // namespace

void letSignalFailCalls(int signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = doNothing;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

}  // namespace platform::posix
