#include "platform/posix/posix_limits.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Address space that Qt maps after the checks, before it starts a thread whose failure the
// program sees: the platform plug-in, its libraries and the first heap take about 7 MiB.
// Where that does not fit Qt aborts with several lines and a core dump.
constexpr std::size_t kAddressSpaceNeeded = 16 << 20;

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

// Qt's start (fontconfig's parser of its configuration, above all) takes about 90 KiB of
// the main thread's stack; below that it crashes without a word. The stack limit is also
// the size of every new thread's stack.
constexpr rlim_t kStackNeeded = 256 * 1024;

std::optional<std::string> tooSmallStack() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= kStackNeeded)
        return std::nullopt;
    return "the stack limit (ulimit -s) is " + std::to_string(limit.rlim_cur / 1024) +
           " KiB; at least " + std::to_string(kStackNeeded / 1024) + " KiB are needed";
}

std::string failed(const char* what, int error, const char* limits) {
    return std::string("cannot ") + what + " (" + std::strerror(error) + "): the " + limits +
           " limit is too tight";
}

void* nothing(void*) { return nullptr; }

}  // namespace

std::optional<std::string> missingResources() {
    if (auto few = tooFewDescriptors()) return few;
    if (auto small = tooSmallStack()) return small;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return failed("make a pipe", errno, "file");
    close(ends[0]);
    close(ends[1]);
    const int event = eventfd(0, EFD_CLOEXEC);
    if (event < 0) return failed("make an eventfd", errno, "file");
    close(event);
    // Reserved, not touched: it only has to fit under the address-space limit beside the
    // thread's stack.
    void* room = mmap(nullptr, kAddressSpaceNeeded, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return failed("reserve memory", errno, "memory");
    // Default attributes, as Qt's threads have: a stack of the stack limit's size.
    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, nothing, nullptr);
    if (error == 0) pthread_join(thread, nullptr);
    munmap(room, kAddressSpaceNeeded);
    if (error) return failed("start a thread", error, "memory or process");
    return std::nullopt;
}

}  // namespace platform
