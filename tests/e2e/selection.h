#pragma once
// The X selections as another client sees them, through xclip, on $DISPLAY.

#include <chrono>
#include <functional>
#include <string>

#include "e2e/result.h"

namespace e2e {

enum class Selection { Clipboard, Primary };

struct SelectionText {
    bool ok = false;
    std::string text;   // the bytes the owner handed over (UTF-8 for Qt owners)
    std::string error;  // why nothing was read: no owner, timeout, xclip missing ...
    explicit operator bool() const { return ok; }
};

// Called repeatedly while waiting for xclip. When the selection's owner lives in this
// process (the program under test, on Qt's connection), it can only answer while its
// event loop runs: pass a pump that processes Qt events (e2e::pumpQt in qt_main.h).
using Pump = std::function<void()>;

inline constexpr std::chrono::milliseconds kSelectionTimeout{10000};

// `xclip -o -selection clipboard|primary`. A selection without an owner is an error,
// not an empty text.
SelectionText readSelection(Selection which, std::chrono::milliseconds timeout = kSelectionTimeout,
                            const Pump& whileWaiting = {});
inline SelectionText readClipboard(std::chrono::milliseconds timeout = kSelectionTimeout,
                                   const Pump& whileWaiting = {}) {
    return readSelection(Selection::Clipboard, timeout, whileWaiting);
}
inline SelectionText readPrimary(std::chrono::milliseconds timeout = kSelectionTimeout,
                                 const Pump& whileWaiting = {}) {
    return readSelection(Selection::Primary, timeout, whileWaiting);
}

// Makes a background xclip the owner of the selection, holding text (`xclip -i`). It
// stays until another client takes the selection or the X server ends. Returns once the
// server reports the new owner.
Result writeSelection(Selection which, const std::string& text,
                      std::chrono::milliseconds timeout = kSelectionTimeout);

// Whether some client owns the selection now (one GetSelectionOwner request).
bool selectionOwnerExists(Selection which);

}  // namespace e2e
