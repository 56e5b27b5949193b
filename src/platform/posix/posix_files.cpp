#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/quiet_signals.h"

namespace platform::posix {

namespace {

// A name that names the current directory itself, its parent, or anything reached through
// a "/" would be written somewhere other than a file of that name here; a NUL byte would
// cut the name short.
bool leavesCurrentDirectory(const std::string& name) {
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of(std::string("/\0", 2)) != std::string::npos;
}

// How many bytes at p (left of them in all) one UTF-8 character takes, or 1 where they do
// not start one, so that a character iconv cannot take becomes one "?" however long it is.
std::size_t characterLength(const char* p, std::size_t left) {
    const auto lead = static_cast<unsigned char>(p[0]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                                                              : 1;
    if (length > left) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

bool isUtf8(const char* charset) {
    return ::strcasecmp(charset, "UTF-8") == 0 || ::strcasecmp(charset, "UTF8") == 0;
}

// The locale name that setlocale(LC_ALL, "") takes for LC_CTYPE.
const char* environmentLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return "C";
}

// The character set names and contents are written in, or nothing where they go as given:
// in a UTF-8 locale, and in the C or POSIX locale, which means that none was chosen (its
// ASCII would turn every other letter into "?", where Qt takes UTF-8). The locale is read
// from the environment, not from the process's current locale, so that the files do not
// depend on whether or how the process (or a library in it) set LC_CTYPE.
std::optional<std::string> localeCharset() {
    const char* name = environmentLocaleName();
    if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return std::nullopt;
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
    if (locale == locale_t(nullptr)) return std::nullopt;
    std::optional<std::string> charset;
    const char* codeset = ::nl_langinfo_l(CODESET, locale);
    if (codeset && *codeset && !isUtf8(codeset)) charset = codeset;
    ::freelocale(locale);
    return charset;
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

// Refuses what fd holds unless it is a regular file; then makes its writes blocking again
// and empties it.
std::optional<FileFailure> emptyIfRegular(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fileFailureFromErrno(errno);
    if (!S_ISREG(status.st_mode)) return FileFailure{FileFailure::Kind::AccessDenied, EACCES};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fileFailureFromErrno(errno);
    int truncated;
    do {
        truncated = ::ftruncate(fd, 0);
    } while (truncated != 0 && errno == EINTR);
    if (truncated != 0) return fileFailureFromErrno(errno);
    return std::nullopt;
}

// Opens name for writing, creating a regular file where there is nothing, and empties it;
// refuses, before anything is emptied, what is not a regular file of that very name.
// O_NOFOLLOW refuses a symbolic link (ELOOP), O_WRONLY a directory (EISDIR); O_NONBLOCK
// keeps a FIFO from waiting for a reader (ENXIO without one) and an open from waiting for
// another program's lease to be broken (EAGAIN); fstat refuses a FIFO, socket or device
// that did open. A FIFO, socket or device already at the name is refused before any open,
// as opening one can act on it (a FIFO's reader sees a writer come and go); fstat catches
// one put there between this look and the open. Returns the failure, or nothing with fd set.
std::optional<FileFailure> openForRewriting(const std::string& name, int& fd) {
    struct stat status {};
    if (::lstat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode))
        return FileFailure{FileFailure::Kind::AccessDenied, EACCES};
    do {
        fd = ::open(name.c_str(),
                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fileFailureFromErrno(errno);
    const std::optional<FileFailure> failure = emptyIfRegular(fd);
    if (failure) ::close(fd);
    return failure;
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
        case ELOOP:
        case EISDIR:
        case ENXIO:
            return {Kind::AccessDenied, error};
        default:
            return {Kind::Other, error};
    }
}

std::optional<std::string> fromUtf8(const std::string& utf8, const char* charset) {
    const iconv_t converter = ::iconv_open(charset, "UTF-8");
    if (converter == iconv_t(-1)) return std::nullopt;
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    bool done = false;
    while (!done) {
        char* next = buffer;
        std::size_t room = sizeof buffer;
        // With nothing left, one more call ends a stateful set's shift sequence.
        const std::size_t result = inLeft > 0 ? ::iconv(converter, &in, &inLeft, &next, &room)
                                              : ::iconv(converter, nullptr, nullptr, &next, &room);
        out.append(buffer, std::size_t(next - buffer));
        if (result != std::size_t(-1)) {
            done = inLeft == 0 && next == buffer;
        } else if (errno == EILSEQ || errno == EINVAL) {
            // A character the set cannot hold, bytes that are not UTF-8, or a character cut
            // short at the end.
            out += '?';
            const std::size_t skipped = characterLength(in, inLeft);
            in += skipped;
            inLeft -= skipped;
        } else if (errno != E2BIG) {
            ::iconv_close(converter);
            return std::nullopt;
        }
    }
    ::iconv_close(converter);
    return out;
}

PosixTextFiles::PosixTextFiles() { letSignalFailCalls(SIGXFSZ); }

std::optional<FileFailure> PosixTextFiles::write(const std::string& name,
                                                 const std::vector<std::string>& chunks) {
    const std::optional<std::string> charset = localeCharset();
    const auto local = [&charset](const std::string& text) {
        return charset ? fromUtf8(text, charset->c_str()).value_or(text) : text;
    };
    const std::string localName = local(name);
    if (leavesCurrentDirectory(localName)) {
        return FileFailure{FileFailure::Kind::InvalidName, EINVAL};
    }

    int fd = -1;
    std::optional<FileFailure> failure = openForRewriting(localName, fd);
    if (failure) return failure;

    for (const std::string& chunk : chunks) {
        failure = writeAll(fd, local(chunk));
        if (failure) break;
    }
    // Linux releases the descriptor even when close reports EINTR, so it is never retried
    // (the number may already belong to someone else) and EINTR is not a failure.
    if (::close(fd) != 0 && errno != EINTR && !failure) failure = fileFailureFromErrno(errno);
    return failure;
}

}  // namespace platform::posix
