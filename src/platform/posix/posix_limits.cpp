#include "platform/posix/posix_limits.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Above this many descriptors nothing is counted: no start-up holds that many.
constexpr rlim_t kCountedLimit = 4096;

std::optional<std::string> tooFewDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > kCountedLimit)
        return std::nullopt;
    const int total = int(limit.rlim_cur);
    int open = 0;
    for (int fd = 0; fd < total; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++open;
    const int free = total - open;
    if (free >= kDescriptorsNeeded) return std::nullopt;
    return "only " + std::to_string(free) + " of " + std::to_string(total) +
           " file descriptors are free (ulimit -n); at least " +
           std::to_string(kDescriptorsNeeded) + " are needed";
}

std::string failed(const char* what, int error, const char* limits) {
    return std::string("cannot ") + what + " (" + std::strerror(error) + "): the " + limits +
           " limit is too tight";
}

void* nothing(void*) { return nullptr; }

}  // namespace

std::optional<std::string> missingResources() {
    if (auto few = tooFewDescriptors()) return few;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return failed("make a pipe", errno, "file");
    close(ends[0]);
    close(ends[1]);
    const int event = eventfd(0, EFD_CLOEXEC);
    if (event < 0) return failed("make an eventfd", errno, "file");
    close(event);
    // Default attributes, as Qt's threads have: a stack of the stack limit's size.
    pthread_t thread;
    if (const int error = pthread_create(&thread, nullptr, nothing, nullptr))
        return failed("start a thread", error, "memory or process");
    pthread_join(thread, nullptr);
    return std::nullopt;
}

}  // namespace platform
