#pragma once
// The Windows backends of the platform seam.

#include "platform/platform.h"

namespace platform::win32 {

// Fills the input watch, the screen and the text files of platform with their Win32
// implementations; the other members are left as they are (they come from Qt).
void fillPlatform(Platform& platform);

}  // namespace platform::win32
