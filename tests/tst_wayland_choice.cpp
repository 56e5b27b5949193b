// How the Linux loader chooses the backend: the kind of session, KOLORICA_PLATFORM and what
// the session offers, each check asked at most once and only where the choice needs it.

#include <QtTest>
#include <optional>

#include "platform/linux_loader.h"

// Checks two decisions of the loader against tables of rows: whether the session counts as
// Wayland, and which route a value of KOLORICA_PLATFORM and the session's offers lead to. The
// first test sets two environment variables and hands the X server's answer straight to the
// loader. The second passes the loader a fake that answers from the row and logs each question,
// then compares the route, the log and the two message lines. The environment is shared by the
// whole process, so every row sets or clears both variables before calling the loader.
Q_DECLARE_METATYPE(std::optional<bool>)

namespace loader = platform::loader;

namespace {

// Offers as a row gives them; the checks asked, in order, as words.
class FakeOffers final : public loader::Offers {
public:
    // With these defaults a fake offers nothing until the row fills it in. That KWin runs and that
    // it grants its screencast are separate answers, so a row can have KWin present but refusing.
    bool xwayland = false, bus = false, mutterOffered = false, kwinRuns = false, kwinGrants = false,
         portalOffered = false;
    // A check asked twice is logged twice, so a repeated question fails the comparison just as a
    // wrong order does.
    QStringList asked;

    // Gives a definite yes or no here; the case where the server can't tell is covered by the rows
    // of session_data.
    std::optional<bool> xServerIsXWayland() override { return ask("xwayland", xwayland); }
    bool sessionBus() override { return ask("bus", bus); }
    bool mutter() override { return ask("mutter", mutterOffered); }
    bool kwin() override { return ask("kwin", kwinRuns); }
    // The reason is written just on refusal, and its words return in the expected notOffered
    // lines, which shows that the loader passes the reason on.
    bool kwinScreencast(std::string& why) override {
        if (!kwinGrants) why = "not granted here";
        return ask("kwincast", kwinGrants);
    }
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

// There is no default case, so a compiler that checks enum switches can point out a new route. The
// "?" after the switch matches no row.
QString nameOf(loader::Route route) {
    switch (route) {
        case loader::Route::X11:
            return "x11";
        case loader::Route::Mutter:
            return "mutter";
        case loader::Route::KWin:
            return "kwin";
        case loader::Route::Portal:
            return "portal";
    }
    return "?";
}

// Null and empty differ: a null string removes the variable, while "" sets it to an empty value.
// Testing isEmpty() instead would turn the "empty WAYLAND_DISPLAY" row into a second unset one.
void put(const char* name, const QString& value) {
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

}  // namespace

// Qt Test pairs each test with its table by name, so session needs session_data and choice needs
// choice_data; rename them together.
class TestWaylandChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void session_data();
    void session();
    void choice_data();
    void choice();
};

// The rows expect an order of precedence: without a non-empty WAYLAND_DISPLAY the answer is no,
// then the server's own answer decides, and the session type counts when the server gives none.
void TestWaylandChoice::session_data() {
    QTest::addColumn<QString>("waylandDisplay");  // null: unset
    QTest::addColumn<QString>("sessionType");     // null: unset
    // Qt Test can carry std::optional<bool> in a column because of the metatype declaration at the
    // top.
    QTest::addColumn<std::optional<bool>>("xwayland");
    QTest::addColumn<bool>("wayland");
    // The third value is left without a bool, which stands for a server that could not be asked.
    const std::optional<bool> yes = true, no = false, unknown;
    const QString unset;
    QTest::newRow("X11 session") << unset << "x11" << no << false;
    QTest::newRow("XWayland") << "wayland-0" << unset << yes << true;
    // The two sources disagree here, and the server's yes outweighs the session type x11.
    QTest::newRow("XWayland, session type says x11") << "wayland-0"
                                                     << "x11" << yes << true;
    // An Xvfb or Xephyr of its own inside a Wayland session reads its own root.
    QTest::newRow("own X server in a Wayland session") << "wayland-0"
                                                       << "wayland" << no << false;
    QTest::newRow("server unknown, session type wayland") << "wayland-0"
                                                          << "wayland" << unknown << true;
    QTest::newRow("server unknown, no session type") << "wayland-0" << unset << unknown << false;
    // The server's yes and the session type both point to Wayland, yet the missing display
    // variable decides.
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
    QTest::addColumn<QString>("offered");  // of "bus mutter kwin kwincast portal"
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("asked");       // the checks made, in order
    QTest::addColumn<QString>("notOffered");  // the line, or empty
    QTest::addColumn<bool>("unknownValue");   // a line names the value
    // Despite its name this leaves out kwin and kwincast; no row that uses it expects KWin to be
    // asked.
    const QString unset, all = "bus mutter portal";
    const QString noRoute = "only X11 windows can be read in this Wayland session: ";
    // Expected where neither Mutter nor KWin answers. Once KWin runs but refuses, its own reason
    // takes this place.
    const QString noOwnApi =
        "the compositor offers neither GNOME's screencast (org.gnome.Mutter.ScreenCast) nor "
        "KWin's (org.kde.KWin)";
    const QString kde = "bus kwin kwincast portal";
    // Without the variable.
    QTest::newRow("X11 session") << unset << false << all << "x11"
                                 << "xwayland"
                                 << "" << false;
    // The portal is offered too but is missing from the log: the first route that works ends the
    // questions.
    QTest::newRow("GNOME on Wayland") << unset << true << all << "mutter"
                                      << "xwayland bus mutter"
                                      << "" << false;
    // KWin answers no, so its screencast is not asked about and the log goes from kwin straight to
    // portal.
    QTest::newRow("Wayland, the portal only") << unset << true << "bus portal"
                                              << "portal"
                                              << "xwayland bus mutter kwin portal"
                                              << "" << false;
    QTest::newRow("KDE on Wayland") << unset << true << kde << "kwin"
                                    << "xwayland bus mutter kwin kwincast"
                                    << "" << false;
    // KWin hides its screencast from a program no desktop entry grants it to.
    QTest::newRow("KDE, the screencast refused") << unset << true << "bus kwin portal"
                                                 << "portal"
                                                 << "xwayland bus mutter kwin kwincast portal"
                                                 << "" << false;
    // Both refusals are joined with "and": KWin's "not granted here", then the portal's "no portal
    // here".
    QTest::newRow("KDE, refused, no portal")
        << unset << true << "bus kwin"
        << "x11"
        << "xwayland bus mutter kwin kwincast portal"
        << noRoute + "not granted here and no portal here" << false;
    QTest::newRow("Wayland, neither")
        << unset << true << "bus"
        << "x11"
        << "xwayland bus mutter kwin portal" << noRoute + noOwnApi + " and no portal here" << false;
    // Mutter and the portal are offered but not asked, since both are reached over the session
    // bus.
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
    // The fake's X server is not XWayland, yet the route is mutter: the forced value skips that
    // check.
    QTest::newRow("wayland") << "wayland" << false << all << "mutter"
                             << "bus mutter"
                             << "" << false;
    QTest::newRow("wayland on KDE") << "wayland" << true << kde << "kwin"
                                    << "bus mutter kwin kwincast"
                                    << "" << false;
    // The portal is on offer but not tried: the value wayland covers the compositors' own
    // interfaces, and the portal has a value of its own.
    QTest::newRow("wayland, neither Mutter nor KWin")
        << "wayland" << true << "bus portal"
        << "x11"
        << "bus mutter kwin"
        << "only X11 windows can be read with KOLORICA_PLATFORM=wayland: " + noOwnApi << false;
    QTest::newRow("wayland on KDE, refused")
        << "wayland" << true << "bus kwin portal"
        << "x11"
        << "bus mutter kwin kwincast"
        << "only X11 windows can be read with KOLORICA_PLATFORM=wayland: not granted here" << false;
    QTest::newRow("kwin") << "kwin" << true << kde << "kwin"
                          << "bus kwin kwincast"
                          << "" << false;
    QTest::newRow("kwin where Mutter is offered") << "kwin" << true << "bus mutter kwin kwincast"
                                                  << "kwin"
                                                  << "bus kwin kwincast"
                                                  << "" << false;
    QTest::newRow("kwin in an X11 session") << "kwin" << false << kde << "kwin"
                                            << "bus kwin kwincast"
                                            << "" << false;
    QTest::newRow("kwin, KWin not running")
        << "kwin" << true << "bus mutter portal"
        << "x11"
        << "bus kwin"
        << "only X11 windows can be read with KOLORICA_PLATFORM=kwin: KWin does not run the "
           "session (org.kde.KWin)"
        << false;
    // Forced, KWin's route is not left for the portal.
    QTest::newRow("kwin, refused")
        << "kwin" << true << "bus kwin portal"
        << "x11"
        << "bus kwin kwincast"
        << "only X11 windows can be read with KOLORICA_PLATFORM=kwin: not granted here" << false;
    QTest::newRow("kwin, no bus")
        << "kwin" << true << "kwin kwincast"
        << "x11"
        << "bus"
        << "only X11 windows can be read with KOLORICA_PLATFORM=kwin: no D-Bus session bus"
        << false;
    QTest::newRow("portal on KDE") << "portal" << true << kde << "portal"
                                   << "bus portal"
                                   << "" << false;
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
    // The match is case-sensitive: "X11" is unknown, and the route x11 comes from the session's
    // answer instead.
    QTest::newRow("unknown value in an X11 session") << "X11" << false << all << "x11"
                                                     << "xwayland"
                                                     << "" << true;
    // Both lines are filled at once: one names the value, the other says why no route was found.
    QTest::newRow("unknown value, neither")
        << "gnome" << true << "bus"
        << "x11"
        << "xwayland bus mutter kwin portal" << noRoute + noOwnApi + " and no portal here" << true;
    QTest::newRow("unknown value on KDE") << "plasma" << true << kde << "kwin"
                                          << "xwayland bus mutter kwin kwincast"
                                          << "" << true;
}

void TestWaylandChoice::choice() {
    QFETCH(QString, value);
    QFETCH(bool, xwayland);
    QFETCH(QString, offered);
    QFETCH(QString, route);
    QFETCH(QString, asked);
    QFETCH(QString, notOffered);
    QFETCH(bool, unknownValue);
    // With a display set and no session type, the fake's xwayland answer alone decides the kind of
    // session. The last row of session leaves the display empty, which would make every session
    // here X11.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    qunsetenv("XDG_SESSION_TYPE");
    FakeOffers offers;
    offers.xwayland = xwayland;
    // Whole words are compared, so "kwincast" does not also count as "kwin". For example, "bus
    // kwin portal" gives a running KWin that refuses its screencast.
    const QStringList offer = offered.split(' ');
    offers.bus = offer.contains("bus");
    offers.mutterOffered = offer.contains("mutter");
    offers.kwinRuns = offer.contains("kwin");
    offers.kwinGrants = offer.contains("kwincast");
    offers.portalOffered = offer.contains("portal");

    // Keeps the bytes alive while the loader reads them through the pointer.
    const QByteArray bytes = value.toUtf8();
    // The variable's value is passed as an argument, with a null pointer for unset, so "empty
    // value" reaches the loader as an empty string.
    const loader::Choice choice =
        loader::choose(value.isNull() ? nullptr : bytes.constData(), offers);
    QCOMPARE(nameOf(choice.route), route);
    // A forced x11 asks nothing; the empty list joins to an empty string, which equals the row's
    // "".
    QCOMPARE(offers.asked.join(' '), asked);
    QCOMPARE(QString::fromStdString(choice.notOffered), notOffered);
    if (unknownValue)
        QCOMPARE(QString::fromStdString(choice.unknownValue),
                 "KOLORICA_PLATFORM is \"" + value +
                     "\", not x11, wayland, kwin or portal; the backend is chosen as without it");
    else
        QCOMPARE(QString::fromStdString(choice.unknownValue), QString());
}

// No widget is used, so a core application is enough and the tests need no display, whatever they
// write to WAYLAND_DISPLAY.
QTEST_GUILESS_MAIN(TestWaylandChoice)
#include "tst_wayland_choice.moc"
