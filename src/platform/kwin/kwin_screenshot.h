#pragma once
// Pixels of the desktop from KWin's screenshots (org.kde.KWin.ScreenShot2.CaptureArea): one
// call a pass for just the rectangle it reads. KWin answers only programs its desktop
// entries grant the interface to.

#include <QDBusConnection>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace platform::kwin {

class KWinScreenShot {
public:
    // Whether KWin takes screenshots for this program: one 1 × 1 screenshot is asked for.
    // Nothing, with a one-line reason in why, where it does not.
    static std::unique_ptr<KWinScreenShot> open(const QDBusConnection& bus, std::string& why);

    // Reads rect (on the desktop, in its logical pixels) into out, row-major; false, with the
    // reason in why, when KWin does not give it.
    bool capture(const Rect& rect, std::vector<Pixel>& out, std::string& why);

private:
    explicit KWinScreenShot(QDBusConnection bus) : bus_(std::move(bus)) {}
    QDBusConnection bus_;
};

}  // namespace platform::kwin
