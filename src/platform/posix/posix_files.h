#pragma once
// Text files through POSIX calls, with errno carried in the failure.

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::posix {

// The portable kind for an errno value: ENOENT is NotFound; ENOTDIR and ENAMETOOLONG are
// InvalidName; EMFILE and ENFILE are TooManyOpenFiles; EACCES, EPERM and EROFS are
// AccessDenied, and so are ELOOP, EISDIR and ENXIO, which opening a name that is a symbolic
// link, a directory, a socket or a FIFO without a reader gives; anything else is Other. The
// code is the errno value itself.
FileFailure fileFailureFromErrno(int error);

// utf8 in the character set charset (an iconv name), each character the set cannot hold and
// each byte that is not UTF-8 as "?"; nothing when iconv cannot convert to that set.
std::optional<std::string> fromUtf8(const std::string& utf8, const char* charset);

class PosixTextFiles final : public TextFiles {
public:
    // A write beyond the file-size limit (ulimit -f) raises SIGXFSZ, which would end the
    // program; unless the process already chose what it does, it is given a handler that
    // does nothing, so that the write fails with EFBIG instead.
    PosixTextFiles();

    // Writes the name and the chunks in the character set of the locale that the environment
    // names (LC_ALL, LC_CTYPE, LANG, read as setlocale(LC_ALL, "") reads them), through
    // fromUtf8; as given in a UTF-8 locale, in the C or POSIX locale (none chosen), in a
    // locale that is not installed, and where iconv cannot convert to the locale's set.
    // Refuses, as InvalidName with code EINVAL and before anything is created, a name that is
    // empty, "." or "..", or holds "/" or a NUL byte; any other name is used as it is,
    // relative to the current directory. Refuses, as AccessDenied and without blocking or
    // changing anything, a name that is a symbolic link (never followed) or anything but a
    // regular file (a FIFO, socket, device or directory); an existing regular file, also one
    // with other hard links, is emptied only after these checks and then rewritten in place.
    // A failed write leaves the partial file in place, closed.
    std::optional<FileFailure> write(const std::string& name,
                                     const std::vector<std::string>& chunks) override;
};

}  // namespace platform::posix
