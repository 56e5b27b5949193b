// The magnifier's arithmetic: run lengths per zoom factor, the enlargement, the grid and the
// inversion.

#include <QTest>
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "colour/magnify.h"

using colour::kViewSide;

namespace {

constexpr std::uint32_t kSilver = 0x00C0C0C0u;
constexpr std::uint32_t kPoison = 0xDEADBEEFu;

// How many destination pixels each source pixel should become along one axis when
// sourceSide pixels are replicated onto destSide pixels with no smoothing: source pixel i
// starts at destination floor(i * destSide / sourceSide), so the runs are
// destSide / sourceSide or one longer, the longer ones spread evenly.
std::vector<int> runLengths(int sourceSide, int destSide = kViewSide) {
    std::vector<int> runs(static_cast<std::size_t>(sourceSide));
    int start = 0;
    for (int i = 0; i < sourceSide; ++i) {
        const int next = (i + 1) * destSide / sourceSide;
        runs[static_cast<std::size_t>(i)] = next - start;
        start = next;
    }
    return runs;
}

// Where each source pixel's block starts along one axis, from the run lengths.
std::vector<int> blockStarts(const std::vector<int>& runs) {
    std::vector<int> starts(runs.size());
    std::exclusive_scan(runs.begin(), runs.end(), starts.begin(), 0);
    return starts;
}

// A view whose every pixel is different, none of them silver.
std::vector<std::uint32_t> distinctView() {
    std::vector<std::uint32_t> view(kViewSide * kViewSide);
    for (std::size_t i = 0; i < view.size(); ++i) view[i] = 0x01000000u + std::uint32_t(i);
    return view;
}

bool onGrid(int i) { return i == 25 || i == 50 || i == 75; }

}  // namespace

class TestMagnify : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsPerZoom_data();
    void runsPerZoom();
    void enlargePlacesEachPixelInItsBlock_data();
    void enlargePlacesEachPixelInItsBlock();
    void gridCoversItsRowsAndColumnsOnly();
    void gridTwiceChangesNothing();
    void invertOnePixel_data();
    void invertOnePixel();
    void invertBuffer();
};

void TestMagnify::runsPerZoom_data() {
    QTest::addColumn<int>("zoom");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("shortRun");
    QTest::addColumn<int>("longRuns");  // how many runs are shortRun + 1

    struct Row {
        int firstZoom, lastZoom, side, shortRun, longRuns;
    };
    const Row rows[] = {
        {1, 1, 100, 1, 0},  {2, 2, 50, 2, 0},   {3, 3, 32, 3, 4},   {4, 4, 24, 4, 4},
        {5, 5, 20, 5, 0},   {6, 6, 16, 6, 4},   {7, 7, 14, 7, 2},   {8, 8, 12, 8, 4},
        {9, 10, 10, 10, 0}, {11, 12, 8, 12, 4}, {13, 16, 6, 16, 4}, {17, 20, 4, 25, 0},
    };
    for (const Row& r : rows) {
        for (int zoom = r.firstZoom; zoom <= r.lastZoom; ++zoom) {
            QTest::addRow("zoom %d", zoom) << zoom << r.side << r.shortRun << r.longRuns;
        }
    }
}

void TestMagnify::runsPerZoom() {
    QFETCH(int, zoom);
    QFETCH(int, side);
    QFETCH(int, shortRun);
    QFETCH(int, longRuns);

    const int h = colour::halfSide(zoom);
    QCOMPARE(2 * h, side);

    const std::vector<int> runs = runLengths(side);
    QCOMPARE(int(runs.size()), side);
    QCOMPARE(std::accumulate(runs.begin(), runs.end(), 0), kViewSide);
    QCOMPARE(int(std::count(runs.begin(), runs.end(), shortRun)), side - longRuns);
    QCOMPARE(int(std::count(runs.begin(), runs.end(), shortRun + 1)), longRuns);
    // The pointer's pixel is the one just right of and below the centre.
    QCOMPARE(blockStarts(runs)[std::size_t(h)], kViewSide / 2);
}

void TestMagnify::enlargePlacesEachPixelInItsBlock_data() {
    QTest::addColumn<int>("side");
    for (int zoom = 1; zoom <= 20; ++zoom) {
        QTest::addRow("zoom %d", zoom) << 2 * colour::halfSide(zoom);
    }
}

void TestMagnify::enlargePlacesEachPixelInItsBlock() {
    QFETCH(int, side);

    // Rows wider than the square, the padding poisoned, so a wrong stride shows.
    const int stride = side + 7;
    std::vector<std::uint32_t> source(std::size_t(stride * side), kPoison);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            source[std::size_t(y * stride + x)] = std::uint32_t(y << 8 | x);
    }
    std::vector<std::uint32_t> view(kViewSide * kViewSide, kPoison);

    colour::enlarge(source.data(), stride, side, view.data());

    const std::vector<int> runs = runLengths(side);
    const std::vector<int> starts = blockStarts(runs);
    // Block i covers destinations starts[i] .. starts[i] + runs[i] - 1, and the blocks tile
    // the view, so every view pixel must hold exactly its block's source pixel.
    std::vector<int> owner(kViewSide);
    for (int i = 0; i < side; ++i) {
        for (int d = starts[std::size_t(i)]; d < starts[std::size_t(i)] + runs[std::size_t(i)];
             ++d) {
            owner[std::size_t(d)] = i;
        }
    }
    for (int y = 0; y < kViewSide; ++y) {
        for (int x = 0; x < kViewSide; ++x) {
            const std::uint32_t expected =
                std::uint32_t(owner[std::size_t(y)] << 8 | owner[std::size_t(x)]);
            if (view[std::size_t(y * kViewSide + x)] != expected) {
                QFAIL(qPrintable(QStringLiteral("view (%1, %2) holds 0x%3, expected 0x%4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(view[std::size_t(y * kViewSide + x)], 0, 16)
                                     .arg(expected, 0, 16)));
            }
        }
    }
    const int h = side / 2;
    QCOMPARE(view[std::size_t(50 * kViewSide + 50)], std::uint32_t(h << 8 | h));
    QCOMPARE(view[std::size_t(49 * kViewSide + 49)], std::uint32_t((h - 1) << 8 | (h - 1)));
}

void TestMagnify::gridCoversItsRowsAndColumnsOnly() {
    const std::vector<std::uint32_t> before = distinctView();
    std::vector<std::uint32_t> view = before;

    colour::drawGrid(view.data(), kSilver);

    for (int y = 0; y < kViewSide; ++y) {
        for (int x = 0; x < kViewSide; ++x) {
            const std::size_t i = std::size_t(y * kViewSide + x);
            const std::uint32_t expected = onGrid(x) || onGrid(y) ? kSilver : before[i];
            if (view[i] != expected) {
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is 0x%3, expected 0x%4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(view[i], 0, 16)
                                     .arg(expected, 0, 16)));
            }
        }
    }
}

void TestMagnify::gridTwiceChangesNothing() {
    std::vector<std::uint32_t> once = distinctView();
    colour::drawGrid(once.data(), kSilver);
    std::vector<std::uint32_t> twice = once;
    colour::drawGrid(twice.data(), kSilver);
    QVERIFY(twice == once);
}

void TestMagnify::invertOnePixel_data() {
    QTest::addColumn<quint32>("pixel");
    QTest::addColumn<quint32>("inverted");
    QTest::newRow("black") << 0x00000000u << 0x00FFFFFFu;
    QTest::newRow("white") << 0x00FFFFFFu << 0x00000000u;
    QTest::newRow("silver") << 0x00C0C0C0u << 0x003F3F3Fu;
    QTest::newRow("channels apart") << 0x00C08040u << 0x003F7FBFu;
    QTest::newRow("top byte kept") << 0xFF123456u << 0xFFEDCBA9u;
    QTest::newRow("all ones") << 0xFFFFFFFFu << 0xFF000000u;
}

void TestMagnify::invertOnePixel() {
    QFETCH(quint32, pixel);
    QFETCH(quint32, inverted);
    std::uint32_t p = pixel;
    colour::invertPixels(&p, 1);
    QCOMPARE(p, inverted);
}

void TestMagnify::invertBuffer() {
    // Every value in each channel, varied top bytes, and one pixel past the count.
    std::vector<std::uint32_t> pixels(257);
    for (std::uint32_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = (i * 37 % 256) << 24 | (i * 13 + 5) % 256 << 16 | (i * 7) % 256 << 8 | i % 256;
    }
    const std::vector<std::uint32_t> original = pixels;
    const std::size_t count = pixels.size() - 1;

    colour::invertPixels(pixels.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
        for (int shift : {0, 8, 16}) {
            QCOMPARE((pixels[i] >> shift) & 0xFF, 255 - ((original[i] >> shift) & 0xFF));
        }
        QCOMPARE(pixels[i] >> 24, original[i] >> 24);
    }
    QCOMPARE(pixels[count], original[count]);

    colour::invertPixels(pixels.data(), count);
    QVERIFY(pixels == original);
}

QTEST_APPLESS_MAIN(TestMagnify)
#include "tst_magnify.moc"
