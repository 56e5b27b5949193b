#include "platform/posix/state_text.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/quiet_signals.h"

namespace platform::posix {

namespace {

std::string reason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Where name is kept, the directories made first (0700) where make; empty, with why set,
// when no directory is known or the program's own is a symbolic link.
std::string pathOf(const std::string& name, bool make, std::string& why) {
    const std::string directory = stateDirectory();
    if (directory.empty()) return why = "no home directory is known", "";
    for (std::size_t slash = directory.find('/', 1); make; slash = directory.find('/', slash + 1)) {
        ::mkdir(directory.substr(0, slash).c_str(), 0700);  // a failure shows in the next call
        if (slash == std::string::npos) break;
    }
    struct stat status {};
    if (::lstat(directory.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        return why = directory + " is a symbolic link", "";
    return directory + "/" + name;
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
    if (state && state[0] == '/') return std::string(state) + "/kolorica";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    std::string directory = home;
    while (!directory.empty() && directory.back() == '/') directory.pop_back();
    return directory + "/.local/state/kolorica";
}

std::optional<std::string> readStateText(const std::string& name, std::string& why) {
    why.clear();
    const std::string path = pathOf(name, false, why);
    // O_NONBLOCK: a FIFO opens at once (and is refused below) instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (path.empty() || errno == ENOENT)) return std::nullopt;
    if (fd < 0 && errno == ELOOP) return why = path + " is a symbolic link", std::nullopt;
    if (fd < 0) return why = reason("cannot read " + path, errno), std::nullopt;
    struct stat status {};
    std::string text(kStateTextLimit + 2, '\0');  // a byte more than the longest, line feed and all
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t length = regular ? ::read(fd, text.data(), text.size()) : -1;
    const int error = errno;
    ::close(fd);
    if (!regular) return why = path + " is not a regular file", std::nullopt;
    if (length < 0) return why = reason("cannot read " + path, error), std::nullopt;
    text.resize(std::size_t(length));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (isStateText(text)) return text;
    return why = path + " does not hold a short line of printable ASCII", std::nullopt;
}

bool writeStateText(const std::string& name, const std::string& text, std::string& why) {
    if (!isStateText(text))
        return why = "refusing to keep a text that is not a short line of printable ASCII", false;
    const std::string path = pathOf(name, true, why);
    if (path.empty()) return false;
    // A new file (O_EXCL, 0600) for each write, renamed over the old: a reader sees one whole
    // text or the other, and a link at the name is replaced, never written through.
    std::string temporary = path.substr(0, path.rfind('/') + 1) + "." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return why = reason("cannot write " + path, errno), false;
    letSignalFailCalls(SIGXFSZ);
    const std::string line = text + "\n";
    const ssize_t written = ::write(fd, line.data(), line.size());
    int error = written < 0 ? errno : written != ssize_t(line.size()) ? ENOSPC : 0;
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (error) why = reason("cannot write " + path, error);
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno, why = reason("cannot replace " + path, error);
    if (error) ::unlink(temporary.c_str());
    return !error;
}

bool removeStateText(const std::string& name, std::string& why) {
    why.clear();
    const std::string path = pathOf(name, false, why);
    if (path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT) return why.empty();
    return why = reason("cannot remove " + path, errno), false;
}

}  // namespace platform::posix
