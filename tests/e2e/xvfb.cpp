/*
 * Runs a private X server for a test and points DISPLAY at it for the object's lifetime. The
 * constructor finds the executable, forks it in its own process group, reads the display number it
 * chose from a pipe, proves that a client can connect, and only then exports DISPLAY. stop()
 * undoes this in turn: server, environment, log. DISPLAY belongs to the whole process, so nested
 * servers must end in reverse order of creation for the original value to return.
 */
#include "e2e/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "e2e/log_tail.h"
#include "e2e/result.h"
#include "e2e/xcb_util.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Resolves the name before the fork, so that a missing server is an exception with a clear message
// and the child can use execv, which does not search PATH. A name with a slash is taken as it is.
std::string findExecutable(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return name;
        throw Error("X server executable \"" + name + "\" is missing or not executable");
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets a trailing colon yield one last empty entry. For "/usr/bin::/bin" the
    // directories tried are /usr/bin, the current one and /bin.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        // An empty entry means the current directory.
        const std::string candidate =
            (end > start ? dirs.substr(start, end - start) : std::string(".")) + "/" + name;
        // Directories can pass the X_OK test too, so a regular file is required.
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    throw Error("\"" + name + "\" not found on PATH (Debian package: xvfb)");
}

// Closes its descriptor on destruction, which covers the constructor's throws. release() hands the
// descriptor to the caller and leaves -1 behind.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Waits for pid to end, up to timeout; true when it was reaped.
bool reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child to wait for any more, for instance because it was
        // reaped elsewhere, and counts as ended.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Sends SIGTERM, waits up to 10 seconds, then sends SIGKILL and waits for the end. pid must lead
// its own process group, which the constructor arranges with setpgid, because a negative pid
// addresses a group.
void terminate(pid_t pid) {
    // The whole group, so that an xkbcomp Xvfb is running at that moment goes too.
    ::kill(-pid, SIGTERM);
    if (reapWithin(pid, std::chrono::seconds(10))) return;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::string describeExit(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return "ended";
}

}  // namespace

XvfbOptions resizableXephyr(int width, int height) {
    XvfbOptions options;
    options.width = width;
    options.height = height;
    options.executable = "Xephyr";
    // Setting screenArgs replaces the constructor's default of "-screen 0 WxHxD"; 800 by 600 gives
    // "-screen 800x600 -resizeable", without a screen number or depth.
    options.screenArgs = {"-screen", std::to_string(width) + "x" + std::to_string(height),
                          "-resizeable"};
    return options;
}

PrivateXvfb::PrivateXvfb(XvfbOptions options) : options_(std::move(options)) {
    const std::string executable = findExecutable(options_.executable);

    // The server's stderr goes to an unlinked temporary file: nothing to clean up, and
    // it can be quoted when the server does not come up.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string logTemplate =
        std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kolorica-xvfb-XXXXXX";
    // mkostemp writes the final name over the X characters, so it needs a modifiable string, and
    // the unlink uses that changed name.
    Fd logFile(::mkostemp(logTemplate.data(), O_CLOEXEC));
    if (logFile.get() < 0) throw Error("cannot create " + logTemplate + ": " + strerror(errno));
    ::unlink(logTemplate.c_str());

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(std::string("pipe2 failed: ") + strerror(errno));
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);
    Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));

    const std::string screen = std::to_string(options_.width) + "x" +
                               std::to_string(options_.height) + "x" +
                               std::to_string(options_.depth);
    std::vector<std::string> screenArgs = options_.screenArgs;
    if (screenArgs.empty()) screenArgs = {"-screen", "0", screen};
    // clang-format off
    std::vector<std::string> args = {
        executable,
        "-displayfd", std::to_string(writeEnd.get()),
    };
    args.insert(args.end(), screenArgs.begin(), screenArgs.end());
    args.insert(args.end(), {
        "-nolisten", "tcp",
        "-noreset",    // keep the server as it is between clients
        "-dpi", "96",  // one device pixel per logical pixel for Qt
        "-br",         // black root window, a known background
        "-r",          // no key auto-repeat: a slow test must not see extra key events
    });
    // clang-format on
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    // Built before the fork because allocating memory is not allowed in the child of a process
    // that may have other threads. The pointers refer to args, which must not change from here on.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The death signal covers only a parent that dies after prctl. Comparing parents lets the
    // child notice an earlier death.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw Error(std::string("fork failed: ") + strerror(errno));
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);  // the test died before prctl
        // The signal mask survives both fork and exec. If the test had SIGTERM blocked, the server
        // would inherit that and terminate() would have to wait for SIGKILL.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(devNull.get(), 0);
        ::dup2(devNull.get(), 1);
        ::dup2(logFile.get(), 2);
        ::fcntl(writeEnd.get(), F_SETFD, 0);
        ::execv(executable.c_str(), argv.data());
        // Descriptor 2 is the log file by now, so this text shows up in the error that fail()
        // builds.
        static const char msg[] = "exec of the X server failed\n";
        [[maybe_unused]] auto n = ::write(2, msg, sizeof msg - 1);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so that kill(-pid) works whoever runs first
    pid_ = pid;
    logFd_ = logFile.release();
    // The parent's copy has to go, or the read below would never see end of file when the server
    // dies early.
    writeEnd.reset();

    // Xvfb writes "N\n" to the display fd once it listens; EOF means it has ended.
    const auto deadline = Clock::now() + options_.startTimeout;
    // Always throws. It calls stop() itself because the destructor does not run for an object
    // whose constructor throws, and it takes the log first because stop() closes that descriptor.
    auto fail = [&](const std::string& why) {
        std::string text = "X server (" + executable;
        for (const std::string& a : screenArgs) text += " " + a;
        text += ") " + why;
        const std::string out = log();
        if (!out.empty()) text += "; its output:\n" + out;
        stop();
        throw Error(text);
    };
    std::string number;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            fail("did not report a display within " +
                 std::to_string(options_.startTimeout.count()) + " ms");
        pollfd p{readEnd.get(), POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A timeout of poll goes back to the deadline check at the top, which reports it.
        if (r <= 0) continue;
        char buf[32];
        const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int status = 0;
            std::string how = "ended before it was ready";
            if (::waitpid(pid_, &status, 0) == pid_) {
                how = describeExit(status) + " before it was ready";
                // The process has been reaped and its number may be reused, so stop() must not
                // signal it.
                pid_ = -1;
            }
            fail(how);
        }
        // The number may arrive in pieces, so nothing is parsed before the newline: "1" could be
        // the beginning of "12\n".
        number.append(buf, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos) break;
    }
    number.erase(number.find('\n'));
    try {
        // stoi throws both for text without a number and for one out of range. A report of "99\n"
        // becomes 99 and then the display ":99".
        number_ = std::stoi(number);
    } catch (const std::exception&) {
        fail("reported an unreadable display \"" + number + "\"");
    }
    display_ = ":" + std::to_string(number_);

    // It listens already; confirm that a client really gets through.
    for (;;) {
        // The raw call is used because a refusal here is a reason to retry, whereas
        // detail::connect would throw. The connection object must be released even when it failed.
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        const bool ok = xcb_connection_has_error(c) == 0;
        xcb_disconnect(c);
        if (ok) break;
        if (Clock::now() >= deadline) fail("does not accept connections on " + display_);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // If DISPLAY was not set, previousDisplay_ stays empty and stop() removes the variable instead
    // of restoring it.
    if (const char* old = std::getenv("DISPLAY")) previousDisplay_ = old;
    ::setenv("DISPLAY", display_.c_str(), 1);
    exported_ = true;
}

PrivateXvfb::~PrivateXvfb() { stop(); }

// May run more than once: each part resets its own marker, so a later call, including the
// destructor's, finds nothing left to do.
void PrivateXvfb::stop() {
    if (pid_ > 0) {
        terminate(pid_);
        pid_ = -1;
    }
    // False when the constructor failed before exporting, in which case DISPLAY was never touched.
    if (exported_) {
        exported_ = false;
        // Put DISPLAY back unless someone has pointed it elsewhere meanwhile.
        const char* now = std::getenv("DISPLAY");
        if (now && display_ == now) {
            if (previousDisplay_)
                ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
            else
                ::unsetenv("DISPLAY");
        }
    }
    if (logFd_ >= 0) {
        ::close(logFd_);
        logFd_ = -1;
    }
}

std::string PrivateXvfb::log() const {
    // Empty once stop() has closed the file, so the output must be read while the server object is
    // still running.
    if (logFd_ < 0) return {};
    return logTail(logFd_, 4096);
}

}  // namespace e2e
