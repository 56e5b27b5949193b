// The Win32 backends tested on a live desktop (Windows, or Wine on a private X server).

#include "platform/win32/windows_api.h"

#include <cstdio>

#include "check.h"
#include "platform/win32/win32_screen.h"

void addWatchCases(check::Suite& suite);
void addScreenCases(check::Suite& suite, bool dpiAwarenessDeclared);
void addFileCases(check::Suite& suite);

namespace {

// A crash ends the run with a report instead of a system dialog or a debugger that waits.
LONG WINAPI reportCrash(EXCEPTION_POINTERS* exception) {
    const check::Progress& at = check::progress;
    std::printf("FAIL %s\n    crashed with exception %08lX\n",
                at.currentCase ? at.currentCase : "(between cases)",
                exception->ExceptionRecord->ExceptionCode);
    check::printSummary(at.passed, at.failed + 1);
    ExitProcess(3);
}

}  // namespace

int main() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(reportCrash);
    // First, before any window exists, as the program does.
    const bool dpiAwarenessDeclared = platform::win32::declarePerMonitorDpiAwareness();
    check::Suite suite;
    addWatchCases(suite);
    addScreenCases(suite, dpiAwarenessDeclared);
    addFileCases(suite);
    return suite.run();
}
