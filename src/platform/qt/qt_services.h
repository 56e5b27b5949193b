/*
 * Declares thin Qt versions of the portable clipboard, link and error box interfaces, which take
 * std::string so that callers need no Qt types.
 */
#pragma once
// The platform services that Qt provides portably.

#include "platform/platform.h"

namespace platform::qt {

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
