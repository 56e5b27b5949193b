// A native Wayland client for the tests: one full-screen window on each monitor, showing
// e2e::deskPattern at desktop coordinates. Prints "shown" once each window has painted;
// paints them all again on every line read from stdin (a compositor may drop a frame that
// a busy screencast reader had no buffer for).

#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <vector>

#include "e2e/desk_pattern.h"

namespace {

int painted = 0;

class PatternWindow final : public QRasterWindow {
public:
    explicit PatternWindow(QScreen* screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The window fills its monitor: its top-left pixel is the monitor's.
        const QPoint origin = screen()->geometry().topLeft();
        QImage image(size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = 0xFF000000u | e2e::deskPattern(origin.x() + x, origin.y() + y);
        }
        QPainter(this).drawImage(0, 0, image);
        if (!shown_ && (shown_ = true) && ++painted == int(QGuiApplication::screens().size())) {
            std::printf("shown\n");
            std::fflush(stdout);
        }
    }

private:
    bool shown_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "wayland");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QGuiApplication app(argc, argv);
    std::vector<std::unique_ptr<PatternWindow>> windows;
    for (QScreen* screen : QGuiApplication::screens()) {
        windows.push_back(std::make_unique<PatternWindow>(screen));
        windows.back()->showFullScreen();
    }
    QSocketNotifier asked(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&asked, &QSocketNotifier::activated, [&] {
        char lines[256];
        if (read(STDIN_FILENO, lines, sizeof lines) <= 0) return asked.setEnabled(false);
        for (auto& window : windows) window->update();
    });
    return app.exec();
}
