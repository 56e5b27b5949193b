// The picker through the desktop portal's screencast, in a private headless GNOME session
// whose bus starts nothing on demand: a stand-in portal (fake_screencast_portal) answers as
// the real one does without a dialog and hands out Mutter's streams. Checks the readouts
// over a native Wayland window of known colours, the restore token kept between runs and
// what the program does with a hostile or broken place for it, and each way the portal can
// refuse.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Unit1.h"
#include "e2e/desk_pattern.h"
#include "e2e/gnome_session_test.h"
#include "e2e/mutter_session.h"
#include "e2e/picker_window.h"
#include "e2e/remote_desktop.h"
#include "e2e/top_level.h"
#include "platform/desktop.h"

namespace {

constexpr int kTimeout = 30000;
// A whole program starting beside the session, on a loaded machine.
constexpr int kStartTimeout = 90000;
constexpr int kLeftWidth = 800, kLeftHeight = 600;
constexpr int kRightWidth = 640, kRightHeight = 480;
const char* const kTokenName = "screencast-token";

using e2e::rgbOf;

// What a regular file at path holds (a link is not followed, a FIFO never waited on).
QByteArray fileContents(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    QByteArray bytes;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        bytes = "<not a regular file>";
    } else {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly)) bytes = file.readAll();
    }
    if (fd >= 0) ::close(fd);
    return bytes;
}

mode_t modeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// Everything under dir, relative to it, with "/" after directories and "@" after links.
QStringList entriesUnder(const QString& dir) {
    QStringList names;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             dir.toStdString(), std::filesystem::directory_options::none, error)) {
        QString name = QString::fromStdString(
            std::filesystem::relative(entry.path(), dir.toStdString()).string());
        if (entry.is_symlink())
            name += '@';
        else if (entry.is_directory())
            name += '/';
        names << name;
    }
    names.sort();
    return names;
}

}  // namespace

class TestPortalE2e : public QObject {
    Q_OBJECT

private:
    QProcess portal;
    QByteArray portalSaid;
    QProcess patternWindow;
    std::unique_ptr<e2e::RemoteDesktopInput> input;
    QTemporaryDir scratch;
    e2e::PickerWindow form;
    QString stateHome;  // of the program started in this process
    int cases = 0;

    QString text(const char* name) { return form->findChild<QLineEdit*>(name)->text(); }
    QString rgbText() { return text("Edit1") + "," + text("Edit2") + "," + text("Edit3"); }
    void moveAndWait(int x, int y) {
        QVERIFY2(!form->frameGeometry().contains(x, y), "a point under the program's window");
        const e2e::Result moved = input->move(x, y);
        QVERIFY2(moved, moved.message.c_str());
        QTRY_COMPARE_WITH_TIMEOUT(text("Edit13"), QString::number(x), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(text("Edit14"), QString::number(y), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(rgbText(), rgbOf(e2e::deskPattern(x, y)), kTimeout);
    }

    // The portal's lines "restore_token ..." so far.
    QList<QByteArray> tokenOffers() {
        portalSaid += portal.readAllStandardOutput();
        QList<QByteArray> offers;
        for (const QByteArray& line : portalSaid.split('\n'))
            if (line.startsWith("restore_token ")) offers << line.mid(14);
        return offers;
    }
    // A token as the portal running now gives them out.
    QRegularExpression portalToken() {
        return QRegularExpression(QString("^fake-token-%1-\\d+\n$").arg(portal.processId()));
    }

    void startPortal(const QString& mode);
    // A fresh directory under the scratch one: state (the program's XDG_STATE_HOME) and
    // outside (for what must stay untouched) within it.
    QString freshCase() {
        const QString dir = scratch.filePath(QString("case-%1").arg(++cases));
        QDir().mkpath(dir + "/state");
        QDir().mkpath(dir + "/outside");
        return dir;
    }

    struct Run {
        bool running = false;
        QString err;
    };
    // Runs the program with XDG_STATE_HOME=stateHome until its window is up and settled(err)
    // holds (or the deadline passes); without DAC override even as root where asked. Where
    // given, then() is done next and the program runs on until settledAfter(err) holds.
    Run runProgram(const QString& stateHome, const std::function<bool(const QString&)>& settled,
                   bool withoutDacOverride = false, const std::function<void()>& then = {},
                   const std::function<bool(const QString&)>& settledAfter = {});
    // The portal's lines "remote" so far: PipeWire connections handed out.
    int remotesGiven() {
        portalSaid += portal.readAllStandardOutput();
        return int(portalSaid.count("remote\n"));
    }
    // Mutter's monitors as logicalMonitors place them (see e2e::applyMonitorLayout), the
    // right one's top-left corner at right.
    void placeMonitors(QPoint right);

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void portalRefusalsGiveOneLine_data();
    void portalRefusalsGiveOneLine();
    void hostileTokenPlaces_data();
    void hostileTokenPlaces();
    void firstStartKeepsTheToken();
    void followsThePointerOverBothMonitors();
    void secondStartOffersTheToken();
    void followsNewMonitorLayouts_data();
    void followsNewMonitorLayouts();
    void restartsOnlyWhileTheyWork_data();
    void restartsOnlyWhileTheyWork();
};

void TestPortalE2e::placeMonitors(QPoint right) {
    const QString layout =
        QString(
            "[(0, 0, 1.0, uint32 0, true, [('Meta-0', '%1x%2@60.000', @a{sv} {})]), "
            "(%5, %6, 1.0, uint32 0, false, [('Meta-1', '%3x%4@60.000', @a{sv} {})])]")
            .arg(kLeftWidth)
            .arg(kLeftHeight)
            .arg(kRightWidth)
            .arg(kRightHeight)
            .arg(right.x())
            .arg(right.y());
    e2e::applyMonitorLayout(
        layout, patternWindow, input,
        [&](const auto& monitors) {
            return monitors.size() == 2 && monitors[1].x == right.x() && monitors[1].y == right.y();
        },
        kTimeout);
}

void TestPortalE2e::startPortal(const QString& mode) {
    if (portal.state() != QProcess::NotRunning) {
        portal.kill();
        portal.waitForFinished(kTimeout);
    }
    portalSaid.clear();
    if (mode == "none") return;
    portal.setProcessChannelMode(QProcess::SeparateChannels);
    portal.setReadChannel(QProcess::StandardOutput);
    portal.start(QStringLiteral(FAKE_SCREENCAST_PORTAL), {mode});
    QVERIFY2(portal.waitForStarted(kTimeout), "the portal did not start");
    QTRY_VERIFY_WITH_TIMEOUT((portalSaid += portal.readAllStandardOutput()).contains("ready\n") ||
                                 portal.state() == QProcess::NotRunning,
                             kTimeout);
    QVERIFY2(portal.state() == QProcess::Running, portal.readAllStandardError().constData());
}

TestPortalE2e::Run TestPortalE2e::runProgram(
    const QString& home, const std::function<bool(const QString&)>& settled,
    bool withoutDacOverride, const std::function<void()>& then,
    const std::function<bool(const QString&)>& settledAfter) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", home);
    QProcess program;
    program.setProcessEnvironment(env);
    if (withoutDacOverride && ::geteuid() == 0) {
        // Root passes over file modes; without these capabilities it keeps to them.
        program.setChildProcessModifier([] {
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        });
    }
    program.start(QStringLiteral(KOLORICA_BINARY), {});
    Run run;
    if (!program.waitForStarted(kTimeout)) return run;
    QString err;
    // A run that has not settled by the deadline is judged as it stands.
    (void)QTest::qWaitFor(
        [&] {
            err += QString::fromUtf8(program.readAllStandardError());
            return program.state() == QProcess::NotRunning ||
                   (e2e::managesWindowOf(nullptr, program.processId()) && settled(err));
        },
        kStartTimeout);
    if (then && program.state() == QProcess::Running) {
        then();
        (void)QTest::qWaitFor(
            [&] {
                err += QString::fromUtf8(program.readAllStandardError());
                return program.state() == QProcess::NotRunning || settledAfter(err);
            },
            kTimeout);
    }
    run.running = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(kTimeout);
    run.err = err + QString::fromUtf8(program.readAllStandardError());
    return run;
}

void TestPortalE2e::initTestCase() {
    QVERIFY(scratch.isValid());
    // Mutter offers its own screencast too: the portal's route is asked for.
    qputenv("KOLORICA_PLATFORM", "portal");
    // Never the real state directory, whatever a case forgets.
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch.filePath("default")));
    e2e::startPatternAndInput(patternWindow, input, 2, kTimeout);
}

void TestPortalE2e::cleanupTestCase() {
    form.close();
    input.reset();
    portal.kill();
    portal.waitForFinished(kTimeout);
    patternWindow.kill();
    patternWindow.waitForFinished(kTimeout);
}

void TestPortalE2e::portalRefusalsGiveOneLine_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("line");
    const QString later = "kolorica: no screencast from the desktop portal: ";
    const QString atStart =
        "kolorica: only X11 windows can be read with KOLORICA_PLATFORM=portal: ";
    QTest::newRow("the user cancels") << "cancel" << later + "the screen share was cancelled";
    QTest::newRow("the portal fails")
        << "fail" << later + "the portal ended the request (response 2)";
    QTest::newRow("no streams") << "no-streams" << later + "the portal's screencast has no streams";
    QTest::newRow("the portal ends before answering")
        << "exit-on-start" << later + "the desktop portal went away";
    // Closed before it streamed: not tried again, one line.
    QTest::newRow("the portal closes the session before it streams")
        << "close-on-start" << later + "the portal closed the session";
    QTest::newRow("no pointer metadata")
        << "no-metadata"
        << atStart + "the desktop portal's screencast does not send the pointer's position";
    QTest::newRow("no portal") << "none"
                               << atStart +
                                      "no desktop portal (org.freedesktop.portal.Desktop) runs";
    // Replies of a type no portal sends: refused with one line, never a crash or a wait.
    // Each step's Response before the reply to its call: a late reply must not take the
    // listener off the next step's Request.
    QTest::newRow("responses before the replies, then cancelled")
        << "response-first" << later + "the screen share was cancelled";
    QTest::newRow("the portal never answers")
        << "mute" << later + "the desktop portal did not answer within 30 s";
    QTest::newRow("properties of another type")
        << "odd-properties"
        << atStart + "the desktop portal's properties are not of type a{sv} but a{ss}";
    QTest::newRow("a response of another type")
        << "odd-response" << later + "the portal's response is not of type ua{sv} but s";
    QTest::newRow("a PipeWire connection of another type")
        << "odd-remote" << later + "the portal gave no PipeWire connection: a reply of type ai";
}

void TestPortalE2e::portalRefusalsGiveOneLine() {
    QFETCH(QString, mode);
    QFETCH(QString, line);
    startPortal(mode);
    if (QTest::currentTestFailed()) return;
    const QString dir = freshCase();
    const Run run =
        runProgram(dir + "/state", [](const QString& err) { return err.contains('\n'); });
    QVERIFY2(run.running, "the program did not start");
    QCOMPARE(run.err, line + "\n");
    // A refused screencast keeps nothing.
    QCOMPARE(entriesUnder(dir), QStringList({"outside/", "state/"}));
}

void TestPortalE2e::hostileTokenPlaces_data() {
    QTest::addColumn<QString>("place");       // what is at the token's place beforehand
    QTest::addColumn<QString>("mode");        // of the portal
    QTest::addColumn<QString>("line");        // the one line on stderr, or empty for none
    QTest::addColumn<QString>("offered");     // what the portal is offered
    QTest::addColumn<QString>("afterwards");  // "new token", "none" or "as before"

    QTest::newRow("a link to a file outside") << "link to outside file"
                                              << "grant"
                                              << "is a symbolic link"
                                              << "- none"
                                              << "new token";
    QTest::newRow("a link to a missing file outside") << "link to missing outside"
                                                      << "grant"
                                                      << "is a symbolic link"
                                                      << "- none"
                                                      << "new token";
    QTest::newRow("a FIFO") << "fifo"
                            << "grant"
                            << "is not a regular file"
                            << "- none"
                            << "new token";
    QTest::newRow("binary garbage") << "garbage"
                                    << "grant"
                                    << "does not hold a short line"
                                    << "- none"
                                    << "new token";
    QTest::newRow("a line too long") << "too long"
                                     << "grant"
                                     << "does not hold a short line"
                                     << "- none"
                                     << "new token";
    QTest::newRow("the directory a link outside") << "directory link"
                                                  << "grant"
                                                  << "kolorica is a symbolic link"
                                                  << "- none"
                                                  << "as before";
    QTest::newRow("an unwritable directory") << "unwritable directory"
                                             << "grant"
                                             << "Permission denied"
                                             << "- none"
                                             << "none";
    QTest::newRow("a token the portal no longer knows") << "stale token"
                                                        << "grant"
                                                        << ""
                                                        << "fake-token-stale unknown"
                                                        << "new token";
    QTest::newRow("the portal gives no token") << "stale token"
                                               << "no-token"
                                               << ""
                                               << "fake-token-stale unknown"
                                               << "none";
    QTest::newRow("the portal gives a token with a line feed") << "stale token"
                                                               << "bad-token"
                                                               << "is not kept"
                                                               << "fake-token-stale unknown"
                                                               << "none";
    QTest::newRow("the portal gives a token too long") << "stale token"
                                                       << "long-token"
                                                       << "is not kept"
                                                       << "fake-token-stale unknown"
                                                       << "none";
}

void TestPortalE2e::hostileTokenPlaces() {
    QFETCH(QString, place);
    QFETCH(QString, mode);
    QFETCH(QString, line);
    QFETCH(QString, offered);
    QFETCH(QString, afterwards);
    startPortal(mode);
    if (QTest::currentTestFailed()) return;
    const QString dir = freshCase();
    const QString kept = dir + "/state/kolorica";
    const QString token = kept + "/" + kTokenName;
    const QByteArray secret = "fake-token-outside\n";
    QVERIFY(QDir().mkpath(kept));
    QFile outsideFile(dir + "/outside/secret");
    QVERIFY(outsideFile.open(QIODevice::WriteOnly) && outsideFile.write(secret) == secret.size());
    outsideFile.close();
    const QByteArray tokenPath = QFile::encodeName(token);
    const auto put = [&](const QByteArray& bytes) {
        QFile file(token);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    if (place == "link to outside file") {
        QVERIFY(QFile::link(dir + "/outside/secret", token));
    } else if (place == "link to missing outside") {
        QVERIFY(QFile::link(dir + "/outside/missing", token));
    } else if (place == "fifo") {
        QCOMPARE(::mkfifo(tokenPath.constData(), 0600), 0);
    } else if (place == "garbage") {
        QVERIFY(put(QByteArray("\x00\x01\xfe\xff\x1b[2J\n", 9)));
    } else if (place == "too long") {
        QVERIFY(put(QByteArray(2000, 'x') + "\n"));
    } else if (place == "directory link") {
        QVERIFY(QDir(kept).removeRecursively());
        QVERIFY(QFile::link(dir + "/outside", kept));
    } else if (place == "unwritable directory") {
        QCOMPARE(::chmod(QFile::encodeName(kept).constData(), 0500), 0);
    } else if (place == "stale token") {
        QVERIFY(put("fake-token-stale\n"));
    }
    const QStringList outsideBefore = entriesUnder(dir + "/outside");

    const auto tokenSettled = [&] {
        if (afterwards == "new token")
            return portalToken().match(QString::fromLatin1(fileContents(token))).hasMatch();
        if (afterwards == "none") return !QFileInfo::exists(token) && !QFileInfo(token).isSymLink();
        return true;
    };
    const Run run = runProgram(
        dir + "/state",
        [&](const QString& err) {
            return !tokenOffers().isEmpty() && tokenSettled() &&
                   (line.isEmpty() || err.contains('\n'));
        },
        place == "unwritable directory");
    ::chmod(QFile::encodeName(kept).constData(), 0700);
    QVERIFY2(run.running, "the program did not start");
    QCOMPARE(tokenOffers(), QList<QByteArray>{offered.toLatin1()});
    if (line.isEmpty()) {
        QCOMPARE(run.err, QString());
    } else {
        QVERIFY2(
            run.err.count('\n') == 1 && run.err.startsWith("kolorica: ") && run.err.contains(line),
            qPrintable(run.err));
    }
    QVERIFY2(tokenSettled(), fileContents(token).constData());
    // Nothing outside changed; beside the token nothing is left (no temporary file).
    QCOMPARE(entriesUnder(dir + "/outside"), outsideBefore);
    QCOMPARE(fileContents(dir + "/outside/secret"), secret);
    if (afterwards == "new token") {
        QCOMPARE(modeOf(token), mode_t(S_IFREG | 0600));
        QCOMPARE(entriesUnder(kept), QStringList{kTokenName});
    } else if (afterwards == "none" && place != "directory link") {
        QCOMPARE(entriesUnder(kept), QStringList());
    }
}

void TestPortalE2e::firstStartKeepsTheToken() {
    startPortal("grant");
    if (QTest::currentTestFailed()) return;
    stateHome = freshCase() + "/state/missing/parents";
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));
    const e2e::Result opened = form.open(200, 400);
    QVERIFY2(opened, opened.message.c_str());
    const QString token = stateHome + "/kolorica/" + kTokenName;
    QTRY_VERIFY_WITH_TIMEOUT(
        portalToken().match(QString::fromLatin1(fileContents(token))).hasMatch(), kTimeout);
    QCOMPARE(tokenOffers(), QList<QByteArray>{"- none"});
    // The loader asks for the portal's properties once; the route's start asks nothing more.
    QCOMPARE(portalSaid.count("properties "), qsizetype(1));
    QCOMPARE(modeOf(stateHome), mode_t(S_IFDIR | 0700));
    QCOMPARE(modeOf(stateHome + "/kolorica"), mode_t(S_IFDIR | 0700));
    QCOMPARE(modeOf(token), mode_t(S_IFREG | 0600));
    QCOMPARE(entriesUnder(stateHome),
             QStringList({"kolorica/", QString("kolorica/") + kTokenName}));
}

void TestPortalE2e::followsThePointerOverBothMonitors() {
    QVERIFY(form);
    const std::pair<int, int> points[] = {
        {10, 20},
        {0, 0},
        {kLeftWidth - 1, kLeftHeight - 1},
        {kLeftWidth, 0},
        {kLeftWidth + kRightWidth - 1, kRightHeight - 1},
        {kLeftWidth + 100, 300},
        {5, 550},
    };
    for (const auto& [x, y] : points) {
        moveAndWait(x, y);
        if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(form->findChild<QLabel*>("Label10")->text(), QStringLiteral("Поиск..."));
}

void TestPortalE2e::secondStartOffersTheToken() {
    QVERIFY(form);
    const QString token = stateHome + "/kolorica/" + kTokenName;
    const QByteArray first = fileContents(token);
    const e2e::Result opened = form.open(200, 400);
    QVERIFY2(opened, opened.message.c_str());
    QTRY_COMPARE_WITH_TIMEOUT(tokenOffers().size(), 2, kTimeout);
    QCOMPARE(tokenOffers().at(1), first.trimmed() + " known");
    // The portal's new token replaces the one it has taken.
    QTRY_VERIFY_WITH_TIMEOUT(
        fileContents(token) != first &&
            portalToken().match(QString::fromLatin1(fileContents(token))).hasMatch(),
        kTimeout);
    moveAndWait(kLeftWidth + 7, 9);
    moveAndWait(300, 100);
}

void TestPortalE2e::followsNewMonitorLayouts_data() {
    QTest::addColumn<QPoint>("right");               // the right monitor's new top-left corner
    QTest::addColumn<QList<QPoint>>("onMonitors");   // read and followed exactly
    QTest::addColumn<QList<QPoint>>("offMonitors");  // now on no monitor: unreadable
    // Clear of the program's window at 200,400 on the left monitor.
    QTest::newRow("the right monitor below the left one")
        << QPoint(0, kLeftHeight)
        << QList<QPoint>{{10, kLeftHeight + 10},
                         {kRightWidth - 1, kLeftHeight + kRightHeight - 1},
                         {333, kLeftHeight + 300},
                         {kLeftWidth - 100, 100},
                         {5, 700}}
        << QList<QPoint>{{kLeftWidth + 10, 10}, {kLeftWidth + kRightWidth - 1, kRightHeight - 1}};
    QTest::newRow("again, right of it and lower")
        << QPoint(kLeftWidth, 120)
        << QList<QPoint>{{kLeftWidth, 120},
                         {kLeftWidth + kRightWidth - 1, 120 + kRightHeight - 1},
                         {kLeftWidth + 200, 300},
                         {10, 20}}
        << QList<QPoint>{{kLeftWidth + 10, 10}, {10, kLeftHeight + 10}, {333, kLeftHeight + 300}};
}

void TestPortalE2e::followsNewMonitorLayouts() {
    QFETCH(QPoint, right);
    QFETCH(QList<QPoint>, onMonitors);
    QFETCH(QList<QPoint>, offMonitors);
    QVERIFY(form);
    const QString token = stateHome + "/kolorica/" + kTokenName;
    const QByteArray before = fileContents(token);
    const qsizetype offersBefore = tokenOffers().size();
    const int remotesBefore = remotesGiven();
    placeMonitors(right);
    if (QTest::currentTestFailed()) return;

    // The portal closed the session when Mutter ended its screencast; the program asked for
    // a new one with the token it kept, and keeps the new token in its place.
    QTRY_COMPARE_WITH_TIMEOUT(remotesGiven(), remotesBefore + 1, kTimeout);
    QCOMPARE(tokenOffers().mid(offersBefore), QList<QByteArray>{before.trimmed() + " known"});
    QTRY_VERIFY_WITH_TIMEOUT(
        fileContents(token) != before &&
            portalToken().match(QString::fromLatin1(fileContents(token))).hasMatch(),
        kTimeout);
    QCOMPARE(modeOf(token), mode_t(S_IFREG | 0600));
    QCOMPARE(entriesUnder(stateHome),
             QStringList({"kolorica/", QString("kolorica/") + kTokenName}));

    std::vector<std::pair<int, int>> points;
    for (const QPoint& p : onMonitors) points.emplace_back(p.x(), p.y());
    e2e::waitForPatternOnScreen(*form.platform().screen, patternWindow, points, kTimeout);
    if (QTest::currentTestFailed()) return;
    for (const QPoint& p : offMonitors) {
        std::vector<platform::Pixel> pixel;
        form.platform().screen->read({p.x(), p.y(), 1, 1}, pixel);
        QVERIFY2(pixel == std::vector<platform::Pixel>{platform::kUnreadable},
                 qPrintable(QString("%1,%2 reads %3").arg(p.x()).arg(p.y()).arg(pixel[0], 8, 16)));
    }
    for (const QPoint& p : onMonitors) {
        moveAndWait(p.x(), p.y());
        if (QTest::currentTestFailed()) return;
    }
}

void TestPortalE2e::restartsOnlyWhileTheyWork_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("line");  // the one line on stderr, or empty for none
    QTest::newRow("the portal refuses the new session")
        << "grant-once"
        << "kolorica: the desktop portal's screencast ended and did not start again: the portal "
           "ended the request (response 2)";
    QTest::newRow("only the streams end, the session is not closed") << "silent-end"
                                                                     << "";
}

void TestPortalE2e::restartsOnlyWhileTheyWork() {
    QFETCH(QString, mode);
    QFETCH(QString, line);
    // The program runs on its own from here, with a portal of its own.
    form.close();
    startPortal(mode);
    if (QTest::currentTestFailed()) return;
    const QString dir = freshCase();
    const QString token = dir + "/state/kolorica/" + kTokenName;
    QByteArray first;
    // A layout other than the one now: the right monitor below the left one, or beside it.
    QPoint right(kLeftWidth, 0);
    try {
        const std::vector<e2e::MutterMonitor> now = e2e::mutterMonitors();
        if (now.size() == 2 && now[1].x == right.x() && now[1].y == right.y())
            right = QPoint(0, kLeftHeight);
    } catch (const e2e::Error& e) {
        QFAIL(e.what());
    }
    const Run run = runProgram(
        dir + "/state",
        [&](const QString&) {
            first = fileContents(token);
            return remotesGiven() == 1 &&
                   portalToken().match(QString::fromLatin1(first)).hasMatch();
        },
        false, [&] { placeMonitors(right); },
        [&](const QString& err) {
            if (!line.isEmpty()) return err.contains('\n');
            return remotesGiven() == 2 && fileContents(token) != first &&
                   portalToken().match(QString::fromLatin1(fileContents(token))).hasMatch();
        });
    QVERIFY2(run.running, "the program did not start");
    // One new session, with the token kept from the first.
    QCOMPARE(tokenOffers(), QList<QByteArray>({"- none", first.trimmed() + " known"}));
    QCOMPARE(run.err, line.isEmpty() ? QString() : line + "\n");
    if (!line.isEmpty()) {
        // The refused session gave no new token: the one kept stays.
        QCOMPARE(fileContents(token), first);
        QCOMPARE(remotesGiven(), 1);
    }
    QCOMPARE(entriesUnder(dir), QStringList({"outside/", "state/", "state/kolorica/",
                                             QString("state/kolorica/") + kTokenName}));
}

int main(int argc, char** argv) {
    e2e::MutterSessionOptions options;
    options.monitors = {std::to_string(kLeftWidth) + "x" + std::to_string(kLeftHeight) + "@60",
                        std::to_string(kRightWidth) + "x" + std::to_string(kRightHeight) + "@60"};
    // Only the stand-in answers as the portal: the machine's own is never started.
    options.activatesInstalledServices = false;
    return e2e::runInGnomeSession<TestPortalE2e>(argc, argv, options, __FILE__);
}

#include "tst_portal_e2e.moc"
