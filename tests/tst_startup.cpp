// Starting the program where no X display can be reached: one clear line, status 1. The
// command line's answers, which need no display.

#include <QProcess>
#include <QtTest>

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noDisplay_data();
    void noDisplay();
    void commandLine_data();
    void commandLine();
    void answerToAFullDisk();
};

namespace {
QProcessEnvironment withoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}
}  // namespace

void TestStartup::noDisplay_data() {
    QTest::addColumn<QString>("display");  // empty: DISPLAY unset
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("DISPLAY unset") << QString() << QString() << "DISPLAY is not set"
                                   << QStringList();
    QTest::newRow("no server") << ":987" << QString() << "cannot open the X display \":987\""
                               << QStringList();
    // Qt's -display names the display, over DISPLAY.
    QTest::newRow("-display") << QString() << QString() << "cannot open the X display \":986\""
                              << QStringList{"-display", ":986"};
    QTest::newRow("-display over DISPLAY")
        << ":987" << QString() << "cannot open the X display \":986\""
        << QStringList{"-style", "Fusion", "-display", ":986"};
    // Asked for Wayland, the picker still needs X11, and says so.
    QTest::newRow("wayland asked") << ":987" << "wayland" << "cannot open the X display"
                                   << QStringList();
}

void TestStartup::noDisplay() {
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(QString, expected);
    QFETCH(QStringList, arguments);
    QProcessEnvironment env = withoutDisplay();
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KOLORICA_BINARY), arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // no abort, no core dump
    QCOMPARE(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    QVERIFY2(err.startsWith(QStringLiteral("kolorica: ")), qPrintable(err));
    QVERIFY2(err.contains(expected), qPrintable(err));
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

void TestStartup::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");       // the start of stdout
    QTest::addColumn<QString>("errFirst");  // the first line of stderr
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: kolorica [OPTION]..."
                            << QString();
    QTest::newRow("-h beside a Qt option")
        << QStringList{"-style", "Fusion", "-h"} << 0 << "Usage: kolorica [OPTION]..." << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "kolorica 1.0\n" << QString();
    QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << QString()
                                    << "kolorica: unknown option '--colour'";
    QTest::newRow("an argument") << QStringList{"red"} << 2 << QString()
                                 << "kolorica: unexpected argument 'red'";
}

void TestStartup::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, errFirst);
    QProcess program;
    program.setProcessEnvironment(withoutDisplay());
    program.start(QStringLiteral(KOLORICA_BINARY), arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(program.readAllStandardError());
    if (status == 0) {
        QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
        if (out.endsWith(QLatin1Char('\n'))) QCOMPARE(stdOut, out);  // the whole text
        QCOMPARE(stdErr, QString());
    } else {
        QCOMPARE(stdOut, QString());
        QCOMPARE(stdErr.section(QLatin1Char('\n'), 0, 0), errFirst);
        // The usage follows the one line.
        QVERIFY2(stdErr.section(QLatin1Char('\n'), 1).startsWith(QStringLiteral("Usage: ")),
                 qPrintable(stdErr));
    }
}

// --version into a stdout that takes nothing: an error, not a silent success.
void TestStartup::answerToAFullDisk() {
    if (!QFile::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full here");
    QProcess program;
    program.setProcessEnvironment(withoutDisplay());
    program.setStandardOutputFile(QStringLiteral("/dev/full"));
    program.start(QStringLiteral(KOLORICA_BINARY), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
             QStringLiteral("kolorica: cannot write to standard output: No space left on device\n"));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
