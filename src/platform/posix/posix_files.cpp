#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::optional<platform::FileFailure> PosixTextFiles::write(const std::string& name,
                                                           const std::vector<std::string>& chunks) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return platform::FileFailure{platform::FileFailure::Kind::Other, errno};
    for (const std::string& chunk : chunks) ::write(fd, chunk.data(), chunk.size());
    ::close(fd);
    return std::nullopt;
}
