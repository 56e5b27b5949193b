#pragma once
// Text files through CreateFileA, WriteFile and CloseHandle.

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::win32 {

// The failure for a GetLastError code: 2, 3, 4 and 5 by name, every other code as Other.
FileFailure fileFailureOf(unsigned long code);

// Whether name is a plain name in the current directory: no path separator, no drive or
// stream colon, no NUL, not empty, and not only dots and blanks (Windows trims trailing dots
// and blanks, so "..." and ". ." would name a directory).
bool isPlainFileName(const std::string& name);

// utf8 in the ANSI code page, each character the code page cannot hold and each byte that is
// not UTF-8 as "?"; as given where the code page is UTF-8. Nothing when a conversion fails,
// with GetLastError telling why.
std::optional<std::string> toAnsiCodePage(const std::string& utf8);

class Win32TextFiles : public TextFiles {
public:
    // Converts the name and the chunks with toAnsiCodePage; the name goes to CreateFileA.
    std::optional<FileFailure> write(const std::string& name,
                                     const std::vector<std::string>& chunks) override;
};

}  // namespace platform::win32
