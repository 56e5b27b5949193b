// The desktop platform on Windows: the Win32 watch, screen and files, and the portable Qt
// clipboard, URL opener and error box.

#include "platform/desktop.h"
#include "platform/qt/qt_services.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_api.h"

namespace platform {

// Windows always has its desktop; Qt declares the process aware of each monitor's DPI.
std::optional<std::string> prepareDisplay() { return std::nullopt; }

// The desktop does not go away under a Windows program.
void endQuietlyWhenDisplayIsLost() {}

Platform makeDesktopPlatform() {
    // Tells the installer and the uninstaller that the program runs, so that they close it
    // before they replace or remove its files (packaging/windows/kolorica.nsi). The handle
    // is never closed: the mutex goes with the process.
    CreateMutexW(nullptr, FALSE, L"org.kolorica.Kolorica");
    Platform p;
    win32::fillPlatform(p);
    p.clipboard = std::make_unique<qt::QtClipboard>();
    p.urlOpener = std::make_unique<qt::QtUrlOpener>();
    p.errorBox = std::make_unique<qt::QtErrorBox>();
    return p;
}

}  // namespace platform
