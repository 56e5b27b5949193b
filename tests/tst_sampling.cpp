// The sampler's arithmetic: sums, inversion with wrap-around, means of a square.

#include <QtTest>
#include <vector>

#include "colour/sampling.h"

namespace {
// The tests feed small hand-made pixel blocks to the colour functions and compare exact integers,
// with no screen involved. squareMean gets most of the cases: a table where the square fills its
// block, then one square inside a larger block. The others check the two steps on single pixels:
// inversion, including how an unreadable pixel wraps, and adding a pixel's three colour bytes to
// the sums.
constexpr std::uint32_t kUnreadable = 0xFFFFFFFFu;
// Red is the lowest byte: rgb(10, 20, 30) is 0x1E140A. Each argument must be 0 to 255, or it
// spills into its neighbour.
constexpr std::uint32_t rgb(int r, int g, int b) { return std::uint32_t(r | g << 8 | b << 16); }
}  // namespace

class TestSampling : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void squareMean_data();
    void squareMean();
    void inversionWrapsUnreadableToBlack();
    void highByteIgnored();
    void squareInsideLargerBlock();
};

void TestSampling::squareMean_data() {
    QTest::addColumn<std::vector<std::uint32_t>>("pixels");  // row-major square
    QTest::addColumn<int>("radius");
    QTest::addColumn<bool>("invert");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");

    const std::uint32_t a = rgb(10, 20, 30), b = rgb(200, 100, 50);
    QTest::newRow("single pixel") << std::vector<std::uint32_t>{rgb(1, 2, 3)} << 0 << false << 1
                                  << 2 << 3;
    QTest::newRow("single pixel inverted")
        << std::vector<std::uint32_t>{a} << 0 << true << 245 << 235 << 225;
    // Sums 1040, 580, 370 over nine pixels.
    QTest::newRow("3x3 four and five")
        << std::vector<std::uint32_t>{a, a, a, a, b, b, b, b, b} << 1 << false << 115 << 64 << 41;
    const std::uint32_t k = rgb(0, 0, 0), w = rgb(255, 255, 255);
    // One white pixel in nine gives 255 / 9 = 28, the remainder dropped.
    QTest::newRow("white among black")
        << std::vector<std::uint32_t>{k, k, k, k, w, k, k, k, k} << 1 << false << 28 << 28 << 28;
    // The pointer at the screen's top-left corner: five of the nine points are off it.
    const std::uint32_t u = kUnreadable;
    QTest::newRow("off-screen corner")
        << std::vector<std::uint32_t>{u, u, u, u, k, k, u, k, k} << 1 << false << 141 << 141 << 141;
    // The same block as above: now the four black pixels count as white, 1020 / 9 = 113, and the
    // five unreadable ones as black.
    QTest::newRow("off-screen corner inverted")
        << std::vector<std::uint32_t>{u, u, u, u, k, k, u, k, k} << 1 << true << 113 << 113 << 113;
    QTest::newRow("9x9 all white")
        << std::vector<std::uint32_t>(81, w) << 4 << false << 255 << 255 << 255;
    QTest::newRow("9x9 all off screen inverted")
        << std::vector<std::uint32_t>(81, u) << 4 << true << 0 << 0 << 0;
    // The indices 0 to 24 sum to 300, so red sums to 3000 and blue to 300 over 25 pixels.
    std::vector<std::uint32_t> ramp;
    for (int i = 0; i < 25; ++i) ramp.push_back(rgb(i * 10, 250 - i * 10, i));
    // Means drop the remainder: red 120, green 130, blue 12 exactly; nothing rounds up.
    QTest::newRow("5x5 ramp") << ramp << 2 << false << 120 << 130 << 12;
}

void TestSampling::squareMean() {
    QFETCH(std::vector<std::uint32_t>, pixels);
    QFETCH(int, radius);
    QFETCH(bool, invert);
    const int side = 2 * radius + 1;
    // The block's origin is (100, 200), not zero, so the centre must be taken relative to it. With
    // radius 1 the block is 3 wide and the centre is (101, 201), its middle pixel.
    const colour::Rgb mean = colour::squareMean(pixels.data(), 100, 200, side, 100 + radius,
                                                200 + radius, radius, invert);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QCOMPARE(int(mean.red), red);
    QCOMPARE(int(mean.green), green);
    QCOMPARE(int(mean.blue), blue);
}

void TestSampling::inversionWrapsUnreadableToBlack() {
    // 0xFFFFFF - 0xFFFFFFFF wraps to 0x01000000: black in the colour bytes, with a leftover bit
    // above them that addPixel must ignore.
    QCOMPARE(colour::invertedPixel(kUnreadable), 0x01000000u);
    QCOMPARE(colour::invertedPixel(rgb(10, 20, 30)), rgb(245, 235, 225));
    QCOMPARE(colour::invertedPixel(colour::invertedPixel(rgb(7, 8, 9))), rgb(7, 8, 9));
}

void TestSampling::highByteIgnored() {
    // Nothing sets the sums before the first pixel, so the exact results also need them to start
    // at zero.
    colour::ChannelSums sums;
    colour::addPixel(sums, 0xAB000000u | rgb(1, 2, 3));
    QCOMPARE(sums.red, 1);
    QCOMPARE(sums.green, 2);
    QCOMPARE(sums.blue, 3);
}

void TestSampling::squareInsideLargerBlock() {
    // A 3x3 square read out of a 10x6 block: only its own nine pixels count.
    const int width = 10, height = 6, left = -3, top = 40;
    // White surroundings expose a stray pixel: the square has no green, and a single white one
    // would lift that mean to 28.
    std::vector<std::uint32_t> block(width * height, rgb(255, 255, 255));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) block[(2 + y) * width + (5 + x)] = rgb(9 * (y * 3 + x), 0, 90);
    // The centre (3, 43) is column 6, row 3 of the block, so the square covers columns 5 to 7 and
    // rows 2 to 4, just where the loops wrote.
    const colour::Rgb mean =
        colour::squareMean(block.data(), left, top, width, left + 6, top + 3, 1, false);
    // The reds are 0, 9, ... 72, which sum to 324; over nine pixels that is 36.
    QCOMPARE(int(mean.red), 36);
    QCOMPARE(int(mean.green), 0);
    QCOMPARE(int(mean.blue), 90);
}

QTEST_APPLESS_MAIN(TestSampling)
#include "tst_sampling.moc"
