// When the program reads the desktop through the Wayland backend rather than X11.

#include <QtTest>
#include <optional>

#include "platform/wayland/wayland_desktop.h"

Q_DECLARE_METATYPE(std::optional<bool>)

class TestWaylandChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choice_data();
    void choice();
};

void TestWaylandChoice::choice_data() {
    QTest::addColumn<QString>("waylandDisplay");  // empty: unset
    QTest::addColumn<QString>("sessionType");     // empty: unset
    QTest::addColumn<std::optional<bool>>("xwayland");
    QTest::addColumn<bool>("wayland");
    const std::optional<bool> yes = true, no = false, unknown;
    QTest::newRow("X11 session") << ""
                                 << "x11" << no << false;
    QTest::newRow("XWayland") << "wayland-0"
                              << "" << yes << true;
    QTest::newRow("XWayland, session type says x11") << "wayland-0"
                                                     << "x11" << yes << true;
    // An Xvfb or Xephyr of its own inside a Wayland session reads its own root.
    QTest::newRow("own X server in a Wayland session") << "wayland-0"
                                                       << "wayland" << no << false;
    QTest::newRow("server unknown, session type wayland") << "wayland-0"
                                                          << "wayland" << unknown << true;
    QTest::newRow("server unknown, no session type") << "wayland-0"
                                                     << "" << unknown << false;
    QTest::newRow("no WAYLAND_DISPLAY") << ""
                                        << "wayland" << yes << false;
}

void TestWaylandChoice::choice() {
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, sessionType);
    QFETCH(std::optional<bool>, xwayland);
    QFETCH(bool, wayland);
    const auto put = [](const char* name, const QString& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    };
    put("WAYLAND_DISPLAY", waylandDisplay);
    put("XDG_SESSION_TYPE", sessionType);
    QCOMPARE(platform::wayland::isWaylandSession(xwayland), wayland);
}

QTEST_GUILESS_MAIN(TestWaylandChoice)
#include "tst_wayland_choice.moc"
