#pragma once
// The picker's main window on the real desktop platform, for the end-to-end tests: built,
// placed, shown, exposed and watching the input. It stands in for a std::unique_ptr<TForm1>
// (form->..., form.get()), and owns the platform the window uses.
//
//     e2e::PickerWindow form;
//     const e2e::Result opened = form.open(820, 100);
//     QVERIFY2(opened, opened.message.c_str());
//
// Needs kolorica_ui and kolorica_platform besides kolorica_e2e.

#include <QTest>
#include <memory>
#include <string>
#include <utility>

#include "Unit1.h"
#include "e2e/result.h"
#include "platform/desktop.h"

namespace e2e {

class PickerWindow {
public:
    PickerWindow() = default;
    ~PickerWindow() { close(); }
    PickerWindow(const PickerWindow&) = delete;
    PickerWindow& operator=(const PickerWindow&) = delete;

    // A new window on a new desktop platform, its top left corner at (x, y) in Qt's
    // coordinates; the window and platform open before are gone first. Succeeds once the
    // window is exposed and its input watch is installed.
    Result open(int x, int y) {
        close();
        return open(x, y, platform::makeDesktopPlatform());
    }
    // The same on a platform the test has prepared, e.g. with its watch wrapped.
    Result open(int x, int y, platform::Platform desktop) {
        close();
        desktop_ = std::move(desktop);
        form_ = std::make_unique<TForm1>(desktop_);
        form_->move(x, y);
        form_->show();
        if (!QTest::qWaitForWindowExposed(form_.get()))
            return Result::failure("the picker's window was not exposed within 5 s");
        if (!QTest::qWaitFor([&] { return form_->HookInstalled; }, kWatchTimeoutMs))
            return Result::failure("the picker's input watch was not installed within " +
                                   std::to_string(kWatchTimeoutMs / 1000) + " s");
        return Result::success();
    }
    // The window, then its platform.
    void close() {
        form_.reset();
        desktop_ = {};
    }

    TForm1* get() const { return form_.get(); }
    TForm1* operator->() const { return form_.get(); }
    TForm1& operator*() const { return *form_; }
    explicit operator bool() const { return form_ != nullptr; }
    platform::Platform& platform() { return desktop_; }

private:
    static constexpr int kWatchTimeoutMs = 10000;
    platform::Platform desktop_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace e2e
