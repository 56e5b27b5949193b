// The Win32 backends tested on a live desktop (Windows, or Wine on a private X server): four
// Qt Test classes in one program, run one after the other.

#include <QByteArray>
#include <algorithm>

#include "platform/win32/win32_screen.h"
#include "platform/win32/windows_api.h"

int runWatchTests(int argc, char** argv);
int runWatchStallTests(int argc, char** argv);
int runScreenTests(bool dpiAwarenessDeclared, int argc, char** argv);
int runFileTests(int argc, char** argv);

int main(int argc, char** argv) {
    // First, before any window exists, as the program does.
    const bool dpiAwarenessDeclared = platform::win32::declarePerMonitorDpiAwareness();
    // The results on standard output even without a console (as under Wine), where Qt Test
    // would otherwise hand them to the debugger.
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    // Each gives the number of its failed test functions.
    int failed = runWatchTests(argc, argv);
    failed += runWatchStallTests(argc, argv);
    failed += runScreenTests(dpiAwarenessDeclared, argc, argv);
    failed += runFileTests(argc, argv);
    return std::min(failed, 127);
}
