// The main window driven through a fake platform: the start state, the capture mode and
// the sampler's readouts.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>
#include <memory>

#include "widgets/widgets.h"
#include "window_fixture.h"

using platform::InputKind;

// Tests drive the window through the fake: fake->watch delivers input events, and fake->screen
// supplies the pixels and the pointer position. Results are read back from widgets looked up by
// object name and from the globals SearchMode and HookHandle. Because the mode and the handle are
// globals, they are not tied to one form object.
class TestForm1 : public QObject, private WindowFixture {
    Q_OBJECT

private:
    QString status() { return child<QLabel>("Label10")->text(); }
    QColor swatch() { return child<Shape>("Shape1")->brushColor(); }
    // Gives the fourteen field texts in order, then the swatch colour as a name string, so one
    // comparison shows whether a pass wrote anything. The status label is left out on purpose: a
    // captured movement changes it while these values must stay the same.
    QStringList readouts() {
        QStringList all;
        for (const char* name :
             {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7", "Edit8", "Edit9",
              "Edit10", "Edit11", "Edit12", "Edit13", "Edit14"})
            all << text(name);
        return all << swatch().name();
    }

private Q_SLOTS:
    // Qt Test calls init and cleanup around each test function, and around each row of a
    // data-driven one. A slot named with the suffix _data supplies the rows for the slot without
    // it, so the two names must stay in step.
    void init();
    void cleanup();

    void startState();
    void geometry_data();
    void geometry();
    void readOnlyFields();
    void bevelsTakeNoClicks_data();
    void bevelsTakeNoClicks();
    void tabOrder();
    void showInstallsWatchAndSearches();
    void movementShowsPixelUnderPointer();
    void onePassFillsEveryNotation_data();
    void onePassFillsEveryNotation();
    void foldedMovementsRunOnePassWithCurrentPointer();
    void movementPassRunsWithoutHelp();
    void movementsHeldOnlyWhileAPassIsDue_data();
    void movementsHeldOnlyWhileAPassIsDue();
    void inputPauseRunsTheDuePassAtOnce();
    void sampleSizes_data();
    void sampleSizes();
    void offScreenCornerCountsWhite();
    void inversionOfSample();
    void negativeCoordinates();
    void leftPressFreezes();
    void leftPressCapturesLastMovementBeforeIt();
    void rightPressRunsTheDuePassCapturedFirst();
    void capturedMovementChangesOnlyStatus();
    void rightPressResumesAtNextMovement();
    void button1ClickEndsInSearchMode();
    void otherEventsChangeNoMode();
    void refusedWatchLeavesInitialTexts();
    void unreadablePointerEndsPass();
    void typedCoordinatesStayUntilNextPass();
    void repeatedShowReplacesWatch();
    void closeRemovesWatch();
};

// The window is opened but not yet shown. Each test calls form->show() itself, so it can first set
// up the fake or look at the state before the watch is installed.
void TestForm1::init() { openWindow(); }

void TestForm1::cleanup() { closeWindow(); }

void TestForm1::startState() {
    QCOMPARE(form->windowTitle(), QStringLiteral("Колорица v1.0"));
    QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form->size(), QSize(565, 209));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(!SearchMode);
    QVERIFY(!form->HookInstalled);
    QCOMPARE(fake->watch->installs, 0);  // nothing watches before the first showing

    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // isVisible() is false for every child of a window that has not been shown, so this check
    // means something only after the form is on screen.
    QVERIFY(!child("GroupBox3")->isVisible());
    QCOMPARE(status(), QStringLiteral("Поиск..."));
    // Edit7, Edit8, Edit13 and Edit14 are missing here because they start with other texts,
    // checked just below.
    for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit9",
                             "Edit10", "Edit11", "Edit12"})
        QCOMPARE(text(name), QStringLiteral("0"));
    QCOMPARE(text("Edit7"), QStringLiteral("$00000000"));
    QCOMPARE(text("Edit8"), QStringLiteral("$00000000"));
    QCOMPARE(text("Edit13"), QStringLiteral("0000"));
    QCOMPARE(text("Edit14"), QStringLiteral("0000"));
    QCOMPARE(swatch(), QColor(Qt::white));
    QVERIFY(child<QRadioButton>("RadioButton1")->isChecked());
    QVERIFY(!child<QCheckBox>("CheckBox2")->isChecked());
    QVERIFY(!child<QCheckBox>("CheckBox3")->isChecked());
    QVERIFY(!child<QCheckBox>("CheckBox4")->isChecked());
    QVERIFY(child<QCheckBox>("CheckBox1")->isChecked());
    QCOMPARE(child<QSlider>("TrackBar1")->value(), 1);
    QCOMPARE(child<QLabel>("Label18")->text(), QStringLiteral("1"));
}

// Rectangles are relative to the parent widget, not to the window. GroupBox3 starts at x = 568,
// beyond the 565 pixels of the window's starting width, so the panel lies outside the window at
// first even apart from being hidden.
void TestForm1::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("caption");
    struct Row {
        const char *name, *parent;
        int x, y, w, h;
        const char* caption;
    };
    const Row rows[] = {
        {"GroupBox1", "TForm1", 4, 4, 361, 201, "Захват цвета"},
        {"GroupBox2", "TForm1", 372, 4, 169, 201, "Лупа"},
        {"SpeedButton1", "TForm1", 544, 8, 17, 197, ""},
        {"GroupBox3", "TForm1", 568, 4, 157, 201, "Настройки"},
        {"Shape1", "GroupBox1", 4, 16, 149, 40, ""},
        {"CheckBox3", "GroupBox1", 4, 60, 133, 17, "Инвертировать цвет"},
        {"Button1", "GroupBox1", 4, 80, 149, 25, "Поиск цвета"},
        {"GroupBox8", "GroupBox1", 4, 108, 149, 45, "Координаты"},
        {"GroupBox7", "GroupBox1", 4, 152, 149, 45, "HEX / VCL"},
        {"GroupBox4", "GroupBox1", 156, 12, 197, 45, "RGB"},
        {"GroupBox5", "GroupBox1", 156, 60, 197, 45, "HLS"},
        {"GroupBox6", "GroupBox1", 156, 108, 197, 45, "CMYK"},
        {"Edit1", "GroupBox4", 20, 16, 37, 21, "0"},
        {"Edit2", "GroupBox4", 76, 16, 37, 21, "0"},
        {"Edit3", "GroupBox4", 132, 16, 37, 21, "0"},
        {"SpeedButton2", "GroupBox4", 172, 16, 15, 22, ""},
        {"Edit4", "GroupBox5", 20, 16, 37, 21, "0"},
        {"Edit5", "GroupBox5", 76, 16, 37, 21, "0"},
        {"Edit6", "GroupBox5", 132, 16, 37, 21, "0"},
        {"SpeedButton3", "GroupBox5", 172, 16, 15, 22, ""},
        {"Edit9", "GroupBox6", 16, 16, 29, 21, "0"},
        {"Edit10", "GroupBox6", 60, 16, 29, 21, "0"},
        {"Edit11", "GroupBox6", 100, 16, 29, 21, "0"},
        {"Edit12", "GroupBox6", 140, 16, 29, 21, "0"},
        {"SpeedButton4", "GroupBox6", 172, 16, 15, 22, ""},
        {"Edit7", "GroupBox7", 4, 16, 61, 21, "$00000000"},
        {"Edit8", "GroupBox7", 64, 16, 61, 21, "$00000000"},
        {"SpeedButton5", "GroupBox7", 128, 16, 17, 22, ""},
        {"Edit13", "GroupBox8", 16, 16, 49, 21, "0000"},
        {"Edit14", "GroupBox8", 80, 16, 45, 21, "0000"},
        {"SpeedButton6", "GroupBox8", 128, 16, 17, 22, ""},
        {"RadioButton1", "GroupBox3", 8, 36, 41, 17, "1 x 1"},
        {"RadioButton2", "GroupBox3", 64, 34, 41, 17, "3 x 3"},
        {"RadioButton3", "GroupBox3", 8, 52, 41, 17, "5 x 5"},
        {"RadioButton4", "GroupBox3", 64, 50, 41, 17, "7 x 7"},
        {"RadioButton5", "GroupBox3", 8, 68, 45, 17, "9 x 9"},
        {"Bevel3", "GroupBox3", 8, 72, 141, 22, ""},
        {"CheckBox1", "GroupBox3", 12, 104, 101, 17, "Всегда сверху"},
        {"Bevel4", "GroupBox3", 8, 108, 141, 22, ""},
        {"Button2", "GroupBox3", 8, 136, 141, 57, "О программе"},
        {"Bevel1", "GroupBox2", 12, 20, 109, 109, ""},
        {"Image1", "GroupBox2", 17, 24, 100, 100, ""},
        {"TrackBar1", "GroupBox2", 124, 12, 33, 125, ""},
        {"Bevel2", "GroupBox2", 8, 140, 153, 18, ""},
        {"CheckBox2", "GroupBox2", 12, 160, 129, 17, "Инвертировать цвета"},
        {"CheckBox4", "GroupBox2", 12, 176, 113, 17, "Показать сетку"},
    };
    for (const Row& r : rows)
        QTest::newRow(r.name) << QString::fromUtf8(r.name) << QString::fromUtf8(r.parent)
                              << QRect(r.x, r.y, r.w, r.h) << QString::fromUtf8(r.caption);
}

void TestForm1::geometry() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, rect);
    QFETCH(QString, caption);
    QWidget* w = form->findChild<QWidget*>(name);
    QVERIFY(w);
    // The parent is compared before the rectangle because the same numbers under another parent
    // would mean another place in the window.
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), rect);
    QString shown;
    // At most one of the three casts succeeds, as the classes are separate branches below QWidget.
    // QAbstractButton covers push buttons, radio buttons and check boxes alike, so one cast reads
    // the text of them all.
    if (auto* box = qobject_cast<QGroupBox*>(w)) shown = box->title();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) shown = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) shown = edit->text();
    QCOMPARE(shown, caption);
}

void TestForm1::readOnlyFields() {
    for (int i = 1; i <= 14; ++i) {
        // The array is a named local so that the pointer from constData() stays valid during the
        // lookup. Edit13 and Edit14, the coordinates, are the two fields that accept typing.
        const QByteArray name = "Edit" + QByteArray::number(i);
        const bool typing = i == 13 || i == 14;
        QCOMPARE(child<QLineEdit>(name.constData())->isReadOnly(), !typing);
    }
}

void TestForm1::bevelsTakeNoClicks_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("bevel");
    QTest::newRow("9 x 9 over Bevel3") << "RadioButton5"
                                       << "Bevel3";
    QTest::newRow("Всегда сверху over Bevel4") << "CheckBox1"
                                               << "Bevel4";
    QTest::newRow("zoom caption over Bevel2") << "Label17"
                                              << "Bevel2";
}

void TestForm1::bevelsTakeNoClicks() {
    QFETCH(QString, control);
    QFETCH(QString, bevel);
    QWidget* target = form->findChild<QWidget*>(control);
    QWidget* line = form->findChild<QWidget*>(bevel);
    // Both rectangles are in their parents' coordinates, so the intersection has meaning only for
    // siblings. For RadioButton5 (y 68 to 84) and Bevel3 (y 72 to 93) it spans x 8 to 52 and y 72
    // to 84, and the point tested is (30, 78).
    const QRect overlap = target->geometry() & line->geometry();
    // If a layout change separates the two widgets, the row fails here instead of testing a point
    // that belongs to neither.
    QVERIFY(!overlap.isEmpty());
    // Even stacked above the control, the bevel lets the click through to it.
    line->raise();
    // childAt passes over widgets that are transparent for mouse events, so it returns the control
    // although the bevel now lies on top. A bevel without that attribute would be returned itself.
    QCOMPARE(target->parentWidget()->childAt(overlap.center()), target);
}

void TestForm1::tabOrder() {
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    child("GroupBox3")->show();  // the panel's controls take part once it is open
    const QStringList expected = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit9",
                                  "Edit10", "Edit11", "Edit12", "Edit8", "Edit7", "Edit13",
                                  "Edit14", "Button1", "CheckBox3", "RadioButton1", "CheckBox1",
                                  "Button2", "TrackBar1", "CheckBox2", "CheckBox4",
                                  // Added after the designed stops: the menu buttons and the strip.
                                  "SpeedButton2", "SpeedButton3", "SpeedButton4", "SpeedButton5",
                                  "SpeedButton6", "SpeedButton1",
                                  // and round again
                                  "Edit1"};
    // The walk starts at Edit1 and records one name per turn. The expected list ends with Edit1
    // again, which proves that the order closes into a ring and that no stop is missing or extra.
    QWidget* w = child("Edit1");
    QStringList seen;
    for (int i = 0; i < expected.size(); ++i) {
        seen << w->objectName();
        // nextInFocusChain returns every widget of the window, so this loop skips what the Tab key
        // would skip: widgets without tab focus, those hidden within the form, and unchecked radio
        // buttons, since a group is entered at its checked button. The chain is circular, so the
        // loop ends as long as some widget qualifies; Edit1 does.
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(form.get()) ||
                 (qobject_cast<QRadioButton*>(w) && !static_cast<QRadioButton*>(w)->isChecked()));
    }
    QCOMPARE(seen, expected);
}

void TestForm1::showInstallsWatchAndSearches() {
    form->show();
    // There is no wait after show(), so the watch has to be installed before that call returns.
    QCOMPARE(fake->watch->installs, 1);
    QVERIFY(fake->watch->installed());
    QVERIFY(form->HookInstalled);
    QCOMPARE(HookHandle, fake->watch->current());
    QVERIFY(SearchMode);
}

void TestForm1::movementShowsPixelUnderPointer() {
    // Each channel depends on the position in its own way, so a swapped axis or channel shows up.
    // At (300, 70) red is 300 % 256 = 44, green is 70 and blue is 370 % 256 = 114.
    fake->screen->paint = [](int x, int y) { return rgb(x % 256, y % 256, (x + y) % 256); };
    form->show();
    moveAndSettle(300, 70);
    QCOMPARE(text("Edit1"), QStringLiteral("44"));
    QCOMPARE(text("Edit2"), QStringLiteral("70"));
    QCOMPARE(text("Edit3"), QStringLiteral("114"));
    QCOMPARE(text("Edit13"), QStringLiteral("300"));
    QCOMPARE(text("Edit14"), QStringLiteral("70"));
    QCOMPARE(swatch(), QColor(44, 70, 114));
    QCOMPARE(status(), QStringLiteral("Поиск..."));
}

void TestForm1::onePassFillsEveryNotation_data() {
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    QTest::addColumn<QStringList>("hls");
    QTest::addColumn<QStringList>("cmyk");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("name");
    // The hex text holds blue, green and red from high to low: 50, 100, 200 give 32 64 C8. This
    // colour has no name, so Edit8 repeats the hex text. Its saturation is (150 * 240 + 125) / 250
    // = 144.5, an exact half that goes to the even 144.
    QTest::newRow("brown") << 200 << 100 << 50 << QStringList{"13", "118", "144"}
                           << QStringList{"0", "100", "150", "55"} << "$003264C8"
                           << "$003264C8";
    // Lightness is (255 * 240 + 255) / 510 = 120.5 and becomes the even 120; saturation 240.5
    // becomes 240 in the same way. Rounding halves up would fail this row.
    QTest::newRow("red") << 255 << 0 << 0 << QStringList{"0", "120", "240"}
                         << QStringList{"0", "255", "255", "0"} << "$000000FF"
                         << "clRed";
    // Here blue is the largest channel and lightness is above 120, so hue and saturation take
    // other branches than in the rows above. The key component is 255 - 240 = 15, and the other
    // three are the distances from 240: 74, 38 and 0.
    QTest::newRow("sky blue") << 166 << 202 << 240 << QStringList{"141", "192", "171"}
                              << QStringList{"74", "38", "0", "15"} << "$00F0CAA6"
                              << "clSkyBlue";
}

void TestForm1::onePassFillsEveryNotation() {
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    QFETCH(QStringList, hls);
    QFETCH(QStringList, cmyk);
    QFETCH(QString, hex);
    QFETCH(QString, name);
    // The colour is the same at every position, so the result does not depend on where the pointer
    // goes.
    fake->screen->paint = [=](int, int) { return rgb(r, g, b); };
    form->show();
    moveAndSettle(40, 40);
    QCOMPARE((QStringList{text("Edit4"), text("Edit5"), text("Edit6")}), hls);
    QCOMPARE((QStringList{text("Edit9"), text("Edit10"), text("Edit11"), text("Edit12")}), cmyk);
    QCOMPARE(text("Edit7"), hex);
    QCOMPARE(text("Edit8"), name);
}

void TestForm1::foldedMovementsRunOnePassWithCurrentPointer() {
    fake->screen->paint = [](int x, int y) { return rgb(x, y, 0); };
    form->show();
    // The count is taken after show(), so queries made while showing do not enter the difference.
    const int queries = fake->screen->pointerQueries;
    // No events are processed between these movements, so the pass stays due until
    // completePendingPass runs it. It reads the pointer at that moment, which gives the last
    // position (50, 100) and not the first.
    for (int i = 1; i <= 50; ++i) moveTo(i, 2 * i);
    form->completePendingPass();
    QCOMPARE(text("Edit13"), QStringLiteral("50"));
    QCOMPARE(text("Edit14"), QStringLiteral("100"));
    QCOMPARE(text("Edit1"), QStringLiteral("50"));
    // One pass for the whole burst: one pointer query and one screen read.
    QCOMPARE(fake->screen->pointerQueries - queries, 1);
}

void TestForm1::movementPassRunsWithoutHelp() {
    fake->screen->paint = [](int, int) { return rgb(1, 2, 3); };
    form->show();
    moveTo(5, 5);
    // Nothing here completes the pass by hand. QTRY_COMPARE keeps the event loop running until the
    // pass has run from its own timer.
    QTRY_COMPARE(text("Edit13"), QStringLiteral("5"));
    QCOMPARE(text("Edit3"), QStringLiteral("3"));
}

void TestForm1::movementsHeldOnlyWhileAPassIsDue_data() {
    QTest::addColumn<int>("completedBy");  // what runs the folded pass
    // -1 stands for no event at all: the row waits for the timer. The other rows carry the input
    // kind that has to complete the pass at once.
    QTest::newRow("the pass timer") << -1;
    QTest::newRow("a left press") << int(InputKind::LeftPress);
    QTest::newRow("a right press") << int(InputKind::RightPress);
    QTest::newRow("a key") << int(InputKind::Other);
}

void TestForm1::movementsHeldOnlyWhileAPassIsDue() {
    QFETCH(int, completedBy);
    form->show();
    int queriesWhileHeld = 0;
    // Counts pointer queries made while movements are still held back. Reading first and releasing
    // afterwards would leave a gap in which a movement could go unnoticed.
    fake->screen->onPointerQuery = [&] {
        if (fake->watch->holding) ++queriesWhileHeld;
    };
    for (int i = 0; i < 10; ++i) moveTo(100 + i, 100);
    QVERIFY(fake->watch->holding);
    // Ten movements lead to one hold: the first makes a pass due, and the later ones join it
    // without asking again.
    QCOMPARE(fake->watch->holds, 1);
    if (completedBy < 0)
        QTRY_VERIFY(!fake->watch->holding);
    else
        fake->watch->fire(InputKind(completedBy));
    QVERIFY(!fake->watch->holding);
    // Movements are delivered again before the pass reads the pointer, so none is lost.
    QCOMPARE(queriesWhileHeld, 0);
    QCOMPARE(text("Edit13"), QStringLiteral("109"));
}

void TestForm1::inputPauseRunsTheDuePassAtOnce() {
    // How long a pause is asked for, and that resuming cancels it: tst_pass_scheduler.
    fake->screen->paint = [](int x, int y) { return rgb(x, y, 0); };
    form->show();
    moveAndSettle(10, 10);
    const int queries = fake->screen->pointerQueries;
    moveTo(20, 30);
    QVERIFY(fake->watch->holding);
    // Moves the fake pointer without delivering an event. The pass must therefore show (25, 35),
    // the place at the time it runs, and not the (20, 30) of the movement that made it due.
    pointTo(25, 35);  // moved on unseen while held
    fake->watch->fire(InputKind::InputPaused);
    QVERIFY(!fake->watch->holding);
    QCOMPARE(fake->screen->pointerQueries - queries, 1);
    QCOMPARE(text("Edit13"), QStringLiteral("25"));
    QCOMPARE(text("Edit14"), QStringLiteral("35"));
    QCOMPARE(text("Edit2"), QStringLiteral("35"));
    // With no pass due a pause reads nothing and changes no mode.
    fake->watch->fire(InputKind::InputPaused);
    QCOMPARE(fake->screen->pointerQueries - queries, 1);
    QCOMPARE(status(), QStringLiteral("Поиск..."));
}

void TestForm1::sampleSizes_data() {
    QTest::addColumn<QString>("radio");
    QTest::addColumn<int>("expectedRed");
    // The red channel is x: the mean of x over the square centred on 100 is 100; the green
    // channel is 255 on column 100 only, so its mean shows the square's side.
    QTest::newRow("1 x 1") << "RadioButton1" << 255;
    QTest::newRow("3 x 3") << "RadioButton2" << 255 / 3;
    QTest::newRow("5 x 5") << "RadioButton3" << 255 / 5;
    QTest::newRow("7 x 7") << "RadioButton4" << 255 / 7;
    QTest::newRow("9 x 9") << "RadioButton5" << 255 / 9;
}

void TestForm1::sampleSizes() {
    QFETCH(QString, radio);
    QFETCH(int, expectedRed);
    // Red is 255 on column 100 only, while green holds x. An n by n square contains n such pixels
    // among n * n, so the red mean is 255 / n: 85 for 3, 51 for 5, and 36.4 shown as 36 for 7.
    // Green averages to 100 for every size because the columns lie evenly around 100.
    fake->screen->paint = [](int x, int) { return rgb(x == 100 ? 255 : 0, x, 7); };
    form->show();
    child<QRadioButton>(radio.toLatin1().constData())->setChecked(true);
    moveAndSettle(100, 100);
    QCOMPARE(text("Edit1").toInt(), expectedRed);
    QCOMPARE(text("Edit2"), QStringLiteral("100"));
    QCOMPARE(text("Edit3"), QStringLiteral("7"));
}

void TestForm1::offScreenCornerCountsWhite() {
    fake->screen->paint = [](int, int) { return rgb(0, 0, 0); };
    form->show();
    child<QRadioButton>("RadioButton2")->setChecked(true);
    moveAndSettle(0, 0);
    // A 3 x 3 square centred on (0, 0) has five pixels off the screen, counted as white, and four
    // black ones. The mean is 5 * 255 / 9 = 141.67, and the fraction is dropped.
    QCOMPARE(text("Edit1"), QStringLiteral("141"));
    child<QCheckBox>("CheckBox3")->setChecked(true);
    moveAndSettle(0, 0);
    // Inversion comes before the division, and the off-screen pixels take part: five become black
    // and four white, so 4 * 255 / 9 = 113.3 gives 113. Inverting the finished mean would give 255
    // - 141 = 114.
    QCOMPARE(text("Edit1"), QStringLiteral("113"));
    QCOMPARE(text("Edit2"), QStringLiteral("113"));
    QCOMPARE(text("Edit3"), QStringLiteral("113"));
}

void TestForm1::inversionOfSample() {
    fake->screen->paint = [](int, int) { return rgb(10, 20, 30); };
    form->show();
    child<QCheckBox>("CheckBox3")->setChecked(true);
    moveAndSettle(3, 4);
    QCOMPARE((QStringList{text("Edit1"), text("Edit2"), text("Edit3")}),
             (QStringList{"245", "235", "225"}));
    QCOMPARE(swatch(), QColor(245, 235, 225));
}

void TestForm1::negativeCoordinates() {
    form->show();
    // Negative positions are valid input, as on a monitor placed left of or above the primary one.
    // They are shown with their sign and without padding, unlike the initial "0000".
    moveAndSettle(-1280, -5);
    QCOMPARE(text("Edit13"), QStringLiteral("-1280"));
    QCOMPARE(text("Edit14"), QStringLiteral("-5"));
    QCOMPARE(text("Edit1"), QStringLiteral("255"));  // off the screen: white
}

void TestForm1::leftPressFreezes() {
    fake->screen->paint = [](int x, int) { return rgb(x, 0, 0); };
    form->show();
    moveAndSettle(10, 10);
    fake->watch->fire(InputKind::LeftPress);
    QVERIFY(!SearchMode);
    moveAndSettle(20, 20);
    QCOMPARE(text("Edit1"), QStringLiteral("10"));
    fake->watch->fire(InputKind::LeftPress);  // a second left press changes nothing
    QVERIFY(!SearchMode);
    moveAndSettle(30, 30);
    QCOMPARE(text("Edit13"), QStringLiteral("10"));
}

void TestForm1::leftPressCapturesLastMovementBeforeIt() {
    fake->screen->paint = [](int x, int) { return rgb(x, 0, 0); };
    form->show();
    moveAndSettle(1, 1);
    moveTo(42, 42);  // its pass is still folded when the press arrives
    // The press has to run the due pass before it leaves search mode. In the other order that pass
    // would already count as captured, and the fields would still show 1.
    fake->watch->fire(InputKind::LeftPress);
    QCOMPARE(text("Edit1"), QStringLiteral("42"));
    QCOMPARE(text("Edit13"), QStringLiteral("42"));
    QVERIFY(!SearchMode);
}

void TestForm1::rightPressRunsTheDuePassCapturedFirst() {
    fake->screen->paint = [](int x, int) { return rgb(x, 0, 0); };
    form->show();
    moveAndSettle(10, 10);
    fire(InputKind::LeftPress);
    moveTo(42, 42);  // its pass is due when the press arrives
    // The same order holds for resuming. If the mode changed first, the due pass would run as a
    // search and overwrite the captured 10 with 42.
    fire(InputKind::RightPress);
    QVERIFY(SearchMode);
    // The due pass ran before the mode changed: captured, it wrote only the status.
    QCOMPARE(status(), QStringLiteral("Просмотр"));
    QCOMPARE(text("Edit1"), QStringLiteral("10"));
    QCOMPARE(text("Edit13"), QStringLiteral("10"));
}

void TestForm1::capturedMovementChangesOnlyStatus() {
    fake->screen->paint = [](int x, int y) { return rgb(x, y, 9); };
    form->show();
    moveAndSettle(10, 20);
    fake->watch->fire(InputKind::LeftPress);
    // Taken after the press and before the movement, so that any difference later comes from the
    // captured pass alone.
    const QStringList before = readouts();
    QCOMPARE(status(), QStringLiteral("Поиск..."));  // the status changes only at a movement
    moveAndSettle(50, 60);
    QCOMPARE(status(), QStringLiteral("Просмотр"));
    QCOMPARE(readouts(), before);
}

void TestForm1::rightPressResumesAtNextMovement() {
    fake->screen->paint = [](int x, int) { return rgb(x, 0, 0); };
    form->show();
    moveAndSettle(10, 10);
    fake->watch->fire(InputKind::LeftPress);
    moveAndSettle(20, 20);
    const QStringList captured = readouts();
    // The right press switches the mode but starts no pass of its own. The fields and the status
    // therefore lag behind SearchMode until a movement brings the next pass.
    fake->watch->fire(InputKind::RightPress);
    QVERIFY(SearchMode);
    QCOMPARE(readouts(), captured);  // nothing changes until the pointer moves
    QCOMPARE(status(), QStringLiteral("Просмотр"));
    moveAndSettle(30, 30);
    QCOMPARE(text("Edit1"), QStringLiteral("30"));
    QCOMPARE(status(), QStringLiteral("Поиск..."));
}

void TestForm1::button1ClickEndsInSearchMode() {
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* button = child<QPushButton>("Button1");
    // The watch sees the press before the button, and the release before the click ends.
    fake->watch->fire(InputKind::LeftPress);
    QTest::mousePress(button, Qt::LeftButton);
    QVERIFY(!SearchMode);
    // The release arrives as an Other event, which changes no mode, so the return to search mode
    // can come only from the click.
    fake->watch->fire(InputKind::Other);
    QTest::mouseRelease(button, Qt::LeftButton);
    QVERIFY(SearchMode);
}

void TestForm1::otherEventsChangeNoMode() {
    fake->screen->paint = [](int x, int) { return rgb(x, 0, 0); };
    form->show();
    moveAndSettle(10, 10);
    // The pointer is moved without an event. Should an Other event start a pass, the readouts
    // would change to 77 and the comparison below would fail.
    fake->screen->pointer = platform::Point{77, 77};
    const QStringList before = readouts();
    for (int i = 0; i < 5; ++i) fake->watch->fire(InputKind::Other);
    QVERIFY(SearchMode);
    QCOMPARE(readouts(), before);
    fake->watch->fire(InputKind::LeftPress);
    for (int i = 0; i < 5; ++i) fake->watch->fire(InputKind::Other);
    QVERIFY(!SearchMode);
}

void TestForm1::refusedWatchLeavesInitialTexts() {
    // Must be set before show(), because showing is what asks for the watch.
    fake->watch->refuse = true;
    const QStringList initial = readouts();
    form->show();
    QVERIFY(!form->HookInstalled);
    QCOMPARE(HookHandle, std::uintptr_t(0));
    QVERIFY(SearchMode);
    // Runs the event loop for a moment so that a pass wrongly scheduled without a watch would have
    // time to change the fields.
    QTest::qWait(50);
    QCOMPARE(readouts(), initial);
    QCOMPARE(status(), QStringLiteral("Поиск..."));
    form->close();
    QVERIFY(fake->watch->removed.empty());  // closing removes nothing
}

void TestForm1::unreadablePointerEndsPass() {
    form->show();
    moveAndSettle(5, 6);
    // The captured movement first brings the status to the viewing text. Its later return to the
    // search text then proves that the pass with no pointer did start and wrote the status before
    // it stopped.
    fake->watch->fire(InputKind::LeftPress);
    moveAndSettle(5, 6);
    QCOMPARE(status(), QStringLiteral("Просмотр"));
    fake->watch->fire(InputKind::RightPress);
    const QStringList before = readouts();
    fake->screen->pointer.reset();
    const int reads = fake->screen->reads;
    // Fired directly and not through moveTo, because the pointer has to stay unset when the pass
    // asks for it.
    fake->watch->fire(InputKind::PointerMoved);
    form->completePendingPass();
    QCOMPARE(status(), QStringLiteral("Поиск..."));
    QCOMPARE(readouts(), before);
    // Nothing is read once the pointer is known to be unreadable.
    QCOMPARE(fake->screen->reads, reads);
}

void TestForm1::typedCoordinatesStayUntilNextPass() {
    form->show();
    moveAndSettle(5, 6);
    auto* x = child<QLineEdit>("Edit13");
    x->setText(QStringLiteral("12, 3"));
    // No pass is due at this point, since the movement before the typing was settled. A due pass
    // would run at the press and overwrite the typed text.
    fake->watch->fire(InputKind::LeftPress);
    moveAndSettle(7, 8);
    QCOMPARE(x->text(), QStringLiteral("12, 3"));  // captured: not overwritten
    fake->watch->fire(InputKind::RightPress);
    QCOMPARE(x->text(), QStringLiteral("12, 3"));
    moveAndSettle(7, 8);
    QCOMPARE(x->text(), QStringLiteral("7"));
}

void TestForm1::repeatedShowReplacesWatch() {
    form->show();
    // Saved now because the second show puts a new handle into the global.
    const std::uintptr_t first = HookHandle;
    fake->watch->fire(InputKind::LeftPress);
    QVERIFY(!SearchMode);
    form->hide();
    form->show();
    QCOMPARE(fake->watch->installs, 2);
    // The list must hold the first handle exactly once: a leaked watch would leave it empty, and a
    // double removal would add a second entry.
    QCOMPARE(fake->watch->removed, std::vector<std::uintptr_t>{first});
    QVERIFY(HookHandle != first);
    // Showing the window again also restores search mode, although the press above had ended it.
    QVERIFY(SearchMode);
}

void TestForm1::closeRemovesWatch() {
    form->show();
    const std::uintptr_t handle = HookHandle;
    form->close();
    QCOMPARE(fake->watch->removed, std::vector<std::uintptr_t>{handle});
    QVERIFY(!fake->watch->installed());
}

// The macro supplies a main function that creates the QApplication which widgets need. The include
// after it brings in the moc output, required because a Q_OBJECT class is defined in a source
// file.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
