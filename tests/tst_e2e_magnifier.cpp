// The magnifier on a real X server: a painted pattern seen through the view at zoom 1 and
// zoom 20, the pointer moved with XTest.

#include <QImage>
#include <QSlider>
#include <QTest>
#include <memory>

#include "Unit1.h"
#include "controls.h"
#include "e2e/desk_pattern.h"
#include "e2e/e2e.h"
#include "e2e/picker_window.h"
#include "e2e/qt_main.h"
#include "widgets/widgets.h"

namespace {

constexpr int kTimeout = 10000;

// qRgb() returns a fully opaque value, so view pixels are OR-ed with 0xFF000000 before they are
// compared with it.
QRgb qrgb(e2e::Rgb c) { return qRgb(e2e::red(c), e2e::green(c), e2e::blue(c)); }

}  // namespace

class TestE2eMagnifier : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<e2e::PatternWindow> desk;
    e2e::PickerWindow form;
    std::unique_ptr<e2e::XTestInput> input;

    const QImage& view() { return control<ImageView>(form.get(), "Image1")->picture(); }
    // The view is 100 pixels wide and the pixel under the pointer covers its point (50, 50) at
    // both zooms, so this one colour tells whether the picture has reached the new position.
    bool viewShowsPointer(int x, int y) {
        return !view().isNull() &&
               (view().pixel(50, 50) | 0xFF000000u) == qrgb(e2e::deskPattern(x, y));
    }

private Q_SLOTS:
    void initTestCase();
    void zoom_data();
    void zoom();
};

void TestE2eMagnifier::initTestCase() {
    desk = std::make_unique<e2e::PatternWindow>(e2e::Rect{0, 0, 800, 1024}, e2e::deskPattern);
    const e2e::Result painted = desk->waitPainted();
    QVERIFY2(painted, painted.message.c_str());
    input = std::make_unique<e2e::XTestInput>();
    const e2e::Result opened = form.open(820, 100);
    QVERIFY2(opened, opened.message.c_str());
}

void TestE2eMagnifier::zoom_data() {
    QTest::addColumn<int>("zoom");
    QTest::addColumn<int>("block");  // each source pixel becomes a block of this side
    QTest::newRow("zoom 1") << 1 << 1;
    // Slider position 20 gives blocks of 25, so the view then shows 100 / 25 = 4 source pixels a
    // side.
    QTest::newRow("zoom 20") << 20 << 25;
}

void TestE2eMagnifier::zoom() {
    QFETCH(int, zoom);
    QFETCH(int, block);
    control<QSlider>(form.get(), "TrackBar1")->setValue(zoom);
    // The point depends on the row, (301, 401) and then (320, 420), so the second row needs a new
    // picture as well.
    const int x = 300 + zoom, y = 400 + zoom;
    input->move(x, y);
    QVERIFY(input->sync());
    QTRY_VERIFY_WITH_TIMEOUT(viewShowsPointer(x, y), kTimeout);
    for (int vy = 0; vy < 100; ++vy)
        for (int vx = 0; vx < 100; ++vx) {
            // With blocks of 25 the offset 50 / 25 is 2: vx 0 to 24 shows x - 2, vx 50 to 74 shows
            // x itself and vx 99 shows x + 1. With blocks of 1 the view runs from x - 50 to x +
            // 49.
            const int sx = x - 50 / block + vx / block;
            const int sy = y - 50 / block + vy / block;
            if ((view().pixel(vx, vy) | 0xFF000000u) != qrgb(e2e::deskPattern(sx, sy)))
                QFAIL(qPrintable(QString("view pixel %1,%2 is not screen pixel %3,%4")
                                     .arg(vx)
                                     .arg(vy)
                                     .arg(sx)
                                     .arg(sy)));
        }
}

KOLORICA_E2E_MAIN(TestE2eMagnifier)
#include "tst_e2e_magnifier.moc"
