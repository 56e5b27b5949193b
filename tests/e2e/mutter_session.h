#pragma once
// A private headless Wayland session for one test process: its own runtime directory (0700)
// and session bus, PipeWire and WirePlumber, and Mutter (GNOME) or KWin (KDE Plasma) as a
// headless Wayland compositor with virtual monitors and its own XWayland. Nothing is shared
// with the desktop the tests run from; every daemon goes at the end, also when the test
// fails.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

enum class Compositor { Mutter, KWin };

struct MutterSessionOptions {
    Compositor compositor = Compositor::Mutter;
    // One virtual monitor each, "WxH" or "WxH@R"; the compositor places them left to right.
    // KWin's are all of the first one's size, at its own rate.
    std::vector<std::string> monitors = {"1280x1024@250"};
    // Desktop entries (file name, text) in the session's applications directory before the
    // compositor starts: KWin grants its restricted interfaces by them.
    std::vector<std::pair<std::string, std::string>> desktopEntries;
    // For the whole session to come up; generous for a loaded machine.
    std::chrono::milliseconds startTimeout{90000};
    // Whether the session bus starts the services installed on the machine when they are
    // called (the desktop portal, say); without, only the daemons started here answer.
    bool activatesInstalledServices = true;
};

// The configuration of a session bus at address that starts no service on demand.
std::string busConfigWithoutActivation(const std::string& address);

class MutterSession {
public:
    // Why a session cannot be had on this machine at all (a program is not installed), or
    // nothing when it can.
    static std::optional<std::string> unavailable(Compositor compositor = Compositor::Mutter);

    // Starts the daemons and waits until the compositor offers its screencast (Mutter) or
    // screenshots (KWin) and XWayland runs,
    // then points XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY, DISPLAY and
    // XAUTHORITY of this process at the session. Throws e2e::Error with the daemons' output
    // when it does not come up. Create it on the main thread: each daemon gets SIGTERM when
    // that thread ends.
    explicit MutterSession(MutterSessionOptions options = {});
    // Stops every daemon (SIGTERM to each process group, SIGKILL after a grace period),
    // removes the runtime directory and puts the environment back.
    ~MutterSession();
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& busAddress() const { return busAddress_; }
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    const std::string& x11Display() const { return x11Display_; }
    // The directory of the session's desktop entries ($XDG_DATA_HOME/applications).
    std::string applicationsDir() const { return runtimeDir_ + "/data/applications"; }
    // The process id of a daemon started here ("mutter", "kwin", "pipewire", ...), or -1.
    pid_t pidOf(const std::string& name) const;
    // What the daemons have written so far (the last few kilobytes of each).
    std::string log() const;

private:
    struct Daemon {
        std::string name;
        pid_t pid = -1;
        int logFd = -1;
    };
    void spawn(const std::string& name, std::vector<std::string> args, int stdinFd = -1);
    void stop();
    [[noreturn]] void fail(const std::string& why);
    void exportVariable(const char* name, const std::string& value);
    void unsetVariable(const char* name);
    // The compositor's command line, running command once XWayland is up.
    std::vector<std::string> compositorCommand(const std::vector<std::string>& command);

    MutterSessionOptions options_;
    std::string runtimeDir_;
    std::string busAddress_;
    std::string waylandDisplay_;
    std::string x11Display_;
    std::vector<std::string> childEnvironment_;
    std::vector<Daemon> daemons_;
    int holdFd_ = -1;  // keeps Mutter's child command running; closed at the end
    std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

}  // namespace e2e
