#pragma once
// The end of a daemon's log file, for the message of a failed start.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace e2e {

// At most the last limit bytes of the file open on fd; nothing when it is empty or unreadable.
inline std::string logTail(int fd, off_t limit) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0) return {};
    const off_t from = size > limit ? size - limit : 0;
    std::string text(static_cast<std::size_t>(size - from), '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), from);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

}  // namespace e2e
