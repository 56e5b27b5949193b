// The X server going away under the running program, idle or busy following a stream of
// input: the program ends within a few seconds with status 1 and one clear line on stderr,
// never with a signal, a core dump or a hang.

#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QtTest>
#include <chrono>
#include <optional>

#include "e2e/e2e.h"
#include "e2e/top_level.h"

namespace {

using namespace std::chrono_literals;

const std::string kTitle = "Колорица v1.0";
const QString kBroken =
    QStringLiteral("The X11 connection broke (error 1). Did the X11 server die?");

// Whether process pid catches or ignores signal, from the masks in /proc/PID/status.
bool handlesOrIgnores(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    const quint64 bit = quint64(1) << (signal - 1);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigIgn:") && !line.startsWith("SigCgt:")) continue;
        if (line.mid(7).trimmed().toULongLong(nullptr, 16) & bit) return true;
    }
    return false;
}

}  // namespace

class TestXDeath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serverDies_data();
    void serverDies();
};

void TestXDeath::serverDies_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("busy");  // a stream of input is on its way when the server dies
    QTest::newRow("terminated, idle") << int(SIGTERM) << false;
    QTest::newRow("killed, idle") << int(SIGKILL) << false;
    QTest::newRow("terminated, busy") << int(SIGTERM) << true;
    QTest::newRow("killed, busy") << int(SIGKILL) << true;
}

void TestXDeath::serverDies() {
    QFETCH(int, signal);
    QFETCH(bool, busy);
    std::optional<e2e::PrivateXvfb> server;
    try {
        server.emplace();
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server->display()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KOLORICA_BINARY), {});
    QVERIFY(program.waitForStarted(10000));

    const std::string display = server->display();
    QVERIFY2(e2e::waitFor(
                 [&] {
                     return program.state() != QProcess::Running ||
                            e2e::viewableTopLevel(display.c_str(), kTitle);
                 },
                 30s),
             "the window did not appear");
    QCOMPARE(program.state(), QProcess::Running);
    // Whether the program's next request or the server's closing reaches it first is a
    // race: a write to the closed connection must fail, not end it by SIGPIPE.
    QVERIFY2(handlesOrIgnores(program.processId(), SIGPIPE), "SIGPIPE would end the program");

    if (busy) {
        // Movements, presses and keys, all sent before the server goes, so that the program
        // still has them to handle when its connection breaks.
        e2e::XTestInput input(display.c_str());
        const std::uint8_t key = input.keycodeFor(0x61);
        for (int i = 0; i < 3000; ++i) {
            input.move((i * 37) % 1280, (i * 11) % 1024);
            if (i % 100 == 0) input.click(i % 200 ? e2e::button::kLeft : e2e::button::kRight);
            if (i % 100 == 50) input.key(key);
        }
        const e2e::Result sent = input.sync();
        QVERIFY2(sent, sent.message.c_str());
    }
    QCOMPARE(::kill(server->pid(), signal), 0);

    QVERIFY2(program.waitForFinished(20000), "the program outlived its X server");
    server->stop();
    const QString err = QString::fromUtf8(program.readAllStandardError());
    // No signal, no core dump.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(err));
    QCOMPARE(program.exitCode(), 1);
    QStringList lines = err.split(u'\n');
    lines.removeAll(QString());
    // Qt's note about a missing XDG_RUNTIME_DIR is the only other line allowed.
    lines.removeIf([](const QString& line) {
        return line.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR"));
    });
    QVERIFY2(lines == QStringList{kBroken}, qPrintable(lines.join(u'\n')));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(TestXDeath)
#include "tst_x_death.moc"
