// `kolorica --capture` and `kolorica --resume` on X11: the real command, run as a key bound
// in the desktop's settings runs it, reaches the instance on the test's private X server
// through the test's private session bus (the test runs under dbus-run-session). The
// instance is the program's window in this process with the program's listener; a second
// instance is the real program.

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>

#include "Unit1.h"
#include "controls.h"
#include "e2e/e2e.h"
#include "e2e/picker_window.h"
#include "e2e/qt_main.h"
#include "platform/desktop.h"
#include "platform/instance_command.h"

namespace {

constexpr int kTimeout = 15000;

}  // namespace

class TestInstanceCommandE2e : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<e2e::XTestInput> input;
    e2e::PickerWindow form;
    std::unique_ptr<platform::InstanceCommandListener> commands;  // as the program has it

    QString text(const char* name) { return control<QLineEdit>(form.get(), name)->text(); }
    QString status() { return control<QLabel>(form.get(), "Label10")->text(); }
    // The pointer goes to (x, y); followed, when the readouts show the place.
    void pointTo(int x, int y, bool followed = true) {
        input->move(x, y);
        const e2e::Result synced = input->sync();
        QVERIFY2(synced, synced.message.c_str());
        if (!followed) return;
        QTRY_COMPARE_WITH_TIMEOUT(text("Edit13") + "," + text("Edit14"),
                                  QStringLiteral("%1,%2").arg(x).arg(y), kTimeout);
    }
    // Runs `kolorica <option>` to its end while this process goes on answering: its exit
    // status (-1 when it did not end or crashed) and what it wrote on stderr.
    static std::pair<int, QString> runCommand(const QString& option) {
        QProcess command;
        command.start(QStringLiteral(KOLORICA_BINARY), {option});
        if (!QTest::qWaitFor([&] { return command.state() == QProcess::NotRunning; }, kTimeout))
            return {-1, "did not end"};
        if (command.exitStatus() != QProcess::NormalExit) return {-1, "crashed"};
        return {command.exitCode(), QString::fromUtf8(command.readAllStandardError())};
    }
    void sentAndTaken(const QString& option) {
        const auto [status, errors] = runCommand(option);
        QCOMPARE(errors, QString());
        QCOMPARE(status, 0);
    }
    void startInstance() {
        const e2e::Result opened = form.open(900, 600);
        QVERIFY2(opened, opened.message.c_str());
        commands = std::make_unique<platform::InstanceCommandListener>(
            [this](platform::InputKind kind) { form->JournalProc(kind); });
    }
    void endInstance() {
        commands.reset();
        form.close();
    }

private Q_SLOTS:
    void initTestCase();
    void cleanup() { endInstance(); }

    void withoutAnInstanceOneLine_data();
    void withoutAnInstanceOneLine();
    void captureFreezesResumeResumes();
    void aSecondInstanceLeavesTheCommandsToTheFirst();
    void theNameGoesWithTheInstance();
};

void TestInstanceCommandE2e::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
             "run under dbus-run-session, as CTest does");
    input = std::make_unique<e2e::XTestInput>();
}

void TestInstanceCommandE2e::withoutAnInstanceOneLine_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("capture") << "--capture";
    QTest::newRow("resume") << "--resume";
}

void TestInstanceCommandE2e::withoutAnInstanceOneLine() {
    QFETCH(QString, option);
    const auto [status, errors] = runCommand(option);
    QCOMPARE(status, 1);
    QCOMPARE(errors.count(u'\n'), 1);
    QVERIFY2(errors.startsWith("kolorica: " + option + ": "), qPrintable(errors));
    QVERIFY2(errors.contains("no running Колорица"), qPrintable(errors));
}

void TestInstanceCommandE2e::captureFreezesResumeResumes() {
    startInstance();
    QVERIFY(commands->answering());
    pointTo(100, 120);
    sentAndTaken("--capture");
    QVERIFY(!SearchMode);
    // A later movement is shown as viewing, the readouts as they were at the capture.
    pointTo(300, 200, false);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Просмотр"), kTimeout);
    QCOMPARE(text("Edit13") + "," + text("Edit14"), QStringLiteral("100,120"));

    sentAndTaken("--resume");
    QVERIFY(SearchMode);
    pointTo(301, 201);
    QCOMPARE(status(), QStringLiteral("Поиск..."));
}

void TestInstanceCommandE2e::aSecondInstanceLeavesTheCommandsToTheFirst() {
    startInstance();
    QVERIFY(commands->answering());
    QProcess second;
    second.start(QStringLiteral(KOLORICA_BINARY), QStringList{});
    QString said;
    const QString expected =
        QStringLiteral("kolorica: another instance already answers --capture and --resume\n");
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     said += QString::fromUtf8(second.readAllStandardError());
                     return said.contains(expected) || second.state() == QProcess::NotRunning;
                 },
                 kTimeout),
             qPrintable(said));
    // Its own lines (Qt's about the environment aside): that one.
    QCOMPARE(said.split(u'\n').filter(QRegularExpression("^kolorica: ")),
             QStringList{expected.trimmed()});
    QCOMPARE(second.state(), QProcess::Running);  // it runs on without the commands

    pointTo(150, 160);
    sentAndTaken("--capture");
    QVERIFY(!SearchMode);
    sentAndTaken("--resume");
    QVERIFY(SearchMode);
    second.terminate();
    QVERIFY(second.waitForFinished(kTimeout));
}

void TestInstanceCommandE2e::theNameGoesWithTheInstance() {
    startInstance();
    endInstance();
    const auto [status, errors] = runCommand("--capture");
    QCOMPARE(status, 1);
    QVERIFY2(errors.contains("no running Колорица"), qPrintable(errors));
}

KOLORICA_E2E_MAIN(TestInstanceCommandE2e)
#include "tst_instance_command_e2e.moc"
