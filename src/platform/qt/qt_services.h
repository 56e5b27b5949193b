#pragma once
// The platform services that Qt provides portably.

#include "platform/platform.h"

namespace platform::qt {

// Qt waits forever for work it hands to a thread it could not start (its X event reader,
// the painting pool): from this call on, such a failure ends the program with status 1 and
// one line. Call before the application object exists; again, it does nothing.
void endWhenAThreadCannotStart();

class QtClipboard final : public platform::Clipboard {
public:
    void setText(const std::string& utf8) override;
};

class QtUrlOpener final : public platform::UrlOpener {
public:
    void open(const std::string& url) override;
};

class QtErrorBox final : public platform::ErrorBox {
public:
    void show(const std::string& title, const std::string& message) override;
};

}  // namespace platform::qt
