// Start-up: the application, the main window and the hidden about window, then the loop.

#include <QApplication>
#include <QScreen>
#include <cstdio>

#include "Unit1.h"
#include "Unit2.h"
#include "platform/desktop.h"
#include "platform/instance_command.h"

int main(int argc, char* argv[]) {
    if (const auto status = platform::runInstanceCommand(argc, argv)) return *status;
    if (const auto problem = platform::prepareDisplay()) {
        std::fprintf(stderr, "kolorica: %s\n", problem->c_str());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kolorica"));
    platform::endQuietlyWhenDisplayIsLost();

    platform::Platform platform = platform::makeDesktopPlatform();
    TForm1 Form1(platform);
    TForm2 Form2(*platform.urlOpener, &Form1);
    Form1.setAboutWindow(&Form2);

    // Centred on the screen at the first showing.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        Form1.move(area.center() - QPoint(Form1.width() / 2, Form1.height() / 2));
    }
    Form1.show();
    return app.exec();
}
