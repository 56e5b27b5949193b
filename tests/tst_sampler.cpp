// The sampler on a fake screen: which reads a pass makes, how many round trips they take
// and what it returns, as tables.

#include <QtTest>
#include <vector>

#include "e2e/desk_pattern.h"
#include "fake_screen.h"
#include "pass/sampler.h"

namespace {

// The tests run pass::Sampler on a FakeScreen, whose counters and read callback record what each
// take() costs. One table gives the exact rectangle a pass must read, then checks the mean and
// every view pixel against the screen itself; another gives the mean expected where the square
// hangs over an edge. The rest cover a pointer that cannot be read and the conversion from screen
// pixels to image pixels. Screen pixels hold red in the lowest byte, and the helpers here depend
// on that order.
constexpr platform::Pixel rgb(int r, int g, int b) { return platform::Pixel(r | g << 8 | b << 16); }

// A radius r asks for the mean of a square 2r + 1 wide, so 0 means one pixel. A half side h asks
// for a view 2h wide, so 0 means no view.
pass::PassRequest request(bool sample, int radius, bool invert, int viewHalfSide) {
    pass::PassRequest r;
    r.sample = sample;
    r.radius = radius;
    r.invert = invert;
    r.viewHalfSide = viewHalfSide;
    return r;
}

// The mean the readouts must show, straight from the screen's pixels.
colour::Rgb directMean(const FakeScreen& screen, int cx, int cy, int r, bool invert) {
    // Plain ints are wide enough: the largest square here, 9x9, sums to at most 81 * 255 = 20655 a
    // channel.
    int sums[3] = {0, 0, 0};
    for (int x = cx - r; x <= cx + r; ++x)
        for (int y = cy - r; y <= cy + r; ++y) {
            platform::Pixel p = screen.pixel(x, y);
            // In 32-bit arithmetic 0xFFFFFFFF wraps here to 0x01000000, whose three colour bytes
            // are zero, so such a point counts as black.
            if (invert) p = 0xFFFFFFu - p;
            for (int c = 0; c < 3; ++c) sums[c] += int((p >> (8 * c)) & 0xFF);
        }
    const int n = (2 * r + 1) * (2 * r + 1);
    // Integer division drops the remainder, as the sampler's means must for the comparison to hold
    // exactly.
    return {std::uint8_t(sums[0] / n), std::uint8_t(sums[1] / n), std::uint8_t(sums[2] / n)};
}

}  // namespace

namespace platform {
// QCOMPARE finds this overload through the argument's namespace and prints both rectangles when
// they differ.
char* toString(const Rect& r) { return QTest::toString(QRect(r.x, r.y, r.width, r.height)); }
}  // namespace platform

// The tables carry these types through Qt's meta-type system, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(pass::PassRequest)
Q_DECLARE_METATYPE(platform::Rect)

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
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<pass::PassRequest>("asked");
    QTest::addColumn<platform::Rect>("read");  // the one read after the pointer query
    // The read covers the sample square p - r .. p + r and the view's p - h .. p + h - 1.
    QTest::newRow("9x9 and zoom 1")
        << QPoint(300, 200) << request(true, 4, false, 50) << platform::Rect{250, 150, 100, 100};
    QTest::newRow("1x1 and zoom 20")
        << QPoint(300, 200) << request(true, 0, false, 2) << platform::Rect{298, 198, 4, 4};
    // The sample spans 296 to 304 while the view spans only 298 to 301, so the sample sets all
    // four sides.
    QTest::newRow("9x9 and zoom 20: the sample reaches further")
        << QPoint(300, 200) << request(true, 4, false, 2) << platform::Rect{296, 196, 9, 9};
    // Here the two differ by one column and row: the sample ends at 303, the view at 302. The read
    // must be 7 wide, not 6.
    QTest::newRow("7x7 and zoom 7")
        << QPoint(300, 200) << request(true, 3, false, 3) << platform::Rect{297, 197, 7, 7};
    QTest::newRow("sample alone, inverted")
        << QPoint(300, 200) << request(true, 3, true, 0) << platform::Rect{297, 197, 7, 7};
    QTest::newRow("view alone") << QPoint(300, 200) << request(false, 4, false, 8)
                                << platform::Rect{292, 192, 16, 16};
    // The expected read starts at -25: the rectangle is not clipped to the screen.
    QTest::newRow("top-left corner")
        << QPoint(0, 0) << request(true, 4, true, 25) << platform::Rect{-25, -25, 50, 50};
    QTest::newRow("bottom-right corner")
        << QPoint(1279, 1023) << request(true, 4, false, 50) << platform::Rect{1229, 973, 100, 100};
    QTest::newRow("negative coordinates")
        << QPoint(-1280, -3) << request(true, 2, false, 5) << platform::Rect{-1285, -8, 10, 10};
}

void TestSampler::passReadsAndResults() {
    QFETCH(QPoint, pointer);
    QFETCH(pass::PassRequest, asked);
    QFETCH(platform::Rect, read);
    FakeScreen screen;
    screen.paint = e2e::deskPixel;
    screen.pointer = platform::Point{pointer.x(), pointer.y()};
    std::vector<platform::Rect> reads;
    screen.onRead = [&](const platform::Rect& r) { reads.push_back(r); };
    pass::Sampler sampler(screen);
    // Twice: a pass leaves nothing behind that changes the next one.
    for (int pass = 0; pass < 2; ++pass) {
        reads.clear();
        // The screen's counters keep running across passes, so each pass is judged by the
        // difference.
        const int tripsBefore = screen.roundTrips, queriesBefore = screen.pointerQueries;
        const pass::Pass& got = sampler.take(asked);

        QCOMPARE(screen.pointerQueries - queriesBefore, 1);
        QCOMPARE(reads.size(), std::size_t(1));
        QCOMPARE(reads.front(), read);
        // One trip for the pointer query and one for the read; a second read or query would show
        // here.
        QCOMPARE(screen.roundTrips - tripsBefore, 2);
        QCOMPARE(got.pointer, std::optional(platform::Point{pointer.x(), pointer.y()}));
        if (asked.sample)
            QCOMPARE(got.mean,
                     directMean(screen, pointer.x(), pointer.y(), asked.radius, asked.invert));
        // The view is row-major and starts at the point (p.x - h, p.y - h), so the pointer's own
        // pixel is at column h, row h. It is compared with plain screen pixels even when the
        // request is inverted: inversion touches the mean only. With h = 0 the view must be empty
        // and the loops do nothing.
        const int h = asked.viewHalfSide;
        QCOMPARE(got.viewSide, 2 * h);
        QCOMPARE(got.view.size(), std::size_t(4 * h * h));
        for (int y = 0; y < 2 * h; ++y)
            for (int x = 0; x < 2 * h; ++x)
                QCOMPARE(got.view[std::size_t(y) * 2 * h + x],
                         pass::imagePixel(screen.pixel(pointer.x() - h + x, pointer.y() - h + y)));
    }
}

void TestSampler::meansAtTheEdge_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("radius");
    QTest::addColumn<bool>("invert");
    QTest::addColumn<int>("expected");  // each channel of the mean over a black screen
    // Points off the screen count as white, black when inverted.
    QTest::newRow("top-left corner, 3x3") << 0 << 0 << 1 << false << 5 * 255 / 9;
    // Four of the nine points are on the black screen and turn white: 4 * 255 / 9 = 113.
    QTest::newRow("top-left corner, 3x3, inverted") << 0 << 0 << 1 << true << 4 * 255 / 9;
    // Only 5x5 = 25 of the 81 points are on the screen, leaving 56 white ones: 14280 / 81 = 176.
    QTest::newRow("bottom-right corner, 9x9") << 1279 << 1023 << 4 << false << 56 * 255 / 81;
    // Two of the five columns are off the screen, 10 points in all, giving 102.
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
    pass::Sampler sampler(screen);
    const pass::Pass& pass = sampler.take(request(true, radius, invert, 50));
    const auto c = std::uint8_t(expected);
    QCOMPARE(pass.mean, (colour::Rgb{c, c, c}));
    // The view shows off-screen points white whether or not the sample is inverted.
    if (x == 0) QCOMPARE(pass.view.front(), 0xFFFFFFFFu);
}

void TestSampler::unreadablePointerReadsNothing() {
    FakeScreen screen;
    pass::Sampler sampler(screen);
    screen.pointer = platform::Point{300, 200};
    // A good pass comes first, so the empty view below also proves that its results do not linger.
    sampler.take(request(true, 4, false, 50));
    screen.pointer.reset();
    const int trips = screen.roundTrips, reads = screen.reads;
    const pass::Pass& pass = sampler.take(request(true, 4, false, 50));
    QVERIFY(!pass.pointer);
    QCOMPARE(pass.viewSide, 0);
    QVERIFY(pass.view.empty());
    // The failed pointer query still costs its round trip, and the pass must stop there.
    QCOMPARE(screen.roundTrips - trips, 1);
    QCOMPARE(screen.reads, reads);
}

void TestSampler::imagePixelLayout() {
    // Red moves from the lowest byte to bits 16 to 23, and alpha is set to opaque.
    QCOMPARE(pass::imagePixel(rgb(0x12, 0x34, 0x56)), 0xFF123456u);
    QCOMPARE(pass::imagePixel(platform::kUnreadable), 0xFFFFFFFFu);
    // The source's high byte must be replaced by the alpha, not merged with it.
    QCOMPARE(pass::imagePixel(0xAB000000u | rgb(1, 2, 3)), 0xFF010203u);
}

QTEST_APPLESS_MAIN(TestSampler)
#include "tst_sampler.moc"
