/*
 * Brings up a private headless desktop for tests: a session bus, PipeWire, WirePlumber and then
 * Mutter or KWin with XWayland, all in a temporary runtime directory. The constructor starts them
 * in order of dependence, waits for a sign of life from the bus, PipeWire and the compositor, and
 * at the end points this process's own environment at the session. Each daemon leads its own
 * process group and writes to an unlinked log file, which log() reads back. stop() undoes it all
 * in reverse, and both the destructor and a failed start go through it.
 */
#include "e2e/mutter_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/log_tail.h"
#include "e2e/result.h"
#include "e2e/wait.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The programs of a session and the Debian packages that hold them.
const std::pair<const char*, const char*> kPrograms[] = {
    {"dbus-daemon", "dbus-daemon"}, {"dbus-send", "dbus-bin"}, {"pipewire", "pipewire-bin"},
    {"wireplumber", "wireplumber"}, {"Xwayland", "xwayland"},  {"gdbus", "libglib2.0-bin"},
};
const char* const kMutter = "mutter";
const char* const kKWin = "kwin_wayland";

// Where name is found on PATH; empty when nowhere.
std::string pathOf(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry in PATH means the current directory, as in a shell: "/usr/bin::/bin" also
        // looks for "./name".
        const std::string file = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(file.c_str(), X_OK) == 0) return file;
    }
    return {};
}

bool onPath(const std::string& name) { return !pathOf(name).empty(); }

// Variables that would tie a daemon to the desktop the tests run from.
bool isSessionVariable(const std::string& entry) {
    // The "=" keeps a longer name from matching, and the match is made at the start of the entry,
    // so "DISPLAY=" does not cover "WAYLAND_DISPLAY=".
    static const char* const prefixes[] = {"DISPLAY=",
                                           "WAYLAND_DISPLAY=",
                                           "XAUTHORITY=",
                                           "DBUS_SESSION_BUS_ADDRESS=",
                                           "XDG_RUNTIME_DIR=",
                                           "XDG_SESSION_TYPE=",
                                           "XDG_CURRENT_DESKTOP=",
                                           "XDG_CONFIG_HOME=",
                                           "XDG_STATE_HOME=",
                                           "XDG_CACHE_HOME=",
                                           "XDG_DATA_HOME=",
                                           "GSETTINGS_BACKEND=",
                                           "PIPEWIRE_REMOTE=",
                                           "PIPEWIRE_RUNTIME_DIR=",
                                           "QT_QPA_PLATFORM="};
    for (const char* p : prefixes)
        if (entry.rfind(p, 0) == 0) return true;
    return false;
}

// Polls every 5 ms, and at least once even with a zero timeout. ECHILD means that there is no such
// child left to wait for, so it counts as reaped. On false the child is still there, and the
// caller has to deal with it.
bool reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

// Names no service directories, so the bus knows of no service it could start on demand: what is
// on it was started by the session or the test. The policy lets any client own any name and listen
// in on messages.
std::string busConfigWithoutActivation(const std::string& address) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>" +
           address +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Gives the first thing missing, or nullopt when the session can be tried. Of the two compositors
// it asks only for the chosen one, so a machine without KWin can still run the Mutter tests.
std::optional<std::string> MutterSession::unavailable(Compositor compositor) {
    for (const auto& [program, package] : kPrograms)
        if (!onPath(program))
            return std::string(program) + " is not installed (Debian package " + package + ")";
    if (compositor == Compositor::Mutter && !onPath(kMutter))
        return "mutter is not installed (Debian package mutter)";
    if (compositor == Compositor::KWin && !onPath(kKWin))
        return "kwin_wayland is not installed (Debian package kwin-wayland)";
    return std::nullopt;
}

// The destructor does not run when a constructor throws, so from the first daemon on errors go
// through fail(), which cleans up. The throws before that come while there is no directory or
// process to remove.
MutterSession::MutterSession(MutterSessionOptions options) : options_(std::move(options)) {
    if (const auto missing = unavailable(options_.compositor)) throw Error(*missing);
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kolorica-session-XXXXXX";
    // mkdtemp replaces the X's in the buffer itself, so dir holds the real path afterwards.
    if (!::mkdtemp(dir.data())) throw Error("cannot create " + dir + ": " + std::strerror(errno));
    runtimeDir_ = dir;  // mkdtemp makes it 0700
    for (const char* sub : {"/config", "/state", "/cache", "/data", "/data/applications"})
        ::mkdir((runtimeDir_ + sub).c_str(), 0700);
    // Written before any daemon starts, so that the compositor finds the entries from its
    // beginning.
    for (const auto& [name, text] : options_.desktopEntries)
        std::ofstream(applicationsDir() + "/" + name) << text;
    busAddress_ = "unix:path=" + runtimeDir_ + "/bus";
    waylandDisplay_ = "kolorica-test-" + std::to_string(::getpid());

    // The daemons get this list, not the process's environment, which stays untouched until the
    // session is up.
    for (char** e = environ; *e; ++e)
        if (!isSessionVariable(*e)) childEnvironment_.emplace_back(*e);
    for (const std::string& v :
         {"XDG_RUNTIME_DIR=" + runtimeDir_, "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
          "XDG_CONFIG_HOME=" + runtimeDir_ + "/config", "XDG_STATE_HOME=" + runtimeDir_ + "/state",
          "XDG_CACHE_HOME=" + runtimeDir_ + "/cache", "XDG_DATA_HOME=" + runtimeDir_ + "/data",
          std::string("GSETTINGS_BACKEND=memory"),
          // KWin renders with Mesa's software rasteriser: no GPU on a test machine.
          std::string("LIBGL_ALWAYS_SOFTWARE=1")})
        childEnvironment_.push_back(v);

    // One deadline covers the whole start: with a startTimeout of 30 s, a bus that takes 2 s
    // leaves 28 s for everything after it.
    const auto deadline = Clock::now() + options_.startTimeout;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    const auto exists = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };

    if (options_.activatesInstalledServices) {
        spawn("dbus-daemon",
              {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_});
    } else {
        const std::string config = runtimeDir_ + "/bus.conf";
        std::ofstream(config) << busConfigWithoutActivation(busAddress_);
        spawn("dbus-daemon", {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"});
    }
    // The socket's file is the sign that the daemon can be reached; the programs started next
    // connect to it.
    if (!waitFor([&] { return exists(runtimeDir_ + "/bus"); }, left()))
        fail("the session bus did not come up");
    spawn("pipewire", {"pipewire"});
    if (!waitFor([&] { return exists(runtimeDir_ + "/pipewire-0"); }, left()))
        fail("PipeWire did not come up");
    spawn("wireplumber", {"wireplumber"});

    // Mutter runs its command once XWayland is up; the command writes down where X11 is and
    // then waits on a FIFO that only this process writes to, so it ends with this process.
    const std::string envFile = runtimeDir_ + "/x11-environment";
    const std::string hold = runtimeDir_ + "/hold";
    if (::mkfifo(hold.c_str(), 0600) != 0)
        fail("cannot make " + hold + ": " + std::strerror(errno));
    // Opening a FIFO for writing alone would block until a reader comes; with O_RDWR Linux returns
    // at once. O_CLOEXEC keeps the descriptor out of the daemons: a write end left open in one of
    // them would deny cat its end of file.
    holdFd_ = ::open(hold.c_str(), O_RDWR | O_CLOEXEC);
    const bool kwin = options_.compositor == Compositor::KWin;
    // After "sh -c script" the next word is $0, here envFile, and the one after it $1, here hold.
    // The file is written under another name and then renamed, so once envFile exists both of its
    // lines are complete.
    spawn(kwin ? "kwin" : "mutter",
          compositorCommand({"sh", "-c",
                             "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > \"$0.new\" && "
                             "mv \"$0.new\" \"$0\" && exec cat \"$1\" > /dev/null",
                             envFile, hold}));
    if (!waitFor([&] { return exists(envFile); }, left(), std::chrono::milliseconds(20)))
        fail(kwin ? "KWin did not start XWayland" : "Mutter did not start XWayland");
    // The first line is DISPLAY, the second XAUTHORITY, which may be empty.
    std::ifstream env(envFile);
    std::string xauthority;
    std::getline(env, x11Display_);
    std::getline(env, xauthority);
    if (x11Display_.empty()) fail("the compositor gave its command no DISPLAY");

    // The compositor takes its names on the bus while it starts; the screencast and remote
    // desktop (Mutter) or the screenshots (KWin) are there once they answer.
    const std::vector<const char*> names =
        kwin ? std::vector<const char*>{"org.kde.KWin", "org.kde.KWin.ScreenShot2"}
             : std::vector<const char*>{"org.gnome.Mutter.ScreenCast",
                                        "org.gnome.Mutter.RemoteDesktop",
                                        "org.gnome.Mutter.DisplayConfig"};
    for (const char* name : names) {
        // This process's environment does not point at the session yet, so the bus address is
        // given outright. NameHasOwner asks the bus itself and, unlike a call to the name, starts
        // no service. grep's exit status becomes that of the whole command.
        const std::string command = "dbus-send --bus='" + busAddress_ +
                                    "' --print-reply --dest=org.freedesktop.DBus / "
                                    "org.freedesktop.DBus.NameHasOwner string:" +
                                    name + " 2>/dev/null | grep -q 'boolean true'";
        if (!waitFor([&] { return std::system(command.c_str()) == 0; }, left(),
                     std::chrono::milliseconds(50)))
            fail(std::string(kwin ? "KWin" : "Mutter") + " did not offer " + name);
    }

    // Done last, when nothing can fail any more: from here on, clients that this process opens or
    // starts with its environment land in the session.
    exportVariable("XDG_RUNTIME_DIR", runtimeDir_);
    exportVariable("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    exportVariable("WAYLAND_DISPLAY", waylandDisplay_);
    exportVariable("DISPLAY", x11Display_);
    if (xauthority.empty())
        unsetVariable("XAUTHORITY");  // KWin's XWayland asks for none
    else
        exportVariable("XAUTHORITY", xauthority);
}

// Mutter takes the command as separate words after "--" and a mode for each monitor. KWin takes
// the command as one string, and one size for all its outputs.
std::vector<std::string> MutterSession::compositorCommand(const std::vector<std::string>& command) {
    std::vector<std::string> line;
    if (options_.compositor == Compositor::Mutter) {
        line = {kMutter, "--headless", "--wayland", "--wayland-display=" + waylandDisplay_};
        for (const std::string& m : options_.monitors) {
            line.push_back("--virtual-monitor");
            line.push_back(m);
        }
        line.push_back("--");
        line.insert(line.end(), command.begin(), command.end());
        return line;
    }
    // KWin's binary carries the file capability cap_sys_resource, which a container may not
    // grant ("Operation not permitted"): a copy without it runs there.
    std::string program = pathOf(kKWin);
    // The trial run shows whether the binary can be executed here at all; a failure leads to the
    // copy, which stop() removes along with the runtime directory.
    if (std::system((program + " --version > /dev/null 2>&1").c_str()) != 0) {
        const std::string copy = runtimeDir_ + "/" + kKWin;
        std::error_code error;
        std::filesystem::copy_file(program, copy, error);
        if (error) fail("cannot copy " + program + ": " + error.message());
        program = copy;
    }
    // "1920x1080@60" gives width 1920 and height 1080, the rate being dropped. Of further monitors
    // just the number counts, and an empty list makes one output of 1024x768.
    const std::string first = options_.monitors.empty() ? "1024x768" : options_.monitors.front();
    const std::string size = first.substr(0, first.find('@'));
    const auto x = size.find('x');
    // KWin runs its command through a shell-like split of one argument.
    std::string quoted;
    // Each word goes into single quotes, with a quote inside it closed, escaped and reopened: it's
    // becomes 'it'\''s'. The script thus reaches sh as one word, its $ signs unexpanded.
    for (const std::string& word : command) {
        std::string q = "'";
        for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += (quoted.empty() ? "" : " ") + q + "'";
    }
    return {program,
            "--virtual",
            "--socket",
            waylandDisplay_,
            "--width",
            size.substr(0, x),
            "--height",
            size.substr(x + 1),
            "--output-count",
            std::to_string(std::max<std::size_t>(options_.monitors.size(), 1)),
            "--no-lockscreen",
            "--no-global-shortcuts",
            "--no-kactivities",
            "--xwayland",
            quoted};
}

MutterSession::~MutterSession() { stop(); }

// Notes the old value first, with nullopt for a variable that was not set, so that stop() can tell
// unset from empty.
void MutterSession::exportVariable(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    previous_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
}

// The old value is noted here as well, so that stop() brings the variable back.
void MutterSession::unsetVariable(const char* name) {
    const char* old = std::getenv(name);
    previous_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(name);
}

// Returns as soon as the child is forked. A program that cannot be executed ends with 127 and is
// noticed when the caller's wait for it runs out. args is a copy because execvpe wants writable
// strings.
void MutterSession::spawn(const std::string& name, std::vector<std::string> args, int stdinFd) {
    const char* tmp = std::getenv("TMPDIR");
    std::string logTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/kolorica-daemon-XXXXXX";
    // The file loses its name at once and lives as long as its descriptors do, so no log stays
    // behind. dup2 clears close-on-exec on the copies, so the daemon keeps them as its standard
    // output and error.
    const int logFd = ::mkostemp(logTemplate.data(), O_CLOEXEC);
    if (logFd < 0) fail("cannot create " + logTemplate + ": " + std::strerror(errno));
    ::unlink(logTemplate.c_str());
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Built before the fork, because allocating memory in the child could hang on a lock that
    // another thread held. The pointers refer to args and childEnvironment_, which must not change
    // until then.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : childEnvironment_) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(logFd);
        ::close(devNull);
        fail(std::string("fork failed: ") + std::strerror(errno));
    }
    // Parent and child both call setpgid, so the group exists whichever of them runs first, and
    // stop() can signal the whole group.
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal is not sent for a parent that died before prctl was called; a changed
        // parent pid reveals that case, and the child leaves.
        if (::getppid() != parent) ::_exit(127);
        // A blocked signal stays blocked across exec, so the mask is emptied to let the daemon
        // receive SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(stdinFd >= 0 ? stdinFd : devNull, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(devNull);
    // The order of this list is the order of starting, which stop() walks backwards.
    daemons_.push_back({name, pid, logFd});
}

// Leaves the object empty, so that the destructor may call it again after an earlier stop.
void MutterSession::stop() {
    // Gives cat its end of file, so the compositor's command can end by itself.
    if (holdFd_ >= 0) ::close(holdFd_);
    holdFd_ = -1;
    // The last started first: the compositor (and the XWayland it started, in its group) before
    // the daemons it uses.
    for (auto d = daemons_.rbegin(); d != daemons_.rend(); ++d) {
        // kill with a negated pid addresses a group, and a pid of 0 would mean this process's own.
        if (d->pid <= 0) continue;
        ::kill(-d->pid, SIGTERM);
        // The group has 10 s to end on SIGTERM; after SIGKILL the wait needs no limit.
        if (!reapWithin(d->pid, std::chrono::seconds(10))) {
            ::kill(-d->pid, SIGKILL);
            ::waitpid(d->pid, nullptr, 0);
        }
        // Anything the group left behind.
        ::kill(-d->pid, SIGKILL);
        d->pid = -1;
    }
    for (auto& d : daemons_)
        if (d.logFd >= 0) ::close(std::exchange(d.logFd, -1));
    daemons_.clear();
    // Newest first: a variable changed twice ends at the value it had before the first change.
    for (auto p = previous_.rbegin(); p != previous_.rend(); ++p) {
        if (p->second)
            ::setenv(p->first.c_str(), p->second->c_str(), 1);
        else
            ::unsetenv(p->first.c_str());
    }
    previous_.clear();
    // Comes after the daemons have ended, since they keep sockets and files in there. An error is
    // dropped because the destructor must not throw.
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
        runtimeDir_.clear();
    }
}

// Takes the name given to spawn(), so the KWin compositor is "kwin" and not its program's name.
// After stop() the answer is -1 for any name.
pid_t MutterSession::pidOf(const std::string& name) const {
    for (const auto& d : daemons_)
        if (d.name == name) return d.pid;
    return -1;
}

// Takes at most the last 3000 bytes of each daemon. It also works while they run: the descriptor
// shares its offset with the daemon's output, and logTail leaves that offset at the end of the
// file.
std::string MutterSession::log() const {
    std::string text;
    for (const auto& d : daemons_)
        if (d.logFd >= 0) text += "--- " + d.name + ":\n" + logTail(d.logFd, 3000);
    return text;
}

void MutterSession::fail(const std::string& why) {
    // The logs are read before stop(), which closes them.
    const std::string text = "the headless Wayland session: " + why + "\n" + log();
    stop();
    throw Error(text);
}

}  // namespace e2e
