// The installed program as a user starts it: on a private X server named only by Qt's
// -display option, with -style, its window comes up and carries the program's icon,
// the small picture drawn for 16 pixels among its sizes.

#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "e2e/e2e.h"
#include "e2e/top_level.h"

using namespace std::chrono_literals;

class TestProgram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowWithIcon();
};

void TestProgram::windowWithIcon() {
    std::optional<e2e::PrivateXvfb> server;
    try {
        server.emplace();
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    const std::string display = server->display();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KOLORICA_BINARY),
                  {QStringLiteral("-display"), QString::fromStdString(display),
                   QStringLiteral("-style"), QStringLiteral("Fusion")});
    QVERIFY(program.waitForStarted(10000));

    std::optional<std::uint32_t> window;
    QVERIFY2(e2e::waitFor(
                 [&] {
                     window = e2e::viewableTopLevel(display.c_str(), "Колорица v1.0");
                     return window || program.state() != QProcess::Running;
                 },
                 30s),
             "the window did not appear");
    QVERIFY2(window, program.readAllStandardError().constData());

    const std::vector<e2e::WindowIcon> icons = e2e::windowIcons(display.c_str(), *window);
    const auto small = std::find_if(icons.begin(), icons.end(), [](const e2e::WindowIcon& i) {
        return i.width == 16 && i.height == 16;
    });
    QVERIFY2(small != icons.end(), "no 16-pixel icon on the window");
    const auto grey = [&](int x, int y) {
        const std::uint32_t p = small->pixels[std::size_t(y) * 16 + std::size_t(x)];
        return (((p >> 16) & 0xFF) * 11 + ((p >> 8) & 0xFF) * 16 + (p & 0xFF) * 5) / 32;
    };
    QVERIFY(grey(7, 7) < 80u);   // the lens's cross
    QVERIFY(grey(5, 5) > 200u);  // the lens's face beside it
    QVERIFY(std::any_of(icons.begin(), icons.end(),
                        [](const e2e::WindowIcon& i) { return i.width >= 64; }));

    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_e2e_program.moc"
