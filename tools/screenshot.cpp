// Makes docs/screenshot.png: the real main window on a private Xvfb, over a painted colour
// field, with the pointer on a known colour. Rerun after any visible change:
//     make screenshot

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <memory>

#include "Unit1.h"
#include "e2e/e2e.h"
#include "e2e/picker_window.h"

namespace {

// A hue sweep across, darker downwards.
e2e::Rgb field(int x, int y) {
    const double h = std::fmod(x / 3.0, 360.0) / 60.0;
    const double shade = 1.0 - (y % 400) / 800.0;
    const double f = h - std::floor(h);
    double r = 0, g = 0, b = 0;
    switch (int(h)) {
        case 0:
            r = 1, g = f;
            break;
        case 1:
            r = 1 - f, g = 1;
            break;
        case 2:
            g = 1, b = f;
            break;
        case 3:
            g = 1 - f, b = 1;
            break;
        case 4:
            r = f, b = 1;
            break;
        default:
            r = 1, b = 1 - f;
            break;
    }
    return e2e::rgb(int(r * 255 * shade), int(g * 255 * shade), int(b * 255 * shade));
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = argc > 1 ? argv[1] : "docs/screenshot.png";
    std::unique_ptr<e2e::PrivateXvfb> server;
    try {
        server = std::make_unique<e2e::PrivateXvfb>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "screenshot: the private X server did not start: %s\n", e.what());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    e2e::PatternWindow desk({0, 0, 1280, 1024}, field);
    if (const e2e::Result painted = desk.waitPainted(); !painted) {
        std::fprintf(stderr, "screenshot: %s\n", painted.message.c_str());
        return 1;
    }
    e2e::PickerWindow form;
    if (const e2e::Result opened = form.open(100, 100); !opened) {
        std::fprintf(stderr, "screenshot: %s\n", opened.message.c_str());
        return 1;
    }

    e2e::XTestInput input;
    const int x = 760, y = 150;
    input.move(x, y);
    (void)input.sync();
    auto* edit = form->findChild<QLineEdit*>("Edit13");
    for (int i = 0; i < 500 && edit->text() != QString::number(x); ++i) QTest::qWait(10);
    QTest::qWait(200);  // let the last paint reach the screen

    const QRect area = form->frameGeometry().adjusted(-12, -12, 12, 12);
    QImage shot =
        form->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(out))) {
        std::fprintf(stderr, "screenshot: could not write %s\n", out);
        return 1;
    }
    std::printf("wrote %s (%dx%d)\n", out, shot.width(), shot.height());
    return 0;
}
