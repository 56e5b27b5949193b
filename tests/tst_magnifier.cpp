// The magnifier in the main window, driven through a fake platform: when the view is
// refreshed, what it shows at each zoom, and the inversion and grid toggles.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>
#include <memory>

#include "e2e/desk_pattern.h"
#include "widgets/widgets.h"
#include "window_fixture.h"

using platform::InputKind;

namespace {

// The colour hasGrid() expects of a grid line; a source pixel of this colour would pass for one.
constexpr QRgb kSilver = qRgb(192, 192, 192);

// The opaque alpha is added because the comparisons are of whole QRgb values, and shownAt() forces
// the same alpha on its side.
QRgb patternRgb(int x, int y) { return 0xFF000000u | e2e::deskPattern(x, y); }
QRgb inverted(QRgb c) { return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c)); }

}  // namespace

// Tests put events in through the fixture and look at two images: the picture in Image1, which may
// carry the grid, and the global ZoomBitmap, which holds the view with inversion but without grid
// lines. Moving the fake pointer refreshes nothing until an event is fired.
class TestMagnifier : public QObject, private WindowFixture {
    Q_OBJECT

private:
    // This is a reference to the current picture, so a test that compares across an event must
    // keep a copy() from before it.
    const QImage& shown() { return child<ImageView>("Image1")->picture(); }
    QRgb shownAt(int x, int y) { return shown().pixel(x, y) | 0xFF000000u; }
    // Every readout, the swatch and the shown view.
    struct State {
        // Field texts in findChildren() order, then the swatch's colour name last. Two windows
        // built alike give the same order, so the lists compare directly.
        QStringList texts;
        // A deep copy, which outlives the window it was taken from.
        QImage view;
    };
    State state() {
        State s;
        for (QLineEdit* field : form->findChildren<QLineEdit*>()) s.texts << field->text();
        s.texts << child<Shape>("Shape1")->brushColor().name();
        s.view = shown().copy();
        return s;
    }
    // Sample size choice 0..4 and zoom, as the user sets them.
    void choose(int sample, int zoom) {
        // The index is not checked, so sample must stay within 0..4. By the row names below, 0 is
        // 1x1, 2 is 5x5 and 4 is 9x9.
        static const char* const buttons[] = {"RadioButton1", "RadioButton2", "RadioButton3",
                                              "RadioButton4", "RadioButton5"};
        child<QRadioButton>(buttons[sample])->setChecked(true);
        child<QSlider>("TrackBar1")->setValue(zoom);
    }
    // View pixel (50, 50) is the top-left pixel of the pointer's block at each tested zoom. The
    // grid has a line there too, so this check is of use only with the grid off.
    bool showsPointerAt(int x, int y) { return shownAt(50, 50) == patternRgb(x, y); }
    // Probes the lines at 25, 50 and 75 both ways, at points away from their crossings. A false
    // result means that at least one probe is not silver.
    bool hasGrid() {
        for (int a : {25, 50, 75})
            for (int i : {0, 33, 99})
                if (shownAt(i, a) != kSilver || shownAt(a, i) != kSilver) return false;
        return true;
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void startsWhiteAndEmpty();
    void refreshesOnEveryEventKind_data();
    void refreshesOnEveryEventKind();
    void leftPressDoesNotRefreshRightPressDoes();
    void frozenWhileCaptured();
    void zoomViews_data();
    void zoomViews();
    void zoomTakesEffectAtNextRefresh();
    void offScreenShowsWhite();
    void inversionFollowsTheBox();
    void inversionTwiceWhileCapturedRestoresFrozenView();
    void beforeAnyRefresh();
    void gridOnlyOnShownImage();
    void inversionToggleDropsGridUntilNextEvent();
    void uncheckedGridStaysUntilImageReplaced();
    void unreadablePointerKeepsViewAndDrawsNoGrid();
    void passReadsScreenOnce();
    void resultDoesNotDependOnThePath_data();
    void resultDoesNotDependOnThePath();
};

// Qt Test runs this before each test; resultDoesNotDependOnThePath() also calls it by hand to get
// a second window.
void TestMagnifier::init() {
    openWindow();
    fake->screen->paint = e2e::deskPixel;
    form->show();
}

void TestMagnifier::cleanup() { closeWindow(); }

// The widget has no picture before the first refresh, though ZoomBitmap is already a white 100 x
// 100 image.
void TestMagnifier::startsWhiteAndEmpty() {
    QVERIFY(shown().isNull());
    QCOMPARE(ZoomBitmap.size(), QSize(100, 100));
    for (int y : {0, 50, 99})
        for (int x : {0, 50, 99}) QCOMPARE(ZoomBitmap.pixel(x, y), qRgb(255, 255, 255));
    QCOMPARE(child<QLabel>("Label18")->text(), QStringLiteral("1"));
}

// A left press has no row, since it ends search mode; the next test covers it.
void TestMagnifier::refreshesOnEveryEventKind_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("movement") << int(InputKind::PointerMoved);
    QTest::newRow("right press") << int(InputKind::RightPress);
    QTest::newRow("release, key or wheel") << int(InputKind::Other);
}

void TestMagnifier::refreshesOnEveryEventKind() {
    QFETCH(int, kind);
    moveAndSettle(300, 200);
    QVERIFY(showsPointerAt(300, 200));
    // The view reads the pointer's current position, whatever the event.
    pointTo(310, 220);
    fire(InputKind(kind));
    // Finishes a pass that the event may have left pending, so that one check serves each kind of
    // event.
    form->completePendingPass();
    QVERIFY(showsPointerAt(310, 220));
}

void TestMagnifier::leftPressDoesNotRefreshRightPressDoes() {
    moveAndSettle(300, 200);
    pointTo(400, 100);
    fire(InputKind::LeftPress);  // search mode has already ended when the view would refresh
    QVERIFY(showsPointerAt(300, 200));
    fire(InputKind::RightPress);
    QVERIFY(showsPointerAt(400, 100));
}

void TestMagnifier::frozenWhileCaptured() {
    moveAndSettle(300, 200);
    fire(InputKind::LeftPress);
    const QImage frozen = shown().copy();
    moveAndSettle(500, 500);
    fire(InputKind::Other);
    QCOMPARE(shown(), frozen);
}

void TestMagnifier::zoomViews_data() {
    QTest::addColumn<int>("zoom");
    QTest::addColumn<int>("block");  // side of one source pixel's block where 2h divides 100
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 2;
    QTest::newRow("5") << 5 << 5;
    QTest::newRow("10") << 10 << 10;
    // The block is 25, not 20: half the view is 50 / 20 = 2 whole source pixels, so 4 of them fill
    // the 100 view pixels.
    QTest::newRow("20") << 20 << 25;
}

void TestMagnifier::zoomViews() {
    QFETCH(int, zoom);
    QFETCH(int, block);
    child<QSlider>("TrackBar1")->setValue(zoom);
    QCOMPARE(child<QLabel>("Label18")->text(), QString::number(zoom));
    const int px = 640, py = 480;
    moveAndSettle(px, py);
    // Every view pixel shows the source pixel of its block; the pointer's block starts at 50.
    for (int vy = 0; vy < 100; vy += 7)
        for (int vx = 0; vx < 100; vx += 3) {
            // Adding 100 keeps the dividend positive, so the division rounds down left of the
            // pointer as well. With block 25, vx = 49 gives 99 / 25 - 4 = -1, the pixel before the
            // pointer, where (49 - 50) / 25 would give 0. This needs a block that divides 100.
            const int sx = px + (vx - 50 + 100) / block - 100 / block;
            const int sy = py + (vy - 50 + 100) / block - 100 / block;
            QCOMPARE(shownAt(vx, vy), patternRgb(sx, sy));
        }
    // The loop's steps of 3 and 7 miss these two pixels, which lie on either side of the pointer
    // block's corner.
    QCOMPARE(shownAt(50, 50), patternRgb(px, py));
    QCOMPARE(shownAt(49, 49), patternRgb(px - 1, py - 1));
}

void TestMagnifier::zoomTakesEffectAtNextRefresh() {
    moveAndSettle(640, 480);
    const QImage before = shown().copy();
    child<QSlider>("TrackBar1")->setValue(20);
    QCOMPARE(shown(), before);
    fire(InputKind::Other);
    // At zoom 20 the view starts two source pixels before the pointer: 640 - 2 and 480 - 2.
    QCOMPARE(shownAt(0, 0), patternRgb(638, 478));
}

void TestMagnifier::offScreenShowsWhite() {
    moveAndSettle(0, 0);
    QCOMPARE(shownAt(0, 0), qRgb(255, 255, 255));
    // At zoom 1 this is source pixel (-1, -1), just outside the screen.
    QCOMPARE(shownAt(49, 49), qRgb(255, 255, 255));
    QCOMPARE(shownAt(50, 50), patternRgb(0, 0));
}

void TestMagnifier::inversionFollowsTheBox() {
    child<QCheckBox>("CheckBox2")->setChecked(true);
    moveAndSettle(300, 200);
    QCOMPARE(shownAt(50, 50), inverted(patternRgb(300, 200)));
    QCOMPARE(ZoomBitmap.pixel(50, 50), inverted(patternRgb(300, 200)));
}

void TestMagnifier::inversionTwiceWhileCapturedRestoresFrozenView() {
    moveAndSettle(300, 200);
    fire(InputKind::LeftPress);
    const QImage frozen = shown().copy();
    auto* box = child<QCheckBox>("CheckBox2");
    box->setChecked(true);
    QCOMPARE(shownAt(50, 50), inverted(patternRgb(300, 200)));
    box->setChecked(false);
    // Inverting twice is exact, as 255 - (255 - c) = c, so the whole image must match.
    QCOMPARE(shown(), frozen);
}

void TestMagnifier::beforeAnyRefresh() {
    auto* invert = child<QCheckBox>("CheckBox2");
    invert->setChecked(true);
    // With no refresh yet, the toggle shows the white ZoomBitmap inverted, hence black.
    QCOMPARE(shownAt(10, 10), qRgb(0, 0, 0));
    QCOMPARE(shownAt(99, 99), qRgb(0, 0, 0));
    invert->setChecked(false);
    QCOMPARE(shownAt(10, 10), qRgb(255, 255, 255));

    // The inversion above has given the first window a picture, so the grid on an empty view needs
    // a new one.
    form = std::make_unique<TForm1>(fake->platform);  // a fresh, empty view
    QVERIFY(shown().isNull());
    child<QCheckBox>("CheckBox4")->setChecked(true);
    QCOMPARE(shown().size(), QSize(100, 100));
    QVERIFY(hasGrid());
    QCOMPARE(shownAt(10, 10), qRgb(255, 255, 255));
}

void TestMagnifier::gridOnlyOnShownImage() {
    child<QCheckBox>("CheckBox4")->setChecked(true);
    moveAndSettle(300, 200);
    QVERIFY(hasGrid());
    QCOMPARE(shownAt(24, 24), patternRgb(300 - 26, 200 - 26));
    // A grid crossing in the shown picture, yet ZoomBitmap still has the source pixel here.
    QCOMPARE(ZoomBitmap.pixel(25, 25) | 0xFF000000u, patternRgb(300 - 25, 200 - 25));
    // Still drawn after every event while captured.
    fire(InputKind::LeftPress);
    QVERIFY(hasGrid());
}

void TestMagnifier::inversionToggleDropsGridUntilNextEvent() {
    child<QCheckBox>("CheckBox4")->setChecked(true);
    moveAndSettle(300, 200);
    fire(InputKind::LeftPress);
    child<QCheckBox>("CheckBox2")->setChecked(true);
    // The toggle replaces the shown picture from ZoomBitmap, which has no lines; the next event
    // draws them again, even while captured.
    QVERIFY(!hasGrid());
    QCOMPARE(shownAt(25, 25), inverted(patternRgb(275, 175)));
    fire(InputKind::Other);
    QVERIFY(hasGrid());
}

void TestMagnifier::uncheckedGridStaysUntilImageReplaced() {
    auto* grid = child<QCheckBox>("CheckBox4");
    grid->setChecked(true);
    moveAndSettle(300, 200);
    fire(InputKind::LeftPress);
    grid->setChecked(false);
    QVERIFY(hasGrid());  // unchecking does not erase it
    fire(InputKind::Other);
    QVERIFY(hasGrid());  // captured: the image is not replaced
    // A right press resumes the search and so brings a new picture, without the lines.
    fire(InputKind::RightPress);
    QVERIFY(!hasGrid());
}

void TestMagnifier::unreadablePointerKeepsViewAndDrawsNoGrid() {
    child<QCheckBox>("CheckBox4")->setChecked(true);
    moveAndSettle(300, 200);
    // Starting without lines matters: a grid drawn by the event below would then make the images
    // differ.
    child<QCheckBox>("CheckBox2")->setChecked(true);  // shown image replaced: no grid
    const QImage before = shown().copy();
    fake->screen->pointer.reset();
    fire(InputKind::Other);
    QCOMPARE(shown(), before);
}

void TestMagnifier::passReadsScreenOnce() {
    moveAndSettle(300, 200);
    // Counters are compared as differences, since the first move has already added to them.
    const int reads = fake->screen->reads;
    const int queries = fake->screen->pointerQueries;
    moveAndSettle(301, 201);
    // The sampler and the magnifier share one pointer query and one read.
    QCOMPARE(fake->screen->reads - reads, 1);
    QCOMPARE(fake->screen->pointerQueries - queries, 1);
}

using Path = QList<QPoint>;

void TestMagnifier::resultDoesNotDependOnThePath_data() {
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("sample");
    QTest::addColumn<int>("zoom");
    // The screen is 1280 x 1024. The result must be the one a single pass at the last
    // point gives.
    Path steady{{300, 200}, {303, 198}};
    // Equal steps of (6, -4), ending at (363, 158).
    for (int i = 1; i <= 10; ++i) steady << QPoint(303 + 6 * i, 198 - 4 * i);
    QTest::newRow("steady path, 9x9, zoom 1") << steady << 4 << 1;
    QTest::newRow("steady path, 1x1, zoom 20") << steady << 0 << 20;
    QTest::newRow("steady path, 5x5, zoom 3") << steady << 2 << 3;
    QTest::newRow("jump") << Path{{300, 200}, {304, 200}, {900, 700}} << 4 << 1;
    // Ends where it began, so a view left over from the middle of the path would show.
    QTest::newRow("turn back") << Path{{300, 200}, {303, 200}, {306, 200}, {300, 200}} << 4 << 1;
    QTest::newRow("speeding up") << Path{{300, 200}, {304, 200}, {312, 200}, {324, 200}} << 4 << 1;
    QTest::newRow("into the top-left corner") << Path{{12, 12}, {9, 9}, {5, 5}, {0, 0}} << 4 << 1;
    QTest::newRow("into the bottom-right corner")
        << Path{{1268, 1012}, {1271, 1015}, {1275, 1019}, {1279, 1023}} << 4 << 2;
    // The steps grow from 4 to 14. At the last point, y = 1, the zoom 20 view covers rows -1 to 2,
    // so its top row is off the screen.
    QTest::newRow("along the top edge, zoom 20")
        << Path{{600, 0}, {604, 0}, {612, 0}, {624, 0}, {638, 1}} << 3 << 20;
}

void TestMagnifier::resultDoesNotDependOnThePath() {
    QFETCH(Path, path);
    QFETCH(int, sample);
    QFETCH(int, zoom);
    choose(sample, zoom);
    for (const QPoint& p : path) moveAndSettle(p.x(), p.y());
    const State walked = state();

    // A new window and fake platform, so nothing kept from the walk can reach the direct pass. The
    // choices return to their defaults and must be made again.
    cleanup();
    init();
    choose(sample, zoom);
    moveAndSettle(path.last().x(), path.last().y());
    const State direct = state();
    QCOMPARE(walked.texts, direct.texts);
    QCOMPARE(walked.view, direct.view);
}

QTEST_MAIN(TestMagnifier)
#include "tst_magnifier.moc"
