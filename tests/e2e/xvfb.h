#pragma once
// A private X server for one test process: Xvfb on a display number that Xvfb picks
// itself, so that any number of test processes can run side by side.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct XvfbOptions {
    int width = 1280;
    int height = 1024;
    int depth = 24;
    // From fork to the first accepted connection; generous for a loaded machine.
    std::chrono::milliseconds startTimeout{30000};
    // Appended to the command line, e.g. {"-extension", "XTEST"}.
    std::vector<std::string> extraArgs;
    // Looked up on PATH unless it contains a '/'.
    std::string executable = "Xvfb";
    // The screen's arguments in place of Xvfb's "-screen 0 WxHxD", for another server.
    std::vector<std::string> screenArgs;
};

// A nested Xephyr of width x height pixels that RandR can resize (xrandr -s to one of
// the sizes it lists), shown on the X server DISPLAY names when it starts (Debian package:
// xserver-xephyr).
XvfbOptions resizableXephyr(int width, int height);

class PrivateXvfb {
public:
    // Starts the server and waits until it accepts connections, then points DISPLAY at
    // it. Throws e2e::Error with the server's own output when it does not come up.
    //
    // Xvfb runs in its own process group and gets SIGTERM when the thread that created
    // this object dies, so a crashed or killed test leaves no server behind. Create it
    // on the main thread.
    explicit PrivateXvfb(XvfbOptions options = {});
    // Stops the server (SIGTERM, then SIGKILL after a grace period), reaps it and puts
    // DISPLAY back as it was.
    ~PrivateXvfb();

    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    // ":N", the value given to DISPLAY.
    const std::string& display() const { return display_; }
    int displayNumber() const { return number_; }
    pid_t pid() const { return pid_; }
    int width() const { return options_.width; }
    int height() const { return options_.height; }

    // What the server has written to stderr so far (last few kilobytes).
    std::string log() const;

    // Same as the destructor, for a test that wants the server gone earlier.
    void stop();

private:
    XvfbOptions options_;
    std::string display_;
    int number_ = -1;
    pid_t pid_ = -1;
    int logFd_ = -1;
    bool exported_ = false;
    std::optional<std::string> previousDisplay_;
};

}  // namespace e2e
