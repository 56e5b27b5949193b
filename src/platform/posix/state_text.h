#pragma once
// A short line the program keeps between runs (the screencast's restore token): a file of
// its own in the directory kolorica under $XDG_STATE_HOME, or ~/.local/state where that is
// unset or not an absolute path. Only the user reaches that directory (0700), so the store
// guards against what may stand at its place, not against the user's own programs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

// The text is 1 to kStateTextLimit bytes of printable ASCII (space to "~"), stored with one
// line feed after it; the same rule on reading and writing.
inline constexpr std::size_t kStateTextLimit = 1024;
bool isStateText(std::string_view text);

// The directory, or an empty string when neither $XDG_STATE_HOME nor a home directory is
// known.
std::string stateDirectory();

// The text kept under name: nothing with an empty why where there is none; nothing with a
// one-line reason in why where what is there is refused (a symbolic link at the file or the
// directory, not a regular file, not a state text, unreadable). Creates nothing and never
// waits on a FIFO.
std::optional<std::string> readStateText(const std::string& name, std::string& why);

// Keeps text under name: the directories made where missing (0700), the text written to a
// new file (0600) beside it, synced and renamed over what was there (a link is replaced,
// never written through), so a reader sees the old text or the new one. False, with a
// one-line reason in why and the old file as it was, when text is not a state text or it
// cannot be written; a write beyond the file-size limit fails with EFBIG.
bool writeStateText(const std::string& name, const std::string& text, std::string& why);

// Removes what is kept under name; true also when there was nothing.
bool removeStateText(const std::string& name, std::string& why);

}  // namespace platform::posix
