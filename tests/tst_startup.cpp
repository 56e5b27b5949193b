// Starting the program where no X display can be reached, on one that cannot show its
// window, or under resource limits too tight for it: one clear line, status 1, no hang.
// The command line's answers, which need no display.

#include <sys/resource.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <vector>

#include "e2e/xvfb.h"

namespace {

// Runs the program in env and checks that it ends at once with status 1 and the one line
// "kolorica: ..." containing expected.
void expectRefusal(const QProcessEnvironment& env, const QString& expected,
                   const std::function<void()>& inChild = {}, const QStringList& arguments = {}) {
    QProcess program;
    program.setProcessEnvironment(env);
    if (inChild) program.setChildProcessModifier(inChild);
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
    void tightLimits_data();
    void tightLimits();
    void commandLine_data();
    void commandLine();
    void answerToAFullDisk();
    void addressSpaceJustAboveStartUp();
};

void TestStartup::noDisplay_data() {
    QTest::addColumn<QString>("display");  // empty: DISPLAY unset
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("DISPLAY unset")
        << QString() << QString() << "DISPLAY is not set" << QStringList();
    QTest::newRow("no server") << ":987" << QString() << "cannot open the X display \":987\""
                               << QStringList();
    // Qt's -display names the display, over DISPLAY.
    QTest::newRow("-display") << QString() << QString() << "cannot open the X display \":986\""
                              << QStringList{"-display", ":986"};
    QTest::newRow("-display over DISPLAY")
        << ":987" << QString() << "cannot open the X display \":986\""
        << QStringList{"-style", "Fusion", "-display", ":986"};
    // Asked for Wayland, the picker still needs X11, and says so.
    QTest::newRow("wayland asked") << ":987"
                                   << "wayland"
                                   << "cannot open the X display" << QStringList();
}

void TestStartup::noDisplay() {
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(QString, expected);
    QFETCH(QStringList, arguments);
    QProcessEnvironment env = withoutDisplay();
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    expectRefusal(env, expected, {}, arguments);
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

struct Limit {
    int resource;
    rlim_t value;
};
Q_DECLARE_METATYPE(std::vector<Limit>)

void TestStartup::tightLimits_data() {
    QTest::addColumn<std::vector<Limit>>("limits");
    QTest::addColumn<bool>("addressSpace");  // cannot be tried under AddressSanitizer
    QTest::addColumn<QString>("expected");
    constexpr rlim_t MiB = 1024 * 1024;
    const QString noThread = QStringLiteral(
        "cannot start a thread (Resource temporarily unavailable): the memory or process limit");
    // Qt's display thread or painting pool would wait forever for a thread never made.
    // With a stack limit of 1 GiB every new thread asks for that much address space:
    // none fits in 768 MiB; in 1.5 GiB the program's own trial fits and Qt's second does not.
    QTest::newRow("no thread at all")
        << std::vector<Limit>{{RLIMIT_STACK, 1024 * MiB}, {RLIMIT_AS, 768 * MiB}} << true
        << noThread;
    QTest::newRow("Qt's thread") << std::vector<Limit>{{RLIMIT_STACK, 1024 * MiB},
                                                       {RLIMIT_AS, 1536 * MiB}}
                                 << true << noThread;
    // Fontconfig's parser ran off the end of a stack this small: a crash without a word.
    QTest::newRow("small stack") << std::vector<Limit>{{RLIMIT_STACK, 64 * 1024}} << false
                                 << QStringLiteral("the stack limit (ulimit -s) is 64 KiB");
    // A black window or a frozen menu before.
    for (const rlim_t n : {rlim_t(10), rlim_t(12), rlim_t(20)})
        QTest::addRow("%d file descriptors", int(n))
            << std::vector<Limit>{{RLIMIT_NOFILE, n}} << false
            << QString("of %1 file descriptors are free (ulimit -n); at least").arg(n);
}

void TestStartup::tightLimits() {
    QFETCH(std::vector<Limit>, limits);
    QFETCH(bool, addressSpace);
    QFETCH(QString, expected);
    Q_UNUSED(addressSpace);
#if defined(__SANITIZE_ADDRESS__)
    if (addressSpace) QSKIP("AddressSanitizer cannot start under an address-space limit");
#endif
    e2e::PrivateXvfb server;
    QTemporaryDir runtime;  // Qt warns about a missing runtime directory
    QVERIFY(runtime.isValid());
    QProcessEnvironment env = withoutDisplay();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server.display()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    expectRefusal(env, expected, [limits] {
        for (const Limit& limit : limits) {
            const rlimit value{limit.value, limit.value};
            setrlimit(limit.resource, &value);
        }
    });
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
    QTest::newRow("unknown option")
        << QStringList{"--colour"} << 2 << QString() << "kolorica: unknown option '--colour'";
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
    QCOMPARE(
        QString::fromUtf8(program.readAllStandardError()),
        QStringLiteral("kolorica: cannot write to standard output: No space left on device\n"));
}

// From the smallest address-space limit under which the dynamic loader can map the program
// up to 40 MiB above it, far less than the stacks of the program's threads alone (six of
// 8 MiB): every start ends with the one line, never with Qt's abort when its platform
// plug-in cannot be mapped after the program's own checks passed.
void TestStartup::addressSpaceJustAboveStartUp() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer cannot start under an address-space limit");
#endif
    constexpr rlim_t MiB = 1024 * 1024;
    constexpr rlim_t kStep = 2 * MiB;
    e2e::PrivateXvfb server;
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment env = withoutDisplay();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server.display()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    const auto startUnder = [&](rlim_t bytes, QProcess& program) {
        program.setProcessEnvironment(env);
        program.setChildProcessModifier([bytes] {
            const rlimit value{bytes, bytes};
            setrlimit(RLIMIT_AS, &value);
        });
        program.start(QStringLiteral(KOLORICA_BINARY), {});
        return program.waitForFinished(30000);
    };
    // The loader's own failure (status 127) comes before the program has a say.
    rlim_t mapped = 32 * MiB;
    for (;; mapped += kStep) {
        QVERIFY2(mapped < 1024 * MiB, "the loader never mapped the program");
        QProcess program;
        QVERIFY(startUnder(mapped, program));
        if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 127) break;
    }
    for (rlim_t bytes = mapped; bytes <= mapped + 40 * MiB; bytes += kStep) {
        QProcess program;
        const QByteArray row = "under " + QByteArray::number(qulonglong(bytes / MiB)) + " MiB: ";
        QVERIFY2(startUnder(bytes, program), row + "still running");
        const QByteArray err = program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, row + err);
        QVERIFY2(program.exitCode() == 1, row + err);
        QVERIFY2(err.count('\n') == 1 && err.startsWith("kolorica: "), row + err);
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
