// The settings panel, the always-on-top option and the about window, driven through a
// fake platform.

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "Unit2.h"
#include "widgets/widgets.h"
#include "window_fixture.h"

using platform::InputKind;

namespace {

// "mailto:" + the address + "?subject=Колорица 1.0", the subject as percent-encoded UTF-8.
const std::string kLink =
    "mailto:kolorica@example.org?subject="
    "%D0%9A%D0%BE%D0%BB%D0%BE%D1%80%D0%B8%D1%86%D0%B0%201.0";

// One tick of the slide as the window shows it afterwards.
struct Tick {
    // Measured with the window frame, since the slide's limits of 738 and 573 apply to the outer
    // width.
    int outerWidth;
    bool panelShown;
};

// Types text character by character, as key presses carrying the text.
void typeText(QWidget* widget, const QString& text) {
    // The key code stays unknown and only the text matters, which lets Cyrillic letters through as
    // well as ASCII ones.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The offscreen platform warns at every size change of a fixed-size window.
QtMessageHandler previousHandler = nullptr;
// Drops that one message and hands everything else to the handler that was installed before, so
// real warnings still reach the test log.
void dropSizeHintWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text == QLatin1String("This plugin does not support propagateSizeHints()")) return;
    previousHandler(type, context, text);
}

}  // namespace

class TestSettings : public QObject, private WindowFixture {
    Q_OBJECT

private:
    TForm2* form2 = nullptr;  // owned by form

    template <typename T = QWidget>
    T* aboutChild(const char* name) {
        // The search starts at form2 because both windows have a control named Edit1: here it is
        // the address, in the main window the red value.
        return control<T>(form2, name);
    }
    QWidget* panel() { return child("GroupBox3"); }
    // Asks for the panel's own state. isVisible() would also be false whenever the main window is
    // not on show.
    bool panelShown() { return !panel()->isHidden(); }
    int outer() { return form->frameGeometry().width(); }
    // What the window frame adds to the width. It can be relied on only once the window has been
    // shown, so tests call showAndWait() before setOuter().
    int frame() { return form->frameGeometry().width() - form->width(); }
    // setFixedSize() takes the size without the frame, so the frame is subtracted first. With a
    // frame of 6, an outer width of 571 means 565 inside. It also keeps the minimum and maximum
    // sizes equal.
    void setOuter(int width) { form->setFixedSize(width - frame(), form->height()); }
    void clickStrip() { QTest::mouseClick(child("SpeedButton1"), Qt::LeftButton); }
    bool showAndWait() {
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }
    // Runs the slide on its own timer to its end, recording every tick.
    QList<Tick> runSlide();
    // Clicks "О программе" and runs probe while the about window is open, then closes it.
    void withAboutOpen(const std::function<void()>& probe);

private Q_SLOTS:
    // qInstallMessageHandler() returns the handler it replaces, which dropSizeHintWarnings() needs
    // for the messages it passes on.
    void initTestCase() { previousHandler = qInstallMessageHandler(dropSizeHintWarnings); }
    void init();
    void cleanup();

    void stripGlyph();
    void slideTicks_data();
    void slideTicks();
    void slideFromStartOnTimer();
    void closingMidSlideEndsIt();
    void topmostToggle_data();
    void topmostToggle();
    void topmostKeepsOpenPanel();
    void aboutLayout_data();
    void aboutLayout();
    void aboutWindowFrame();
    void aboutOpensAtDesignedPlace_data();
    void aboutOpensAtDesignedPlace();
    void aboutIsModalWhileWatchRuns();
    void linkIgnoresEdit1_data();
    void linkIgnoresEdit1();
    void edit1SurvivesReopening();
    void envelopePicture();
};

// Runs before each test and each table row, so every one starts with fresh windows. The main
// window has to be open first, as form2 takes the fake's link opener and has form as its parent.
void TestSettings::init() {
    openWindow();
    form2 = new TForm2(*fake->platform.urlOpener, form.get());
    form->setAboutWindow(form2);
}

void TestSettings::cleanup() { closeWindow(); }

QList<Tick> TestSettings::runSlide() {
    QList<Tick> ticks;
    // Connected after the window's own handler, so it sees each tick's result.
    const auto recorder = connect(&form->Timer1, &QTimer::timeout, this, [&] {
        ticks.append({outer(), panelShown()});
    });
    // The click only starts the timer. The ticks arrive while qWaitFor() processes events, and the
    // wait ends when the handler stops the timer. After 20 seconds it only warns and returns the
    // ticks so far, leaving the caller's checks to fail.
    clickStrip();
    if (!QTest::qWaitFor([&] { return !form->Timer1.isActive(); }, 20000))
        qWarning("the slide did not end");
    // The recorder holds a reference to the local list, and a test may run a second slide after
    // this one, so the connection must not outlive the call.
    disconnect(recorder);
    return ticks;
}

// The about window is modal, so the click does not return while it is open. The probe is therefore
// queued beforehand and runs in that window's event loop. Closing it afterwards is what lets the
// click return, and a probe may fill the caller's local variables by reference.
void TestSettings::withAboutOpen(const std::function<void()>& probe) {
    QTimer::singleShot(0, form2, [&] {
        probe();
        form2->close();
    });
    child<QPushButton>("Button2")->click();
}

void TestSettings::stripGlyph() {
    const QIcon icon = child<QToolButton>("SpeedButton1")->icon();
    QVERIFY(!icon.isNull());
    QCOMPARE(child<QToolButton>("SpeedButton1")->iconSize(), QSize(10, 32));
    const QImage glyph = icon.pixmap(QSize(10, 32)).toImage();
    QCOMPARE(glyph.size(), QSize(10, 32));
    // Round ends: the corners lie outside the capsule.
    for (const QPoint corner : {QPoint(0, 0), QPoint(9, 0), QPoint(0, 31), QPoint(9, 31)})
        QCOMPARE(qAlpha(glyph.pixel(corner)), 0);
    // A point above the triangle shows the capsule's own colour. It is checked by ranges, so the
    // exact shade of green may change.
    const QColor body = glyph.pixelColor(5, 5);
    QVERIFY2(body.green() > 128 && body.red() < 64 && body.blue() < 64, qPrintable(body.name()));
    QCOMPARE(glyph.pixelColor(4, 15), QColor(Qt::white));  // inside the triangle
    // The triangle points right: wide at its left side, narrow at its right.
    QCOMPARE(glyph.pixelColor(3, 12), QColor(Qt::white));
    // The same row as the white point at x = 3, three pixels further right. The triangle has
    // already narrowed away there, which shows the way it points.
    QVERIFY(glyph.pixelColor(6, 12) != QColor(Qt::white));
}

// While opening, a tick adds 10 as long as the outer width is below 738; while closing, it takes
// off 10 as long as the width is above 573. The first tick that finds the limit reached leaves the
// width alone and switches the panel. The rows sit on both sides of each limit.
void TestSettings::slideTicks_data() {
    QTest::addColumn<int>("startOuter");
    QTest::addColumn<bool>("panelAtStart");
    QTest::addColumn<bool>("clicksDuringSlide");
    QTest::addColumn<QList<int>>("widths");  // outer widths of the steps before the last tick

    QList<int> opening;
    // The step from 731 still counts because 731 is below 738, so the slide ends at 741 and not at
    // the limit itself.
    for (int w = 581; w <= 741; w += 10) opening << w;  // 17 steps from 571
    QList<int> closing;
    // From 581, still above 573, one more step goes to 571. Opening from 571 and closing from 741
    // therefore mirror each other.
    for (int w = 731; w >= 571; w -= 10) closing << w;  // 17 steps from 741

    QTest::newRow("open from 571") << 571 << false << false << opening;
    QTest::newRow("open from 571, clicked throughout") << 571 << false << true << opening;
    // A start off the usual grid keeps its own last digit: 735 is below 738, so an eighteenth step
    // goes to 745.
    QTest::newRow("open from 565")
        << 565 << false << false << QList<int>{575, 585, 595, 605, 615, 625, 635, 645, 655,
                                               665, 675, 685, 695, 705, 715, 725, 735, 745};
    QTest::newRow("open from 728: one step to 738") << 728 << false << false << QList<int>{738};
    // 737 is one short of the limit and still gets a whole step. Steps are never shortened to land
    // on 738.
    QTest::newRow("open from 737: one step past 738") << 737 << false << false << QList<int>{747};
    QTest::newRow("open at 738: panel at once") << 738 << false << false << QList<int>{};
    // With no steps expected, the clicks come down to the one before the last tick, which must not
    // keep the panel from appearing.
    QTest::newRow("open above 738: panel at once") << 760 << false << true << QList<int>{};
    QTest::newRow("close from 741") << 741 << true << false << closing;
    QTest::newRow("close from 741, clicked throughout") << 741 << true << true << closing;
    QTest::newRow("close from 583: one step to 573") << 583 << true << false << QList<int>{573};
    // 574 is just above 573, so a full step is taken and the window ends up narrower than the
    // limit.
    QTest::newRow("close from 574: one step below 573") << 574 << true << false << QList<int>{564};
    QTest::newRow("close at 573: hidden at once") << 573 << true << false << QList<int>{};
}

void TestSettings::slideTicks() {
    QFETCH(int, startOuter);
    QFETCH(bool, panelAtStart);
    QFETCH(bool, clicksDuringSlide);
    QFETCH(QList<int>, widths);

    // The window must be on show before setOuter() measures its frame, or the start width would be
    // off by the borders.
    QVERIFY(showAndWait());
    setOuter(startOuter);
    // Sets up the state the slide leaves from: a hidden panel for opening, a shown one for
    // closing.
    panel()->setVisible(panelAtStart);
    QCOMPARE(outer(), startOuter);
    const QRect start = form->frameGeometry();

    clickStrip();
    QVERIFY(form->Timer1.isActive());
    // The ticks are driven here; the timer itself never fires, as no events are processed.
    const auto checkUnmoved = [&] {
        const QRect now = form->frameGeometry();
        return now.left() == start.left() && now.top() == start.top() &&
               now.height() == start.height();
    };
    for (int i = 0; i < widths.size(); ++i) {
        // Another click during the slide must neither turn it round nor restart it, so the same
        // widths are expected with and without clicks.
        if (clicksDuringSlide) clickStrip();
        // Calling the handler directly gives exactly one tick, with no dependence on the clock.
        form->Timer1Timer();
        QCOMPARE(outer(), widths[i]);
        QCOMPARE(panelShown(), panelAtStart);  // the panel changes only at the last tick
        QVERIFY(form->Timer1.isActive());
        QVERIFY(checkUnmoved());
    }
    if (clicksDuringSlide) clickStrip();
    // With no steps expected, the width after the last tick is still the one the slide started
    // from.
    const int last = widths.isEmpty() ? startOuter : widths.last();
    // The closing tick does three things at once: it keeps the width, switches the panel and stops
    // the timer.
    form->Timer1Timer();
    QCOMPARE(outer(), last);
    QCOMPARE(panelShown(), !panelAtStart);
    QVERIFY(!form->Timer1.isActive());
    QVERIFY(checkUnmoved());
    QCOMPARE(form->minimumSize(), form->maximumSize());  // still not resizable
}

void TestSettings::slideFromStartOnTimer() {
    QCOMPARE(form->Timer1.interval(), 10);
    QVERIFY(!form->Timer1.isActive());
    QVERIFY(showAndWait());
    const QRect start = form->frameGeometry();
    const int startOuter = start.width();

    const QList<Tick> opening = runSlide();
    // At least one widening tick and the final one. The check also guards the index size() - 2
    // used below.
    QVERIFY(opening.size() >= 2);
    for (int i = 0; i + 1 < opening.size(); ++i) {
        // Each tick is compared with the one before it, and the first with the width before the
        // click.
        const int before = i == 0 ? startOuter : opening[i - 1].outerWidth;
        QCOMPARE(opening[i].outerWidth, before + 10);
        QVERIFY(!opening[i].panelShown);
    }
    const int widest = opening.last().outerWidth;
    QCOMPARE(opening[opening.size() - 2].outerWidth, widest);
    // Wide enough, but not by a whole step too many. From 571 the slide ends at 741: 741 is past
    // 738, and 731 was not.
    QVERIFY(widest >= 738 && widest - 10 < 738);
    QVERIFY(opening.last().panelShown);
    QVERIFY(panel()->isVisible());
    QVERIFY(panel()->geometry().right() < form->width());  // the whole panel is in the window

    const QList<Tick> closing = runSlide();
    QVERIFY(closing.size() >= 2);
    for (int i = 0; i + 1 < closing.size(); ++i) {
        const int before = i == 0 ? widest : closing[i - 1].outerWidth;
        QCOMPARE(closing[i].outerWidth, before - 10);
        QVERIFY(closing[i].panelShown);
    }
    // The panel stays shown while the window narrows and is hidden only by the tick that ends the
    // slide.
    QVERIFY(!closing.last().panelShown);
    // The frame leaves the start between 563 and 573, so closing comes back to it exactly.
    QCOMPARE(form->frameGeometry(), start);
    QCOMPARE(form->size(), QSize(565, 209));
}

void TestSettings::closingMidSlideEndsIt() {
    QVERIFY(showAndWait());
    int ticks = 0;
    int widthAtClose = 0;
    // Three ticks into the slide the window is closed, in the program's own event loop.
    connect(&form->Timer1, &QTimer::timeout, this, [&] {
        if (++ticks == 3) {
            widthAtClose = outer();
            form->close();
        }
    });
    // Queued rather than called, so the slide starts once exec() below is running and its ticks
    // come from that loop.
    QTimer::singleShot(0, this, [&] { clickStrip(); });
    QTimer deadline;
    deadline.setSingleShot(true);
    // If closing the window does not end the loop, this does after 20 seconds. The exit code 2
    // then differs from the expected 0 and fails the test instead of hanging it.
    connect(&deadline, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    deadline.start(20000);
    QCOMPARE(QApplication::exec(), 0);  // the loop ended with the window
    deadline.stop();
    // Closing came in the third tick, and the count must stay there: a timer still running would
    // have raised it.
    QCOMPARE(ticks, 3);
    QVERIFY(!form->Timer1.isActive());
    // The watch is taken off exactly once, and under the handle the program was holding.
    QCOMPARE(fake->watch->removed, std::vector<std::uintptr_t>{HookHandle});
    QCOMPARE(outer(), widthAtClose);
}

void TestSettings::topmostToggle_data() {
    QTest::addColumn<bool>("byKeyboard");
    QTest::addColumn<bool>("capturedFirst");
    // A mouse click on the box is first seen by the watch as a left press, which captures.
    QTest::newRow("mouse, after a capture") << false << true;
    QTest::newRow("mouse, in search mode") << false << false;
    QTest::newRow("keyboard, after a capture") << true << true;
}

// Toggles the box twice and checks after each change that the rebuilt window kept its place, size,
// panel and text, and that the watch was replaced.
void TestSettings::topmostToggle() {
    QFETCH(bool, byKeyboard);
    QFETCH(bool, capturedFirst);
    form->move(120, 80);
    QVERIFY(showAndWait());
    panel()->show();
    // A marker to recognise later: rebuilding the window must not clear or refill its fields.
    child<QLineEdit>("Edit13")->setText(QStringLiteral("typed"));
    auto* box = child<QCheckBox>("CheckBox1");
    const QRect place = form->frameGeometry();
    std::vector<std::uintptr_t> earlier;

    // The box starts out checked, so the first toggle takes the window off the top and the second
    // puts it back.
    for (const bool topmost : {false, true}) {
        QVERIFY(HookHandle != 0);
        // The handle is noted before the toggle replaces it. The list grows in step with what the
        // fake records as removed.
        earlier.push_back(HookHandle);
        if (capturedFirst) {
            // Stands in for the press the watch would see first. It ends search mode, so finding
            // SearchMode set after the toggle proves that it was switched on again.
            fake->watch->fire(InputKind::LeftPress);
            QVERIFY(!SearchMode);
        }
        if (byKeyboard) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Space);
        } else {
            QTest::mouseClick(box, Qt::LeftButton);
        }
        QCOMPARE(box->isChecked(), topmost);
        QCOMPARE(bool(form->windowFlags() & Qt::WindowStaysOnTopHint), topmost);
        // Qt hides a window when its flags change, so it is visible here only if it was shown
        // again afterwards.
        QVERIFY(form->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->frameGeometry(), place);
        QCOMPARE(form->minimumSize(), form->maximumSize());
        // The show step ran again: the earlier watch removed, one new watch, search mode.
        QCOMPARE(fake->watch->installs, int(earlier.size()) + 1);
        QCOMPARE(fake->watch->removed, earlier);
        QVERIFY(fake->watch->installed());
        QCOMPARE(HookHandle, fake->watch->current());
        QVERIFY(SearchMode);
        QVERIFY(panelShown());
        QCOMPARE(child<QLineEdit>("Edit13")->text(), QStringLiteral("typed"));
    }
}

// A window widened by the slide must survive being rebuilt: the toggle may not put back the narrow
// starting size or hide the panel.
void TestSettings::topmostKeepsOpenPanel() {
    QVERIFY(showAndWait());
    clickStrip();
    while (form->Timer1.isActive()) form->Timer1Timer();
    const QRect open = form->frameGeometry();
    QVERIFY(open.width() >= 738);

    QTest::mouseClick(child<QCheckBox>("CheckBox1"), Qt::LeftButton);
    QVERIFY(!(form->windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The whole rectangle is compared, so both the widened size and the position must come through
    // the change of flags.
    QCOMPARE(form->frameGeometry(), open);
    QVERIFY(panel()->isVisible());

    // The rebuilt window slides shut as before.
    clickStrip();
    while (form->Timer1.isActive()) form->Timer1Timer();
    QVERIFY(!panelShown());
    // The slide stops at the first width that is not above 573, which proves that the rebuilt
    // window still knew it was open.
    QVERIFY(outer() <= 573);
    QCOMPARE(form->frameGeometry().topLeft(), open.topLeft());
}

void TestSettings::aboutLayout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("text");
    struct Row {
        const char* name;
        int x, y, w, h;
        const char* text;
    };
    const Row rows[] = {
        {"Label1", 4, 4, 157, 13, "Программа: Колорица "},
        {"Label2", 4, 20, 58, 13, "Версия: 1.0"},
        {"Label4", 4, 36, 277, 13, "Назначение: Граббинг цвета, лупа, скриншоты экрана"},
        {"Bevel1", 4, 48, 277, 10, ""},
        {"Label3", 4, 60, 122, 13, "Автор: Команда Колорицы"},
        {"Label5", 4, 80, 37, 13, "Связь: "},
        {"Edit1", 44, 76, 89, 21, "kolorica@example.org"},
        {"BitBtn1", 140, 72, 145, 29, "Написать письмо"},
    };
    // The texts are UTF-8 bytes in the source and must be decoded as such. Blanks at the end of a
    // label, as in Label1 and Label5, are part of the comparison.
    for (const Row& r : rows)
        QTest::newRow(r.name) << QString::fromUtf8(r.name) << QRect(r.x, r.y, r.w, r.h)
                              << QString::fromUtf8(r.text);
}

void TestSettings::aboutLayout() {
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    QFETCH(QString, text);
    QWidget* w = form2->findChild<QWidget*>(name);
    QVERIFY(w);
    // Geometry is relative to the parent, so the expected rectangles are only right for direct
    // children of the window.
    QCOMPARE(w->parentWidget(), form2);
    QCOMPARE(w->geometry(), rect);
    // Stays empty for a control that is none of the kinds below, which is what the row for Bevel1
    // expects.
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(w)) shown = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) shown = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        shown = edit->text();
        // The address can be edited, although linkIgnoresEdit1() shows that the link does not
        // follow what is typed.
        QVERIFY(!edit->isReadOnly());
    }
    QCOMPARE(shown, text);
}

void TestSettings::aboutWindowFrame() {
    QVERIFY(form2->isHidden());  // created hidden with the main window
    QCOMPARE(form2->windowTitle(), QStringLiteral("О программе"));
    QCOMPARE(form2->size(), QSize(289, 105));
    // Equal limits mean that the user cannot resize the window.
    QCOMPARE(form2->minimumSize(), form2->maximumSize());
    QVERIFY(!(form2->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form2->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form2->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(form2->windowFlags() & Qt::WindowTitleHint);
    // Tab order: the address, then the button.
    QCOMPARE(aboutChild("Edit1")->nextInFocusChain(), aboutChild("BitBtn1"));
}

void TestSettings::aboutOpensAtDesignedPlace_data() {
    QTest::addColumn<QPoint>("mainAt");
    QTest::newRow("main at the top-left") << QPoint(0, 0);
    QTest::newRow("main over the designed place") << QPoint(300, 200);
    QTest::newRow("main far right") << QPoint(700, 500);
}

void TestSettings::aboutOpensAtDesignedPlace() {
    QFETCH(QPoint, mainAt);
    form->move(mainAt);
    QVERIFY(showAndWait());
    // The second round opens the window after the first has dragged it away, so a remembered
    // position would show.
    for (int round = 0; round < 2; ++round) {
        QRect outerRect;
        QSize client;
        withAboutOpen([&] {
            // Measured inside the probe, while the window is open. The comparisons wait until
            // after it, because a failing QCOMPARE leaves only the function it stands in, here the
            // lambda.
            outerRect = form2->frameGeometry();
            client = form2->size();
            form2->move(10, 10);  // wherever the user drags it, it reopens at its place
        });
        // The same point for all three positions of the main window: the about window is neither
        // centred on it nor moved along with it.
        QCOMPARE(outerRect.topLeft(), QPoint(387, 231));
        QCOMPARE(client, QSize(289, 105));
    }
}

void TestSettings::aboutIsModalWhileWatchRuns() {
    // Red is the lowest byte of a pixel, so each point's red value equals its x, up to 255. The
    // pointer at x = 77 must then show 77 both as position and as red.
    fake->screen->paint = [](int x, int) { return platform::Pixel(x & 0xFF); };
    QVERIFY(showAndWait());
    QWidget* modal = nullptr;
    QString x;
    QString red;
    withAboutOpen([&] {
        modal = QApplication::activeModalWidget();
        fake->screen->pointer = platform::Point{77, 5};
        fake->watch->fire(InputKind::PointerMoved);
        // Finishes the pass that the pointer's move asked for, so the fields can be read at once
        // without waiting.
        form->completePendingPass();
        x = child<QLineEdit>("Edit13")->text();
        red = child<QLineEdit>("Edit1")->text();
    });
    // The modal window blocks input to the main window, yet the watch still drives the readouts
    // behind it.
    QCOMPARE(modal, form2);
    QCOMPARE(x, QStringLiteral("77"));
    QCOMPARE(red, QStringLiteral("77"));
    QVERIFY(form2->isHidden());
    QVERIFY(form->isVisible());  // closing the about window leaves the program running
    QVERIFY(fake->watch->installed());
}

void TestSettings::linkIgnoresEdit1_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("as shown") << QStringLiteral("kolorica@example.org");
    QTest::newRow("cleared") << QString();
    QTest::newRow("another address") << QStringLiteral("someone@elsewhere.test");
    QTest::newRow("letters and blanks") << QStringLiteral("Кому угодно ?&=");
}

void TestSettings::linkIgnoresEdit1() {
    QFETCH(QString, typed);
    // Shown directly and not through Button2, so no modal loop blocks and the test can type and
    // click in sequence.
    form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(form2));
    auto* edit = aboutChild<QLineEdit>("Edit1");
    // Emptied by keys, as a user would do it. The "cleared" row then types nothing and leaves the
    // field empty.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    typeText(edit, typed);
    QCOMPARE(edit->text(), typed);
    auto* button = aboutChild<QPushButton>("BitBtn1");
    QTest::mouseClick(button, Qt::LeftButton);
    // A second press checks that the first neither disabled the button nor closed the window.
    QTest::mouseClick(button, Qt::LeftButton);
    // Every press opens the same fixed link, and the window stays open.
    QCOMPARE(fake->urlOpener->urls, (std::vector<std::string>{kLink, kLink}));
    QCOMPARE(TForm2::mailLink(), kLink);
    QVERIFY(form2->isVisible());
    QCOMPARE(edit->text(), typed);
}

void TestSettings::edit1SurvivesReopening() {
    QVERIFY(showAndWait());
    withAboutOpen([&] {
        auto* edit = aboutChild<QLineEdit>("Edit1");
        edit->setFocus();
        // Moves the cursor behind the last character without selecting anything, so the typing is
        // added and does not replace the address.
        edit->end(false);
        typeText(edit, QStringLiteral(" и ещё"));
    });
    QString reopened;
    // The same window object is opened again, so the edited text is still there and the original
    // address has not been restored.
    withAboutOpen([&] { reopened = aboutChild<QLineEdit>("Edit1")->text(); });
    QCOMPARE(reopened, QStringLiteral("kolorica@example.org и ещё"));
}

void TestSettings::envelopePicture() {
    auto* button = aboutChild<QPushButton>("BitBtn1");
    QCOMPARE(button->iconSize(), QSize(32, 32));
    const QImage picture = button->icon().pixmap(QSize(32, 32)).toImage();
    QCOMPARE(picture.size(), QSize(32, 32));
    // The black field is transparent; the envelope is opaque.
    int transparent = 0;
    int white = 0;
    int grey = 0;
    int yellow = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QColor c = picture.pixelColor(x, y);
            // Transparent pixels are counted and left before the colour checks, since the test for
            // opaque black must apply to the envelope alone.
            if (c.alpha() == 0) {
                ++transparent;
                continue;
            }
            // Pixels are either fully transparent or fully opaque; a half-transparent edge fails
            // the test.
            QVERIFY2(c.alpha() == 255, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            QVERIFY2(c != QColor(Qt::black), "an opaque black pixel");
            if (c == QColor(Qt::white))
                ++white;
            else if (c.red() == c.green() && c.green() == c.blue())
                ++grey;
            else if (c.red() > 200 && c.green() > 150 && c.blue() < 64)
                ++yellow;
        }
    }
    for (const QPoint corner : {QPoint(0, 31), QPoint(0, 0), QPoint(31, 0), QPoint(31, 31)})
        QCOMPARE(picture.pixelColor(corner).alpha(), 0);
    QVERIFY(transparent > 0);
    // Out of 32 * 32 = 1024 pixels. The counts are lower bounds that tell an envelope from a blank
    // picture and are not exact numbers; pixels of other colours are counted nowhere.
    QVERIFY2(white > 200, qPrintable(QString::number(white)));
    QVERIFY(grey > 40);
    QVERIFY(yellow >= 6);
    QCOMPARE(picture.pixelColor(16, 16).alpha(), 255);  // the middle is envelope
}

// The tests use widgets and one runs the program's event loop, so a full QApplication is needed
// here.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
