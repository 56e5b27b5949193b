// Start-up: the application, the main window and the hidden about window, then the loop.

#include <QApplication>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "core/command_line.h"
#include "platform/desktop.h"
#include "platform/instance_command.h"
#include "program_icon.h"

namespace {

// Prints the answer to --help or --version; a stdout that cannot take it (a full disk, a
// closed pipe) is an error, not a silent success.
int printAnswer(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "kolorica: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before the display is opened, so that --help and --version work without one.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const core::CommandLine commandLine = core::parseCommandLine(arguments);
    switch (commandLine.request) {
        case core::CommandRequest::Help:
            return printAnswer(core::usageText());
        case core::CommandRequest::Version:
            return printAnswer(core::versionText());
        case core::CommandRequest::Error:
            std::fprintf(stderr, "kolorica: %s\n%s", commandLine.error.c_str(),
                         core::usageText().c_str());
            return 2;
        case core::CommandRequest::Run:
            break;
    }
    // A message to the program already running, for a key bound in the desktop's settings.
    if (commandLine.options.contains("capture"))
        return platform::sendToRunningInstance(platform::InstanceCommand::Capture);
    if (commandLine.options.contains("resume"))
        return platform::sendToRunningInstance(platform::InstanceCommand::Resume);
    // Qt takes the display and its platform from these options; the display check below
    // and the X11 backend's own connections read the environment, so it is made to agree.
    if (const auto display = commandLine.qtOptions.find("display");
        display != commandLine.qtOptions.end())
        qputenv("DISPLAY", QByteArray::fromStdString(display->second));
    if (const auto qpa = commandLine.qtOptions.find("platform"); qpa != commandLine.qtOptions.end())
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(qpa->second));
    if (const auto problem = platform::prepareDisplay()) {
        std::fprintf(stderr, "kolorica: %s\n", problem->c_str());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kolorica"));
    QApplication::setWindowIcon(programIcon());  // every window's, the error box's too
    platform::endQuietlyWhenDisplayIsLost();

    platform::Platform platform = platform::makeDesktopPlatform();
    TForm1 Form1(platform);
    TForm2 Form2(*platform.urlOpener, &Form1);
    Form1.setAboutWindow(&Form2);
    // Later starts' --capture and --resume reach the window as the presses they stand for.
    const platform::InstanceCommandListener commands(
        [&Form1](platform::InputKind kind) { Form1.JournalProc(kind); });

    // Centred on the screen at the first showing.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        Form1.move(area.center() - QPoint(Form1.width() / 2, Form1.height() / 2));
    }
    Form1.show();
    return app.exec();
}
