// A control that keeps a copy of its backdrop must look exactly as if its parents had been
// repainted under it: two identical windows, one with keepBackdrop on its controls, are
// compared pixel for pixel in their backing stores after the same changes.

#include <QApplication>
#include <QBackingStore>
#include <QGroupBox>
#include <QLineEdit>
#include <QStyleFactory>
#include <QtTest>
#include <memory>

#include "widgets/backdrop.h"
#include "widgets/widgets.h"

namespace {

// A group box with a styled (gradient) panel, a readout and a swatch inside it.
struct Fixture {
    // Held by value and declared first; the controls below are its descendants, so Qt's parent
    // ownership deletes them along with it and the raw pointers must not outlive it.
    QWidget window;
    QGroupBox* box = nullptr;
    QLineEdit* field = nullptr;
    Shape* swatch = nullptr;

    // The flag is the only difference between the two windows; sizes and positions are fixed so
    // that any differing pixel comes from keepBackdrop.
    explicit Fixture(bool backdrop) {
        window.setFixedSize(200, 120);
        box = new QGroupBox(QStringLiteral("RGB"), &window);
        box->setGeometry(4, 4, 190, 110);
        field = new QLineEdit(QStringLiteral("0"), box);
        field->setGeometry(20, 16, 37, 21);
        field->setFocusPolicy(Qt::NoFocus);  // the active window's focus frame is not compared
        swatch = new Shape(box);
        swatch->setGeometry(4, 50, 149, 40);
        if (backdrop) {
            keepBackdrop(field);
            keepBackdrop(swatch);
        }
        window.show();
    }
    // Delivers the pending paint events, then reads what has accumulated in the backing store.
    // Rendering the widgets afresh would hide leftovers of earlier paints. The cast relies on a
    // raster backing store, whose paint device is a QImage; the copy stays unchanged by later
    // repaints.
    QImage pixels() {
        QApplication::processEvents();
        return static_cast<QImage*>(window.backingStore()->paintDevice())->copy(window.rect());
    }
};

}  // namespace

class TestBackdrop : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Fixture> plain, kept;

    // A failing QCOMPARE returns from this helper only, so the calling test goes on after the
    // failure is recorded.
    void compareWindows() {
        const QImage a = plain->pixels();
        const QImage b = kept->pixels();
        QCOMPARE(b.size(), a.size());
        QCOMPARE(b, a);
    }

private Q_SLOTS:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
    // Runs before every data row, so each one starts from two fresh windows already proven equal.
    void init() {
        plain = std::make_unique<Fixture>(false);
        kept = std::make_unique<Fixture>(true);
        QVERIFY(QTest::qWaitForWindowExposed(&plain->window));
        QVERIFY(QTest::qWaitForWindowExposed(&kept->window));
        compareWindows();
    }
    void cleanup() {
        plain.reset();
        kept.reset();
    }

    // The plain field is the control: it shows that the attribute comes from keepBackdrop and not
    // from the style or QLineEdit itself.
    void controlsBecomeOpaqueAfterTheFirstPaint() {
        kept->pixels();
        QVERIFY(kept->field->testAttribute(Qt::WA_OpaquePaintEvent));
        QVERIFY(kept->swatch->testAttribute(Qt::WA_OpaquePaintEvent));
        QVERIFY(!plain->field->testAttribute(Qt::WA_OpaquePaintEvent));
    }

    void changedReadoutsLookTheSame_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("short") << QStringLiteral("7") << QColor(10, 20, 30);
        QTest::newRow("wide") << QStringLiteral("255255") << QColor(200, 150, 100);
        QTest::newRow("empty") << QString() << QColor(255, 255, 255);
    }
    void changedReadoutsLookTheSame() {
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        // Both windows get the same change before either is compared. In the "wide" row the text
        // grows from "255255" to "2552551", while the swatch darkens from (200, 150, 100) to about
        // half that.
        for (Fixture* f : {plain.get(), kept.get()}) {
            f->field->setText(text);
            f->swatch->setBrushColor(colour);
        }
        compareWindows();
        // And again, over the copy taken before.
        for (Fixture* f : {plain.get(), kept.get()}) {
            f->field->setText(text + QStringLiteral("1"));
            f->swatch->setBrushColor(colour.darker());
        }
        compareWindows();
    }

    void parentChangesAreNotHiddenByTheCopy_data() {
        QTest::addColumn<int>("change");
        QTest::newRow("palette") << 0;
        QTest::newRow("moved") << 1;
    }
    void parentChangesAreNotHiddenByTheCopy() {
        QFETCH(int, change);
        for (Fixture* f : {plain.get(), kept.get()}) {
            // Paints first, so that a copy of the old backdrop can exist before the parent changes
            // or the field moves.
            f->pixels();
            if (change == 0) {
                QPalette p = f->box->palette();
                p.setColor(QPalette::Window, QColor(90, 140, 90));
                f->box->setPalette(p);
                f->box->setAutoFillBackground(true);
            } else {
                // From (20, 16) to (60, 30): the box shows again at the old place, and the field's
                // bottom row, 30 + 21 - 1 = 50, now meets the swatch's top row.
                f->field->move(60, 30);
            }
        }
        compareWindows();
        // A new text repaints the field over whatever copy it now holds, which would expose one
        // left from before the change.
        for (Fixture* f : {plain.get(), kept.get()}) f->field->setText(QStringLiteral("42"));
        compareWindows();
    }
};

QTEST_MAIN(TestBackdrop)
#include "tst_backdrop.moc"
