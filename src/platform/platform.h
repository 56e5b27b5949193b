#pragma once
// The seam between the picker and the operating system. Plain C++ types only, so that
// every backend (X11, Qt, POSIX, Win32) can be compiled and tested on its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_failure.h"
#include "platform/screen.h"

namespace platform {

// The kinds of desktop input event the picker tells apart.
enum class InputKind {
    PointerMoved,
    LeftPress,
    RightPress,
    Other,  // releases, middle button, wheel, keys
    // No input of any kind for the time asked of PauseReports; not a user's event.
    InputPaused,
};

class MotionHold;
class PauseReports;

// A system-wide source of input events: every movement, press, release and key of the
// desktop, delivered in order on the UI thread (also inside modal loops and while another
// client holds a grab), a press arriving before the window under the pointer handles it.
class InputWatch {
public:
    using Handler = std::function<void(InputKind)>;
    virtual ~InputWatch() = default;
    // Returns a non-zero handle once installed, 0 when the platform refuses.
    virtual std::uintptr_t install(Handler handler) = 0;
    // Stops the delivery for a handle that install returned; other values are ignored.
    virtual void remove(std::uintptr_t handle) = 0;

    // What the watch can do beyond delivering events, asked for once: nullptr where it
    // cannot. A watch that offers PauseReports offers MotionHold too.
    virtual MotionHold* motionHold() { return nullptr; }
    virtual PauseReports* pauseReports() { return nullptr; }
};

// Optional: movements held back while the picker has a pass due. The picker reads the
// pointer itself when it handles a movement, so further movements before that add nothing.
// After holdMovements the watch may leave movements out until resumeMovements; presses,
// releases and keys are always delivered. A movement that was left out is seen by a
// pointer query made after resumeMovements, or else delivered after it; a press that
// movements may have followed unseen is itself followed by a movement, so that the
// pointer's place counts after the press.
class MotionHold {
public:
    virtual void holdMovements() = 0;
    virtual void resumeMovements() = 0;

protected:
    ~MotionHold() = default;
};

// Optional, with MotionHold: while movements are held, the watch reports
// InputKind::InputPaused once, when no input of any kind has come for ms milliseconds (at
// once if none came for that long already), so that the pass of a stream that stopped need
// not wait for its frame. resumeMovements cancels the report. A watch that finds it cannot
// tell, once installed, never reports.
class PauseReports {
public:
    virtual void reportPauseAfter(int ms) = 0;

protected:
    ~PauseReports() = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts plain text (UTF-8) on the clipboard; failures leave the clipboard as it was.
    virtual void setText(const std::string& utf8) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands a URL to the desktop's handler; the outcome is not reported.
    virtual void open(const std::string& url) = 0;
};

using common::FileFailure;

class TextFiles {
public:
    virtual ~TextFiles() = default;
    // Creates name in the current directory (an existing regular file is emptied), writes
    // each chunk in turn and closes the file, checking every step and stopping at the first
    // failure. The name and the chunks are UTF-8; both are written in the system's 8-bit
    // text encoding (the locale's character set on POSIX, the ANSI code page on Windows),
    // each character it cannot hold as "?", and as given where that encoding is UTF-8.
    // A name that would leave the current directory is refused before anything is created
    // (InvalidName). Where the backend can tell, a name that is a symbolic link or anything
    // but a regular file is refused (AccessDenied) without waiting and with nothing changed.
    virtual std::optional<FileFailure> write(const std::string& name,
                                             const std::vector<std::string>& chunks) = 0;
};

class ErrorBox {
public:
    virtual ~ErrorBox() = default;
    // A modal error message: the title as caption, error icon, one OK button.
    virtual void show(const std::string& title, const std::string& message) = 0;
};

// Every service the picker uses, owned together.
struct Platform {
    std::unique_ptr<InputWatch> watch;
    std::unique_ptr<Screen> screen;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<UrlOpener> urlOpener;
    std::unique_ptr<TextFiles> files;
    std::unique_ptr<ErrorBox> errorBox;
};

}  // namespace platform
