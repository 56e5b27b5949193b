#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

namespace {

// A name that names the current directory itself, its parent, or anything reached through
// a "/" would be written somewhere other than a file of that name here; a NUL byte would
// cut the name short.
bool leavesCurrentDirectory(const std::string& name) {
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of(std::string("/\0", 2)) != std::string::npos;
}

std::optional<FileFailure> writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileFailureFromErrno(errno);
        }
        // Nothing taken of a non-empty request would loop forever; treat it as an I/O error.
        if (n == 0) return fileFailureFromErrno(EIO);
        p += n;
        left -= std::size_t(n);
    }
    return std::nullopt;
}

}  // namespace

FileFailure fileFailureFromErrno(int error) {
    using Kind = FileFailure::Kind;
    switch (error) {
        case ENOENT:
            return {Kind::NotFound, error};
        case ENOTDIR:
        case ENAMETOOLONG:
            return {Kind::InvalidName, error};
        case EMFILE:
        case ENFILE:
            return {Kind::TooManyOpenFiles, error};
        case EACCES:
        case EPERM:
        case EROFS:
            return {Kind::AccessDenied, error};
        default:
            return {Kind::Other, error};
    }
}

std::optional<FileFailure> PosixTextFiles::write(const std::string& name,
                                                 const std::vector<std::string>& chunks) {
    if (leavesCurrentDirectory(name)) return FileFailure{FileFailure::Kind::InvalidName, EINVAL};

    int fd;
    do {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fileFailureFromErrno(errno);

    std::optional<FileFailure> failure;
    for (const std::string& chunk : chunks) {
        failure = writeAll(fd, chunk);
        if (failure) break;
    }
    // Linux releases the descriptor even when close reports EINTR, so it is never retried
    // (the number may already belong to someone else) and EINTR is not a failure.
    if (::close(fd) != 0 && errno != EINTR && !failure) failure = fileFailureFromErrno(errno);
    return failure;
}

}  // namespace platform::posix
