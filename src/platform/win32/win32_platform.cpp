/*
 * Puts a new input watch, screen and text file writer into the caller's Platform, replacing
 * whatever those three members held before.
 */
#include "platform/win32/win32_platform.h"

#include <memory>

#include "platform/win32/win32_files.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/win32_watch.h"

namespace platform::win32 {

void fillPlatform(Platform& platform) {
    platform.watch = std::make_unique<Win32InputWatch>();
    platform.screen = std::make_unique<Win32Screen>();
    platform.files = std::make_unique<Win32TextFiles>();
}

}  // namespace platform::win32
