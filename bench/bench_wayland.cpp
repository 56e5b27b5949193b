// The picker in a headless GNOME Wayland session and in a headless KWin session beside the
// same picker on Xvfb, measured the same way in the same run: motions at 250 a second over a
// window of known colours, and single jumps between two colours.
//
//   bench_wayland [--rows]                 runs all three and prints the figures with their
//                                          ratios to X11 (KWin's left out where it is not
//                                          installed)
//   bench_wayland --mode x11|wayland|kwin  one of them (run by the first form), key=value lines
//
// Latency: from the motion's request returning (RemoteDesktop on GNOME, fake input on KWin,
// XTest on X11) to the R, G, B fields showing the new colour. CPU: the program's process,
// less the time its own thread spent sending the motions, and the display server (Mutter or
// KWin with its XWayland, or Xvfb), over the whole stream.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "e2e/desk_pattern.h"
#include "e2e/kwin_fake_input.h"
#include "e2e/mutter_session.h"
#include "e2e/pattern_window.h"
#include "e2e/remote_desktop.h"
#include "e2e/xtest_input.h"
#include "e2e/xvfb.h"
#include "platform/desktop.h"

namespace {

constexpr int kRate = 250;
constexpr int kStreamSecs = 6;
constexpr int kJumps = 60;
const std::pair<int, int> kSpotA{100, 100}, kSpotB{300, 250};

// CPU time of every thread of pid, and of its children when asked, in nanoseconds.
std::uint64_t cpuNs(pid_t pid, bool withChildren = false) {
    std::uint64_t total = 0;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* tasks = ::opendir(base.c_str())) {
        while (const dirent* t = ::readdir(tasks)) {
            if (t->d_name[0] == '.') continue;
            std::ifstream stat(base + "/" + t->d_name + "/schedstat");
            std::uint64_t ns = 0;
            if (stat >> ns) total += ns;
            if (!withChildren) continue;
            std::ifstream children(base + "/" + t->d_name + "/children");
            for (pid_t child = 0; children >> child;) total += cpuNs(child, true);
        }
        ::closedir(tasks);
    }
    return total;
}

std::uint64_t threadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec);
}

QString rgbOf(std::uint32_t c) {
    return QString("%1,%2,%3").arg(c >> 16 & 0xFF).arg(c >> 8 & 0xFF).arg(c & 0xFF);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p / 100.0 * double(v.size() - 1) + 0.5))];
}

struct Stream {
    double secs = 0, rate = 0, programPct = 0, serverPct = 0;
};

// 250 motions a second for a few seconds, a serpentine over 400 x 300 pixels of the
// pattern, 4 pixels a step, with Qt's events handled between them.
Stream streamMotions(const std::function<bool(int, int)>& move, pid_t serverPid,
                     bool serverChildren) {
    const int n = kRate * kStreamSecs;
    std::uint64_t sending = 0;
    int sent = 0;
    const std::uint64_t program0 = cpuNs(::getpid()), server0 = cpuNs(serverPid, serverChildren);
    QElapsedTimer wall;
    wall.start();
    while (sent < n) {
        const qint64 due = qint64(sent) * 1000000000 / kRate;
        if (wall.nsecsElapsed() >= due) {
            const int row = sent / 100, column = sent % 100;
            const int x = 50 + 4 * (row & 1 ? 99 - column : column), y = 50 + 4 * (row % 75);
            const std::uint64_t c0 = threadCpuNs();
            move(x, y);
            sending += threadCpuNs() - c0;
            ++sent;
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const qint64 left = due - wall.nsecsElapsed();
            if (left > 200000) ::usleep(useconds_t(std::min<qint64>(left / 1000 - 100, 1000)));
        }
    }
    Stream s;
    s.secs = double(wall.nsecsElapsed()) / 1e9;
    s.rate = sent / s.secs;
    s.programPct = 100.0 * double(cpuNs(::getpid()) - program0 - sending) / 1e9 / s.secs;
    s.serverPct = 100.0 * double(cpuNs(serverPid, serverChildren) - server0) / 1e9 / s.secs;
    return s;
}

// One run: a mover of the pointer, the server's pid, the picker in this process.
int measure(const std::function<bool(int, int)>& move, pid_t serverPid, bool serverChildren) {
    platform::Platform desktop = platform::makeDesktopPlatform();
    TForm1 form(desktop);
    form.move(700, 600);
    form.show();
    const auto field = [&](const char* name) { return form.findChild<QLineEdit*>(name)->text(); };
    const auto rgb = [&] { return field("Edit1") + "," + field("Edit2") + "," + field("Edit3"); };
    const auto waitFor = [&](const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return true;
    };
    // Ready once a spot reads right; the pointer comes to it again now and then from a pixel
    // away, as KWin tells the pointer only to streams that already run, and only when it moves.
    QElapsedTimer sinceMoved;
    if (!waitFor(
            [&] {
                if (!sinceMoved.isValid() || sinceMoved.elapsed() > 500) {
                    move(kSpotA.first + 1, kSpotA.second);
                    move(kSpotA.first, kSpotA.second);
                    sinceMoved.start();
                }
                return rgb() == rgbOf(e2e::deskPattern(kSpotA.first, kSpotA.second));
            },
            30000)) {
        std::fprintf(stderr, "the picker never showed the pattern: %s at %s,%s\n",
                     qPrintable(rgb()), qPrintable(field("Edit13")), qPrintable(field("Edit14")));
        return 2;
    }

    // Positions shown: each change of the X, Y pair.
    int shown = 0;
    QString last;
    const auto count = [&] {
        const QString now = field("Edit13") + "," + field("Edit14");
        if (now != last) ++shown, last = now;
    };
    QObject::connect(form.findChild<QLineEdit*>("Edit13"), &QLineEdit::textChanged, count);
    QObject::connect(form.findChild<QLineEdit*>("Edit14"), &QLineEdit::textChanged, count);

    const Stream stream = streamMotions(move, serverPid, serverChildren);
    waitFor([] { return false; }, 100);  // the last passes
    std::printf("rate=%.1f\nshown=%.1f\nprogram_cpu=%.2f\nserver_cpu=%.2f\n", stream.rate,
                shown / stream.secs, stream.programPct, stream.serverPct);
    // At rest: the pointer still for a few seconds.
    {
        waitFor([] { return false; }, 500);
        const std::uint64_t p0 = cpuNs(::getpid()), s0 = cpuNs(serverPid, serverChildren);
        QElapsedTimer rest;
        rest.start();
        QEventLoop idle;  // sleeps until the picker has something to do, as its own loop does
        QTimer::singleShot(3000, &idle, &QEventLoop::quit);
        idle.exec();
        const double secs = double(rest.nsecsElapsed()) / 1e9;
        std::printf("rest_program_cpu=%.3f\nrest_server_cpu=%.3f\n",
                    100.0 * double(cpuNs(::getpid()) - p0) / 1e9 / secs,
                    100.0 * double(cpuNs(serverPid, serverChildren) - s0) / 1e9 / secs);
    }

    // Jumps between two colours.
    std::vector<double> latency;
    int missed = 0;
    auto spot = kSpotA;
    move(spot.first, spot.second);
    waitFor([] { return false; }, 200);
    for (int i = 0; i < kJumps; ++i) {
        spot = spot == kSpotA ? kSpotB : kSpotA;
        const QString want = rgbOf(e2e::deskPattern(spot.first, spot.second));
        QElapsedTimer t;
        t.start();
        move(spot.first, spot.second);
        if (waitFor([&] { return rgb() == want; }, 1000))
            latency.push_back(double(t.nsecsElapsed()) / 1e6);
        else
            ++missed;
        waitFor([] { return false; }, 50 + 10 * (i % 5));
    }
    std::printf("latency_median=%.2f\nlatency_p95=%.2f\nlatency_max=%.2f\nmissed=%d\n",
                percentile(latency, 50), percentile(latency, 95), percentile(latency, 100), missed);
    return 0;
}

// The pattern window in the session, and the stream of motions without the picker (the
// compositor's own share), then the picker.
template <class Input>
int runSession(int argc, char** argv, const e2e::MutterSessionOptions& options,
               const char* server) {
    if (const auto missing = e2e::MutterSession::unavailable(options.compositor)) {
        std::fprintf(stderr, "no headless session: %s\n", missing->c_str());
        return 2;
    }
    e2e::MutterSession session(options);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QProcess pattern;
    pattern.start(QStringLiteral(WAYLAND_PATTERN_WINDOW));
    QByteArray said;
    QElapsedTimer t;
    t.start();
    while (!(said += pattern.readAllStandardOutput()).contains("shown") && t.elapsed() < 30000)
        pattern.waitForReadyRead(100);
    Input input;
    const auto mover = [&](int x, int y) { return bool(input.move(x, y)); };
    std::printf("server_cpu_alone=%.2f\n",
                streamMotions(mover, session.pidOf(server), true).serverPct);
    const int rc = measure(mover, session.pidOf(server), true);
    if (rc != 0) std::fprintf(stderr, "The session's daemons said:\n%s\n", session.log().c_str());
    pattern.kill();
    pattern.waitForFinished();
    return rc;
}

int runWayland(int argc, char** argv) {
    e2e::MutterSessionOptions options;
    options.monitors = {"1280x1024@250"};
    return runSession<e2e::RemoteDesktopInput>(argc, argv, options, "mutter");
}

int runKWin(int argc, char** argv) {
    e2e::MutterSessionOptions options;
    options.compositor = e2e::Compositor::KWin;
    options.monitors = {"1280x1024"};
    options.activatesInstalledServices = false;
    std::error_code error;
    options.desktopEntries = {
        {"kolorica-bench.desktop",
         "[Desktop Entry]\nType=Application\nName=Kolorica's benchmark\nExec=" +
             std::filesystem::canonical("/proc/self/exe", error).string() +
             "\nX-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1,org_kde_kwin_fake_input\n"
             "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"}};
    return runSession<e2e::KWinFakeInput>(argc, argv, options, "kwin");
}

int runX11(int argc, char** argv) {
    e2e::PrivateXvfb server;
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    QApplication app(argc, argv);
    e2e::PatternWindow desk({0, 0, 1280, 1024},
                            [](int x, int y) { return e2e::deskPattern(x, y); });
    if (!desk.waitPainted()) return 2;
    e2e::XTestInput input;
    return measure(
        [&](int x, int y) {
            input.move(x, y);
            return bool(input.sync());
        },
        server.pid(), false);
}

std::map<std::string, double> runChild(const char* self, const char* mode) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(self), {"--mode", mode});
    std::map<std::string, double> figures;
    if (!child.waitForFinished(300000) || child.exitCode() != 0) return figures;
    std::istringstream lines(child.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            figures[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--mode") == 0) {
        try {
            if (std::strcmp(argv[2], "wayland") == 0) return runWayland(argc, argv);
            if (std::strcmp(argv[2], "kwin") == 0) return runKWin(argc, argv);
            if (std::strcmp(argv[2], "x11") == 0) return runX11(argc, argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
        return 2;
    }
    const bool rows = argc > 1 && std::strcmp(argv[1], "--rows") == 0;
    QCoreApplication app(argc, argv);
    auto x11 = runChild(argv[0], "x11");
    auto wayland = runChild(argv[0], "wayland");
    auto kwin = e2e::MutterSession::unavailable(e2e::Compositor::KWin)
                    ? std::map<std::string, double>()
                    : runChild(argv[0], "kwin");
    if (x11.empty() || wayland.empty()) {
        std::fprintf(stderr, "bench_wayland: a run failed\n");
        return 2;
    }
    struct Figure {
        const char* key;
        const char* name;
        const char* unit;
    };
    const Figure figures[] = {
        {"rate", "motions sent", "/s"},
        {"shown", "positions shown", "/s"},
        {"program_cpu", "program CPU at 250 motions/s", "% core"},
        {"server_cpu", "display server CPU at 250 motions/s (compositor + XWayland / Xvfb)",
         "% core"},
        {"server_cpu_alone", "  the same motions without the picker", "% core"},
        {"rest_program_cpu", "program CPU at rest (3 s)", "% core"},
        {"rest_server_cpu", "display server CPU at rest (3 s)", "% core"},
        {"latency_median", "latency, jump to readout: median", "ms"},
        {"latency_p95", "latency, jump to readout: p95", "ms"},
        {"latency_max", "latency, jump to readout: max", "ms"},
        {"missed", "jumps not shown within 1 s", ""},
    };
    const std::pair<const char*, std::map<std::string, double>*> sessions[] = {
        {"wayland", &wayland}, {"kwin", &kwin}};
    for (const auto& [name, measured] : sessions) {
        if (measured->empty()) continue;  // KWin not installed
        if (!rows) std::printf("%s:\n", name);
        for (const Figure& f : figures) {
            const double w = (*measured)[f.key], x = x11[f.key];
            char ratio[32] = "";
            if (x > 0) std::snprintf(ratio, sizeof ratio, "%.2f x X11", w / x);
            if (rows)
                std::printf("ROW\t%s\t%s (X11: %.2f%s%s)\t%.2f\t%s\t\t\n", name, f.name, x,
                            *ratio ? ", " : "", ratio, w, f.unit);
            else
                std::printf("  %-70s %9.2f %-7s X11 %9.2f  %s\n", f.name, w, f.unit, x, ratio);
        }
    }
    return 0;
}
