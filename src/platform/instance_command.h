#pragma once
// `kolorica --capture` and `kolorica --resume`: a later start asks the running instance to
// capture the colour under the pointer or to resume the search, as a left or a right press
// would. A user binds them to keys in the desktop's own keyboard settings; in a Wayland
// session, where no client sees presses over other clients' windows, they take the presses'
// place. The running instance answers on the session bus (org.kolorica.Kolorica) on X11 and
// Wayland, and through a message-only window of the session on Windows.

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace platform {

enum class InstanceCommand { Capture, Resume };

// Sends the command to the running instance and returns the exit status: 0 once it has
// taken it, else 1 after one line on stderr. Call before the application object exists.
int sendToRunningInstance(InstanceCommand command);

// While it lives, the first instance of the session answers the commands of later starts:
// each reaches deliver on the UI thread as the press it stands for (Capture as LeftPress,
// Resume as RightPress). When another instance answers already, one line on stderr and this
// one goes on without; where the session has no channel (no session bus), silently so.
// Call once the application object exists.
class InstanceCommandListener {
public:
    explicit InstanceCommandListener(std::function<void(InputKind)> deliver);
    ~InstanceCommandListener();
    InstanceCommandListener(const InstanceCommandListener&) = delete;
    InstanceCommandListener& operator=(const InstanceCommandListener&) = delete;

    bool answering() const { return channel_ != nullptr; }

    class Channel;  // one per operating system

private:
    std::unique_ptr<Channel> channel_;
};

}  // namespace platform
