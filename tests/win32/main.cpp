// The Win32 backends tested on a live desktop (Windows, or Wine on a private X server).

#include <cstdio>

#include "check.h"
#include "desktop.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/windows_api.h"

void addWatchCases(check::Suite& suite);
void addWatchStallCases(check::Suite& suite);
void addScreenCases(check::Suite& suite, bool dpiAwarenessDeclared);
void addFileCases(check::Suite& suite);

int main() {
    desktop::reportCrashes();
    // First, before any window exists, as the program does.
    const bool dpiAwarenessDeclared = platform::win32::declarePerMonitorDpiAwareness();
    check::Suite suite;
    addWatchCases(suite);
    addWatchStallCases(suite);
    addScreenCases(suite, dpiAwarenessDeclared);
    addFileCases(suite);
    return suite.run();
}
