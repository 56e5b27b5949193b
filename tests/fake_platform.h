#pragma once
// Fakes of every platform service, for driving the windows without a desktop: a watch the
// test fires events through, a painted screen, and recorders for the outputs.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_screen.h"
#include "platform/platform.h"

class FakeWatch final : public platform::InputWatch,
                        public platform::MotionHold,
                        public platform::PauseReports {
public:
    bool refuse = false;
    int installs = 0;
    std::vector<std::uintptr_t> removed;

    std::uintptr_t install(Handler handler) override {
        ++installs;
        if (refuse) return 0;
        handler_ = std::move(handler);
        current_ = std::uintptr_t(100 + installs);
        return current_;
    }
    void remove(std::uintptr_t handle) override {
        removed.push_back(handle);
        if (handle == current_) {
            handler_ = nullptr;
            current_ = 0;
        }
    }
    // What the watch offers, as the X11 watch does; a consumer asks once, at its start.
    bool offersHold = true;
    bool offersPauses = true;
    MotionHold* motionHold() override { return offersHold ? this : nullptr; }
    PauseReports* pauseReports() override { return offersPauses ? this : nullptr; }

    // Movements held back by the consumer, as the X11 watch does at the server.
    bool holding = false;
    int holds = 0;
    void holdMovements() override {
        holding = true;
        ++holds;
    }
    void resumeMovements() override {
        holding = false;
        pauseAsked = 0;
    }
    // The pause report last asked for while holding, 0 when none is due.
    int pauseAsked = 0;
    int pauseReportsAsked = 0;
    void reportPauseAfter(int ms) override {
        ++pauseReportsAsked;
        if (holding) pauseAsked = ms;
    }

    bool installed() const { return current_ != 0; }
    std::uintptr_t current() const { return current_; }
    // Delivers an event as the platform would; nothing happens without an installed watch.
    void fire(platform::InputKind kind) {
        if (handler_) handler_(kind);
    }

private:
    Handler handler_;
    std::uintptr_t current_ = 0;
};

class FakeClipboard final : public platform::Clipboard {
public:
    std::vector<std::string> texts;
    void setText(const std::string& utf8) override { texts.push_back(utf8); }
};

class FakeUrlOpener final : public platform::UrlOpener {
public:
    std::vector<std::string> urls;
    void open(const std::string& url) override { urls.push_back(url); }
};

class FakeFiles final : public platform::TextFiles {
public:
    std::map<std::string, std::string> written;
    std::optional<platform::FileFailure> failure;
    std::optional<platform::FileFailure> write(const std::string& name,
                                               const std::vector<std::string>& chunks) override {
        if (failure) return failure;
        std::string& content = written[name];
        content.clear();
        for (const std::string& chunk : chunks) content += chunk;
        return std::nullopt;
    }
};

class FakeErrorBox final : public platform::ErrorBox {
public:
    std::vector<std::pair<std::string, std::string>> shown;
    void show(const std::string& title, const std::string& message) override {
        shown.emplace_back(title, message);
    }
};

// A platform made of fakes, with typed access to each.
struct FakePlatform {
    platform::Platform platform;
    FakeWatch* watch;
    FakeScreen* screen;
    FakeClipboard* clipboard;
    FakeUrlOpener* urlOpener;
    FakeFiles* files;
    FakeErrorBox* errorBox;

    FakePlatform() {
        auto w = std::make_unique<FakeWatch>();
        auto s = std::make_unique<FakeScreen>();
        auto c = std::make_unique<FakeClipboard>();
        auto u = std::make_unique<FakeUrlOpener>();
        auto f = std::make_unique<FakeFiles>();
        auto e = std::make_unique<FakeErrorBox>();
        watch = w.get();
        screen = s.get();
        clipboard = c.get();
        urlOpener = u.get();
        files = f.get();
        errorBox = e.get();
        platform.watch = std::move(w);
        platform.screen = std::move(s);
        platform.clipboard = std::move(c);
        platform.urlOpener = std::move(u);
        platform.files = std::move(f);
        platform.errorBox = std::move(e);
    }
};
