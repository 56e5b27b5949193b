// Cost of one sampler pass and one magnifier refresh with the real X11 backend, against
// baselines measured in the same run: a port that reads the sample square one pixel per
// request (one GetPixel per point), and a read of the magnifier's square through
// QScreen::grabWindow. Passes run along a hand-like pointer path and jumping between two
// far spots. Also counts the X round trips and requests of a pass, checks every pass
// against a direct read, and times the paint that follows.
//
// Runs on the tests' private Xvfb, or on BENCH_DISPLAY when that names a display.
//   bench_pass [--rows] [--reps N]
// --rows prints one tab-separated line per figure (ROW, component, figure, value, unit,
// target, verdict) for scripts/bench.sh instead of the table. Exits 1 when a target is
// missed.

#include <xcb/xcb.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Unit1.h"
#include "colour/sampling.h"
#include "e2e/xvfb.h"
#include "platform/desktop.h"
#include "platform/x11/x11_screen.h"
#include "widgets/widgets.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

double medianUs(std::vector<std::int64_t> ns) {
    if (ns.empty()) return 0;
    const auto mid = ns.begin() + std::ptrdiff_t(ns.size() / 2);
    std::nth_element(ns.begin(), mid, ns.end());
    return double(*mid) / 1000.0;
}

// Counts the requests a pass makes of the screen (each cursorPos and each read is one X
// round trip in the X11 backend) and the time spent in them. With onePixelAtATime it turns
// every read into one single-pixel read per point, columns outer and rows inner, as a port
// that calls GetPixel per point would.
class CountingScreen final : public platform::Screen {
public:
    explicit CountingScreen(std::unique_ptr<platform::Screen> inner) : inner_(std::move(inner)) {}

    bool onePixelAtATime = false;
    int roundTrips = 0;
    std::int64_t screenNs = 0;

    void reset() {
        roundTrips = 0;
        screenNs = 0;
    }

    std::optional<platform::Point> cursorPos() override {
        const auto t0 = Clock::now();
        ++roundTrips;
        auto at = inner_->cursorPos();
        screenNs += nsSince(t0);
        return at;
    }

    void read(const platform::Rect& rect, std::vector<platform::Pixel>& out) override {
        const auto t0 = Clock::now();
        if (!onePixelAtATime) {
            ++roundTrips;
            inner_->read(rect, out);
        } else {
            out.resize(std::size_t(rect.width) * std::size_t(rect.height));
            for (int x = 0; x < rect.width; ++x) {
                for (int y = 0; y < rect.height; ++y) {
                    ++roundTrips;
                    inner_->read({rect.x + x, rect.y + y, 1, 1}, one_);
                    out[std::size_t(y) * rect.width + x] = one_[0];
                }
            }
        }
        screenNs += nsSince(t0);
    }

private:
    std::unique_ptr<platform::Screen> inner_;
    std::vector<platform::Pixel> one_;
};

// The bench's own X connection: paints the root window and moves the pointer.
class Desk {
public:
    bool open(const char* display) {
        int number = 0;
        c_ = xcb_connect(display, &number);
        if (xcb_connection_has_error(c_)) return false;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; it.rem && i < number; ++i) xcb_screen_next(&it);
        s_ = it.data;
        return s_ && s_->root_depth == 24;
    }
    ~Desk() {
        if (c_) xcb_disconnect(c_);
    }
    int width() const { return s_->width_in_pixels; }
    int height() const { return s_->height_in_pixels; }

    // Random 8 x 8 blocks, with solid patches of the given colours (0xRRGGBB) at the spots.
    void paint(const std::vector<std::pair<platform::Point, std::uint32_t>>& patches) {
        const int w = width(), h = height();
        const xcb_pixmap_t pm = xcb_generate_id(c_);
        xcb_create_pixmap(c_, 24, pm, s_->root, std::uint16_t(w), std::uint16_t(h));
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, pm, 0, nullptr);
        std::mt19937 rnd(1234);
        constexpr int kBlock = 8;
        std::vector<std::uint32_t> rows(std::size_t(w) * kBlock);
        for (int top = 0; top < h; top += kBlock) {
            std::vector<std::uint32_t> colours(std::size_t(w + kBlock - 1) / kBlock);
            for (auto& c : colours) c = rnd() & 0xFFFFFF;
            for (int y = 0; y < kBlock; ++y)
                for (int x = 0; x < w; ++x) rows[std::size_t(y) * w + x] = colours[x / kBlock];
            const int n = std::min(kBlock, h - top);
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pm, gc, std::uint16_t(w), std::uint16_t(n),
                          0, std::int16_t(top), 0, 24, std::uint32_t(w * n * 4),
                          reinterpret_cast<const std::uint8_t*>(rows.data()));
        }
        for (const auto& [at, colour] : patches) {
            const std::uint32_t value = colour;
            xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &value);
            const xcb_rectangle_t r{std::int16_t(at.x - 100), std::int16_t(at.y - 100), 200, 200};
            xcb_poly_fill_rectangle(c_, pm, gc, 1, &r);
        }
        xcb_change_window_attributes(c_, s_->root, XCB_CW_BACK_PIXMAP, &pm);
        xcb_clear_area(c_, 0, s_->root, 0, 0, 0, 0);
        xcb_free_gc(c_, gc);
        xcb_free_pixmap(c_, pm);
        sync();
    }

    void warp(platform::Point at) {
        xcb_warp_pointer(c_, XCB_NONE, s_->root, 0, 0, 0, 0, std::int16_t(at.x),
                         std::int16_t(at.y));
        sync();
    }

    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_ = nullptr;
    const xcb_screen_t* s_ = nullptr;
};

// A pointer moved by hand, seen once per pass under a steady stream (one pass per
// core::kPassIntervalMs): strokes of 50 to 900 pixels towards random places, each with
// the bell-shaped speed of a human reach (minimum jerk) and lasting 250 ms plus 1 ms per
// 2 pixels (up to about 2,400 px/s).
class HandPath {
public:
    HandPath(int width, int height) : width_(width), height_(height) {}

    platform::Point next() {
        if (step_ >= steps_) newStroke();
        ++step_;
        const double t = double(step_) / steps_;
        const double s = t * t * t * (10 - 15 * t + 6 * t * t);
        return {int(std::lround(from_.x + (to_.x - from_.x) * s)),
                int(std::lround(from_.y + (to_.y - from_.y) * s))};
    }

private:
    void newStroke() {
        from_ = to_;
        constexpr int kEdge = 60;
        std::uniform_int_distribution<int> x(kEdge, width_ - kEdge), y(kEdge, height_ - kEdge);
        double length = 0;
        do {
            to_ = {x(rnd_), y(rnd_)};
            length = std::hypot(to_.x - from_.x, to_.y - from_.y);
        } while (length < 50 || length > 900);
        steps_ = std::max(1, int(std::lround((250 + length / 2) / core::kPassIntervalMs)));
        step_ = 0;
    }

    int width_, height_;
    std::mt19937 rnd_{4321};
    platform::Point from_{300, 300}, to_{300, 300};
    int step_ = 0, steps_ = 0;
};

// The requests Qt's connection sent between two probes (the sequence numbers of two no-op
// requests), as a check on the counting decorator.
class RequestCounter {
public:
    explicit RequestCounter(xcb_connection_t* c) : c_(c) {}
    unsigned probe() {
        const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(c_);
        xcb_discard_reply(c_, cookie.sequence);
        return cookie.sequence;
    }
    // Requests between a probe returning before and the next probe.
    unsigned since(unsigned before) { return probe() - before - 1; }

private:
    xcb_connection_t* c_;
};

struct Row {
    std::string component, figure, value, unit, target, verdict;
};

std::string fmt(double v, int decimals = 1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

void printRows(const std::vector<Row>& rows, bool machine) {
    if (machine) {
        for (const Row& r : rows)
            std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", r.component.c_str(), r.figure.c_str(),
                        r.value.c_str(), r.unit.c_str(), r.target.c_str(), r.verdict.c_str());
        return;
    }
    std::size_t wf = 6, wv = 5, wu = 4, wt = 6;
    for (const Row& r : rows) {
        wf = std::max(wf, r.figure.size());
        wv = std::max(wv, r.value.size());
        wu = std::max(wu, r.unit.size());
        wt = std::max(wt, r.target.size());
    }
    std::printf("%-*s  %*s  %-*s  %-*s  %s\n", int(wf), "figure", int(wv), "value", int(wu), "unit",
                int(wt), "target", "verdict");
    for (const Row& r : rows)
        std::printf("%-*s  %*s  %-*s  %-*s  %s\n", int(wf), r.figure.c_str(), int(wv),
                    r.value.c_str(), int(wu), r.unit.c_str(), int(wt), r.target.c_str(),
                    r.verdict.c_str());
}

// Everything the stages share: the desk, the window on the counted screen, the checks and
// the figures.
struct Bench {
    Desk desk;
    platform::Platform platform;
    CountingScreen* screen = nullptr;
    platform::x11::X11Screen* x11Screen = nullptr;
    std::unique_ptr<platform::x11::X11Screen> directScreen;  // reads that check the passes
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> directConnection{nullptr,
                                                                                    xcb_disconnect};
    xcb_connection_t* qt = nullptr;
    std::unique_ptr<TForm1> form;
    QSlider* zoom = nullptr;
    Shape* swatch = nullptr;
    QLineEdit* xField = nullptr;
    QLineEdit* yField = nullptr;
    int reps = 2000;

    // Two spots of different colour and coordinates, away from the window in the middle,
    // so that a pass moving from one to the other changes every readout.
    platform::Point spotA{300, 300}, spotB;
    int turn = 0;
    bool exactSoFar = true;
    bool followed = true;
    std::vector<Row> rows;

    void row(const std::string& figure, const std::string& value, const std::string& unit = "",
             const std::string& target = "", std::optional<bool> ok = std::nullopt) {
        rows.push_back({"pass", figure, value, unit, target, ok ? (*ok ? "ok" : "MISS") : ""});
    }
    // Moves to the other spot (not timed) and returns it.
    platform::Point nextSpot() {
        const platform::Point at = (turn++ & 1) ? spotB : spotA;
        desk.warp(at);
        return at;
    }
    // Checks the readouts of the pass just run against the 9 x 9 mean of a direct read.
    void checkExact(platform::Point at) {
        std::vector<platform::Pixel> direct;
        directScreen->read({at.x - 4, at.y - 4, 9, 9}, direct);
        const colour::Rgb m =
            colour::squareMean(direct.data(), at.x - 4, at.y - 4, 9, at.x, at.y, 4, false);
        if (swatch->brushColor() != QColor(m.red, m.green, m.blue) ||
            xField->text() != QString::number(at.x) || yField->text() != QString::number(at.y))
            exactSoFar = false;
    }
    void checkSwatch(platform::Point at) {
        const QColor want = at == spotA ? QColor(0x0A, 0x14, 0x1E) : QColor(0xC8, 0x96, 0x64);
        if (swatch->brushColor() != want) followed = false;
    }
};

// The desk painted, the window shown on a counted screen, a direct connection for checks.
std::optional<std::string> setUp(Bench& b, const std::string& display) {
    if (!b.desk.open(display.c_str())) return "display " + display + " unusable (needs depth 24)";
    b.spotB = {b.desk.width() - 300, b.desk.height() - 260};
    b.desk.paint({{b.spotA, 0x0A141E}, {b.spotB, 0xC89664}});

    b.platform = platform::makeDesktopPlatform();
    b.x11Screen = dynamic_cast<platform::x11::X11Screen*>(b.platform.screen.get());
    if (!b.x11Screen) return std::string("the desktop platform has no X11 screen");
    auto counting = std::make_unique<CountingScreen>(std::move(b.platform.screen));
    b.screen = counting.get();
    b.platform.screen = std::move(counting);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return std::string("Qt is not on X11");
    b.qt = x11->connection();

    int number = 0;
    b.directConnection.reset(xcb_connect(display.c_str(), &number));
    if (xcb_connection_has_error(b.directConnection.get()))
        return "cannot open a second connection to " + display;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(b.directConnection.get()));
    for (int i = 0; roots.rem && i < number; ++i) xcb_screen_next(&roots);
    b.directScreen =
        std::make_unique<platform::x11::X11Screen>(b.directConnection.get(), roots.data);

    b.form = std::make_unique<TForm1>(b.platform);
    TForm1& form = *b.form;
    form.move(b.desk.width() / 2 - form.width() / 2, b.desk.height() / 2 - form.height() / 2);
    form.show();
    // The bench drives the passes itself: stray events must not start passes of their own.
    b.platform.watch->remove(HookHandle);
    const auto settleUntil = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < settleUntil) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
    form.findChild<QRadioButton*>(QStringLiteral("RadioButton5"))->setChecked(true);
    b.zoom = form.findChild<QSlider*>(QStringLiteral("TrackBar1"));
    b.swatch = form.findChild<Shape*>(QStringLiteral("Shape1"));
    b.xField = form.findChild<QLineEdit*>(QStringLiteral("Edit13"));
    b.yField = form.findChild<QLineEdit*>(QStringLiteral("Edit14"));
    QApplication::processEvents();
    return std::nullopt;
}

// col alone, sample 9 x 9: the real backend, then one request per pixel.
void colAlone(Bench& b) {
    struct ColFigures {
        double us = 0;
        int roundTrips = 0;
        unsigned requests = 0;
    };
    RequestCounter requests(b.qt);
    auto timeCol = [&](int n) {
        std::vector<std::int64_t> ns;
        ColFigures f;
        for (int i = 0; i < n + 10; ++i) {
            const platform::Point at = b.nextSpot();
            b.screen->reset();
            const unsigned before = requests.probe();
            const auto t0 = Clock::now();
            b.form->col();
            const std::int64_t t = nsSince(t0);
            f.requests = std::max(f.requests, requests.since(before));
            f.roundTrips = std::max(f.roundTrips, b.screen->roundTrips);
            b.checkSwatch(at);
            QApplication::processEvents();
            if (i >= 10) ns.push_back(t);
        }
        f.us = medianUs(ns);
        return f;
    };
    const ColFigures batched = timeCol(b.reps);
    b.screen->onePixelAtATime = true;
    const ColFigures literal = timeCol(std::max(50, b.reps / 8));
    b.screen->onePixelAtATime = false;

    b.row("col, 9x9 sample, X11 backend: median per pass", fmt(batched.us), "us");
    b.row("col, 9x9 sample, one request per pixel: median per pass", fmt(literal.us), "us");
    const double speedup = literal.us / batched.us;
    b.row("col speed-up over one request per pixel", fmt(speedup) + "x", "ratio", ">= 10x",
          speedup >= 10);
    b.row("col: screen round trips per pass (counting decorator)",
          std::to_string(batched.roundTrips), "", "<= 2", batched.roundTrips <= 2);
    b.row("col: X requests per pass (sequence numbers)", std::to_string(batched.requests), "",
          "<= 2", batched.requests <= 2);
    b.row("col, one request per pixel: round trips per pass", std::to_string(literal.roundTrips));
}

struct PassFigures {
    std::vector<std::int64_t> pass, screenWork, paint, paintSynced;
    int maxRoundTrips = 0;
    unsigned maxRequests = 0;
};

// n passes as the watch runs them (after 10 untimed ones), the pointer put at move() before
// each, then the deferred paint. With baseline, each pass also times a grabWindow read of
// the square with Qt's own pointer query, before the pass and after it in turn, so that both
// see the same conditions.
PassFigures timePasses(Bench& b, int n, int side, const std::function<platform::Point()>& move,
                       std::vector<std::int64_t>* baseline) {
    RequestCounter requests(b.qt);
    QScreen* qscreen = QGuiApplication::primaryScreen();
    const int half = side / 2;
    std::uint32_t sink = 0;
    auto grabOnce = [&] {
        const auto t0 = Clock::now();
        const QPoint p = QCursor::pos();
        const QImage img = qscreen->grabWindow(0, p.x() - half, p.y() - half, side, side).toImage();
        sink += img.pixel(half, half);
        return nsSince(t0);
    };
    PassFigures f;
    for (int i = 0; i < n + 10; ++i) {
        const platform::Point at = move();
        std::int64_t grabNs = 0;
        if (baseline && (i & 1)) grabNs = grabOnce();
        b.screen->reset();
        const unsigned before = requests.probe();
        const auto t0 = Clock::now();
        b.form->JournalProc(platform::InputKind::PointerMoved);
        b.form->completePendingPass();
        const std::int64_t t = nsSince(t0);
        const int trips = b.screen->roundTrips;
        const std::int64_t work = b.screen->screenNs;
        const unsigned reqs = requests.since(before);
        b.checkExact(at);
        const auto t1 = Clock::now();
        QApplication::processEvents();
        const std::int64_t p = nsSince(t1);
        std::free(xcb_get_input_focus_reply(b.qt, xcb_get_input_focus(b.qt), nullptr));
        const std::int64_t ps = nsSince(t1);
        if (baseline && !(i & 1)) grabNs = grabOnce();
        if (i < 10) continue;
        if (baseline) baseline->push_back(grabNs);
        f.pass.push_back(t);
        f.screenWork.push_back(work);
        f.paint.push_back(p);
        f.paintSynced.push_back(ps);
        f.maxRoundTrips = std::max(f.maxRoundTrips, trips);
        f.maxRequests = std::max(f.maxRequests, reqs);
    }
    if (sink == 1) std::puts("");  // keeps the reads from being optimised away
    return f;
}

// Whole passes (pointer + one read shared by col and Thumb) at one zoom, along a hand-like
// path and jumping between the two spots, beside the grabWindow baseline.
void passesAtZoom(Bench& b, HandPath& path, int z) {
    b.zoom->setValue(z);
    QApplication::processEvents();
    const int side = std::max(2 * (50 / z), 9);
    const std::string zs = " (zoom " + std::to_string(z) + ")";

    std::vector<std::int64_t> grabOnPath, grabJumping;
    const PassFigures onPath = timePasses(
        b, b.reps, side,
        [&] {
            const platform::Point at = path.next();
            b.desk.warp(at);
            return at;
        },
        &grabOnPath);
    const PassFigures jumping = timePasses(
        b, b.reps, side, [&] { return b.nextSpot(); }, &grabJumping);
    std::vector<std::int64_t> full;
    for (int i = 0; i < std::max(50, b.reps / 10); ++i) {
        const auto t0 = Clock::now();
        b.form->repaint();
        full.push_back(nsSince(t0));
    }

    b.row("pass on the path: col + Thumb, 9x9 sample, before painting" + zs,
          fmt(medianUs(onPath.pass)), "us");
    b.row("pass on the path: of which screen work (pointer + read)" + zs,
          fmt(medianUs(onPath.screenWork)), "us");
    b.row("pass jumping: col + Thumb, before painting" + zs, fmt(medianUs(jumping.pass)), "us");
    b.row("pass jumping: of which screen work (pointer + read)" + zs,
          fmt(medianUs(jumping.screenWork)), "us");
    const int trips = std::max(onPath.maxRoundTrips, jumping.maxRoundTrips);
    const unsigned reqs = std::max(onPath.maxRequests, jumping.maxRequests);
    b.row("pass: screen round trips, at most" + zs, std::to_string(trips), "", "<= 2", trips <= 2);
    b.row("pass: X requests (sequence numbers), at most" + zs, std::to_string(reqs), "", "<= 2",
          reqs <= 2);
    b.row("paint after the pass (processEvents)" + zs, fmt(medianUs(onPath.paint)), "us");
    b.row("paint after the pass, until the server has it" + zs, fmt(medianUs(onPath.paintSynced)),
          "us");
    b.row("forced repaint of the whole window" + zs, fmt(medianUs(full)), "us");

    const std::string sq = std::string(" ")
                               .append(std::to_string(side))
                               .append("x")
                               .append(std::to_string(side))
                               .append(zs);
    b.row("baseline: QCursor::pos + grabWindow, beside each pass on the path" + sq,
          fmt(medianUs(grabOnPath)), "us");
    b.row("baseline: QCursor::pos + grabWindow, beside each pass jumping" + sq,
          fmt(medianUs(grabJumping)), "us");
    b.row("pass screen work vs grabWindow read, on the path" + zs,
          fmt(medianUs(grabOnPath) / medianUs(onPath.screenWork)) + "x", "ratio");
    b.row("pass screen work vs grabWindow read, jumping" + zs,
          fmt(medianUs(grabJumping) / medianUs(jumping.screenWork)) + "x", "ratio");
}

// One magnifier refresh on its own (as for a press or a key), on the path.
void thumbAtZoom(Bench& b, HandPath& path, int z) {
    b.zoom->setValue(z);
    QApplication::processEvents();
    std::vector<std::int64_t> thumb;
    int trips = 0;
    for (int i = 0; i < b.reps + 10; ++i) {
        b.desk.warp(path.next());
        b.screen->reset();
        const auto t0 = Clock::now();
        b.form->Thumb();
        const std::int64_t t = nsSince(t0);
        trips = std::max(trips, b.screen->roundTrips);
        QApplication::processEvents();
        if (i >= 10) thumb.push_back(t);
    }
    b.row("Thumb refresh on the path (zoom " + std::to_string(z) + ")", fmt(medianUs(thumb)), "us",
          "<= " + std::to_string(trips) + " round trips");
}

void checks(Bench& b) {
    b.row("images through shared memory", b.x11Screen->usesSharedMemory() ? "yes" : "no");
    b.row("every pass showed what a direct read of the screen shows", b.exactSoFar ? "yes" : "no",
          "", "yes", b.exactSoFar);
    b.row("swatch followed the pointer in every pass", b.followed ? "yes" : "no", "", "yes",
          b.followed);
}

}  // namespace

int main(int argc, char* argv[]) {
    bool machine = false;
    int reps = 2000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows"))
            machine = true;
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(20, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--rows] [--reps N]\n", argv[0]);
            return 2;
        }
    }

    std::unique_ptr<e2e::PrivateXvfb> xvfb;
    const char* given = std::getenv("BENCH_DISPLAY");
    try {
        if (given && *given)
            setenv("DISPLAY", given, 1);
        else {
            e2e::XvfbOptions options;
            options.width = 1920;
            options.height = 1080;
            xvfb = std::make_unique<e2e::PrivateXvfb>(options);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pass: cannot start Xvfb: %s\n", e.what());
        return 1;
    }
    const std::string display = std::getenv("DISPLAY");
    if (const auto problem = platform::prepareDisplay()) {
        std::fprintf(stderr, "bench_pass: %s\n", problem->c_str());
        return 1;
    }
    int qargc = 1;
    char* qargv[] = {argv[0], nullptr};
    QApplication app(qargc, qargv);

    Bench b;
    b.reps = reps;
    if (const auto problem = setUp(b, display)) {
        std::fprintf(stderr, "bench_pass: %s\n", problem->c_str());
        return 1;
    }
    colAlone(b);
    HandPath path(b.desk.width(), b.desk.height());
    for (const int z : {1, 20}) {
        passesAtZoom(b, path, z);
        thumbAtZoom(b, path, z);
    }
    checks(b);

    b.form->close();
    b.form.reset();
    printRows(b.rows, machine);
    const bool missed =
        std::any_of(b.rows.begin(), b.rows.end(), [](const Row& r) { return r.verdict == "MISS"; });
    return missed ? 1 : 0;
}
