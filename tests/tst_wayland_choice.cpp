// How the Linux loader chooses the backend: the kind of session, KOLORICA_PLATFORM and what
// the session offers, each check asked at most once and only where the choice needs it.

#include <QtTest>
#include <optional>

#include "platform/linux_loader.h"

Q_DECLARE_METATYPE(std::optional<bool>)

namespace loader = platform::loader;

namespace {

// Offers as a row gives them; the checks asked, in order, as words.
class FakeOffers final : public loader::Offers {
public:
    bool xwayland = false, bus = false, mutterOffered = false, portalOffered = false;
    QStringList asked;

    std::optional<bool> xServerIsXWayland() override { return ask("xwayland", xwayland); }
    bool sessionBus() override { return ask("bus", bus); }
    bool mutter() override { return ask("mutter", mutterOffered); }
    bool portal(std::string& why) override {
        if (!portalOffered) why = "no portal here";
        return ask("portal", portalOffered);
    }

private:
    bool ask(const char* what, bool answer) {
        asked << what;
        return answer;
    }
};

QString nameOf(loader::Route route) {
    switch (route) {
        case loader::Route::X11:
            return "x11";
        case loader::Route::Mutter:
            return "mutter";
        case loader::Route::Portal:
            return "portal";
    }
    return "?";
}

void put(const char* name, const QString& value) {
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

}  // namespace

class TestWaylandChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void session_data();
    void session();
    void choice_data();
    void choice();
};

void TestWaylandChoice::session_data() {
    QTest::addColumn<QString>("waylandDisplay");  // null: unset
    QTest::addColumn<QString>("sessionType");     // null: unset
    QTest::addColumn<std::optional<bool>>("xwayland");
    QTest::addColumn<bool>("wayland");
    const std::optional<bool> yes = true, no = false, unknown;
    const QString unset;
    QTest::newRow("X11 session") << unset << "x11" << no << false;
    QTest::newRow("XWayland") << "wayland-0" << unset << yes << true;
    QTest::newRow("XWayland, session type says x11") << "wayland-0"
                                                     << "x11" << yes << true;
    // An Xvfb or Xephyr of its own inside a Wayland session reads its own root.
    QTest::newRow("own X server in a Wayland session") << "wayland-0"
                                                       << "wayland" << no << false;
    QTest::newRow("server unknown, session type wayland") << "wayland-0"
                                                          << "wayland" << unknown << true;
    QTest::newRow("server unknown, no session type") << "wayland-0" << unset << unknown << false;
    QTest::newRow("no WAYLAND_DISPLAY") << unset << "wayland" << yes << false;
    QTest::newRow("empty WAYLAND_DISPLAY") << ""
                                           << "wayland" << yes << false;
}

void TestWaylandChoice::session() {
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, sessionType);
    QFETCH(std::optional<bool>, xwayland);
    QFETCH(bool, wayland);
    put("WAYLAND_DISPLAY", waylandDisplay);
    put("XDG_SESSION_TYPE", sessionType);
    QCOMPARE(loader::isWaylandSession(xwayland), wayland);
}

void TestWaylandChoice::choice_data() {
    QTest::addColumn<QString>("value");    // of KOLORICA_PLATFORM; null: unset
    QTest::addColumn<bool>("xwayland");    // the X server is XWayland: a Wayland session
    QTest::addColumn<QString>("offered");  // of "bus mutter portal"
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("asked");       // the checks made, in order
    QTest::addColumn<QString>("notOffered");  // the line, or empty
    QTest::addColumn<bool>("unknownValue");   // a line names the value
    const QString unset, all = "bus mutter portal";
    const QString noRoute = "only X11 windows can be read in this Wayland session: ";
    const QString noMutter =
        "the compositor does not offer GNOME's screencast (org.gnome.Mutter.ScreenCast)";
    // Without the variable.
    QTest::newRow("X11 session") << unset << false << all << "x11"
                                 << "xwayland"
                                 << "" << false;
    QTest::newRow("GNOME on Wayland") << unset << true << all << "mutter"
                                      << "xwayland bus mutter"
                                      << "" << false;
    QTest::newRow("Wayland, the portal only") << unset << true << "bus portal"
                                              << "portal"
                                              << "xwayland bus mutter portal"
                                              << "" << false;
    QTest::newRow("Wayland, neither")
        << unset << true << "bus"
        << "x11"
        << "xwayland bus mutter portal" << noRoute + noMutter + " and no portal here" << false;
    QTest::newRow("Wayland, no bus") << unset << true << "mutter portal"
                                     << "x11"
                                     << "xwayland bus" << noRoute + "no D-Bus session bus" << false;
    QTest::newRow("empty value") << "" << true << all << "mutter"
                                 << "xwayland bus mutter"
                                 << "" << false;
    // Forced: the session is not asked.
    QTest::newRow("x11 in a Wayland session") << "x11" << true << all << "x11"
                                              << ""
                                              << "" << false;
    QTest::newRow("wayland") << "wayland" << false << all << "mutter"
                             << "bus mutter"
                             << "" << false;
    QTest::newRow("wayland, no Mutter")
        << "wayland" << true << "bus portal"
        << "x11"
        << "bus mutter"
        << "only X11 windows can be read with KOLORICA_PLATFORM=wayland: " + noMutter << false;
    QTest::newRow("portal where Mutter is offered") << "portal" << true << all << "portal"
                                                    << "bus portal"
                                                    << "" << false;
    QTest::newRow("portal in an X11 session") << "portal" << false << "bus portal"
                                              << "portal"
                                              << "bus portal"
                                              << "" << false;
    QTest::newRow("portal, none")
        << "portal" << true << "bus mutter"
        << "x11"
        << "bus portal"
        << "only X11 windows can be read with KOLORICA_PLATFORM=portal: no portal here" << false;
    QTest::newRow("portal, no bus")
        << "portal" << true << "mutter portal"
        << "x11"
        << "bus"
        << "only X11 windows can be read with KOLORICA_PLATFORM=portal: no D-Bus session bus"
        << false;
    // A value not known: said, then chosen as without it.
    QTest::newRow("unknown value in a Wayland session") << "mutter" << true << all << "mutter"
                                                        << "xwayland bus mutter"
                                                        << "" << true;
    QTest::newRow("unknown value in an X11 session") << "X11" << false << all << "x11"
                                                     << "xwayland"
                                                     << "" << true;
    QTest::newRow("unknown value, neither")
        << "gnome" << true << "bus"
        << "x11"
        << "xwayland bus mutter portal" << noRoute + noMutter + " and no portal here" << true;
}

void TestWaylandChoice::choice() {
    QFETCH(QString, value);
    QFETCH(bool, xwayland);
    QFETCH(QString, offered);
    QFETCH(QString, route);
    QFETCH(QString, asked);
    QFETCH(QString, notOffered);
    QFETCH(bool, unknownValue);
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    qunsetenv("XDG_SESSION_TYPE");
    FakeOffers offers;
    offers.xwayland = xwayland;
    const QStringList offer = offered.split(' ');
    offers.bus = offer.contains("bus");
    offers.mutterOffered = offer.contains("mutter");
    offers.portalOffered = offer.contains("portal");

    const QByteArray bytes = value.toUtf8();
    const loader::Choice choice =
        loader::choose(value.isNull() ? nullptr : bytes.constData(), offers);
    QCOMPARE(nameOf(choice.route), route);
    QCOMPARE(offers.asked.join(' '), asked);
    QCOMPARE(QString::fromStdString(choice.notOffered), notOffered);
    if (unknownValue)
        QCOMPARE(QString::fromStdString(choice.unknownValue),
                 "KOLORICA_PLATFORM is \"" + value +
                     "\", not x11, wayland or portal; the backend is chosen as without it");
    else
        QCOMPARE(QString::fromStdString(choice.unknownValue), QString());
}

QTEST_GUILESS_MAIN(TestWaylandChoice)
#include "tst_wayland_choice.moc"
