// With Qt's interface scaling on, the readouts still give physical screen pixels: the
// position and the colour of the pixel under the pointer, not of a scaled point.

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <cstdio>
#include <memory>

#include "Unit1.h"
#include "controls.h"
#include "e2e/desk_pattern.h"
#include "e2e/e2e.h"
#include "e2e/picker_window.h"

namespace {}  // namespace

class TestE2eScaled : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void physicalCoordinatesAndPixels();
};

void TestE2eScaled::physicalCoordinatesAndPixels() {
    // Without the scale factor in force, logical and physical points would be the same and the
    // checks below would prove nothing.
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    e2e::PatternWindow desk({0, 0, 700, 1024}, e2e::deskPattern);
    const e2e::Result painted = desk.waitPainted();
    QVERIFY2(painted, painted.message.c_str());
    e2e::PickerWindow form;
    const e2e::Result opened =
        form.open(360, 10);  // logical: at 720 physical, right of the pattern
    QVERIFY2(opened, opened.message.c_str());
    e2e::XTestInput input;
    // These coordinates are odd, so at scale 2 no whole logical point stands for them: 601 halves
    // to 300.5, and a position rounded down to 300 would come back as 600.
    for (const auto& [x, y] : {std::pair{601, 503}, {77, 901}}) {
        input.move(x, y);
        QVERIFY(input.sync());
        auto* ex = control<QLineEdit>(form.get(), "Edit13");
        auto* ey = control<QLineEdit>(form.get(), "Edit14");
        QTRY_COMPARE_WITH_TIMEOUT(ex->text(), QString::number(x), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ey->text(), QString::number(y), 10000);
        // The colours are compared without a wait of their own, so they must already be in place
        // when the position shows.
        const e2e::Rgb c = e2e::deskPattern(x, y);
        QCOMPARE(control<QLineEdit>(form.get(), "Edit1")->text(), QString::number(e2e::red(c)));
        QCOMPARE(control<QLineEdit>(form.get(), "Edit2")->text(), QString::number(e2e::green(c)));
        QCOMPARE(control<QLineEdit>(form.get(), "Edit3")->text(), QString::number(e2e::blue(c)));
    }
}

int main(int argc, char** argv) {
    // Declared outside the inner block, so the server is still running while the application
    // object closes its connection.
    std::unique_ptr<e2e::PrivateXvfb> server;
    try {
        server = std::make_unique<e2e::PrivateXvfb>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL!  : the private X server did not start: %s\n", e.what());
        return 1;
    }
    // Qt reads these variables while the application object is being constructed, so they have to
    // be set before it.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("QT_SCALE_FACTOR", "2");
    int rc = 0;
    {
        // Constructed before the test object and so destroyed after it, as widgets need a living
        // QApplication.
        QApplication app(argc, argv);
        TestE2eScaled test;
        rc = QTest::qExec(&test, argc, argv);
    }
    return rc;
}

#include "tst_e2e_scaled.moc"
