// The sampler on a fake screen: which reads a pass makes, how many round trips they take
// and what it returns, as tables.

#include <QtTest>
#include <vector>

#include "core/sampler.h"
#include "fake_screen.h"

namespace {

constexpr platform::Pixel rgb(int r, int g, int b) { return platform::Pixel(r | g << 8 | b << 16); }

// Every pixel distinct: red and green from the position, blue fixed.
platform::Pixel pattern(int x, int y) { return rgb((x * 7) & 0xFF, (y * 5) & 0xFF, 0x40); }

// One pass of a path: where the pointer is and when the pass runs (microseconds).
struct Step {
    int x;
    int y;
    qint64 us;
};
using Path = QList<Step>;

core::PassRequest request(bool sample, int radius, bool invert, int viewHalfSide) {
    core::PassRequest r;
    r.sample = sample;
    r.radius = radius;
    r.invert = invert;
    r.viewHalfSide = viewHalfSide;
    return r;
}

// The mean the readouts must show, straight from the screen's pixels.
colour::Rgb directMean(const FakeScreen& screen, int cx, int cy, int r, bool invert) {
    int sums[3] = {0, 0, 0};
    for (int x = cx - r; x <= cx + r; ++x)
        for (int y = cy - r; y <= cy + r; ++y) {
            platform::Pixel p = screen.pixel(x, y);
            if (invert) p = 0xFFFFFFu - p;
            for (int c = 0; c < 3; ++c) sums[c] += int((p >> (8 * c)) & 0xFF);
        }
    const int n = (2 * r + 1) * (2 * r + 1);
    return {std::uint8_t(sums[0] / n), std::uint8_t(sums[1] / n), std::uint8_t(sums[2] / n)};
}

}  // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(core::PassRequest)

class TestSampler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void passReadsAndResults_data();
    void passReadsAndResults();
    void meansAtTheEdge_data();
    void meansAtTheEdge();
    void unreadablePointerReadsNothing();
    void imagePixelLayout();
};

void TestSampler::passReadsAndResults_data() {
    QTest::addColumn<Path>("path");
    QTest::addColumn<core::PassRequest>("asked");
    QTest::addColumn<int>("roundTrips");  // of the last pass
    QTest::addColumn<int>("reads");       // of the last pass

    const core::PassRequest both = request(true, 4, false, 50);
    // The first pass has nothing to go on: the pointer alone, then the read round it.
    QTest::newRow("first pass, 9x9 and zoom 1") << Path{{300, 200, 0}} << both << 2 << 1;
    QTest::newRow("first pass, 1x1 and zoom 20")
        << Path{{300, 200, 0}} << request(true, 0, false, 2) << 2 << 1;
    QTest::newRow("first pass, sample alone")
        << Path{{300, 200, 0}} << request(true, 3, true, 0) << 2 << 1;
    QTest::newRow("first pass, view alone")
        << Path{{300, 200, 0}} << request(false, 4, false, 8) << 2 << 1;
    // A pass after others asks for the pointer and the pixels round its likely place in one
    // round trip; only where the pointer is elsewhere is the screen read again.
    const Path steady{{300, 200, 0}, {306, 196, 20'000}, {312, 192, 40'000}};
    QTest::newRow("steady path") << steady << both << 1 << 1;
    QTest::newRow("steady path, view alone") << steady << request(false, 0, false, 25) << 1 << 1;
    QTest::newRow("still pointer") << Path{{300, 200, 0}, {300, 200, 20'000}} << both << 1 << 1;
    QTest::newRow("jump") << Path{{300, 200, 0}, {304, 200, 20'000}, {900, 700, 40'000}} << both
                          << 2 << 2;
    QTest::newRow("turn back")
        << Path{{300, 200, 0}, {303, 200, 20'000}, {306, 200, 40'000}, {300, 200, 60'000}}
        << both << 2 << 2;
    QTest::newRow("long pause: a guess without a step")
        << Path{{300, 200, 0}, {320, 200, 20'000}, {322, 200, 500'000}} << both << 1 << 1;
    QTest::newRow("into the bottom-right corner")
        << Path{{1268, 1012, 0}, {1271, 1015, 20'000}, {1275, 1019, 40'000},
                {1279, 1023, 60'000}}
        << request(true, 4, true, 25) << 1 << 1;
}

void TestSampler::passReadsAndResults() {
    QFETCH(Path, path);
    QFETCH(core::PassRequest, asked);
    QFETCH(int, roundTrips);
    QFETCH(int, reads);
    FakeScreen screen;
    screen.paint = pattern;
    core::Sampler sampler(screen);
    for (qsizetype i = 0; i + 1 < path.size(); ++i) {
        screen.pointer = platform::Point{path[i].x, path[i].y};
        sampler.take(asked, path[i].us);
    }
    const Step last = path.last();
    screen.pointer = platform::Point{last.x, last.y};
    const int tripsBefore = screen.roundTrips, readsBefore = screen.reads,
              queriesBefore = screen.pointerQueries;
    const core::Pass& pass = sampler.take(asked, last.us);

    QCOMPARE(screen.roundTrips - tripsBefore, roundTrips);
    QCOMPARE(screen.reads - readsBefore, reads);
    QCOMPARE(screen.pointerQueries - queriesBefore, 1);
    QCOMPARE(pass.pointer, std::optional(platform::Point{last.x, last.y}));
    if (asked.sample)
        QCOMPARE(pass.mean, directMean(screen, last.x, last.y, asked.radius, asked.invert));
    const int h = asked.viewHalfSide;
    QCOMPARE(pass.viewSide, 2 * h);
    QCOMPARE(pass.view.size(), std::size_t(4 * h * h));
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * h; ++x)
            QCOMPARE(pass.view[std::size_t(y) * 2 * h + x],
                     core::imagePixel(screen.pixel(last.x - h + x, last.y - h + y)));
}

void TestSampler::meansAtTheEdge_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("radius");
    QTest::addColumn<bool>("invert");
    QTest::addColumn<int>("expected");  // each channel of the mean over a black screen
    // Points off the screen count as white, black when inverted.
    QTest::newRow("top-left corner, 3x3") << 0 << 0 << 1 << false << 5 * 255 / 9;
    QTest::newRow("top-left corner, 3x3, inverted") << 0 << 0 << 1 << true << 4 * 255 / 9;
    QTest::newRow("bottom-right corner, 9x9") << 1279 << 1023 << 4 << false << 56 * 255 / 81;
    QTest::newRow("left edge, 5x5") << 0 << 500 << 2 << false << 10 * 255 / 25;
    QTest::newRow("inside, 9x9") << 640 << 500 << 4 << false << 0;
    QTest::newRow("inside, 9x9, inverted") << 640 << 500 << 4 << true << 255;
}

void TestSampler::meansAtTheEdge() {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, radius);
    QFETCH(bool, invert);
    QFETCH(int, expected);
    FakeScreen screen;
    screen.pointer = platform::Point{x, y};
    core::Sampler sampler(screen);
    const core::Pass& pass = sampler.take(request(true, radius, invert, 50), 0);
    const auto c = std::uint8_t(expected);
    QCOMPARE(pass.mean, (colour::Rgb{c, c, c}));
    // The view shows off-screen points white whether or not the sample is inverted.
    if (x == 0) QCOMPARE(pass.view.front(), 0xFFFFFFFFu);
}

void TestSampler::unreadablePointerReadsNothing() {
    FakeScreen screen;
    core::Sampler sampler(screen);
    screen.pointer = platform::Point{300, 200};
    sampler.take(request(true, 4, false, 50), 0);
    screen.pointer.reset();
    const int trips = screen.roundTrips, alone = screen.reads - screen.readsWithPointer;
    const core::Pass& pass = sampler.take(request(true, 4, false, 50), 20'000);
    QVERIFY(!pass.pointer);
    QCOMPARE(pass.viewSide, 0);
    QVERIFY(pass.view.empty());
    // The guess still asks for pixels with the pointer; nothing is read once it is unknown.
    QCOMPARE(screen.roundTrips - trips, 1);
    QCOMPARE(screen.reads - screen.readsWithPointer, alone);
    // With no position known, the next pass asks for the pointer alone.
    screen.pointer = platform::Point{10, 10};
    const int withPointer = screen.readsWithPointer;
    sampler.take(request(true, 4, false, 50), 40'000);
    QCOMPARE(screen.readsWithPointer, withPointer);
}

void TestSampler::imagePixelLayout() {
    QCOMPARE(core::imagePixel(rgb(0x12, 0x34, 0x56)), 0xFF123456u);
    QCOMPARE(core::imagePixel(platform::kUnreadable), 0xFFFFFFFFu);
    QCOMPARE(core::imagePixel(0xAB000000u | rgb(1, 2, 3)), 0xFF010203u);
}

QTEST_APPLESS_MAIN(TestSampler)
#include "tst_sampler.moc"
