// The picker in a headless GNOME Wayland session and in a headless KWin session beside the
// same picker on Xvfb, measured the same way in the same run: motions at 250 a second over a
// window of known colours, the same motions while the colour is captured, the pointer at
// rest, single jumps between two colours, and the program's memory once it has read every
// monitor.
//
//   bench_wayland [--rows]     runs X11, then GNOME with one and two monitors, KWin with one
//                              (left out where it is not installed), and the memory of
//                              further monitor sets on GNOME; figures with their ratio to X11
//   bench_wayland --mode x11|wayland|kwin [--monitors WxH@R,...] [--memory-only]
//                              one run (made by the first form), key=value lines
//
// Latency: from the motion's request returning (RemoteDesktop on GNOME, fake input on KWin,
// XTest on X11) to the R, G, B fields showing the new colour, and to the colour swatch
// showing it on the screen as the compositor presents it. CPU: the program's process, less
// the time its own thread spent sending the motions; the display server (Mutter or KWin with
// its XWayland, or Xvfb), PipeWire and WirePlumber each on their own. Memory: the program's
// resident set.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QWidget>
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

// CPU time of pid (its threads, also those that have ended), and of its children when
// asked, in nanoseconds; in clock ticks, fine enough over seconds.
std::uint64_t cpuNs(pid_t pid, bool withChildren = false) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::uint64_t total = 0;
    // Fields 14 and 15, utime and stime, counted after the command's closing parenthesis.
    if (const auto close = text.rfind(')'); close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        std::uint64_t user = 0, system = 0;
        for (int i = 3; i < 14 && fields >> field; ++i) {
        }
        if (fields >> user >> system)
            total = (user + system) * 1000000000u / std::uint64_t(::sysconf(_SC_CLK_TCK));
    }
    if (!withChildren) return total;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* tasks = ::opendir(base.c_str())) {
        while (const dirent* t = ::readdir(tasks)) {
            if (t->d_name[0] == '.') continue;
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

// The processes whose CPU is counted beside the program's.
struct Daemons {
    pid_t server = -1;  // with its children on Wayland (XWayland)
    bool serverChildren = false;
    pid_t pipewire = -1;
    pid_t wireplumber = -1;
};

struct Cpu {
    double program = 0, server = 0, pipewire = 0, wireplumber = 0;
};

class CpuMeter {
public:
    explicit CpuMeter(const Daemons& d) : d_(d) { restart(); }
    void restart() {
        wall_.start();
        program_ = cpuNs(::getpid());
        server_ = cpuNs(d_.server, d_.serverChildren);
        pipewire_ = d_.pipewire > 0 ? cpuNs(d_.pipewire) : 0;
        wireplumber_ = d_.wireplumber > 0 ? cpuNs(d_.wireplumber) : 0;
    }
    // Per cent of a core since restart, the program less notSpent nanoseconds.
    Cpu read(std::uint64_t notSpent = 0) const {
        const double secs = double(wall_.nsecsElapsed()) / 1e9;
        const auto pct = [&](std::uint64_t now, std::uint64_t then) {
            return 100.0 * double(now - then) / 1e9 / secs;
        };
        Cpu c;
        c.program = pct(cpuNs(::getpid()) - notSpent, program_);
        c.server = pct(cpuNs(d_.server, d_.serverChildren), server_);
        if (d_.pipewire > 0) c.pipewire = pct(cpuNs(d_.pipewire), pipewire_);
        if (d_.wireplumber > 0) c.wireplumber = pct(cpuNs(d_.wireplumber), wireplumber_);
        return c;
    }
    double secs() const { return double(wall_.nsecsElapsed()) / 1e9; }

private:
    Daemons d_;
    QElapsedTimer wall_;
    std::uint64_t program_ = 0, server_ = 0, pipewire_ = 0, wireplumber_ = 0;
};

void printCpu(const char* what, const Cpu& c) {
    std::printf(
        "%s_program_cpu=%.2f\n%s_server_cpu=%.2f\n%s_pipewire_cpu=%.2f\n"
        "%s_wireplumber_cpu=%.2f\n",
        what, c.program, what, c.server, what, c.pipewire, what, c.wireplumber);
}

struct Stream {
    double secs = 0, rate = 0;
    Cpu cpu;
};

// 250 motions a second for a few seconds, a serpentine over 400 x 300 pixels of the
// pattern, 4 pixels a step, with Qt's events handled between them.
Stream streamMotions(const std::function<bool(int, int)>& move, const Daemons& daemons) {
    const int n = kRate * kStreamSecs;
    std::uint64_t sending = 0;
    int sent = 0;
    CpuMeter meter(daemons);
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
    s.secs = meter.secs();
    s.rate = sent / s.secs;
    s.cpu = meter.read(sending);
    return s;
}

// The program's resident set in MB.
double residentMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct Input {
    std::function<bool(int, int)> move;
    std::function<bool(bool left)> click;  // over the point the pointer is at
    // Paints the pattern again: the compositor may drop the frame that first showed it.
    std::function<void()> repaint = [] {};
};

// A point inside each monitor, clear of the program's window.
using Spots = std::vector<std::pair<int, int>>;

// One run: the input, the daemons, the picker in this process, the monitors' spots.
int measure(const Input& input, const Daemons& daemons, const Spots& monitors, bool memoryOnly) {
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
    const auto settle = [&](int ms) { waitFor([] { return false; }, ms); };
    // Ready once a spot on each monitor reads right; the memory then holds every monitor's
    // frame. The pointer comes to it again now and then from a pixel away, as KWin tells the
    // pointer only to streams that already run, and only when it moves.
    for (const auto& [x, y] : monitors) {
        QElapsedTimer sincePaint, sinceMoved;
        sincePaint.start();
        bool moved = true;
        const auto shows = [&] {
            if (sincePaint.elapsed() > 1000) input.repaint(), sincePaint.restart();
            if (!sinceMoved.isValid() || sinceMoved.elapsed() > 500) {
                moved = input.move(x + 1, y) && input.move(x, y);
                sinceMoved.start();
            }
            return moved && rgb() == rgbOf(e2e::deskPattern(x, y));
        };
        if (!waitFor(shows, 30000) || !moved) {
            std::fprintf(
                stderr, "the picker never showed the pattern at %d,%d (it shows %s at %s,%s)\n", x,
                y, qPrintable(rgb()), qPrintable(field("Edit13")), qPrintable(field("Edit14")));
            return 2;
        }
    }
    settle(500);
    std::printf("rss_mb=%.1f\n", residentMb());
    if (memoryOnly) return 0;
    input.move(kSpotA.first, kSpotA.second);
    waitFor([&] { return rgb() == rgbOf(e2e::deskPattern(kSpotA.first, kSpotA.second)); }, 30000);

    // Positions shown: each change of the X, Y pair.
    int shown = 0;
    QString last;
    const auto count = [&] {
        const QString now = field("Edit13") + "," + field("Edit14");
        if (now != last) ++shown, last = now;
    };
    QObject::connect(form.findChild<QLineEdit*>("Edit13"), &QLineEdit::textChanged, count);
    QObject::connect(form.findChild<QLineEdit*>("Edit14"), &QLineEdit::textChanged, count);

    const Stream stream = streamMotions(input.move, daemons);
    settle(100);  // the last passes
    std::printf("rate=%.1f\nshown=%.1f\n", stream.rate, shown / stream.secs);
    printCpu("moving", stream.cpu);
    // At rest: the pointer still for a few seconds.
    {
        settle(500);
        CpuMeter meter(daemons);
        QEventLoop idle;  // sleeps until the picker has something to do, as its own loop does
        QTimer::singleShot(3000, &idle, &QEventLoop::quit);
        idle.exec();
        printCpu("rest", meter.read());
    }
    // Captured: a left press over the program's own window, then the same motions.
    {
        const QPoint inside = form.frameGeometry().topLeft() + QPoint(5, form.height() / 2);
        input.move(inside.x(), inside.y());
        input.click(true);
        if (!waitFor([] { return !SearchMode; }, 10000)) {
            std::fprintf(stderr, "the press did not capture the colour\n");
            return 2;
        }
        settle(300);
        printCpu("captured", streamMotions(input.move, daemons).cpu);
        input.move(inside.x(), inside.y());
        input.click(false);
        if (!waitFor([] { return SearchMode; }, 10000)) {
            std::fprintf(stderr, "the press did not resume following\n");
            return 2;
        }
    }

    // Jumps between two colours: until the readouts show the new one, and until the colour
    // swatch shows it on the screen, as the user sees it (read back through the same
    // screen the picker reads: the compositor's screencast, or the X server's root).
    QWidget* const swatch = form.findChild<QWidget*>("Shape1");
    const QPoint swatchAt = swatch->mapToGlobal(swatch->rect().center());
    std::vector<platform::Pixel> pixel;
    const auto onScreen = [&] {
        desktop.screen->read({swatchAt.x(), swatchAt.y(), 1, 1}, pixel);
        const platform::Pixel p = pixel[0];  // 0x00BBGGRR
        return QString("%1,%2,%3").arg(p & 0xFF).arg(p >> 8 & 0xFF).arg(p >> 16 & 0xFF);
    };
    std::vector<double> latency, seen;
    int missed = 0, unseen = 0;
    auto spot = kSpotA;
    input.move(spot.first, spot.second);
    settle(200);
    for (int i = 0; i < kJumps; ++i) {
        spot = spot == kSpotA ? kSpotB : kSpotA;
        const QString want = rgbOf(e2e::deskPattern(spot.first, spot.second));
        QElapsedTimer t;
        t.start();
        input.move(spot.first, spot.second);
        if (waitFor([&] { return rgb() == want; }, 1000))
            latency.push_back(double(t.nsecsElapsed()) / 1e6);
        else
            ++missed;
        if (waitFor([&] { return onScreen() == want; }, 1000))
            seen.push_back(double(t.nsecsElapsed()) / 1e6);
        else
            ++unseen;
        settle(50 + 10 * (i % 5));
    }
    std::printf("latency_median=%.2f\nlatency_p95=%.2f\nlatency_max=%.2f\nmissed=%d\n",
                percentile(latency, 50), percentile(latency, 95), percentile(latency, 100), missed);
    std::printf("screen_median=%.2f\nscreen_p95=%.2f\nscreen_max=%.2f\nunseen=%d\n",
                percentile(seen, 50), percentile(seen, 95), percentile(seen, 100), unseen);
    return 0;
}

// "1280x1024@250,640x480" as Mutter's virtual monitors, placed left to right; a spot in
// each.
std::vector<std::string> monitorList(const std::string& list, Spots& spots, int& width,
                                     int& height) {
    std::vector<std::string> monitors;
    std::stringstream items(list);
    width = height = 0;
    for (std::string m; std::getline(items, m, ',');) {
        monitors.push_back(m);
        int w = 0, h = 0;
        std::sscanf(m.c_str(), "%dx%d", &w, &h);
        spots.emplace_back(width + std::min(w / 4, 300), std::min(h / 4, 200));
        width += w;
        height = std::max(height, h);
    }
    return monitors;
}

// The pattern window in the session, and the stream of motions without the picker (the
// compositor's own share), then the picker.
template <class SessionInput>
int runSession(int argc, char** argv, e2e::MutterSessionOptions options, const char* server,
               const std::string& list, bool memoryOnly) {
    if (const auto missing = e2e::MutterSession::unavailable(options.compositor)) {
        std::fprintf(stderr, "no headless session: %s\n", missing->c_str());
        return 2;
    }
    Spots spots;
    int width = 0, height = 0;
    options.monitors = monitorList(list, spots, width, height);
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
    SessionInput remote;
    Input input{[&](int x, int y) { return bool(remote.move(x, y)); },
                [&](bool left) { return bool(remote.click(left)); },
                [&] { pattern.write("paint\n"); }};
    Daemons daemons{session.pidOf(server), true, session.pidOf("pipewire"),
                    session.pidOf("wireplumber")};
    // The compositor's own share: the same motions before the picker runs.
    if (!memoryOnly) printCpu("alone", streamMotions(input.move, daemons).cpu);
    const int rc = measure(input, daemons, spots, memoryOnly);
    if (rc != 0) std::fprintf(stderr, "The session's daemons said:\n%s\n", session.log().c_str());
    pattern.kill();
    pattern.waitForFinished();
    return rc;
}

int runWayland(int argc, char** argv, const std::string& list, bool memoryOnly) {
    return runSession<e2e::RemoteDesktopInput>(argc, argv, {}, "mutter", list, memoryOnly);
}

int runKWin(int argc, char** argv, const std::string& list, bool memoryOnly) {
    e2e::MutterSessionOptions options;
    options.compositor = e2e::Compositor::KWin;
    options.activatesInstalledServices = false;
    std::error_code error;
    options.desktopEntries = {
        {"kolorica-bench.desktop",
         "[Desktop Entry]\nType=Application\nName=Kolorica's benchmark\nExec=" +
             std::filesystem::canonical("/proc/self/exe", error).string() +
             "\nX-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1,org_kde_kwin_fake_input\n"
             "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"}};
    return runSession<e2e::KWinFakeInput>(argc, argv, options, "kwin", list, memoryOnly);
}

int runX11(int argc, char** argv, const std::string& list, bool memoryOnly) {
    Spots spots;
    e2e::XvfbOptions options;
    monitorList(list, spots, options.width, options.height);
    e2e::PrivateXvfb server(options);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    QApplication app(argc, argv);
    e2e::PatternWindow desk({0, 0, options.width, options.height},
                            [](int x, int y) { return e2e::deskPattern(x, y); });
    if (!desk.waitPainted()) return 2;
    e2e::XTestInput xtest;
    Input input{[&](int x, int y) {
                    xtest.move(x, y);
                    return bool(xtest.sync());
                },
                [&](bool left) {
                    xtest.click(left ? 1 : 3);
                    return bool(xtest.sync());
                }};
    return measure(input, {server.pid(), false, -1, -1}, spots, memoryOnly);
}

using Figures = std::map<std::string, double>;

Figures runChild(const char* self, const char* mode, const std::string& monitors, bool memoryOnly) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--mode", mode, "--monitors", QString::fromStdString(monitors)};
    if (memoryOnly) args << "--memory-only";
    child.start(QString::fromLocal8Bit(self), args);
    Figures figures;
    if (!child.waitForFinished(300000) || child.exitCode() != 0) return figures;
    std::istringstream lines(child.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            figures[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
    return figures;
}

void printFigure(bool rows, const char* session, const std::string& name, double w, double x,
                 const char* unit) {
    char ratio[32] = "";
    if (x > 0) std::snprintf(ratio, sizeof ratio, "%.2f x X11", w / x);
    if (rows)
        std::printf("ROW\t%s\t%s (X11: %.2f%s%s)\t%.2f\t%s\t\t\n", session, name.c_str(), x,
                    *ratio ? ", " : "", ratio, w, unit);
    else
        std::printf("%-72s %9.2f %-7s X11 %9.2f  %s\n", name.c_str(), w, unit, x, ratio);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--mode") == 0) {
        std::string monitors = "1280x1024@250";
        bool memoryOnly = false;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--monitors") == 0 && i + 1 < argc) monitors = argv[++i];
            if (std::strcmp(argv[i], "--memory-only") == 0) memoryOnly = true;
        }
        try {
            if (std::strcmp(argv[2], "wayland") == 0)
                return runWayland(argc, argv, monitors, memoryOnly);
            if (std::strcmp(argv[2], "kwin") == 0) return runKWin(argc, argv, monitors, memoryOnly);
            if (std::strcmp(argv[2], "x11") == 0) return runX11(argc, argv, monitors, memoryOnly);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
        return 2;
    }
    const bool rows = argc > 1 && std::strcmp(argv[1], "--rows") == 0;
    QCoreApplication app(argc, argv);
    const std::string one = "1280x1024@250", two = "1280x1024@250,1280x1024@250";
    const Figures x11 = runChild(argv[0], "x11", one, false);
    struct Run {
        const char* session;
        const char* set;
        Figures figures;
    };
    std::vector<Run> wayland = {
        {"wayland", "one monitor", runChild(argv[0], "wayland", one, false)},
        {"wayland", "two monitors", runChild(argv[0], "wayland", two, false)}};
    if (x11.empty() || wayland[0].figures.empty() || wayland[1].figures.empty()) {
        std::fprintf(stderr, "bench_wayland: a run failed\n");
        return 2;
    }
    if (!e2e::MutterSession::unavailable(e2e::Compositor::KWin)) {
        Figures kwin = runChild(argv[0], "kwin", "1280x1024", false);
        if (kwin.empty())
            std::fprintf(stderr, "bench_wayland: the KWin run failed\n");
        else
            wayland.push_back({"kwin", "one monitor", std::move(kwin)});
    }
    struct Figure {
        const char* key;
        const char* name;
        const char* unit;
    };
    const Figure figures[] = {
        {"rate", "motions sent", "/s"},
        {"shown", "positions shown", "/s"},
        {"latency_median", "latency, jump to readout: median", "ms"},
        {"latency_p95", "latency, jump to readout: p95", "ms"},
        {"latency_max", "latency, jump to readout: max", "ms"},
        {"missed", "jumps not shown within 1 s", ""},
        {"screen_median", "latency, jump to the colour on the screen: median", "ms"},
        {"screen_p95", "latency, jump to the colour on the screen: p95", "ms"},
        {"screen_max", "latency, jump to the colour on the screen: max", "ms"},
        {"unseen", "jumps not on the screen within 1 s", ""},
    };
    const char* const states[][2] = {{"moving", "at 250 motions/s"},
                                     {"rest", "at rest (3 s)"},
                                     {"captured", "captured, at 250 motions/s"},
                                     {"alone", "the same motions without the picker"}};
    const char* const processes[][2] = {{"program", "program"},
                                        {"server", "display server (compositor + XWayland / Xvfb)"},
                                        {"pipewire", "PipeWire"},
                                        {"wireplumber", "WirePlumber"}};
    for (const auto& [session, set, w] : wayland) {
        for (const Figure& f : figures)
            printFigure(rows, session, std::string(set) + ": " + f.name, w.at(f.key),
                        x11.count(f.key) ? x11.at(f.key) : 0, f.unit);
        for (const auto& state : states)
            for (const auto& process : processes) {
                const std::string key = std::string(state[0]) + "_" + process[0] + "_cpu";
                if (!w.count(key)) continue;
                printFigure(rows, session,
                            std::string(set) + ": " + process[1] + " CPU " + state[1], w.at(key),
                            x11.count(key) ? x11.at(key) : 0, "% core");
            }
    }
    // Memory by monitor set, each against the X11 program on a screen of the same size.
    const char* const sets[] = {"1024x768@60,640x480@60", "1280x1024@60,1280x1024@60",
                                "3840x2160@60,1280x1024@60",
                                "3840x2160@60,1366x768@60,800x600@60,1280x1024@60"};
    for (const char* set : sets) {
        const Figures w = runChild(argv[0], "wayland", set, true);
        const Figures x = runChild(argv[0], "x11", set, true);
        if (w.empty() || x.empty()) {
            std::fprintf(stderr, "bench_wayland: the memory run with %s failed\n", set);
            continue;
        }
        printFigure(rows, "wayland", std::string("program memory (RSS), ") + set, w.at("rss_mb"),
                    x.at("rss_mb"), "MB");
    }
    return 0;
}
