#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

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

void ignoreSignal(int) {}

// A write beyond the file-size limit (ulimit -f) raises SIGXFSZ, which would end the program
// in the middle of the write; unless the process already chose what it does, it is given a
// handler that does nothing, so that the write fails with EFBIG instead. A handler rather
// than SIG_IGN: programs started later get the default back at exec.
void letFileSizeLimitFailWrites() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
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

PosixTextFiles::PosixTextFiles() { letFileSizeLimitFailWrites(); }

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

namespace {

constexpr const char* kStateSubdirectory = "kolorica";

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string reason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Makes each missing directory of path (an absolute path), 0700 as XDG's base directories
// are made.
bool makeDirectories(const std::string& path, std::string& why) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return why = reason("cannot make " + prefix, errno), false;
        if (slash == std::string::npos) return true;
    }
}

// The program's own directory, opened without following a link at it; -1 with why set
// (empty where the directory simply is not there and create is false).
int openStateDirectory(bool create, std::string& why) {
    const std::string directory = stateDirectory();
    if (directory.empty()) return why = "no home directory is known", -1;
    const std::string base = directory.substr(0, directory.rfind('/'));
    if (create && !makeDirectories(base, why)) return -1;
    const Descriptor baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!baseFd) {
        if (errno == ENOENT && !create) return why.clear(), -1;
        return why = reason("cannot open " + base, errno), -1;
    }
    if (create && ::mkdirat(baseFd.get(), kStateSubdirectory, 0700) != 0 && errno != EEXIST)
        return why = reason("cannot make " + directory, errno), -1;
    const int fd =
        ::openat(baseFd.get(), kStateSubdirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && !create) return why.clear(), -1;
        struct stat status {};
        if (::fstatat(baseFd.get(), kStateSubdirectory, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode))
            return why = directory + " is a symbolic link", -1;
        return why = reason("cannot open " + directory, error), -1;
    }
    return fd;
}

// How long a writer waits for another one that holds the temporary file: 200 turns of
// 10 ms, far beyond one short write, so that a stopped writer blocks nobody for good.
constexpr int kTurns = 200;
constexpr long kTurnNanoseconds = 10'000'000;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens and locks the one temporary file of the state text at path, at temporary in
// directory: made where missing, otherwise the one a writer that died left behind, to
// be emptied and written anew. Writers of one text take turns on it, so that none empties
// or renames another's, and a crash leaves at most this one file behind. -1 with why set.
int lockedTemporary(int directory, const std::string& temporary, const std::string& path,
                    std::string& why) {
    const std::string temporaryPath = path.substr(0, path.rfind('/') + 1) + temporary;
    for (int turn = 0; turn < kTurns; ++turn) {
        struct stat there {};
        // Only the program writes here; anything but a file at this name is a leftover.
        if (::fstatat(directory, temporary.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(there.st_mode) && ::unlinkat(directory, temporary.c_str(), 0) != 0)
            return why = reason("cannot remove " + temporaryPath, errno), -1;
        Descriptor fd(::openat(directory, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                               0600));
        if (!fd) {
            if (errno == EINTR) continue;
            return why = reason("cannot write " + path, errno), -1;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return why = reason("cannot lock " + path, errno), -1;
            const timespec pause{0, kTurnNanoseconds};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        // The writer before may have renamed this very file into place, or removed it, while
        // this one waited: then it is no longer the temporary file.
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) return why = reason("cannot write " + path, errno), -1;
        if (::fstatat(directory, temporary.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(there, opened))
            continue;
        if (!S_ISREG(opened.st_mode)) return why = temporaryPath + " is not a regular file", -1;
        // A file linked in elsewhere too would be emptied there as well: put a new one here.
        if (opened.st_nlink != 1) {
            if (::unlinkat(directory, temporary.c_str(), 0) != 0)
                return why = reason("cannot remove " + temporaryPath, errno), -1;
            continue;
        }
        return fd.release();
    }
    return why = path + " is being written by another program", -1;
}

bool writeAllOrWhy(int fd, const std::string& bytes, const std::string& path, std::string& why) {
    const std::optional<FileFailure> failure = writeAll(fd, bytes);
    if (failure) return why = reason("cannot write " + path, failure->code), false;
    return true;
}

}  // namespace

bool isStateText(std::string_view text) {
    if (text.empty() || text.size() > kStateTextLimit) return false;
    for (const char c : text)
        if (c < ' ' || c > '~') return false;
    return true;
}

std::string stateDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/" + kStateSubdirectory;
    const char* home = std::getenv("HOME");
    std::string homeDirectory = home && home[0] == '/' ? home : "";
    if (homeDirectory.empty()) {
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir && found->pw_dir[0] == '/')
            homeDirectory = found->pw_dir;
    }
    if (homeDirectory.empty()) return {};
    while (homeDirectory.size() > 1 && homeDirectory.back() == '/') homeDirectory.pop_back();
    if (homeDirectory == "/") homeDirectory.clear();
    return homeDirectory + "/.local/state/" + kStateSubdirectory;
}

std::optional<std::string> readStateText(const std::string& name, std::string& why) {
    why.clear();
    const Descriptor directory(openStateDirectory(false, why));
    if (!directory) return std::nullopt;
    const std::string path = stateDirectory() + "/" + name;
    // O_NONBLOCK: a FIFO opens at once (and is refused below) instead of waiting for a writer.
    const Descriptor fd(::openat(directory.get(), name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) return why = path + " is a symbolic link", std::nullopt;
        return why = reason("cannot read " + path, errno), std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return why = reason("cannot read " + path, errno), std::nullopt;
    if (!S_ISREG(status.st_mode)) return why = path + " is not a regular file", std::nullopt;
    // One byte more than a text with its line feed may have, to see that it is too long.
    std::string text(kStateTextLimit + 2, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return why = reason("cannot read " + path, errno), std::nullopt;
        if (n == 0) break;
        length += std::size_t(n);
    }
    text.resize(length);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!isStateText(text))
        return why = path + " does not hold a short line of printable ASCII", std::nullopt;
    return text;
}

bool writeStateText(const std::string& name, const std::string& text, std::string& why) {
    if (!isStateText(text))
        return why = "refusing to keep a text that is not a short line of printable ASCII", false;
    const Descriptor directory(openStateDirectory(true, why));
    if (!directory) return false;
    const std::string path = stateDirectory() + "/" + name;

    // Written beside it and renamed over it, so that the rename is atomic.
    const std::string temporary = "." + name + ".new";
    letFileSizeLimitFailWrites();
    const Descriptor fd(lockedTemporary(directory.get(), temporary, path, why));
    if (!fd) return false;
    int emptied;
    do {
        emptied = ::ftruncate(fd.get(), 0);
    } while (emptied != 0 && errno == EINTR);
    bool written = emptied == 0 || (why = reason("cannot write " + path, errno), false);
    written = written && writeAllOrWhy(fd.get(), text + "\n", path, why);
    if (written && ::fsync(fd.get()) != 0)
        written = (why = reason("cannot write " + path, errno), false);
    // Renamed while still locked: a writer waiting for it then finds it gone and makes anew.
    if (written &&
        ::renameat(directory.get(), temporary.c_str(), directory.get(), name.c_str()) != 0)
        written = (why = reason("cannot replace " + path, errno), false);
    if (!written) ::unlinkat(directory.get(), temporary.c_str(), 0);
    return written;
}

bool removeStateText(const std::string& name, std::string& why) {
    why.clear();
    const Descriptor directory(openStateDirectory(false, why));
    if (!directory) return why.empty();
    if (::unlinkat(directory.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return why = reason("cannot remove " + stateDirectory() + "/" + name, errno), false;
    return true;
}

}  // namespace platform::posix
