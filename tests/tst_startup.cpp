// Starting the program where no X display can be reached: one clear line, status 1.

#include <QProcess>
#include <QtTest>

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noDisplay_data();
    void noDisplay();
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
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

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
