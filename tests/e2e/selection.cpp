/*
 * Reads and takes X selections by running xclip as a child process, so the transfer passes through
 * a real second client. Both directions start the child with spawn(), move the bytes over
 * descriptors, and collect the exit status with finish(), measuring the child's waits against one
 * deadline fixed at entry. Reading collects stdout and stderr until both reach end of file.
 * Writing feeds stdin, waits for the foreground xclip to exit, then polls the server through
 * ownerOf() until the owner has changed.
 */
#include "e2e/selection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "e2e/xcb_util.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using detail::Reply;

// The word serves both as xclip's -selection argument and in the error messages.
const char* selectionName(Selection which) {
    return which == Selection::Clipboard ? "clipboard" : "primary";
}

// The current owner's window id, XCB_NONE when nobody owns it; throws on no display.
xcb_window_t ownerOf(Selection which) {
    // Each call opens its own connection and closes it on return, so the answer comes from the
    // server and shares no state with other X code in the process.
    auto c = detail::connect(nullptr);
    const char* name = which == Selection::Clipboard ? "CLIPBOARD" : "PRIMARY";
    xcb_atom_t atom = XCB_ATOM_PRIMARY;
    // PRIMARY has a predefined atom in the core protocol, while CLIPBOARD must be looked up by
    // name. The 0 passed to xcb_intern_atom creates the atom if no client has used it yet, so a
    // fresh server gives an atom without an owner, not an error.
    if (which == Selection::Clipboard) {
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
            c.get(),
            xcb_intern_atom(c.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        if (!r) throw Error("InternAtom CLIPBOARD failed");
        atom = r->atom;
    }
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), atom), nullptr));
    if (!owner) throw Error("GetSelectionOwner failed");
    return owner->owner;
}

// Owns a pair of descriptors, fd[0] for reading and fd[1] for writing. A closed end is set to -1,
// so either end can be closed early and the destructor will not close it again.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fd, O_CLOEXEC) != 0) throw Error(std::string("pipe2: ") + strerror(errno));
    }
    // Takes over an existing pair; writeSelection() passes its socketpair this way, with fd[0]
    // becoming the child's stdin and fd[1] staying with the test.
    explicit Pipe(const int (&pair)[2]) : fd{pair[0], pair[1]} {}
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (fd[0] >= 0) ::close(fd[0]);
        fd[0] = -1;
    }
    void closeWrite() {
        if (fd[1] >= 0) ::close(fd[1]);
        fd[1] = -1;
    }
};

// Either pid is a running child that the caller must reap with finish(), or pid is -1 and error
// says why.
struct Spawned {
    pid_t pid = -1;
    std::string error;
};

// Starts argv[0] from PATH with the given descriptors as its stdin, stdout and stderr.
Spawned spawn(std::vector<std::string> args, int in, int out, int err) {
    // The dup2 actions run in the child. Copies made at 0, 1 and 2 lose close-on-exec, while the
    // originals keep it, so xclip does not inherit the far ends of its own pipes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    // argv points into the strings of args, which is taken by value and so stays alive and
    // writable until the call is over. The list must end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Spawned s;
    const int rc = posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno, and pid has no defined value
    // after a failure.
    if (rc != 0) {
        s.pid = -1;
        s.error = "cannot run " + args[0] + ": " + strerror(rc) + " (Debian package: xclip)";
    }
    return s;
}

// Waits for pid until the deadline; kills it after. Returns the exit status or -1.
int finish(pid_t pid, Clock::time_point deadline, const Pump& pump) {
    // The child is asked for before the clock is checked, so one that has already ended is
    // reported properly even with a deadline in the past. Death by a signal becomes 128 plus its
    // number, for example 137 for signal 9, which leaves -1 to mean a timeout alone.
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

SelectionText readSelection(Selection which, std::chrono::milliseconds timeout,
                            const Pump& whileWaiting) {
    SelectionText result;
    const auto deadline = Clock::now() + timeout;
    Pipe out, err;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Spawned child =
        spawn({"xclip", "-o", "-selection", selectionName(which)}, devNull, out.fd[1], err.fd[1]);
    ::close(devNull);
    // The parent must drop its copies of the write ends, otherwise the reads below would not see
    // end of file after xclip exits.
    out.closeWrite();
    err.closeWrite();
    if (child.pid < 0) {
        result.error = child.error;
        return result;
    }

    std::string text, messages;
    bool outOpen = true, errOpen = true;
    bool timedOut = false;
    // Both streams are drained together, because a child blocked on a full stderr pipe would never
    // finish its stdout. The loop ends when both are at end of file or the deadline passes.
    while (outOpen || errOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // With a pump, wake up often enough to keep the owner's event loop turning.
        const int slice =
            static_cast<int>(whileWaiting ? std::min<long>(left.count(), 5) : left.count());
        // poll ignores an entry with a negative descriptor and leaves its revents at 0, so a
        // stream that has ended is skipped without changing the indexes.
        pollfd fds[2] = {{outOpen ? out.fd[0] : -1, POLLIN, 0},
                         {errOpen ? err.fd[0] : -1, POLLIN, 0}};
        const int r = ::poll(fds, 2, slice);
        if (r < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can arrive without POLLIN when the writer is gone. Reading then returns 0,
            // which is what marks the stream as ended.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? text : messages).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
        if (whileWaiting) whileWaiting();
    }
    // After a timeout the deadline passed on is the present moment, so an xclip that is still
    // running is killed and reaped at once. Otherwise it may use what remains of the original time
    // to exit.
    const int status = finish(child.pid, timedOut ? Clock::now() : deadline, whileWaiting);
    while (!messages.empty() && messages.back() == '\n') messages.pop_back();
    // A negative status here means that xclip closed its output but did not exit in time. Text
    // gathered before a timeout is dropped: result.text is filled only on success.
    if (timedOut || status < 0) {
        result.error = std::string("xclip -o -selection ") + selectionName(which) +
                       " got no answer within " + std::to_string(timeout.count()) + " ms";
        if (!whileWaiting)
            result.error += " (an owner in this process needs a pump for its event loop)";
    } else if (status != 0) {
        // xclip's own stderr, stripped of trailing newlines, is appended to explain the failure.
        result.error = "xclip -o -selection " + std::string(selectionName(which)) +
                       " failed (status " + std::to_string(status) + ")" +
                       (messages.empty() ? "" : ": " + messages);
    } else {
        result.ok = true;
        result.text = std::move(text);
    }
    return result;
}

Result writeSelection(Selection which, const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    xcb_window_t before = XCB_NONE;
    try {
        // Remembered so that the wait at the end can tell the new owner from one that was there
        // already.
        before = ownerOf(which);
    } catch (const Error& e) {
        return Result::failure(e.what());
    }
    // A socket rather than a pipe for xclip's stdin, so that a write to an xclip that
    // died fails with EPIPE instead of raising SIGPIPE in the test.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return Result::failure(std::string("socketpair: ") + strerror(errno));
    Pipe in(sv);
    // The xclip that stays behind keeps its stdout and stderr: give it nothing to block on.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Spawned child =
        spawn({"xclip", "-i", "-selection", selectionName(which)}, in.fd[0], devNull, devNull);
    ::close(devNull);
    in.closeRead();
    if (child.pid < 0) return Result::failure(child.error);

    std::size_t written = 0;
    // send may take only part of the text, so the loop continues from written. A refusal just ends
    // the loop: xclip's exit status is examined first, and the count is compared after it.
    while (written < text.size()) {
        const ssize_t n =
            ::send(in.fd[1], text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // xclip reads its stdin up to end of file, so it would not go on without this close.
    in.closeWrite();

    // xclip forks: the foreground process ends once the background one is set up.
    const int status = finish(child.pid, deadline, {});
    if (status != 0)
        return Result::failure("xclip -i -selection " + std::string(selectionName(which)) +
                               (status < 0 ? " did not finish" : " failed"));
    if (written < text.size()) return Result::failure("xclip -i did not take the whole text");
    // The background xclip sends its SetSelectionOwner when it first flushes.
    for (;;) {
        xcb_window_t now = XCB_NONE;
        try {
            now = ownerOf(which);
        } catch (const Error& e) {
            return Result::failure(e.what());
        }
        // An unchanged owner is not enough, since the previous client may still hold the selection
        // while the new request is under way.
        if (now != XCB_NONE && now != before) return Result::success();
        if (Clock::now() >= deadline)
            return Result::failure("xclip did not become the owner of the " +
                                   std::string(selectionName(which)) + " selection");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A display that cannot be reached gives false, the same answer as a selection without an owner.
bool selectionOwnerExists(Selection which) {
    try {
        return ownerOf(which) != XCB_NONE;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace e2e
