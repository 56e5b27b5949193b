// Starting the program where no X display can be reached, or on one that cannot show its
// window: one clear line, status 1, before anything is painted.

#include <QProcess>
#include <QtTest>

#include "e2e/xvfb.h"

namespace {

// Runs the program in env and checks that it ends at once with status 1 and the one line
// "kolorica: ..." containing expected.
void expectRefusal(const QProcessEnvironment& env, const QString& expected) {
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KOLORICA_BINARY), {});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // no abort, no core dump
    QCOMPARE(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    QVERIFY2(err.startsWith(QStringLiteral("kolorica: ")), qPrintable(err));
    QVERIFY2(err.contains(expected), qPrintable(err));
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

QProcessEnvironment withoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noDisplay_data();
    void noDisplay();
    void unsuitableVisual_data();
    void unsuitableVisual();
};

void TestStartup::noDisplay_data() {
    QTest::addColumn<QString>("display");  // empty: DISPLAY unset
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("expected");
    QTest::newRow("DISPLAY unset") << QString() << QString() << "DISPLAY is not set";
    QTest::newRow("no server") << ":987" << QString() << "cannot open the X display \":987\"";
    // Asked for Wayland, the picker still needs X11, and says so.
    QTest::newRow("wayland asked") << ":987" << "wayland" << "cannot open the X display";
}

void TestStartup::noDisplay() {
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(QString, expected);
    QProcessEnvironment env = withoutDisplay();
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    expectRefusal(env, expected);
}

void TestStartup::unsuitableVisual_data() {
    QTest::addColumn<QStringList>("serverArgs");  // after the 8-bit screen
    QTest::addColumn<QString>("expected");
    // Qt's painting of the window crashed on these before.
    QTest::newRow("PseudoColor") << QStringList() << "8-bit PseudoColor colour";
    QTest::newRow("StaticGray") << QStringList{"-cc", "0"} << "8-bit StaticGray colour";
    // The right class, too few bits.
    QTest::newRow("8-bit TrueColor") << QStringList{"-cc", "4"} << "8-bit TrueColor colour";
}

void TestStartup::unsuitableVisual() {
    QFETCH(QStringList, serverArgs);
    QFETCH(QString, expected);
    e2e::XvfbOptions options;
    options.depth = 8;
    for (const QString& arg : serverArgs) options.extraArgs.push_back(arg.toStdString());
    e2e::PrivateXvfb server(options);
    QProcessEnvironment env = withoutDisplay();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server.display()));
    expectRefusal(env, "the X display \"" + QString::fromStdString(server.display()) + "\" has " +
                           expected + "; the window needs TrueColor or DirectColor");
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
