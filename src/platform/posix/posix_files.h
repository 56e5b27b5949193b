#pragma once
// Text files through POSIX calls, with errno carried in the failure.

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::posix {

// The portable kind for an errno value: ENOENT is NotFound; ENOTDIR and ENAMETOOLONG are
// InvalidName; EMFILE and ENFILE are TooManyOpenFiles; EACCES, EPERM and EROFS are
// AccessDenied; anything else is Other. The code is the errno value itself.
FileFailure fileFailureFromErrno(int error);

class PosixTextFiles final : public TextFiles {
public:
    // Refuses, as InvalidName with code EINVAL and before anything is created, a name that
    // is empty, "." or "..", or holds "/" or a NUL byte; any other name is used exactly as
    // given, relative to the current directory. A failed write leaves the partial file in
    // place, closed.
    std::optional<FileFailure> write(const std::string& name,
                                     const std::vector<std::string>& chunks) override;
};

}  // namespace platform::posix
