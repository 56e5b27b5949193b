#pragma once
// What every window test starts from: the main window on a fake platform, its controls by
// name, and pointer movements that run their pass.

#include <QLineEdit>
#include <memory>

#include "Unit1.h"
#include "controls.h"
#include "fake_platform.h"

// A screen pixel from its channels.
constexpr platform::Pixel rgb(int r, int g, int b) { return platform::Pixel(r | g << 8 | b << 16); }

class WindowFixture {
protected:
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<TForm1> form;

    // A new window on new fakes, neither shown nor watching, the process-wide state reset.
    void openWindow() {
        fake = std::make_unique<FakePlatform>();
        SearchMode = false;
        HookHandle = 0;
        form = std::make_unique<TForm1>(fake->platform);
    }
    void closeWindow() {
        form.reset();
        fake.reset();
    }

    template <typename T = QWidget>
    T* child(const char* name) {
        return control<T>(form.get(), name);
    }
    template <typename T = QWidget>
    T* child(const QString& name) {
        return control<T>(form.get(), name);
    }
    QString text(const char* edit) { return child<QLineEdit>(edit)->text(); }
    void fire(platform::InputKind kind) { fake->watch->fire(kind); }
    void pointTo(int x, int y) { fake->screen->pointer = platform::Point{x, y}; }
    // The pointer moves to (x, y); the folded pass runs later.
    void moveTo(int x, int y) {
        pointTo(x, y);
        fire(platform::InputKind::PointerMoved);
    }
    // Moves and runs the folded pass at once.
    void moveAndSettle(int x, int y) {
        moveTo(x, y);
        form->completePendingPass();
    }
};
